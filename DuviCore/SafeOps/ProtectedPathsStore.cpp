#include "SafeOps/ProtectedPathsStore.h"

#include <sys/stat.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "Platform/AtomicFile.h"
#include "Platform/JSONNesting.h"
#include "Platform/JSONWriter.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "SafeOps/JournalPath.h"
#include "SafeOps/PathResolution.h"
#include "SafeOps/SafeFileError.h"
#include "SafeOps/SafeFileOperationsProtection.h"

namespace duvi {

namespace {

// A path inside a message: quoted, with quotes, backslashes and control
// characters escaped so that blanks and line breaks in a name stay visible.
std::string shownPath(std::string_view path) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool sharesAny(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (const auto& x : a) {
        if (std::find(b.begin(), b.end(), x) != b.end()) return true;
    }
    return false;
}

// The lower-case form used by the lexical test, with the /private twins of
// /var and /tmp folded onto their short names.
std::string foldedForm(std::string path) {
    if (startsWith(path, "/private/var/") || startsWith(path, "/private/tmp/")) path.erase(0, 8);
    return UnicodeText::lowercased(path);
}

// Sorts as the file manager sorts names: letter case ignored, digit runs by
// their numeric value, in the current ICU locale.
void sortLikeFileManager(std::vector<std::string>& list) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status) || !collator) {
        std::stable_sort(list.begin(), list.end());
        return;
    }
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    collator->setStrength(icu::Collator::SECONDARY);
    std::stable_sort(list.begin(), list.end(), [&](const std::string& a, const std::string& b) {
        UErrorCode s = U_ZERO_ERROR;
        return collator->compareUTF8(a, b, s) == UCOL_LESS;
    });
}

// Device and inode of what a path names (links followed), so that two
// spellings of one folder match even where the texts differ, such as a
// different letter case on a case-insensitive file system.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

// The identities of the path and of each of its ancestors below the root.
std::vector<Identity> identityChain(std::string path) {
    std::vector<Identity> out;
    for (int steps = 0; path != "/" && steps < 4096; ++steps) {
        if (const auto id = identityOf(path)) out.push_back(*id);
        path = StandardPath::parentPath(path);
    }
    return out;
}

bool inChain(const std::vector<Identity>& chain, const std::optional<Identity>& id) {
    return id && std::find(chain.begin(), chain.end(), *id) != chain.end();
}

} // namespace

ProtectedPathsStore::ProtectedPathsStore(std::optional<std::string> filePath)
    : filePath_(filePath ? StandardPath::standardize(*filePath) : defaultFilePath()) {}

ProtectedPathsStore& ProtectedPathsStore::shared() {
    static ProtectedPathsStore instance;
    return instance;
}

std::string ProtectedPathsStore::defaultFilePath() { return PlatformPaths::protectedPathsPath(); }

std::optional<std::string> ProtectedPathsStore::normalizePath(std::string_view text) {
    if (PathResolution::isStandardAbsolute(text)) return std::string(text);
    if (text.empty()) return std::nullopt;
    return StandardPath::standardize(PathResolution::expandTilde(text));
}

std::string ProtectedPathsStore::entryForPath(std::string_view text) {
    if (text.empty()) throw SafeFileError::operationFailed("A Sacred Folder needs a path; the path given is empty.");
    const std::string expanded = PathResolution::expandTilde(text);
    if (expanded.empty() || expanded.front() != '/') {
        throw SafeFileError::operationFailed("A Sacred Folder is given by its full path, starting with \"/\"; " +
                                             shownPath(text) + " is not one.");
    }
    return StandardPath::standardize(expanded);
}

ProtectedPathsStore::PathList ProtectedPathsStore::canonicalForms(const std::string& normalizedPath) {
    PathList forms;
    auto addForm = [&](std::string form) {
        form = PathResolution::trimTrailingSlashes(std::move(form));
        if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
    };
    addForm(normalizedPath);
    addForm(PathResolution::resolvingParentSymlinks(normalizedPath));
    addForm(StandardPath::standardize(PathResolution::resolvingSymlinks(normalizedPath)));
    addForm(SafeFileOperations::resolveSymlinksThroughExistingAncestor(normalizedPath));
    return forms;
}

void ProtectedPathsStore::setCacheLocked(PathList list) const {
    foldedPaths_.clear();
    for (const auto& entry : list) {
        if (entry != "/") foldedPaths_.push_back(foldedForm(entry));
    }
    cachedPaths_ = std::move(list);
}

