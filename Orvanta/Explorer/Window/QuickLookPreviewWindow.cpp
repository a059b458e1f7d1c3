/*
 * Shows one item at a time in a top-level window and lets the keys step through the coordinator's
 * list. reloadData() and step() set the index and call loadCurrent(), which loads on a pool thread
 * and queues the result back to the GUI thread for present(). A generation number ties a result to
 * its request, so a late one cannot replace a newer item. PreviewImageView fits the decoded
 * picture to its area and caches the scaled pixmap between paints.
 */
#include "Explorer/Window/QuickLookPreviewWindow.h"

#include <QCoreApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QStackedWidget>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>

#include "Visualisation/ElidedLabel.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

// MARK: PreviewImageView

PreviewImageView::PreviewImageView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(1, 1);
    // The picture adapts to the area it is given; its size has no say in the layout.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void PreviewImageView::setImage(QImage image) {
    image_ = std::move(image);
    // paintEvent() compares sizes alone, so without this a new picture of the same fitted size
    // would leave the old one on screen.
    scaled_ = QPixmap();
    update();
}

// Centres the picture in logical coordinates, shrinking it where needed but not enlarging it. At
// ratio 2, 3000x2000 pixels are 1500x1000 points; in an area of 750x600 they become 750x500,
// placed at (0, 50).
QRect PreviewImageView::imageRect() const {
    if (image_.isNull()) return {};
    // The picture's own size in points; a smaller area shrinks it.
    const QSizeF natural = QSizeF(image_.size()) / devicePixelRatioF();
    QSize fitted = natural.toSize();
    if (natural.width() > width() || natural.height() > height()) fitted = natural.scaled(size(), Qt::KeepAspectRatio).toSize();
    // A very thin picture could round to a height or width of 0 and would then not be painted.
    fitted = fitted.expandedTo(QSize(1, 1));
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void PreviewImageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scaled_ = QPixmap();
}

