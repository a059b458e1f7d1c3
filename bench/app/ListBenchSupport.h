#pragma once
// Frame timings of the list benchmarks: each step repaints a list
// synchronously and is timed as one frame; the summary prints the spread of
// the frames with the longest GUI-thread stall of the phase.
#include <QCoreApplication>
#include <QScrollBar>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "StallProbe.h"

namespace orvanta::bench {

struct Frames {
    std::vector<double> times;
    void add(double ms) { times.push_back(ms); }
    void print(const char* phase, double longestStall) {
        std::sort(times.begin(), times.end());
        const auto at = [&](double q) { return times.empty() ? 0.0 : times[static_cast<std::size_t>(q * (times.size() - 1))]; };
        double sum = 0;
        for (double t : times) sum += t;
        std::printf("%-34s %6zu frames  mean %7.2f  median %7.2f  p95 %7.2f  max %7.2f ms  longest stall %7.2f ms\n", phase,
                    times.size(), times.empty() ? 0.0 : sum / static_cast<double>(times.size()), at(0.5), at(0.95),
                    at(1.0), longestStall);
    }
};

/// Scrolls the list from top to bottom a page at a time, one repaint per page.
inline void scrollThrough(QTreeView* list, Frames& frames, int pages) {
    QScrollBar* bar = list->verticalScrollBar();
    const int step = std::max(1, (bar->maximum() - bar->minimum()) / std::max(1, pages));
    for (int value = bar->minimum(); value <= bar->maximum(); value += step) {
        const Clock::time_point start = Clock::now();
        bar->setValue(value);
        list->viewport()->repaint();
        frames.add(millisecondsBetween(start, Clock::now()));
        QCoreApplication::processEvents();
    }
}

/// Expands up to `count` groups spread over the list, one at a time, each scrolled to and repainted.
inline void expandOneByOne(QTreeView* list, Frames& frames, int count) {
    list->scrollToTop();
    const int rows = list->model()->rowCount();
    for (int row = 0; row < count && row < rows; ++row) {
        const QModelIndex index = list->model()->index(row * (rows / count + 1) % rows, 0);
        const Clock::time_point start = Clock::now();
        list->expand(index);
        list->scrollTo(index);
        list->viewport()->repaint();
        frames.add(millisecondsBetween(start, Clock::now()));
        QCoreApplication::processEvents();
    }
}

/// Expands every group at once, as one frame.
inline void expandAllAtOnce(QTreeView* list, Frames& frames) {
    const Clock::time_point start = Clock::now();
    list->expandAll();
    list->viewport()->repaint();
    frames.add(millisecondsBetween(start, Clock::now()));
    QCoreApplication::processEvents();
}

/// The phases both list benchmarks measure: `publish` starts the search and
/// runs the events until its groups are listed (whether they are); then the
/// list is scrolled collapsed, groups are expanded one by one, all at once,
/// and the expanded list is scrolled. Prints each phase with its longest
/// stall; returns what `publish` returned. `groups` names the rows ("groups").
inline bool measureListPhases(QTreeView* list, StallProbe& probe, const std::function<bool()>& publish,
                              const std::string& groups) {
    probe.start();
    const Clock::time_point published = Clock::now();
    const bool listed = publish();
    list->viewport()->repaint();
    const double publishTime = millisecondsBetween(published, Clock::now());
    const Clock::time_point settled = Clock::now();
    while (millisecondsBetween(settled, Clock::now()) < 200) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    const double publishStall = probe.longestGap();

    Frames collapsed, expanding, expandAll, expanded;
    probe.restart();
    scrollThrough(list, collapsed, 400);
    const double collapsedStall = probe.longestGap();
    probe.restart();
    expandOneByOne(list, expanding, 2000);
    const double expandingStall = probe.longestGap();
    probe.restart();
    expandAllAtOnce(list, expandAll);
    const double expandAllStall = probe.longestGap();
    probe.restart();
    scrollThrough(list, expanded, 400);
    const double expandedStall = probe.longestGap();

    std::printf("\n%s listed: %s (%d rows)\n", groups.c_str(), listed ? "yes" : "NO", list->model()->rowCount());
    std::printf("search end to first drawn list:    %10.1f ms, longest stall %7.2f ms\n", publishTime, publishStall);
    collapsed.print("scroll top to bottom, collapsed", collapsedStall);
    expanding.print(("expand one of the " + groups + ", show it").c_str(), expandingStall);
    expandAll.print(("expand all " + groups).c_str(), expandAllStall);
    expanded.print("scroll top to bottom, expanded", expandedStall);
    return listed;
}

} // namespace orvanta::bench
