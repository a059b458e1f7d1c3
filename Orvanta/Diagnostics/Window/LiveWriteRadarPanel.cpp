/*
 * Shows the directories with live writes as rows, or one of two placeholders when there are none.
 * The buttons only call the model; its changed signal then leads, through one queued call, to
 * refresh(), which sets the toggle button, rebuilds the rows if they differ from the copy last
 * shown, and picks the page. That copy also lets the rows be rebuilt in new colours after a
 * palette change without asking the model.
 */
#include "Diagnostics/Window/LiveWriteRadarPanel.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

#include "Diagnostics/Window/PanelLabels.h"
#include "Platform/ByteFormat.h"
#include "Platform/PlatformPaths.h"
#include "Shell/CountText.h"
#include "Shell/DisplayName.h"
#include "Shell/Window/WindowWidgets.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/ContentUnavailableView.h"

namespace orvanta::ui {

using namespace duvi;

// The sign is dropped, so -1536.7 is formatted as 1536 bytes; the delta label above the rate in
// each row shows the direction. NaN and infinity count as 0.
QString LiveWriteRadarPanel::rateText(double bytesPerMinute) {
    // The magnitude, truncated towards zero; a rate beyond 64 bits (or none) cannot be cast.
    double magnitude = std::isfinite(bytesPerMinute) ? std::trunc(std::abs(bytesPerMinute)) : 0.0;
    // The cap stays a little below the 64-bit limit of about 9.223e18. That limit itself rounds up
    // to 2^63 as a double, which would no longer fit the cast.
    magnitude = std::min(magnitude, 9.2e18);
    return byteText(static_cast<std::int64_t>(magnitude)) + QStringLiteral("/min");
}

LiveWriteRadarPanel::LiveWriteRadarPanel(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(styledLabel(QStringLiteral("Live FSEvents Write Radar"), styleFont(TextStyle::headline), std::nullopt, this));
    QLabel* caption = secondaryLabel(QStringLiteral("Watches active filesystem writes in real time to catch runaway log files, "
                                                    "cache loops, and active disk leaks."),
                                     styleFont(TextStyle::caption), this);
    caption->setWordWrap(true);
    titles->addWidget(caption);
    header->addLayout(titles, 1);
    toggle_ = new QPushButton(this);
    toggle_->setObjectName(QStringLiteral("radarToggle"));
    // The handler does not touch the button. Its text and colour change in refresh(), so they show
    // the state the model reports and not the one the click asked for.
    connect(toggle_, &QPushButton::clicked, this, [this] { vm_.toggleLiveWriteMonitor(); });
    header->addWidget(toggle_, 0, Qt::AlignVCenter);
    reset_ = new QPushButton(QStringLiteral("Reset Counters"), this);
    connect(reset_, &QPushButton::clicked, this, [this] { vm_.resetLiveWriteCounters(); });
    header->addWidget(reset_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    states_ = new QStackedWidget(this);
    listening_ = new ContentUnavailableView(
        QStringLiteral("Listening for Active Writes..."), QStringLiteral("waveform.path.ecg"),
        QStringLiteral("Directories experiencing writes or size growth will stream here automatically."), states_);
    // This page and the list are added here, while refresh() inserts the inactive placeholder at
    // index 0. Indexes shift as a result, so pages are chosen by widget pointer.
    states_->addWidget(listening_);
    list_ = new QScrollArea(states_);
    list_->setObjectName(QStringLiteral("radarList"));
    list_->setWidgetResizable(true);
    // Without sideways scrolling the rows have to fit the width, which is why the directory label
    // elides.
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    states_->addWidget(list_);
    column->addWidget(states_, 1);

    connect(&vm_, &WorkspaceViewModel::changed, this, &LiveWriteRadarPanel::scheduleRefresh);
    // Called directly and not queued, so the toggle text, the inactive placeholder and the right
    // page are in place before the panel is first shown.
    refresh();
}

QWidget* LiveWriteRadarPanel::currentState() const { return states_->currentWidget(); }

ContentUnavailableView* LiveWriteRadarPanel::placeholder() const {
    // The cast gives null while the list is the current page.
    return qobject_cast<ContentUnavailableView*>(states_->currentWidget());
}

void LiveWriteRadarPanel::scheduleRefresh() {
    // A burst of changes costs one refresh: the flag stays set until refresh() runs and clears it.
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, &LiveWriteRadarPanel::refresh, Qt::QueuedConnection);
}

void LiveWriteRadarPanel::refresh() {
    refreshPending_ = false;
    const bool monitoring = vm_.liveWriteMonitoringEnabled();
    const auto& hotPaths = vm_.liveHotPaths();

    toggle_->setText(monitoring ? QStringLiteral("Stop Radar") : QStringLiteral("Start Radar"));
    // The colours go into a copy of the panel's palette that is set on the button alone. Setting
    // them on the panel would send it a palette change, and changeEvent() would rebuild the rows
    // and schedule another refresh. The Disabled group keeps its own colours.
    QPalette colors = palette();
    const QColor fill = monitoring ? DuviAdaptiveColor::danger().resolved(colors) : colors.color(QPalette::Highlight);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        colors.setColor(group, QPalette::Button, fill);
        colors.setColor(group, QPalette::ButtonText, monitoring ? QColor(Qt::white) : colors.color(group, QPalette::HighlightedText));
    }
    toggle_->setPalette(colors);
    // With no rows there is nothing to reset.
    reset_->setEnabled(!hotPaths.empty());

