#pragma once
// Atomic replacement of a file: the bytes go to a temporary file in the same
// folder, which is given its final mode before any byte is written, flushed
// with fsync and renamed over the target; the folder is then synced too.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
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

/// The largest store file `readStore` reads: far above any real store, low
/// enough that a damaged one cannot exhaust memory.
inline constexpr std::size_t maxStoreBytes = 256u * 1024 * 1024;

/// Why `readStore` refused a file that exists.
enum class StoreFileError { notRegularFile = 1, tooLarge };
const std::error_category& storeFileCategory();
std::error_code make_error_code(StoreFileError error);

/// The whole content of one of the program's own stores. The open never
/// blocks and never takes a terminal; a FIFO, device, socket or folder at the
/// path is refused unread (StoreFileError::notRegularFile), and so is a file
/// larger than `maxBytes`, also one that grows past it while it is read
/// (StoreFileError::tooLarge). A final link is followed. Throws
/// std::system_error: the errno of a failed open or read (ENOENT when there
/// is no file), else one of the StoreFileError codes.
std::string readStore(const std::string& path, std::size_t maxBytes = maxStoreBytes);

/// The contents of a regular file of at most `maxBytes` bytes, for files that
/// other programs (or users) put in place. A FIFO, device or folder is never
/// read and opening one cannot block; a larger file, also one that grows past
/// the limit while it is read, is refused rather than read into memory. A
/// final link is followed only with `followFinalLink`. Nothing on any failure.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes, bool followFinalLink = true);

} // namespace duvi::AtomicFile

template <>
struct std::is_error_code_enum<duvi::AtomicFile::StoreFileError> : std::true_type {};
