#pragma once
// Open folders for acting on exactly the folder that was checked: a descriptor
// that closes itself, and an open that refuses a symbolic link in any component
// of the path, so a folder swapped for a link after a check is never entered.
#include <fcntl.h>

#include <string>

namespace duvi {

/// Owns an open file descriptor (or none) and closes it.
class UniqueFD {
public:
    UniqueFD() = default;
    explicit UniqueFD(int fd) : fd_(fd) {}
    ~UniqueFD() { reset(); }
    UniqueFD(UniqueFD&& other) noexcept : fd_(other.release()) {}
    UniqueFD& operator=(UniqueFD&& other) noexcept;
    UniqueFD(const UniqueFD&) = delete;
    UniqueFD& operator=(const UniqueFD&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() noexcept;
    void reset() noexcept;

private:
    int fd_ = -1;
};

namespace FolderDescriptor {

/// Opens the folder at `path` (absolute, or relative to the open folder
/// `dirFD`) for reading without following a symbolic link in any of its
/// components: ELOOP when one is met. Returns no descriptor, with errno set,
/// on failure.
UniqueFD openWithoutLinks(const std::string& path, int dirFD = AT_FDCWD);

} // namespace FolderDescriptor
} // namespace duvi
