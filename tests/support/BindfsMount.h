#pragma once
// A bindfs (FUSE) view of a folder, mounted in this test process's mount
// namespace (see PrivateMount) while the object lives.
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "PrivateMount.h"
#include "TestSupport.h"

namespace duvi::test {

/// A bindfs mount of `source` on `target` with bindfs's `options` (command-line
/// flags, may be empty), unmounted when the object goes away. Needs root,
/// /dev/fuse and the bindfs program; `why()` says which is missing.
class BindfsMount {
public:
    BindfsMount(const std::string& source, const std::string& target, const std::string& options = {})
        : target_(target) {
        if (::geteuid() != 0) {
            why_ = "a FUSE mount needs root";
        } else if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why_ = "a FUSE mount needs /dev/fuse";
        } else if (!mountsIsolatedAtStart) {
            why_ = "this run has no mount namespace of its own";
        } else if (runShell("bindfs " + options + " '" + source + "' '" + target + "' 2>/dev/null") != 0) {
            why_ = "bindfs is missing or could not mount (scripts/setup installs it)";
        } else {
            mounted_ = true;
        }
    }
    ~BindfsMount() {
        if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
    }
    BindfsMount(const BindfsMount&) = delete;
    BindfsMount& operator=(const BindfsMount&) = delete;
    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::string target_;
    std::string why_;
    bool mounted_ = false;
};

} // namespace duvi::test
