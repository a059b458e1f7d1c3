#include "SafeOps/OperationLedgerStore.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "Platform/AtomicFile.h"
#include "Platform/CountText.h"
#include "Platform/ISO8601.h"
#include "Platform/JSONNesting.h"
#include "Platform/JSONWriter.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "SafeOps/FolderDescriptor.h"
#include "SafeOps/JournalPath.h"
#include "SafeOps/SafeFileError.h"

namespace duvi {

namespace {

using nlohmann::json;

std::string formatTime(LedgerTime time) { return ISO8601::format(time.time_since_epoch().count()); }

// Decoding helpers: a wrong type or a missing required key makes the entry fail.
struct DecodeError {};

const json& required(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) throw DecodeError{};
    return *it;
}

const json* optionalValue(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string text(const json& value) {
    if (!value.is_string()) throw DecodeError{};
    return value.get<std::string>();
}

// A path, or a summary that names one: plain text, or the bytes of a name that
// is not UTF-8 in the journals' form, so it reads back exactly.
std::string pathText(const json& value) {
    auto bytes = JournalPath::fromValue(value);
    if (!bytes) throw DecodeError{};
    return std::move(*bytes);
}

std::int64_t integer(const json& value) {
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) throw DecodeError{};
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    if (!value.is_number_integer()) throw DecodeError{};
    return value.get<std::int64_t>();
}

template <typename Unsigned>
Unsigned unsignedInteger(const json& value) {
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<Unsigned>::max()) {
        throw DecodeError{};
    }
    return static_cast<Unsigned>(value.get<std::uint64_t>());
}

LedgerTime time(const json& value) {
    const auto seconds = ISO8601::parse(text(value));
    if (!seconds) throw DecodeError{};
    return LedgerTime(std::chrono::seconds(*seconds));
}

OperationLedgerEntry decodeEntry(const json& object) {
    if (!object.is_object()) throw DecodeError{};
    const auto id = LedgerUUID::parse(text(required(object, "id")));
    const auto kind = safeOperationKindFromRawValue(text(required(object, "kind")));
    if (!id || !kind) throw DecodeError{};

    const json& pathsValue = required(object, "affectedPaths");
    if (!pathsValue.is_array()) throw DecodeError{};
    std::vector<std::string> paths;
    for (const auto& p : pathsValue) paths.push_back(pathText(p));

    std::optional<std::string> archivePath;
    if (const json* v = optionalValue(object, "archivePath")) archivePath = pathText(*v);

    std::optional<RelocatedItemRecord> relocation;
    if (const json* v = optionalValue(object, "relocation")) {
        if (!v->is_object()) throw DecodeError{};
        const json& isDirectory = required(*v, "isDirectory");
        if (!isDirectory.is_boolean()) throw DecodeError{};
        relocation = RelocatedItemRecord{pathText(required(*v, "symlinkPath")), pathText(required(*v, "targetPath")),
                                         integer(required(*v, "bytesMoved")), isDirectory.get<bool>()};
    }

    std::optional<std::vector<RenameUndoRecord>> renameUndo;
    if (const json* v = optionalValue(object, "renameUndo")) {
        if (!v->is_array()) throw DecodeError{};
        renameUndo.emplace();
        for (const auto& r : *v) {
            if (!r.is_object()) throw DecodeError{};
            RenameUndoRecord record{pathText(required(r, "currentPath")), pathText(required(r, "originalPath")),
                                    std::nullopt};
            const json* device = optionalValue(r, "device");
            const json* fileID = optionalValue(r, "fileID");
            if (device && fileID) record.item = FileIdentity{unsignedInteger<std::uint32_t>(*device),
                                                             unsignedInteger<std::uint64_t>(*fileID)};
            renameUndo->push_back(std::move(record));
        }
    }

    std::optional<LedgerTime> undoneAt;
    if (const json* v = optionalValue(object, "undoneAt")) undoneAt = time(*v);

    OperationLedgerEntry entry(*id, time(required(object, "timestamp")), *kind, pathText(required(object, "summary")),
                               integer(required(object, "itemCount")), integer(required(object, "bytesReclaimed")), {},
                               std::move(archivePath), std::move(relocation), std::move(renameUndo), undoneAt);
    entry.affectedPaths = std::move(paths); // the 50-path cut applies to new entries only
    return entry;
}