    // The inactive placeholder names the folder a start would watch.
    const auto tree = vm_.arena();
    // Without a scanned tree the home directory is named. The placeholder is made anew only when
    // the displayed name differs from the last one, or on the first pass.
    const QString root = displayName(tree ? tree->rootPath() : PlatformPaths::homeDirectory());
    if (!inactive_ || root != shownRoot_) {
        shownRoot_ = root;
        auto* replacement = new ContentUnavailableView(
            QStringLiteral("Live Write Radar Inactive"), QStringLiteral("waveform.path.ecg"),
            QStringLiteral("Click Start Radar to monitor ") + root + QStringLiteral(" via macOS FSEvents."), states_);
        // Remembered before the swap. The replacement becomes current before the old page is
        // deleted; otherwise the stack would switch to another page by itself when its current one
        // disappears.
        const bool wasShown = inactive_ && states_->currentWidget() == inactive_;
        states_->insertWidget(0, replacement);
        if (wasShown) states_->setCurrentWidget(replacement);
        delete inactive_;
        inactive_ = replacement;
    }
    // On the first pass an empty list equals the empty copy, so built_ forces the build. Later,
    // unchanged rows keep their widgets and the scroll position.
    if (!built_ || hotPaths != shownRows_) {
        shownRows_ = hotPaths;
        rebuildRows();
    }
    built_ = true;
    // Rows take precedence over the radar's state: after a stop they stay visible as long as the
    // model still holds them. Only an empty list brings up a placeholder, listening or inactive.
    if (!hotPaths.empty()) {
        states_->setCurrentWidget(list_);
    } else {
        states_->setCurrentWidget(monitoring ? static_cast<QWidget*>(listening_) : inactive_);
    }
}

void LiveWriteRadarPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Colours are resolved for the palette the rows were built with.
    if (built_ && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)) {
        // The rows are recoloured at once from shownRows_. The queued refresh then finds the same
        // rows and is there for the toggle button, whose fill was also resolved from the old
        // palette.
        rebuildRows();
        scheduleRefresh();
    }
}

void LiveWriteRadarPanel::rebuildRows() {
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(8, 4, 8, 4);
    rows->setSpacing(0);
    for (const LiveHotPath& entry : shownRows_) {
        rows->addWidget(row(entry, content));
        rows->addWidget(divider(content));
    }
    // The stretch takes up spare height, so a few rows stay at the top and are not spread over the
    // panel.
    rows->addStretch(1);
    // The old rows go with the replaced widget.
    list_->setWidget(content);
}

QWidget* LiveWriteRadarPanel::row(const LiveHotPath& entry, QWidget* parent) {
    const QPalette& colors = parent->palette();
    // One byte of growth is enough: 4096 gives the flame and a red delta, while 0 or -4096 gives
    // the pencil and the secondary colour.
    const bool growing = entry.bytesDeltaSession >= 1;
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("hot_") + qText(entry.directoryPath));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 3, 0, 3);
    line->setSpacing(12);
    QLabel* symbol = growing ? colouredSymbol(QStringLiteral("flame.fill"), SystemColor::orange().resolved(colors), 16, row)
                             : colouredSymbol(QStringLiteral("pencil.circle.fill"), SystemColor::blue().resolved(colors), 16, row);
    symbol->setObjectName(QStringLiteral("activity"));
    line->addWidget(symbol, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* path = new ElidedLabel(row);
    path->setObjectName(QStringLiteral("directory"));
    // Eliding in the middle keeps both the start of the path and the last folder readable.
    path->setElideMode(Qt::ElideMiddle);
    path->setFont(sizedFont(12, true, QFont::DemiBold));
    path->setText(displayName(entry.directoryPath));
    texts->addWidget(path);
    // The date is in seconds with a fraction and is rounded to milliseconds: 12.3456 becomes
    // 12346. Only the local time of day is shown, without the date.
    const QDateTime last = QDateTime::fromMSecsSinceEpoch(std::llround(entry.lastEventDate * 1000.0));
    QLabel* latest = secondaryLabel(QStringLiteral("Latest file: ") + displayName(entry.sampleFileName) + QStringLiteral(" \u2022 ") +
                                        countText(entry.eventCount, QStringLiteral("event"), QStringLiteral("events")) +
                                        QStringLiteral(" \u2022 ") +
                                        QLocale().toString(last.time(), QLocale::ShortFormat),
                                    sizedFont(10.5), row);
    latest->setObjectName(QStringLiteral("latest"));
    texts->addWidget(latest);
    line->addLayout(texts, 1);

    auto* figures = new QVBoxLayout;
    figures->setSpacing(2);
    QLabel* delta = styledLabel(qText(ByteFormat::signedDelta(entry.bytesDeltaSession)), sizedFont(12, true, QFont::Bold),
                                growing ? SystemColor::red().resolved(colors) : tintColor(Tint::secondary, colors), row);
    delta->setObjectName(QStringLiteral("delta"));
    figures->addWidget(delta, 0, Qt::AlignRight);
    QLabel* rate = secondaryLabel(rateText(entry.bytesPerMinute), sizedFont(10, true), row);
    rate->setObjectName(QStringLiteral("rate"));
    figures->addWidget(rate, 0, Qt::AlignRight);
    line->addLayout(figures);

    // The click handlers need their own copy, since entry refers into shownRows_, which a later
    // refresh overwrites. If a click makes the model emit changed, the rebuild is queued, so the
    // button is not deleted inside its own handler.
    const std::string directory = entry.directoryPath;
    QPushButton* locate = smallButton(QStringLiteral("Locate"), row);
    connect(locate, &QPushButton::clicked, this, [this, directory] { vm_.jumpToPath(directory); });
    line->addWidget(locate, 0, Qt::AlignVCenter);
    QPushButton* finder = smallButton(QStringLiteral("Finder"), row);
    connect(finder, &QPushButton::clicked, this, [this, directory] { vm_.revealInFileManager({directory}); });
    line->addWidget(finder, 0, Qt::AlignVCenter);
    return row;
}

} // namespace orvanta::ui
