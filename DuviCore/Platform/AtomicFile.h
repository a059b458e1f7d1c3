#pragma once
// Atomic replacement of a file: the bytes go to a temporary file in the same
// folder, which is given its final mode before any byte is written, flushed
// with fsync and renamed over the target; the folder is then synced too.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace duvi::AtomicFile {

struct Options {
    mode_t mode = 0644;        ///< mode of the written file (0600 for private stores)
    bool createParent = false; ///< create missing parent folders first
    mode_t parentMode = 0755;  ///< mode of folders created for it
};

/// Writes `bytes` to `path` atomically. Throws std::system_error (with the
/// errno of the failed step) when any step fails; the target is then unchanged
/// and the temporary file removed.
void write(const std::string& path, std::string_view bytes, const Options& options = {});

/// Creates `path` and any missing parents with `mode`. Existing folders are left
/// as they are. Throws std::system_error on failure.
void createDirectories(const std::string& path, mode_t mode = 0755);

/// Reads a whole file. Throws std::system_error on failure.
std::string readAll(const std::string& path);

/// The contents of a regular file of at most `maxBytes` bytes, for files that
/// other programs (or users) put in place. A FIFO, device or folder is never
/// read and opening one cannot block; a larger file, also one that grows past
/// the limit while it is read, is refused rather than read into memory. A
/// final link is followed only with `followFinalLink`. Nothing on any failure.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes, bool followFinalLink = true);

} // namespace duvi::AtomicFile