JSONValue encodeEntry(const OperationLedgerEntry& entry) {
    JSONValue object = JSONValue::object();
    JSONValue paths = JSONValue::array();
    for (const auto& p : entry.affectedPaths) paths.push_back(JournalPath::value(p));
    object["affectedPaths"] = std::move(paths);
    if (entry.archivePath) object["archivePath"] = JournalPath::value(*entry.archivePath);
    object["bytesReclaimed"] = entry.bytesReclaimed;
    object["id"] = entry.id.uuidString();
    object["itemCount"] = entry.itemCount;
    object["kind"] = std::string(rawValue(entry.kind));
    if (entry.relocation) {
        JSONValue relocation = JSONValue::object();
        relocation["bytesMoved"] = entry.relocation->bytesMoved;
        relocation["isDirectory"] = entry.relocation->isDirectory;
        relocation["symlinkPath"] = JournalPath::value(entry.relocation->symlinkPath);
        relocation["targetPath"] = JournalPath::value(entry.relocation->targetPath);
        object["relocation"] = std::move(relocation);
    }
    if (entry.renameUndo) {
        JSONValue records = JSONValue::array();
        for (const auto& r : *entry.renameUndo) {
            JSONValue record = JSONValue::object();
            record["currentPath"] = JournalPath::value(r.currentPath);
            if (r.item) {
                record["device"] = r.item->device;
                record["fileID"] = r.item->fileID;
            }
            record["originalPath"] = JournalPath::value(r.originalPath);
            records.push_back(std::move(record));
        }
        object["renameUndo"] = std::move(records);
    }
    // The summary names the item ("Relocated <name> ..."), so it keeps the bytes too.
    object["summary"] = JournalPath::value(entry.summary);
    object["timestamp"] = formatTime(entry.timestamp);
    if (entry.undoneAt) object["undoneAt"] = formatTime(*entry.undoneAt);
    return object;
}

