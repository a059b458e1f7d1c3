#pragma once
// A gate for the calls of a fake engine, so a test can hold a run under way
// and let runs end in the order it chooses.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>

namespace orvanta::test {

/// Calls are numbered 1, 2, ... as they arrive. Once gated, each waits until
/// the test releases it by number (or releases all). A call given a stop
/// token also ends when it fires; without one it ignores cancellation, as an
/// engine past its last check would.
class CallGate {
public:
    ~CallGate() { releaseAll(); }

    /// Registers a call, runs `onRegister` with its number before any later
    /// call can register (so records kept there follow the numbering), and
    /// waits for its release; returns its number.
    int enter(std::stop_token stop = {}, const std::function<void(int)>& onRegister = {}) {
        std::unique_lock lock(mutex_);
        const int call = ++calls_;
        if (onRegister) onRegister(call);
        changed_.notify_all();
        changed_.wait(lock, stop, [&] { return !gated_ || all_ || released_.count(call) > 0; });
        return call;
    }
    void gate() {
        std::lock_guard guard(mutex_);
        gated_ = true;
    }
    void release(int call) {
        std::lock_guard guard(mutex_);
        released_.insert(call);
        changed_.notify_all();
    }
    void releaseAll() {
        std::lock_guard guard(mutex_);
        all_ = true;
        changed_.notify_all();
    }
    /// Whether `count` calls have arrived within 10 s.
    bool waitForCalls(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_ >= count; });
    }
    int calls() {
        std::lock_guard guard(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::set<int> released_;
    int calls_ = 0;
    bool gated_ = false, all_ = false;
};

} // namespace orvanta::test
