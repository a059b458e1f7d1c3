#pragma once
// How long the GUI thread could not answer, as the application's benchmarks
// measure it: a 1 ms timer on that thread, whose longest gap between two
// ticks is the longest stall since the probe was (re)started.
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace orvanta::bench {

using Clock = std::chrono::steady_clock;

inline double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

class StallProbe {
public:
    StallProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            longest_ = std::max(longest_, millisecondsBetween(last_, now));
            last_ = now;
        });
    }

    void start() {
        restart();
        timer_.start();
    }
    void stop() { timer_.stop(); }
    /// Forgets the gaps so far: the next reading covers only what follows.
    void restart() {
        longest_ = 0;
        last_ = Clock::now();
    }
    double longestGap() const { return longest_; }

private:
    QTimer timer_;
    Clock::time_point last_ = Clock::now();
    double longest_ = 0;
};

} // namespace orvanta::bench
