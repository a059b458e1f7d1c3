#pragma once
// Atomic replacement of a file: the bytes go to a temporary file in the same
// folder, which is given its final mode before any byte is written, flushed
// with fsync and renamed over the target; the folder is then synced too.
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

} // namespace duvi::AtomicFile
