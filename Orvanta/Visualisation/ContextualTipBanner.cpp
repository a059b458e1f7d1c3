/*
 * Lays out an icon, a text column and a dismiss button in a row over a rounded background that it
 * paints itself. The constructor must create the children before it calls applyColors(), which
 * dereferences the icon label, the message and the button. A palette change runs applyColors()
 * again, while paintEvent() resolves the tint on each paint. A click only runs the callback; the
 * stored state and the visibility change together in setDismissed().
 */
#include "Visualisation/ContextualTipBanner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

namespace {

constexpr int iconSize = 13;
constexpr int dismissIconSize = 10;

} // namespace

ContextualTipBanner::ContextualTipBanner(const QString& tipID, const QString& icon, const QString& title,
                                         const QString& message, const std::optional<AdaptiveColor>& tint,
                                         bool isDismissed, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), tipID_(tipID), icon_(icon), tint_(tint.value_or(SystemColor::blue())),
      onDismiss_(std::move(onDismiss)) {
    // Maximum caps the height at the size hint, so spare height in the surrounding layout does not
    // stretch the banner.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    row->setAlignment(Qt::AlignTop);

    iconLabel_ = new QLabel(this);
    // The label is 13 by 14 px and the icon 13 px, so bottom alignment leaves the spare pixel
    // above it.
    iconLabel_->setFixedSize(iconSize, iconSize + 1);
    iconLabel_->setAlignment(Qt::AlignHCenter | Qt::AlignBottom); // one pixel down from the top
    row->addWidget(iconLabel_, 0, Qt::AlignTop);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    QLabel* titleLabel = plainLabel(title, this);
    titleLabel->setFont(sizedFont(12, false, QFont::DemiBold));
    titleLabel->setWordWrap(true);
    text->addWidget(titleLabel);
    message_ = plainLabel(message, this);
    message_->setFont(sizedFont(11.5));
    message_->setWordWrap(true);
    text->addWidget(message_);
    // Only the text column has a stretch factor, so extra width goes to it and the button stays at
    // the right edge.
    row->addLayout(text, 1);

    row->addSpacing(8);

    dismissButton_ = new QToolButton(this);
    dismissButton_->setAutoRaise(true);
    dismissButton_->setStyleSheet(QStringLiteral("QToolButton { padding: 4px; border: none; }"));
    dismissButton_->setAccessibleName(QStringLiteral("Dismiss ") + title + QStringLiteral(" tip"));
    dismissButton_->setToolTip(QStringLiteral("Dismiss tip (can re-enable in Settings)"));
    dismissButton_->setFocusPolicy(Qt::TabFocus);
    row->addWidget(dismissButton_, 0, Qt::AlignTop);
    connect(dismissButton_, &QToolButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a banner made without a callback ignores the
        // click.
        if (onDismiss_) onDismiss_();
    });

    applyColors();
    setDismissed(isDismissed);
}

void ContextualTipBanner::setDismissed(bool isDismissed) {
    isDismissed_ = isDismissed;
    setVisible(!isDismissed);
}

QColor ContextualTipBanner::tintColor() const { return tint_.resolved(palette()); }

void ContextualTipBanner::applyColors() {
    const QPalette& colors = palette();
    iconLabel_->setPixmap(symbolPixmap(icon_, tintColor(), iconSize, devicePixelRatioF()));
    // Starts from the label's own palette and replaces one role, leaving the others as they were.
    // Setting it on the child sends the palette change to the label, not to the banner, so
    // applyColors() is not entered again.
    QPalette secondary = message_->palette();
    // The ui:: qualifier is needed: inside the class the plain name finds the member tintColor(),
    // which takes no arguments.
    secondary.setColor(QPalette::WindowText, ui::tintColor(Tint::secondary, colors));
    message_->setPalette(secondary);
    // "xmark" at 10 px bold: a heavier stroke reads at that size.
    dismissButton_->setIcon(symbolIcon(QStringLiteral("xmark"), ui::tintColor(Tint::secondary, colors),
                                       devicePixelRatioF(), dismissIconSize));
    dismissButton_->setIconSize(QSize(dismissIconSize, dismissIconSize));
    update();
}

void ContextualTipBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) applyColors();
}

void ContextualTipBanner::paintEvent(QPaintEvent*) {
    // The outline's 1 px ring lies over the window, the fill inside it, so
    // each shows its own opacity of the tint.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = tintColor();
    const QRectF bounds(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(tint, 0.08));
    // The 1 px pen below follows a path 0.5 px inside the bounds, so it covers the strip from 0 to
    // 1 px. The fill starts at 1 px, and its radius is half a pixel smaller (7 against 7.5) to
    // keep the corners parallel.
    painter.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), 7, 7);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withOpacity(tint, 0.22), 1));
    painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
}

} // namespace orvanta::ui
