#pragma once
// For tests only: watches the duplicate finder's file accesses, so a suite can
// count the windows it reads, see which files it opens, and change a file in
// the moment between its lstat and its open. Set it while no search runs.
#include <cstdint>
#include <functional>
#include <string>

namespace duvi::DuplicateEngine {

enum class FileAccessKind {
    /// lstat showed a regular file; the open comes next.
    aboutToOpen,
    /// A descriptor was obtained.
    opened,
    /// A window of the partial pass was read (`offset`, `length` asked).
    windowRead,
    /// A chunk of the full pass was read (`offset`, `length` returned).
    chunkRead,
};

struct FileAccess {
    FileAccessKind kind;
    const std::string& path;
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

/// Called from the reader threads, possibly at the same time.
using FileAccessObserver = std::function<void(const FileAccess&)>;

/// Replaces the observer (an empty one removes it) and returns the previous one.
FileAccessObserver replaceFileAccessObserverForTesting(FileAccessObserver observer);

} // namespace duvi::DuplicateEngine
