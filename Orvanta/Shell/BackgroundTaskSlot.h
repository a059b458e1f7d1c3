#pragma once
// One kind of background work of the workspace model: at most one run at a
// time, on a thread pool, with the stop source that cancels it and the future
// that tells when its body has ended. Starting a new run cancels the previous
// one without waiting for it. Used on the GUI thread only; the body receives
// its run's stop token and must test it inside its loops.
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdint>
#include <stop_token>
#include <utility>

namespace orvanta {

class BackgroundTaskSlot {
public:
    /// Cancels the previous run, then starts `body(std::stop_token)` on `pool`.
    template <class Body>
    void start(QThreadPool& pool, Body&& body) {
        cancel();
        stop_ = std::stop_source();
        future_ = QtConcurrent::run(&pool, [body = std::forward<Body>(body), token = stop_.get_token()]() mutable { body(token); });
        present_ = true;
        ++runsStarted_;
    }

    /// Asks the current run to stop; it ends on its own. The slot keeps it.
    void cancel() {
        if (present_) stop_.request_stop();
    }

    /// A run was started at some time (it may have ended).
    bool isPresent() const { return present_; }
    /// A run was started and its body has not ended yet.
    bool isRunning() const { return present_ && !future_.isFinished(); }
    /// The current run's stop token; a token that never stops when none was started.
    std::stop_token stopToken() const { return present_ ? stop_.get_token() : std::stop_token(); }
    /// The current run's future (a finished, empty one when none was started).
    const QFuture<void>& future() const { return future_; }
    /// How many runs this slot has started.
    std::uint64_t runsStarted() const { return runsStarted_; }

private:
    std::stop_source stop_{std::nostopstate};
    QFuture<void> future_;
    bool present_ = false;
    std::uint64_t runsStarted_ = 0;
};

} // namespace orvanta
