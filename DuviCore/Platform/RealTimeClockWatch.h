#pragma once
// Whether this machine's real-time clock may have moved back since a moment.
// The kernel stamps the change times of files from that clock, so a change
// made after the moment is stamped no earlier than the clock read then, but
// only while nobody set the clock back in between (a time server's step, a
// leap second, a hand-set date).
#include <memory>

namespace duvi {

class RealTimeClockWatch {
public:
    virtual ~RealTimeClockWatch() = default;
    /// True once the clock may have moved back since the watch began; it
    /// stays true. Callable from any thread.
    virtual bool movedBack() = 0;

    /// A watch of this machine's clock from now on.
    static std::unique_ptr<RealTimeClockWatch> start();
};

} // namespace duvi
