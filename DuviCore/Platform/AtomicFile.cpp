/*
 * Replaces files atomically, creates folders, and reads files either without a limit or bounded in
 * type and size. A write goes through a temporary sibling that takes the target's name only once
 * its bytes are on disk. The two bounded readers share one helper that reports a reason instead of
 * throwing; one turns that reason into an exception, the other into an empty result. System call
 * failures travel through errno, so cleanup that runs before the throw has to preserve it.
 */
#include "Platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "Platform/StandardPath.h"

namespace duvi::AtomicFile {

namespace {

// Reads errno at the moment of the throw, so nothing that may change it can run between the failed
// call and this one.
[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

} // namespace

void createDirectories(const std::string& path, mode_t mode) {
    if (path.empty() || path == "/") return;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        errno = ENOTDIR;
        fail(path);
    }
    // Recurses until it meets an existing folder, then creates the missing levels on the way back:
    // with only /a present, /a/b/c makes /a/b first.
    createDirectories(StandardPath::parentPath(path), mode);
    // EEXIST is tolerated because someone else may create the folder between the stat and this
    // call.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) fail(path);
}

void write(const std::string& path, std::string_view bytes, const Options& options) {
    const std::string folder = StandardPath::parentPath(path);
    if (options.createParent) createDirectories(folder, options.parentMode);

    std::string temporary = StandardPath::join(folder, "." + StandardPath::lastComponent(path) + ".tmp-XXXXXX");
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) fail(path);
    // Works only while fd is still open; the close and rename failures below clean up by
    // themselves because fd must not be closed twice.
    auto abandon = [&](const char*) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        errno = saved;
        fail(path);
    };
    // mkostemp creates the file with mode 0600, and fchmod, unlike a mode passed to open, is not
    // reduced by the umask.
    if (::fchmod(fd, options.mode) != 0) abandon("fchmod");
    std::size_t written = 0;
    while (written < bytes.size()) {
        // A write may take fewer bytes than offered: if 60 of 100 are taken, the next round offers
        // the 40 from offset 60.
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon("write");
        }
        written += static_cast<std::size_t>(n);
    }
    // Must precede the rename, or a crash could leave the target's name on incomplete contents.
    if (::fsync(fd) != 0) abandon("fsync");
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        fail(path);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        fail(path);
    }
    // Failures from here on are not reported, since the new file is already in place.
    const int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        ::fsync(dirfd);
        ::close(dirfd);
    }
}

std::string readAll(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(path);
    std::string out;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            errno = saved;
            fail(path);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

namespace {

class StoreFileCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "store file"; }
    std::string message(int code) const override {
        switch (static_cast<StoreFileError>(code)) {
        case StoreFileError::notRegularFile: return "Not a regular file";
        case StoreFileError::tooLarge: return "File too large for a store";
        }
        return "Unknown store file error";
    }
};

enum class Refusal { none, openFailed, notRegular, tooLarge, readFailed };

// Reads the regular file at `path` without ever blocking on the open and
// without reading more than `maxBytes`; says why it gave up (errno is then
// the failed call's).
Refusal readBounded(const std::string& path, std::size_t maxBytes, int flags, std::string& out) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang before fstat could reject
    // it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags);
    if (fd < 0) return Refusal::openFailed;
    Refusal refusal = Refusal::none;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        refusal = Refusal::readFailed;
    } else if (!S_ISREG(status.st_mode)) {
        refusal = Refusal::notRegular;
    } else if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > maxBytes) {
        refusal = Refusal::tooLarge;
    }
    char buffer[65536];
    while (refusal == Refusal::none) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            refusal = Refusal::readFailed;
            break;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        // The limit itself is allowed: with 100, a file of 100 bytes passes and 101 is refused. On
        // refusal `out` keeps a partial content, which both callers discard.
        if (out.size() > maxBytes) refusal = Refusal::tooLarge; // grew while being read
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return refusal;
}

} // namespace

const std::error_category& storeFileCategory() {
    // Error categories are compared by address, so every code must refer to this single instance.
    static const StoreFileCategory category;
    return category;
}

std::error_code make_error_code(StoreFileError error) { return {static_cast<int>(error), storeFileCategory()}; }

std::string readStore(const std::string& path, std::size_t maxBytes) {
    std::string out;
    switch (readBounded(path, maxBytes, 0, out)) {
    case Refusal::none: return out;
    case Refusal::openFailed:
    case Refusal::readFailed: fail(path);
    case Refusal::notRegular: throw std::system_error(StoreFileError::notRegularFile, path);
    case Refusal::tooLarge: throw std::system_error(StoreFileError::tooLarge, path);
    }
    return out;
}

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes, bool followFinalLink) {
    std::string out;
    // O_NOFOLLOW rejects a link only in the last path component; links in parent folders are still
    // followed.
    if (readBounded(path, maxBytes, followFinalLink ? 0 : O_NOFOLLOW, out) != Refusal::none) return std::nullopt;
    return out;
}

} // namespace duvi::AtomicFile
