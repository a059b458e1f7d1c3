#pragma once
// The user's "Sacred Folders": folders and files that no cleanup, move,
// rename or relocation may touch. The list lives in a small private JSON file
// (an array of absolute paths) and is read once, then kept in memory. Each
// path is kept byte for byte: text when it is UTF-8, else in the journals'
// {"hex": ...} form (SafeOps/JournalPath).
//
// While the file cannot be read or decoded the store fails closed: the file is
// kept aside, the problem is reported through loadState(), and the conflict
// tests used by destructive operations report a collision for every path until
// the user acknowledges the problem.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SafeOps/StoreLoadState.h"

namespace duvi {

class ProtectedPathsStore {
public:
    using PathList = std::vector<std::string>;

    /// A store over `filePath`, or over the default location when absent.
    /// Nothing is read until first use.
    explicit ProtectedPathsStore(std::optional<std::string> filePath = std::nullopt);
    ProtectedPathsStore(const ProtectedPathsStore&) = delete;
    ProtectedPathsStore& operator=(const ProtectedPathsStore&) = delete;

    /// The process-wide instance at the default location.
    static ProtectedPathsStore& shared();
    /// $XDG_DATA_HOME/KestruneDuvi/protected-paths.json
    static std::string defaultFilePath();

    const std::string& filePath() const { return filePath_; }

    /// The current list, in stored order.
    PathList paths() const;
    /// Adds a path, made absolute and standardised here once (a leading tilde
    /// is expanded; the bytes of each name are kept, blanks included). False
    /// for the root; true when added and when it (or a form of it through
    /// links) was already listed. An empty or relative path is refused with
    /// SafeFileError.
    /// A change is saved before it counts: when the list cannot be written,
    /// add, remove and toggle throw SafeFileError and the list stays as it
    /// was, in memory and on disk.
    bool add(std::string_view path);
    /// Removes every entry that names the same place; true when any was removed.
    bool remove(std::string_view path);
    /// Removes the path when listed (returns false), else adds it (returns true).
    bool toggle(std::string_view path);

    /// The path itself is listed (compared through its link-resolved forms).
    bool containsExact(std::string_view path, const std::optional<PathList>& overridePaths = std::nullopt) const;
    /// The listed entry that the path equals or lies inside.
    std::optional<std::string> matchingProtectedRoot(std::string_view path,
                                                     const std::optional<PathList>& overridePaths = std::nullopt) const;
    /// The listed entry that the path equals, lies inside, or contains.
    std::optional<std::string> protectedPathConflict(std::string_view path,
                                                     const std::optional<PathList>& overridePaths = std::nullopt) const;
    /// Equal to or inside a listed entry, by text alone and ignoring letter
    /// case; cheap enough for every node of a scan tree.
    bool isLexicallyProtected(std::string_view path) const;

    /// How the file read (loads it first when that has not happened yet). A
    /// stored entry that is not a full path is reported here (the file is kept
    /// aside and the usable entries stay listed), never resolved again.
    StoreLoadState loadState() const;
    /// The refusal shown while the list cannot be trusted, else nothing.
    std::optional<std::string> failClosedMessage() const;
    /// Ends the refusal after the user has seen the problem: the list in memory
    /// becomes the list and is written out, and the state reads ok again. The
    /// kept-aside file stays where it is. When the list cannot be written the
    /// refusal stays and SafeFileError is thrown.
    void acknowledgeLoadProblem();

    /// A path to test against the list: tilde expanded, absolute (a relative
    /// path is taken from the working folder), standardised, without trailing
    /// "/"; nothing for the empty text. Names are kept byte for byte, so the
    /// result normalises to itself.
    static std::optional<std::string> normalizePath(std::string_view text);
    /// The entry that `add` stores for `text`; throws SafeFileError for an
    /// empty or relative path.
    static std::string entryForPath(std::string_view text);
    /// The texts under which a normalised path may appear through links.
    static PathList canonicalForms(const std::string& normalizedPath);

private:
    const PathList& loadLocked() const;
    void setCacheLocked(PathList list) const;
    void saveLocked(const PathList& list) const;
    PathList listForQuery(const std::optional<PathList>& overridePaths, bool& failClosed) const;
    std::optional<std::string> findCollision(std::string_view path, const std::optional<PathList>& overridePaths,
                                             bool includeContains) const;

    std::string filePath_;
    mutable std::mutex lock_;
    mutable std::optional<PathList> cachedPaths_;
    mutable PathList foldedPaths_; ///< cachedPaths_ lower-cased with the /private prefix folded
    mutable StoreLoadState loadState_;
    mutable bool failClosed_ = false;
};

} // namespace duvi
