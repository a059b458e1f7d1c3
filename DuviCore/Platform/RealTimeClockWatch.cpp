#include "Platform/RealTimeClockWatch.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace duvi {

namespace {

std::int64_t nanosecondsOf(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// How far the real-time clock stands ahead of the monotonic one, as bounds:
// the monotonic clock is read before and after the real-time one. Only a set
// clock changes it (a time server that slews the clock slews both alike).
struct Offset {
    std::int64_t least = 0, most = 0;
};
Offset realTimeAheadOfMonotonic() {
    struct timespec before {}, real {}, after {};
    ::clock_gettime(CLOCK_MONOTONIC, &before);
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_MONOTONIC, &after);
    return Offset{nanosecondsOf(real) - nanosecondsOf(after), nanosecondsOf(real) - nanosecondsOf(before)};
}

// The kernel tells a timer on the real-time clock armed with
// TFD_TIMER_CANCEL_ON_SET of every time the clock is set, however it moved
// and whether or not it was set forward again since: a read then fails with
// ECANCELED (once). Any setting counts as a move back, as the kernel does not
// say which way it went. Where no such timer can be had, the clock's distance
// from the monotonic clock, which only a setting changes, shows a move back
// that still stands.
class SystemClockWatch final : public RealTimeClockWatch {
public:
    SystemClockWatch() : timer_(::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC)) {
        if (timer_ >= 0) {
            struct itimerspec far {};
            ::clock_gettime(CLOCK_REALTIME, &far.it_value);
            far.it_value.tv_sec += 100L * 365 * 86400; // never fires: only the setting of the clock is wanted
            if (::timerfd_settime(timer_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr) != 0) {
                ::close(timer_);
                timer_ = -1;
            }
        }
        atStart_ = realTimeAheadOfMonotonic();
    }
    ~SystemClockWatch() override {
        if (timer_ >= 0) ::close(timer_);
    }

    bool movedBack() override {
        if (movedBack_.load(std::memory_order_acquire)) return true;
        if (realTimeAheadOfMonotonic().most < atStart_.least) {
            movedBack_.store(true, std::memory_order_release);
            return true;
        }
        if (timer_ < 0) return false;
        // One read at a time: the kernel reports a setting to one read only,
        // and a reader that comes after it must see the flag.
        std::lock_guard<std::mutex> guard(lock_);
        if (movedBack_.load(std::memory_order_relaxed)) return true;
        std::uint64_t expirations = 0;
        if (::read(timer_, &expirations, sizeof expirations) < 0 && errno == ECANCELED) {
            movedBack_.store(true, std::memory_order_release);
        }
        return movedBack_.load(std::memory_order_relaxed);
    }

private:
    int timer_;
    Offset atStart_;
    std::mutex lock_;
    std::atomic<bool> movedBack_{false};
};

} // namespace

std::unique_ptr<RealTimeClockWatch> RealTimeClockWatch::start() { return std::make_unique<SystemClockWatch>(); }

} // namespace duvi
