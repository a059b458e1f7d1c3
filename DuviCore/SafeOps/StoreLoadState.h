#pragma once
// How a private store's file read at its last load. A file that cannot be read
// or decoded is never read as empty and then overwritten: it is renamed aside
// (kept, never deleted) and the store reports it through this state, so the
// application and the command-line tool can show the problem.
#include <string>
#include <vector>

namespace duvi {

struct StoreLoadState {
    enum class Status {
        ok,            ///< the file was missing or read in full
        movedAside,    ///< the file (or part of it) could not be used; its bytes were kept at `asidePath`
        notMovedAside, ///< the file could not be used and could not be renamed either; it was left untouched
    };

    Status status = Status::ok;
    std::string filePath;  ///< the store's file
    std::string asidePath; ///< where the unusable bytes are kept (movedAside only)
    std::string reason;    ///< what was wrong with the file

    bool isOK() const { return status == Status::ok; }
    /// One sentence for the user, naming the file; empty when the state is ok.
    std::string description() const;
};

namespace StoreFiles {

/// Renames `filePath` to a free name "<file>.unreadable-<UTC time>[-n]" in the
/// same folder without replacing anything, and returns the resulting state.
StoreLoadState moveAside(const std::string& filePath, const std::string& reason);

/// The "<file>.unreadable-*" copies that earlier moves left beside `filePath`,
/// newest name last.
std::vector<std::string> asideCopies(const std::string& filePath);

} // namespace StoreFiles
} // namespace duvi
