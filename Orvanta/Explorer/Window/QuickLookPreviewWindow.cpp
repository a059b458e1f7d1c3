#include "Explorer/Window/QuickLookPreviewWindow.h"

#include <QCoreApplication>

#include <algorithm>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QThreadPool>
#include <QVBoxLayout>

#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

void QuickLookPreviewWindow::install() {
    QuickLookCoordinator::shared().setPanelMaker(
        [](QuickLookCoordinator& coordinator) -> PreviewPanel* { return new QuickLookPreviewWindow(coordinator); });
}

QuickLookPreviewWindow::QuickLookPreviewWindow(QuickLookCoordinator& coordinator)
    : QWidget(nullptr, Qt::Window), coordinator_(coordinator) {
    setObjectName(QStringLiteral("quickLookWindow"));
    setWindowTitle(QStringLiteral("Quick Look"));
    setFocusPolicy(Qt::StrongFocus);
    resize(720, 540);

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
    imageView_ = new QLabel(stack_);
    imageView_->setObjectName(QStringLiteral("previewImage"));
    imageView_->setAlignment(Qt::AlignCenter);
    imageView_->setMinimumSize(1, 1);
    imageView_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    textView_ = new QPlainTextEdit(stack_);
    textView_->setObjectName(QStringLiteral("previewText"));
    textView_->setReadOnly(true);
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
    column->addWidget(stack_, 1);
}

void QuickLookPreviewWindow::showPanel() {
    show();
    raise();
    activateWindow();
    setFocus();
}

void QuickLookPreviewWindow::reloadData() {
    index_ = 0;
    loadCurrent();
}

void QuickLookPreviewWindow::step(int delta) {
    const int count = coordinator_.numberOfPreviewItems();
    if (count == 0) return;
    const int next = std::clamp(index_ + delta, 0, count - 1);
    if (next == index_) return;
    index_ = next;
    loadCurrent();
}

QString QuickLookPreviewWindow::counterText() const {
    const int count = coordinator_.numberOfPreviewItems();
    if (count == 0) return {};
    return QStringLiteral("%1 of %2").arg(index_ + 1).arg(count);
}

void QuickLookPreviewWindow::loadCurrent() {
    counter_->setText(counterText());
    const std::uint64_t generation = ++generation_;
    const std::optional<std::string> item = coordinator_.previewItemAt(index_);
    if (!item) {
        loading_ = false;
        present(PreviewContent{});
        return;
    }
    loading_ = true;
    const QSize target = (stack_->size().isValid() && !stack_->size().isEmpty() ? stack_->size() : QSize(696, 480)) *
                         devicePixelRatioF();
    QPointer<QuickLookPreviewWindow> guard(this);
    QThreadPool::globalInstance()->start([guard, generation, path = *item, target] {
        PreviewContent content = PreviewContent::load(path, target);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, generation, content = std::move(content)]() mutable {
                if (!guard || generation != guard->generation_) return;
                guard->loading_ = false;
                guard->present(std::move(content));
            },
            Qt::QueuedConnection);
    });
}

void QuickLookPreviewWindow::present(PreviewContent content) {
    shown_ = std::move(content);
    setWindowTitle(shown_.name.isEmpty() ? QStringLiteral("Quick Look") : shown_.name);
    switch (shown_.kind) {
    case PreviewContent::Kind::image: {
        QPixmap pixmap = QPixmap::fromImage(shown_.image);
        pixmap.setDevicePixelRatio(devicePixelRatioF());
        imageView_->setPixmap(pixmap);
        stack_->setCurrentWidget(imageView_);
        break;
    }
    case PreviewContent::Kind::text:
        textView_->setPlainText(shown_.text);
        stack_->setCurrentWidget(textView_);
        break;
    case PreviewContent::Kind::info:
    case PreviewContent::Kind::missing: {
        QIcon icon = QIcon::fromTheme(shown_.iconName);
        if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
        infoIcon_->setPixmap(icon.pixmap(QSize(96, 96), devicePixelRatioF()));
        infoIcon_->setVisible(shown_.kind == PreviewContent::Kind::info && !icon.isNull());
        infoName_->setText(shown_.name);
        if (shown_.kind == PreviewContent::Kind::missing) {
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
}

void QuickLookPreviewWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Escape: hide(); return;
    case Qt::Key_Left:
    case Qt::Key_Up: step(-1); return;
    case Qt::Key_Right:
    case Qt::Key_Down: step(1); return;
    default: QWidget::keyPressEvent(event);
    }
}

} // namespace orvanta::ui
