#pragma once
// A read-only view of a folder (a private bind mount of it onto itself,
// remounted read-only), so writes fail even for root. Undone when the object
// goes away.
#include <sys/mount.h>

#include <string>

#include "PrivateMount.h"

namespace duvi::test {

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::string& folder) : bind_(folder, folder, nullptr, nullptr) {
        ok_ = bind_.ok() && ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    bool ok() const { return ok_; }

private:
    PrivateMount bind_;
    bool ok_ = false;
};

} // namespace duvi::test
