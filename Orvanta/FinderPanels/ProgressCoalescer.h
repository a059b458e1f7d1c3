#pragma once
// Carries progress reports from an engine's threads to the GUI thread at
// most about ten times a second: a report that arrives while one is on its
// way replaces it (the last one wins). `flush` hands over what is still
// pending, so a run's last report is never lost.
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace orvanta {

template <class Report>
class ProgressCoalescer : public std::enable_shared_from_this<ProgressCoalescer<Report>> {
public:
    static constexpr std::chrono::milliseconds interval{100};

    /// `apply` runs on `context`'s thread; it must check itself whether the report still matters.
    static std::shared_ptr<ProgressCoalescer> make(QObject* context, std::function<void(Report)> apply) {
        return std::shared_ptr<ProgressCoalescer>(new ProgressCoalescer(context, std::move(apply)));
    }

    /// Any thread.
    void offer(Report report) {
        std::chrono::milliseconds delay{0};
        {
            std::lock_guard guard(mutex_);
            latest_ = std::move(report);
            if (scheduled_) return;
            scheduled_ = true;
            const auto since = std::chrono::steady_clock::now() - lastDelivery_;
            delay = std::max(std::chrono::milliseconds(0),
                             interval - std::chrono::duration_cast<std::chrono::milliseconds>(since));
        }
        QObject* context = context_;
        QMetaObject::invokeMethod(
            context,
            [self = this->shared_from_this(), context, delay] {
                QTimer::singleShot(delay, context, [self] { self->flush(); });
            },
            Qt::QueuedConnection);
    }

    /// The context's thread: delivers the pending report, if any.
    void flush() {
        std::optional<Report> pending;
        {
            std::lock_guard guard(mutex_);
            pending.swap(latest_);
            scheduled_ = false;
            lastDelivery_ = std::chrono::steady_clock::now();
        }
        if (pending) apply_(std::move(*pending));
    }

private:
    ProgressCoalescer(QObject* context, std::function<void(Report)> apply)
        : context_(context), apply_(std::move(apply)) {}

    QObject* context_;
    std::function<void(Report)> apply_;
    std::mutex mutex_;
    std::optional<Report> latest_;
    bool scheduled_ = false;
    std::chrono::steady_clock::time_point lastDelivery_{};
};

} // namespace orvanta