void PreviewImageView::paintEvent(QPaintEvent*) {
    const QRect target = imageRect();
    if (target.isEmpty()) return;
    // The cache is kept in device pixels: a target of 750x500 at ratio 2 needs 1500x1000.
    const QSize pixels = (QSizeF(target.size()) * devicePixelRatioF()).toSize();
    if (scaled_.size() != pixels) {
        // The target already has the picture's proportions. Ignoring them here hits the rounded
        // size exactly; a result one pixel off would fail the comparison above and be scaled again
        // at every paint.
        scaled_ = QPixmap::fromImage(image_.size() == pixels ? image_
                                                             : image_.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        // Makes the painter draw the pixmap at the target's logical size instead of ratio times
        // larger.
        scaled_.setDevicePixelRatio(devicePixelRatioF());
    }
    QPainter painter(this);
    painter.drawPixmap(target.topLeft(), scaled_);
}

// MARK: QuickLookPreviewWindow

void QuickLookPreviewWindow::install() {
    // Registers a maker rather than a window, so the widgets are built when the coordinator asks
    // for them.
    QuickLookCoordinator::shared().setPanelMaker(
        [](QuickLookCoordinator& coordinator) -> PreviewPanel* { return new QuickLookPreviewWindow(coordinator); });
}

QuickLookPreviewWindow::QuickLookPreviewWindow(QuickLookCoordinator& coordinator)
    : QWidget(nullptr, Qt::Window), coordinator_(coordinator) {
    setObjectName(QStringLiteral("quickLookWindow"));
    setWindowTitle(QStringLiteral("Quick Look"));
    setFocusPolicy(Qt::StrongFocus);
    resize(800, 640);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 12);
    column->setSpacing(8);
    counter_ = plainLabel(QString(), this);
    counter_->setObjectName(QStringLiteral("previewCounter"));
    counter_->setAlignment(Qt::AlignCenter);
    counter_->setFont(sizedFont(11, false, QFont::Medium));
    counter_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(counter_);

    stack_ = new QStackedWidget(this);
    imageView_ = new PreviewImageView(stack_);
    imageView_->setObjectName(QStringLiteral("previewImage"));
    textView_ = new QPlainTextEdit(stack_);
    textView_->setObjectName(QStringLiteral("previewText"));
    textView_->setReadOnly(true);
    // Keeps the keyboard with the window, so that Space, Escape and the arrows reach
    // keyPressEvent() instead of the text view.
    textView_->setFocusPolicy(Qt::NoFocus);
    textView_->setFont(sizedFont(12, true));
    infoView_ = new QWidget(stack_);
    infoView_->setObjectName(QStringLiteral("previewInfo"));
    auto* info = new QVBoxLayout(infoView_);
    info->addStretch();
    infoIcon_ = new QLabel(infoView_);
    infoIcon_->setAlignment(Qt::AlignCenter);
    infoName_ = plainLabel(QString(), infoView_);
    infoName_->setObjectName(QStringLiteral("previewName"));
    infoName_->setFont(styleFont(TextStyle::title2));
    infoName_->setAlignment(Qt::AlignCenter);
    infoName_->setWordWrap(true);
    infoSize_ = plainLabel(QString(), infoView_);
    infoSize_->setObjectName(QStringLiteral("previewSize"));
    infoKind_ = plainLabel(QString(), infoView_);
    infoKind_->setObjectName(QStringLiteral("previewKind"));
    infoDate_ = plainLabel(QString(), infoView_);
    infoDate_->setObjectName(QStringLiteral("previewDate"));
    for (QLabel* label : {infoSize_, infoKind_, infoDate_}) {
        label->setAlignment(Qt::AlignCenter);
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    for (QWidget* widget : std::initializer_list<QWidget*>{infoIcon_, infoName_, infoSize_, infoKind_, infoDate_})
        info->addWidget(widget);
    info->addStretch();
    stack_->addWidget(imageView_);
    stack_->addWidget(textView_);
    stack_->addWidget(infoView_);
    // The stack takes the spare height; counter and caption keep their own.
    column->addWidget(stack_, 1);

    caption_ = new QWidget(this);
    auto* captionColumn = new QVBoxLayout(caption_);
    captionColumn->setContentsMargins(0, 0, 0, 0);
    captionColumn->setSpacing(2);
    // A long name is shortened in the middle rather than widening the window.
    captionName_ = new ElidedLabel(caption_);
    captionName_->setObjectName(QStringLiteral("previewCaptionName"));
    captionName_->setFont(styleFont(TextStyle::headline));
    captionName_->setAlignment(Qt::AlignHCenter);
    captionDetail_ = plainLabel(QString(), caption_);
    captionDetail_->setObjectName(QStringLiteral("previewCaptionDetail"));
    captionDetail_->setForegroundRole(QPalette::PlaceholderText);
    captionDetail_->setAlignment(Qt::AlignCenter);
    captionColumn->addWidget(captionName_);
    captionColumn->addWidget(captionDetail_);
    caption_->hide();
    column->addWidget(caption_);
}

// The focus goes to the window itself, since its keyPressEvent() handles closing and stepping.
void QuickLookPreviewWindow::showPanel() {
    show();
    raise();
    activateWindow();
    setFocus();
}

// Starts again at the first item, even if the list still holds the one on display.
void QuickLookPreviewWindow::reloadData() {
    index_ = 0;
    loadCurrent();
}

void QuickLookPreviewWindow::step(int delta) {
    const int count = coordinator_.numberOfPreviewItems();
    // With no items the upper bound below would be -1, under the lower bound, which std::clamp
    // does not allow.
    if (count == 0) return;
    const int next = std::clamp(index_ + delta, 0, count - 1);
    // At either end the clamp gives back the same index: with 5 items, a step of 1 from index 4
    // stays at 4, and nothing is loaded again.
    if (next == index_) return;
    index_ = next;
    loadCurrent();
}

QString QuickLookPreviewWindow::counterText() const {
    const int count = coordinator_.numberOfPreviewItems();
    if (count == 0) return {};
    return QStringLiteral("%1 of %2").arg(groupedCount(index_ + 1), groupedCount(count));
}

// Updates the counter at once, while the previous item stays on display until the new content
// arrives.
void QuickLookPreviewWindow::loadCurrent() {
    counter_->setText(counterText());
    // Raised before the check for an item, so that a load still running cannot fill the window
    // after the list has become empty.
    const std::uint64_t generation = ++generation_;
    const std::optional<std::string> item = coordinator_.previewItemAt(index_);
    if (!item) {
        loading_ = false;
        // Default content is an info page with empty texts, which also sets the title back to
        // “Quick Look”.
        present(PreviewContent{});
        return;
    }
    loading_ = true;
    // Decoded at most at the screen's size, so that the window can grow to
    // any size without a new load; each resize only rescales what was decoded.
    const QScreen* display = screen();
    // In device pixels: the fallback of 1920x1080 at ratio 2 allows 3840x2160.
    const QSize target = (display ? display->availableSize() : QSize(1920, 1080)) * devicePixelRatioF();
    QPointer<QuickLookPreviewWindow> guard(this);
    // The worker gets copies of path, size and generation and does not touch the window, which may
    // be deleted while the load runs.
    QThreadPool::globalInstance()->start([guard, generation, path = *item, target] {
        PreviewContent content = PreviewContent::load(path, target);
        // Posted to the application object, which outlives the window, so the worker need not use
        // the window as the receiver. The call runs on the GUI thread, where the window cannot be
        // deleted between the check of the guard and its use.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, generation, content = std::move(content)]() mutable {
                // After two quick steps with generations 5, 6 and 7, results 5 and 6 are dropped
                // in whatever order they come, and loading_ stays true until 7 arrives.
                if (!guard || generation != guard->generation_) return;
                guard->loading_ = false;
                guard->present(std::move(content));
            },
            Qt::QueuedConnection);
    });
}

