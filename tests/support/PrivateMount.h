#pragma once
// Test mounts (tmpfs volumes, bind mounts) made in a mount namespace of this
// test process alone, so suites that list this machine's volumes in parallel
// never see them. Each mount is detached when the object goes away.
#include <sched.h>
#include <sys/mount.h>

#include <string>

namespace duvi::test {

/// Moves this process into a mount namespace of its own. A new mount
/// namespace takes in only the thread that asks for it, so this is done
/// while the process starts, before any worker thread exists: a mount made
/// later is then seen by every thread, the pools' workers included.
inline bool isolateMounts() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}
inline const bool mountsIsolatedAtStart = isolateMounts();

class PrivateMount {
public:
    /// Mounts `source` (of `type`, or a bind mount when type is empty) on
    /// `target`; `ok()` tells whether this run may mount at all.
    PrivateMount(const std::string& source, const std::string& target, const char* type, const char* options)
        : target_(target) {
        if (!mountsIsolatedAtStart) return;
        const unsigned long flags = type == nullptr ? MS_BIND : 0;
        ok_ = ::mount(source.c_str(), target.c_str(), type, flags, options) == 0;
    }
    ~PrivateMount() {
        if (ok_) ::umount2(target_.c_str(), MNT_DETACH);
    }
    PrivateMount(const PrivateMount&) = delete;
    PrivateMount& operator=(const PrivateMount&) = delete;

    bool ok() const { return ok_; }

private:
    std::string target_;
    bool ok_ = false;
};

} // namespace duvi::test