// Holds an exclusive lock on "<ledger>.lock" beside the ledger for as long as
// it lives, so the read-modify-write of every process (the tool and the
// application) and of every store over the file runs one at a time. The lock
// file is never replaced, unlike the ledger itself.
class FileLock {
public:
    /// For a change: creates the folder and the lock file when missing, and
    /// throws SafeFileError when the lock cannot be taken.
    static FileLock forChange(const std::string& ledgerPath) {
        try {
            AtomicFile::createDirectories(StandardPath::parentPath(ledgerPath), 0700);
        } catch (const std::system_error& error) {
            throw failure(ledgerPath, error.code().value());
        }
        FileLock lock(ledgerPath);
        if (!lock.fd_) throw failure(ledgerPath, lock.error_);
        return lock;
    }
    /// For reading: the lock when it can be taken. A journal whose folder is
    /// missing or read-only is read without one (and creates nothing).
    static FileLock forReading(const std::string& ledgerPath) { return FileLock(ledgerPath); }

private:
    explicit FileLock(const std::string& ledgerPath)
        // Open for writing where it can be: NFS grants an exclusive lock only
        // on such a file. A lock file that cannot be written (read-only
        // media) is still locked as before.
        : fd_(::open((ledgerPath + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
        if (!fd_ && (errno == EACCES || errno == EROFS)) {
            fd_ = UniqueFD(::open((ledgerPath + ".lock").c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        }
        if (!fd_) {
            error_ = errno;
            return;
        }
        while (::flock(fd_.get(), LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            fd_.reset();
            return;
        }
    }
    static SafeFileError failure(const std::string& ledgerPath, int errorNumber) {
        return SafeFileError::operationFailed("The operation ledger " + ledgerPath + " could not be locked (" +
                                              std::strerror(errorNumber) + "); the change was not recorded.");
    }

    UniqueFD fd_;
    int error_ = 0;
};

} // namespace

std::string OperationLedgerStore::defaultFilePath() { return PlatformPaths::operationLedgerPath(); }

OperationLedgerStore::OperationLedgerStore(std::string filePath, std::int64_t maxEntries)
    : filePath_(std::move(filePath)), maxEntries_(std::max<std::int64_t>(1, maxEntries)) {}

std::string OperationLedgerStore::encode(const std::vector<OperationLedgerEntry>& entries) {
    JSONValue array = JSONValue::array();
    for (const auto& entry : entries) array.push_back(encodeEntry(entry));
    return JSONWriter::write(array);
}

std::string OperationLedgerStore::entryText(const OperationLedgerEntry& entry) {
    return JSONWriter::write(encodeEntry(entry), JSONWriter::Style::compact);
}

std::optional<OperationLedgerEntry> OperationLedgerStore::entryFromText(const std::string& text) {
    if (JSONNesting::deeperThan(text, JSONNesting::storeLimit)) return std::nullopt;
    try {
        return decodeEntry(json::parse(text, nullptr, false));
    } catch (const DecodeError&) {
    } catch (const json::exception&) {
    }
    return std::nullopt;
}

void OperationLedgerStore::noteProblem(const StoreLoadState& state) {
    if (!state.isOK()) problem_ = state;
}

OperationLedgerStore::Loaded OperationLedgerStore::readLocked() {
    Loaded loaded;
    std::string bytes;
    try {
        bytes = AtomicFile::readStore(filePath_);
    } catch (const std::system_error& error) {
        if (error.code() != std::errc::no_such_file_or_directory) {
            const StoreLoadState state = StoreFiles::moveAside(filePath_, error.code().message());
            noteProblem(state);
            loaded.writable = state.status == StoreLoadState::Status::movedAside;
        }
        return loaded;
    }

    // A file nested deeper than any ledger is never parsed: the decoding
    // below walks values recursively.
    const bool tooDeep = JSONNesting::deeperThan(bytes, JSONNesting::storeLimit);
    const json document = tooDeep ? json() : json::parse(bytes, nullptr, false);
    if (!document.is_array()) {
        const StoreLoadState state = StoreFiles::moveAside(
            filePath_, tooDeep ? JSONNesting::tooDeepReason() : std::string("it is not a JSON array of entries"));
        noteProblem(state);
        loaded.writable = state.status == StoreLoadState::Status::movedAside;
        return loaded;
    }

    std::size_t dropped = 0;
    for (const auto& element : document) {
        try {
            loaded.entries.push_back(decodeEntry(element));
        } catch (const DecodeError&) {
            ++dropped;
        } catch (const json::exception&) {
            ++dropped;
        }
    }
    if (dropped > 0) {
        // Keep the original bytes, then leave only what decodes in the journal.
        const StoreLoadState state = StoreFiles::moveAside(
            filePath_, groupedDigits(static_cast<std::int64_t>(dropped)) + " of " +
                           countText(static_cast<std::int64_t>(document.size()), "entry", "entries") + " could not be decoded");
        noteProblem(state);
        loaded.writable = state.status == StoreLoadState::Status::movedAside;
        if (loaded.writable) {
            try {
                writeLocked(loaded.entries);
            } catch (const SafeFileError& error) {
                // The entries stay in the kept-aside copy; the problem says so.
                problem_.reason += "; the readable entries could not be written back: " + std::string(error.what());
            }
        }
    }
    return loaded;
}

void OperationLedgerStore::writeLocked(const std::vector<OperationLedgerEntry>& entries) {
    try {
        AtomicFile::write(filePath_, encode(entries),
                          AtomicFile::Options{.mode = 0600, .createParent = true, .parentMode = 0700});
    } catch (const std::system_error& error) {
        // The atomic write leaves the previous file intact.
        throw SafeFileError::operationFailed("The operation ledger " + filePath_ + " could not be written (" +
                                             std::strerror(error.code().value()) + "); the change was not recorded.");
    }
}

void OperationLedgerStore::requireWritable(const Loaded& loaded) const {
    if (loaded.writable) return;
    throw SafeFileError::operationFailed("The operation ledger " + filePath_ + " could not be read (" + problem_.reason +
                                         ") nor kept aside, so it is not replaced; the change was not recorded.");
}

std::vector<OperationLedgerEntry> OperationLedgerStore::loadEntries() {
    std::lock_guard<std::mutex> guard(lock_);
    const FileLock fileLock = FileLock::forReading(filePath_);
    return readLocked().entries;
}

void OperationLedgerStore::append(const OperationLedgerEntry& entry) { (void)insert(entry, false); }

bool OperationLedgerStore::appendUnlessRecorded(const OperationLedgerEntry& entry) { return insert(entry, true); }

bool OperationLedgerStore::insert(const OperationLedgerEntry& entry, bool unlessRecorded) {
    std::lock_guard<std::mutex> guard(lock_);
    const FileLock fileLock = FileLock::forChange(filePath_);
    Loaded loaded = readLocked();
    requireWritable(loaded);
    const auto sameID = [&](const OperationLedgerEntry& e) { return e.id == entry.id; };
    if (unlessRecorded && std::any_of(loaded.entries.begin(), loaded.entries.end(), sameID)) return false;
    loaded.entries.insert(loaded.entries.begin(), entry);
    if (loaded.entries.size() > static_cast<std::size_t>(maxEntries_)) {
        loaded.entries.erase(loaded.entries.begin() + static_cast<std::ptrdiff_t>(maxEntries_), loaded.entries.end());
    }
    writeLocked(loaded.entries);
    return true;
}

void OperationLedgerStore::markUndone(const LedgerUUID& id, LedgerTime at) {
    std::lock_guard<std::mutex> guard(lock_);
    const FileLock fileLock = FileLock::forChange(filePath_);
    Loaded loaded = readLocked();
    requireWritable(loaded);
    const auto it = std::find_if(loaded.entries.begin(), loaded.entries.end(),
                                 [&](const OperationLedgerEntry& e) { return e.id == id; });
    if (it == loaded.entries.end()) return;
    it->undoneAt = at;
    writeLocked(loaded.entries);
}

void OperationLedgerStore::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    const FileLock fileLock = FileLock::forChange(filePath_);
    // Reading first keeps any unusable file aside before it is replaced.
    requireWritable(readLocked());
    writeLocked({});
}

StoreLoadState OperationLedgerStore::loadState() const {
    std::lock_guard<std::mutex> guard(lock_);
    if (problem_.isOK()) {
        StoreLoadState ok;
        ok.filePath = filePath_;
        return ok;
    }
    return problem_;
}

void OperationLedgerStore::acknowledgeLoadProblem() {
    std::lock_guard<std::mutex> guard(lock_);
    problem_ = StoreLoadState{};
}

} // namespace duvi