// Fills the page for the content's kind before showing it, then sets title and caption to match.
void QuickLookPreviewWindow::present(PreviewContent content) {
    shown_ = std::move(content);
    setWindowTitle(shown_.name.isEmpty() ? QStringLiteral("Quick Look") : shown_.name);
    switch (shown_.kind) {
    case PreviewContent::Kind::image:
        imageView_->setImage(shown_.image);
        stack_->setCurrentWidget(imageView_);
        break;
    case PreviewContent::Kind::text:
        textView_->setPlainText(shown_.text);
        stack_->setCurrentWidget(textView_);
        break;
    case PreviewContent::Kind::info:
    case PreviewContent::Kind::missing: {
        QIcon icon = QIcon::fromTheme(shown_.iconName);
        if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
        infoIcon_->setPixmap(icon.pixmap(QSize(96, 96), devicePixelRatioF()));
        // A missing item, or a theme without either icon, leaves the text alone on the page.
        infoIcon_->setVisible(shown_.kind == PreviewContent::Kind::info && !icon.isNull());
        infoName_->setText(shown_.name);
        if (shown_.kind == PreviewContent::Kind::missing) {
            // The message takes the place of the size; the other two labels are cleared so that no
            // facts of the previous item remain.
            infoSize_->setText(shown_.text);
            infoKind_->clear();
            infoDate_->clear();
        } else {
            infoSize_->setText(shown_.sizeText);
            infoKind_->setText(shown_.kindText);
            infoDate_->setText(shown_.dateText);
        }
        stack_->setCurrentWidget(infoView_);
        break;
    }
    }
    // The info view names the item itself; a picture or a text gets the same facts underneath.
    const bool captioned = shown_.kind == PreviewContent::Kind::image || shown_.kind == PreviewContent::Kind::text;
    if (captioned) {
        captionName_->setText(shown_.name);
        QStringList facts;
        for (const QString& fact : {shown_.kindText, shown_.sizeText}) {
            // Skipping empty facts keeps a stray bullet out of the line when just one of the two
            // is known.
            if (!fact.isEmpty()) facts << fact;
        }
        captionDetail_->setText(facts.join(QStringLiteral(" \u2022 ")));
    }
    caption_->setVisible(captioned);
    // Lets go of the last decoded picture, which can be large, once another page is shown.
    if (shown_.kind != PreviewContent::Kind::image) imageView_->setImage(QImage());
}

void QuickLookPreviewWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    // Hiding keeps the window and its index, and a load still running can finish into it.
    case Qt::Key_Escape: hide(); return;
    case Qt::Key_Left:
    case Qt::Key_Up: step(-1); return;
    case Qt::Key_Right:
    case Qt::Key_Down: step(1); return;
    // Other keys go to the base class, which may pass them on.
    default: QWidget::keyPressEvent(event);
    }
}

} // namespace orvanta::ui
