/*
 * Provides a small button that opens a popup panel with a title, an explanation and an optional
 * hint, and closes it again. togglePopover() picks the direction, and openPopover() has a new
 * panel built, placed and shown each time. On closing, the panel deletes itself, and its
 * hideEvent() calls back into updateIcon(), so the button's colour follows the popover's state.
 * The texts are stored at construction and read whenever a panel is built.
 */
#include "Visualisation/InfoPopoverButton.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

namespace {

// The popover: a popup frame that closes on a click elsewhere or Escape and
// tells its button when it hides, however it was closed.
class InfoPopover : public QFrame {
public:
    // The button is the parent, so a panel that is still open is destroyed with it; the Popup flag
    // makes the panel a window of its own, not a widget inside the button.
    InfoPopover(InfoPopoverButton* button, std::function<void()> onHide)
        : QFrame(button, Qt::Popup), button_(button), onHide_(std::move(onHide)) {
        // Without this, each closed panel would stay behind as a hidden child of the button, since
        // every opening builds a new one.
        setAttribute(Qt::WA_DeleteOnClose);
        setFrameShape(QFrame::StyledPanel);
        setAutoFillBackground(true);
    }

protected:
    // An open popup also receives presses outside its own area. Their local position is relative
    // to the panel, so the test against the button goes through global coordinates.
    void mousePressEvent(QMouseEvent* event) override {
        // A click on the button that opened the popover closes it; without
        // this the click would reach the button again and reopen it.
        if (!rect().contains(event->position().toPoint()) && button_ != nullptr &&
            button_->rect().contains(button_->mapFromGlobal(event->globalPosition().toPoint()))) {
            // Has to be set before the base handler runs: that handler closes a popup on an
            // outside press, and Qt decides while closing whether to replay the press to the
            // widget underneath.
            setAttribute(Qt::WA_NoMouseReplay);
        }
        QFrame::mousePressEvent(event);
    }

    void hideEvent(QHideEvent* event) override {
        QFrame::hideEvent(event);
        if (onHide_) onHide_();
    }

private:
    // Becomes null when the button is destroyed, which is what mousePressEvent() tests before
    // using it.
    QPointer<InfoPopoverButton> button_;
    std::function<void()> onHide_;
};

// The hint box: green at 0.08 behind the hint, with rounded corners.
class HintBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Resolved on each paint, so the box follows a palette change while it is open, whereas
        // the symbols and the hint's text colour are set when the panel is built.
        painter.setBrush(withOpacity(SystemColor::green().resolved(palette()), 0.08));
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
};

QLabel* wrappingLabel(const QString& text, const QFont& font, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QLabel* symbolLabel(const QString& symbolName, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(symbolPixmap(symbolName, color, size, parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

} // namespace

// A missing hint is stored as an empty string, so buildPopover() needs one test and treats a
// missing and an empty hint alike.
InfoPopoverButton::InfoPopoverButton(const QString& title, const QString& explanation,
                                     const std::optional<QString>& safeActionHint,
                                     const std::optional<AdaptiveColor>& accent, QWidget* parent)
    : QToolButton(parent), title_(title), explanation_(explanation), safeActionHint_(safeActionHint.value_or(QString())),
      accent_(accent) {
    setAutoRaise(true);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title + QStringLiteral(" info"));
    setToolTip(plainToolTip(title + QStringLiteral(": click for plain-English explanation")));
    setStyleSheet(QStringLiteral("QToolButton { padding: 1px; border: none; }"));
    connect(this, &QToolButton::clicked, this, &InfoPopoverButton::togglePopover);
    updateIcon();
}

QColor InfoPopoverButton::iconColor() const {
    // The open state comes before the accent, so even a button with its own accent shows the
    // highlight colour while its popover is up.
    if (isPresented()) return palette().color(QPalette::Highlight);
    return accent_ ? accent_->resolved(palette()) : tintColor(Tint::secondary, palette());
}

void InfoPopoverButton::updateIcon() {
    // "info.circle" at 12 px in a semibold look: drawn 1 px larger than the
    // text it sits beside, like a heavier glyph.
    constexpr int iconSize = 13;
    setIcon(symbolIcon(QStringLiteral("info.circle"), iconColor(), devicePixelRatioF(), iconSize));
    setIconSize(QSize(iconSize, iconSize));
}

void InfoPopoverButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) updateIcon();
}

void InfoPopoverButton::togglePopover() {
    if (isPresented()) {
        // Closing hides the panel first, which runs the callback that redraws the icon, and then
        // deletes it, so the icon needs no update here.
        popover_->close();
    } else {
        openPopover();
    }
}

// Returns a panel that is still hidden but already has its final size, which openPopover() needs
// to centre it. The button owns the panel until it closes.
QFrame* InfoPopoverButton::buildPopover() {
    auto* popover = new InfoPopover(this, [this] { updateIcon(); });
    popover->setAccessibleName(title_);
    const QPalette& colors = popover->palette();

    auto* column = new QVBoxLayout(popover);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(symbolLabel(QStringLiteral("info.circle.fill"), colors.color(QPalette::Highlight), 13, popover),
                       0, Qt::AlignVCenter);
    QLabel* title = plainLabel(title_, popover);
    title->setFont(sizedFont(13, false, QFont::DemiBold));
    title->setObjectName(QStringLiteral("infoTitle"));
    heading->addWidget(title, 1);
    column->addLayout(heading);

    QLabel* explanation = wrappingLabel(explanation_, sizedFont(12), popover);
    explanation->setObjectName(QStringLiteral("infoExplanation"));
    column->addWidget(explanation);

    // Without a hint the box is not created at all, so the column has neither an empty green area
    // nor extra spacing.
    if (!safeActionHint_.isEmpty()) {
        auto* box = new HintBox(popover);
        box->setObjectName(QStringLiteral("infoHint"));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(6);
        row->addWidget(symbolLabel(QStringLiteral("checkmark.shield.fill"), SystemColor::green().resolved(colors), 11, box),
                       0, Qt::AlignTop);
        QLabel* hint = wrappingLabel(safeActionHint_, sizedFont(11.5), box);
        QPalette secondary = hint->palette();
        secondary.setColor(QPalette::WindowText, tintColor(Tint::secondary, colors));
        hint->setPalette(secondary);
        row->addWidget(hint, 1);
        column->addWidget(box);
    }

    // A fixed width; the wrapped text decides the height, so nothing is cut.
    popover->setFixedWidth(popoverWidth);
    // Must follow the last addition to the column: the height is worked out from the wrapped
    // labels in the layout at this width, and a row added later would not be counted.
    popover->setFixedHeight(popover->heightForWidth(popoverWidth));
    return popover;
}

void InfoPopoverButton::openPopover() {
    popover_ = buildPopover();
    // Under the button, centred on it, kept on the button's screen.
    const QPoint below = mapToGlobal(QPoint(width() / 2, height()));
    QPoint origin(below.x() - popover_->width() / 2, below.y() + 2);
    if (const QScreen* shown = screen()) {
        const QRect area = shown->availableGeometry();
        // On a screen spanning x 0 to 1919, a 300 px panel centred on x 1900 would start at 1750
        // and is moved back to 1619. The inner std::max keeps the upper bound from falling below
        // the lower one, which std::clamp requires; on a screen narrower than the panel, the left
        // edge wins.
        origin.setX(std::clamp(origin.x(), area.left(), std::max(area.left(), area.right() - popover_->width())));
    }
    popover_->move(origin);
    popover_->show();
    // Comes after show(), so the icon is drawn for the state in which the popover is already on
    // screen.
    updateIcon();
}

} // namespace orvanta::ui
