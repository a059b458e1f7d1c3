#pragma once
// Helpers shared by the duplicate finder's search and its de-duplication, and
// by the cloud inspector's duplicate check, which hashes a list of paths with
// the same passes.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "SpaceFinders/DuplicateEngine.h"

namespace duvi::DuplicateEngine {

/// The clone id the file's extents have now (0 when not all are shared, or
/// when they cannot be read).
std::uint64_t liveCloneID(const std::string& path);

/// One file for the hashing passes.
struct HashedFile {
    std::string path;
    /// The logical size the file must still have.
    std::int64_t size = 0;
    /// When set, every open also checks that the file is still this one: its
    /// device (encoded like `orv_encode_dev`) and inode, its size, and at least
    /// one allocated block when the size is above 0.
    std::optional<std::pair<std::uint32_t, std::uint64_t>> expectedIdentity;
};

/// One file of a group of identical files, as the full pass opened it.
struct IdenticalCopy {
    /// Its index in the list given to `groupIdenticalFiles`.
    std::uint32_t index = 0;
    std::uint32_t device = 0;
    std::uint64_t inode = 0;
    /// Its file system can share extents between files.
    bool mayShareBlocks = false;
    /// The opened file as it was right before its bytes were read.
    FileStamp stamp;
};

struct IdenticalFiles {
    /// The full SHA-256, 64 lower-case hexadecimal digits.
    std::string sha256Hex;
    /// Two or more, in the order of the given list.
    std::vector<IdenticalCopy> copies;
};

struct HashPassOptions {
    /// Readers per pass; 0 means min(8, available processors).
    unsigned workers = 0;
    Probe probe;
    ProgressCallback onProgress;
    /// Filled in (bytes read, partial candidates, pass times) when given.
    DuplicateSearchStatistics* statistics = nullptr;
};

/// The groups of identical files among `files`: a partial key over at most
/// three 4,096-byte windows for files of equal size, then a full SHA-256 for
/// the files whose keys collide. Groups come in the order of their first file.
/// Files are opened without following links and without moving their access
/// times; a file that fails a check or a read is left out. Nothing when the
/// token was stopped.
std::optional<std::vector<IdenticalFiles>> groupIdenticalFiles(const std::vector<HashedFile>& files,
                                                               const HashPassOptions& options, std::stop_token stop);
/// The SHA-256 of a whole file, read with the finder's checked open and its
/// chunked reader, as 64 lower-case hexadecimal digits; nothing when the file
/// cannot be opened or read, or when the token is stopped.
std::optional<std::string> sha256HexOfFile(const std::string& path, const Probe& isDatalessOrNonRegularProbe,
                                           std::stop_token stop);

/// The SHA-256 of the bytes, as 64 lower-case hexadecimal digits.
std::string sha256HexOfText(std::string_view bytes);

} // namespace duvi::DuplicateEngine