const ProtectedPathsStore::PathList& ProtectedPathsStore::loadLocked() const {
    if (cachedPaths_) return *cachedPaths_;
    loadState_ = StoreLoadState{};
    loadState_.filePath = filePath_;

    std::string bytes;
    try {
        bytes = AtomicFile::readStore(filePath_);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory) {
            // A list moved aside by an earlier run and never acknowledged still
            // counts: starting again must not quietly drop the protection.
            const auto aside = StoreFiles::asideCopies(filePath_);
            if (!aside.empty()) {
                loadState_.status = StoreLoadState::Status::movedAside;
                loadState_.asidePath = aside.back();
                loadState_.reason = "an earlier copy of the list could not be read";
                failClosed_ = true;
            }
        } else {
            loadState_ = StoreFiles::moveAside(filePath_, error.code().message());
            failClosed_ = true;
        }
        setCacheLocked({});
        return *cachedPaths_;
    }

    const bool tooDeep = JSONNesting::deeperThan(bytes, JSONNesting::storeLimit);
    const auto json = tooDeep ? nlohmann::json() : nlohmann::json::parse(bytes, nullptr, false);
    // Each entry is its path's bytes: text, or the journals' hex form of a
    // name that is not UTF-8.
    std::vector<std::string> stored;
    bool decodes = json.is_array();
    if (decodes) {
        for (const auto& element : json) {
            auto entry = JournalPath::fromValue(element);
            if (!entry) {
                decodes = false;
                break;
            }
            stored.push_back(std::move(*entry));
        }
    }
    if (!decodes) {
        loadState_ = StoreFiles::moveAside(filePath_, tooDeep ? JSONNesting::tooDeepReason()
                                                                : std::string("it is not a JSON array of paths"));
        failClosed_ = true;
        setCacheLocked({});
        return *cachedPaths_;
    }

    // Entries were made absolute when they were added. One that is not (or
    // that names the root) cannot say which folder it protected: resolving it
    // against this process's working folder or home would protect another
    // place. It is reported and the file kept aside, and protection fails
    // closed until the user has seen it.
    PathList list;
    std::vector<std::string> unusable;
    for (const std::string& entry : stored) {
        if (entry.empty() || entry.front() != '/') {
            unusable.push_back(entry);
            continue;
        }
        std::string standard = StandardPath::standardize(entry);
        if (standard == "/") {
            unusable.push_back(entry);
            continue;
        }
        list.push_back(std::move(standard));
    }
    if (!unusable.empty()) {
        std::string reason = unusable.size() == 1 ? "the entry " : std::to_string(unusable.size()) + " entries (";
        for (std::size_t i = 0; i < unusable.size(); ++i) reason += (i ? ", " : "") + shownPath(unusable[i]);
        reason += unusable.size() == 1 ? " is not the full path of a folder" : ") are not full paths of folders";
        loadState_ = StoreFiles::moveAside(filePath_, reason);
        failClosed_ = true;
    }
    setCacheLocked(std::move(list));
    return *cachedPaths_;
}

void ProtectedPathsStore::saveLocked(const PathList& list) const {
    // A file that could not be kept aside must not be replaced.
    if (loadState_.status == StoreLoadState::Status::notMovedAside) {
        throw SafeFileError::operationFailed("The Sacred Folder list " + filePath_ + " could not be read (" +
                                             loadState_.reason +
                                             ") nor kept aside, so it is not replaced; the change was not made.");
    }
    JSONValue array = JSONValue::array();
    for (const auto& entry : list) array.push_back(JournalPath::value(entry));
    try {
        AtomicFile::write(filePath_, JSONWriter::write(array),
                          AtomicFile::Options{.mode = 0600, .createParent = true, .parentMode = 0700});
    } catch (const std::system_error& error) {
        throw SafeFileError::operationFailed("The Sacred Folder list " + filePath_ + " could not be saved (" +
                                             std::strerror(error.code().value()) + "); the change was not made.");
    }
}

ProtectedPathsStore::PathList ProtectedPathsStore::paths() const {
    std::lock_guard<std::mutex> guard(lock_);
    return loadLocked();
}

bool ProtectedPathsStore::add(std::string_view path) {
    const auto normalized = entryForPath(path);
    if (normalized == "/") return false;
    std::lock_guard<std::mutex> guard(lock_);
    PathList list = loadLocked();
    const PathList forms = canonicalForms(normalized);
    for (const auto& entry : list) {
        if (sharesAny(canonicalForms(entry), forms)) return true;
    }
    list.push_back(normalized);
    sortLikeFileManager(list);
    saveLocked(list); // a failure throws before the list in memory changes
    setCacheLocked(std::move(list));
    return true;
}

bool ProtectedPathsStore::remove(std::string_view path) {
    // Every entry is a full path, so a text that is not one names none of them.
    const std::string expanded = path.empty() ? std::string() : PathResolution::expandTilde(path);
    if (expanded.empty() || expanded.front() != '/') return false;
    const auto normalized = normalizePath(path);
    if (!normalized) return false;
    std::lock_guard<std::mutex> guard(lock_);
    PathList list = loadLocked();
    const PathList forms = canonicalForms(*normalized);
    const auto before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const std::string& entry) { return sharesAny(canonicalForms(entry), forms); }),
               list.end());
    if (list.size() == before) return false;
    saveLocked(list); // a failure throws before the list in memory changes
    setCacheLocked(std::move(list));
    return true;
}

