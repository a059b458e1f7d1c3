/*
 * Shows a running scan as one strip of labels and forwards a click on its button as a signal. The
 * constructor builds every child widget once; after that setProgress only rewrites texts and
 * visibility from the snapshot it is given, and setReduceMotion swaps the two activity marks.
 * Colours that depend on the palette are worked out in applyColors and paintEvent, so the strip
 * follows a theme change without being rebuilt.
 */
#include "Shell/Window/ScanProgressBar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Shell/CountText.h"
#include "Shell/DisplayName.h"
#include "Visualisation/Symbols.h"
#include "Shell/Window/WindowWidgets.h"

namespace orvanta::ui {

ScanProgressBar::ScanProgressBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("scanProgressBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(12);

    spinner_ = new BusyIndicator(this);
    hourglass_ = new QLabel(this);
    hourglass_->setObjectName(QStringLiteral("hourglass"));
    setSymbol(hourglass_, QStringLiteral("hourglass"), Tint::secondary, 16);
    // The hourglass starts hidden, so the spinner is the mark shown until setReduceMotion chooses
    // otherwise.
    hourglass_->hide();
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    row->addWidget(hourglass_, 0, Qt::AlignVCenter);

    auto* lines = new QVBoxLayout();
    lines->setSpacing(1);
    summary_ = plainLabel(QString(), this);
    summary_->setObjectName(QStringLiteral("scanSummary"));
    summary_->setFont(sizedFont(11.5, true, QFont::DemiBold));
    path_ = new ElidedLabel(this);
    path_->setObjectName(QStringLiteral("scanCurrentPath"));
    path_->setFont(sizedFont(10.5, true));
    path_->setForegroundRole(QPalette::PlaceholderText);
    lines->addWidget(summary_);
    lines->addWidget(path_);
    row->addLayout(lines, 1);

    restricted_ = plainLabel(QString(), this);
    restricted_->setObjectName(QStringLiteral("scanRestricted"));
    restricted_->setFont(styleFont(TextStyle::caption));
    restricted_->hide();
    row->addWidget(restricted_, 0, Qt::AlignVCenter);

    cancel_ = smallButton(QStringLiteral("Cancel"), this);
    row->addWidget(cancel_, 0, Qt::AlignVCenter);
    connect(cancel_, &QPushButton::clicked, this, &ScanProgressBar::cancelRequested);
    // Has to come after restricted_ is created, because applyColors dereferences it.
    applyColors();
}

// Stores a resolved colour in the label's own palette, so it does not follow later palette changes
// by itself. The change event this causes goes to the label and not to this widget, so changeEvent
// is not re-entered.
void ScanProgressBar::applyColors() {
    QPalette warning = restricted_->palette();
    warning.setColor(QPalette::WindowText, tintColor(Tint::warning, palette()));
    restricted_->setPalette(warning);
}

void ScanProgressBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) applyColors();
}

QString ScanProgressBar::summaryText(const duvi::ScanProgress& progress) {
    // The texts go through one multi-argument arg() call, so a percent sign inside an inserted
    // text is not taken for a placeholder. An elapsed time of 12.34 ends the line with "(12.3s)".
    return QStringLiteral("Scanning %1 \u2022 %2 \u2022 %3 (%4s)")
        .arg(countText(progress.filesScanned, QStringLiteral("file"), QStringLiteral("files")),
             countText(progress.directoriesScanned, QStringLiteral("folder"), QStringLiteral("folders")),
             byteText(progress.bytesScanned), QString::asprintf("%.1f", progress.elapsedSeconds));
}

void ScanProgressBar::setProgress(const duvi::ScanProgress& progress) {
    summary_->setText(summaryText(progress));
    path_->setText(displayName(progress.currentPath));
    if (progress.permissionErrors >= 1) {
        restricted_->setText(QString::asprintf("%lld", static_cast<long long>(progress.permissionErrors)) +
                             QStringLiteral(" TCC/restricted"));
        restricted_->show();
    } else {
        // A later snapshot with a count of zero, as when a new scan begins, takes the old notice
        // away.
        restricted_->hide();
    }
}

void ScanProgressBar::setReduceMotion(bool reduceMotion) {
    spinner_->setVisible(!reduceMotion);
    hourglass_->setVisible(reduceMotion);
}

void ScanProgressBar::paintEvent(QPaintEvent*) {
    // The bar material: the window colour, a shade towards the text colour.
    QPainter painter(this);
    const QColor window = palette().color(QPalette::Window);
    const QColor text = palette().color(QPalette::WindowText);
    QColor bar = window;
    // Each channel is mixed 96 to 4. A white window with black text gives 0.96 per channel, about
    // 245 of 255.
    bar.setRgbF(window.redF() * 0.96f + text.redF() * 0.04f, window.greenF() * 0.96f + text.greenF() * 0.04f,
                window.blueF() * 0.96f + text.blueF() * 0.04f);
    painter.fillRect(rect(), bar);
}

} // namespace orvanta::ui