bool ProtectedPathsStore::toggle(std::string_view path) {
    entryForPath(path); // an empty or relative path is refused before anything is compared
    if (containsExact(path)) {
        remove(path);
        return false;
    }
    add(path);
    return true;
}

ProtectedPathsStore::PathList ProtectedPathsStore::listForQuery(const std::optional<PathList>& overridePaths,
                                                                bool& failClosed) const {
    failClosed = false;
    if (overridePaths) return *overridePaths;
    std::lock_guard<std::mutex> guard(lock_);
    PathList list = loadLocked();
    failClosed = failClosed_;
    return list;
}

bool ProtectedPathsStore::containsExact(std::string_view path, const std::optional<PathList>& overridePaths) const {
    const auto normalized = normalizePath(path);
    if (!normalized) return false;
    bool failClosed = false;
    const PathList list = listForQuery(overridePaths, failClosed);
    const PathList forms = canonicalForms(*normalized);
    for (const auto& entry : list) {
        const auto e = normalizePath(entry);
        if (e && sharesAny(canonicalForms(*e), forms)) return true;
    }
    return false;
}

std::optional<std::string> ProtectedPathsStore::findCollision(std::string_view path,
                                                              const std::optional<PathList>& overridePaths,
                                                              bool includeContains) const {
    const auto normalized = normalizePath(path);
    if (!normalized) return std::nullopt;
    bool failClosed = false;
    const PathList list = listForQuery(overridePaths, failClosed);
    // While the stored list cannot be trusted every path collides; the list's
    // own file is named so the refusal points at the cause.
    if (failClosed) return filePath_;
    const PathList forms = canonicalForms(*normalized);

    for (const auto& entry : list) {
        const auto e = normalizePath(entry);
        if (!e || *e == "/") continue;
        const PathList entryForms = canonicalForms(*e);
        for (const auto& c : forms) {
            for (const auto& r : entryForms) {
                if (c == r || startsWith(c, r + "/")) return entry;
                if (includeContains && c != "/" && startsWith(r, c + "/")) return entry;
            }
        }
    }

    // The same place under another spelling: compare what the paths name on disk.
    if (list.empty()) return std::nullopt;
    const std::vector<Identity> pathChain = identityChain(*normalized);
    const auto pathIdentity = *normalized == "/" ? std::nullopt : identityOf(*normalized);
    for (const auto& entry : list) {
        const auto e = normalizePath(entry);
        if (!e || *e == "/") continue;
        if (inChain(pathChain, identityOf(*e))) return entry;
        if (includeContains && inChain(identityChain(*e), pathIdentity)) return entry;
    }
    return std::nullopt;
}

std::optional<std::string> ProtectedPathsStore::matchingProtectedRoot(std::string_view path,
                                                                      const std::optional<PathList>& overridePaths) const {
    return findCollision(path, overridePaths, false);
}

std::optional<std::string> ProtectedPathsStore::protectedPathConflict(std::string_view path,
                                                                      const std::optional<PathList>& overridePaths) const {
    return findCollision(path, overridePaths, true);
}

bool ProtectedPathsStore::isLexicallyProtected(std::string_view path) const {
    std::lock_guard<std::mutex> guard(lock_);
    loadLocked();
    if (foldedPaths_.empty()) return false;
    const auto normalized = normalizePath(path);
    if (!normalized) return false;
    const std::string folded = foldedForm(*normalized);
    for (const auto& entry : foldedPaths_) {
        if (folded == entry || (startsWith(folded, entry) && folded.size() > entry.size() && folded[entry.size()] == '/')) {
            return true;
        }
    }
    return false;
}

StoreLoadState ProtectedPathsStore::loadState() const {
    std::lock_guard<std::mutex> guard(lock_);
    loadLocked();
    return loadState_;
}

std::optional<std::string> ProtectedPathsStore::failClosedMessage() const {
    std::lock_guard<std::mutex> guard(lock_);
    loadLocked();
    if (!failClosed_) return std::nullopt;
    return "Blocked for safety: the Sacred Folder list " + filePath_ + " could not be read (" + loadState_.reason +
           "), so no item can be modified until it is reviewed in Settings -> Safety.";
}

void ProtectedPathsStore::acknowledgeLoadProblem() {
    std::lock_guard<std::mutex> guard(lock_);
    loadLocked();
    if (!failClosed_) return;
    if (loadState_.status == StoreLoadState::Status::notMovedAside) {
        // Try once more to keep the unreadable file before anything replaces it.
        const StoreLoadState retry = StoreFiles::moveAside(filePath_, loadState_.reason);
        if (retry.status == StoreLoadState::Status::notMovedAside) return;
        loadState_ = retry;
    }
    // The list in memory becomes the list only once it is on disk: until then
    // the refusal stays, and a failure to write throws.
    saveLocked(*cachedPaths_);
    failClosed_ = false;
    loadState_ = StoreLoadState{};
    loadState_.filePath = filePath_;
}

} // namespace duvi
