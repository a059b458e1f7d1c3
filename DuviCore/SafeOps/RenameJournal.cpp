#include "SafeOps/RenameJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "Platform/AtomicFile.h"
#include "Platform/JSONWriter.h"
#include "Platform/PlatformPaths.h"
#include "SafeOps/FileTransfer.h"
#include "SafeOps/OperationLedgerEntry.h"

namespace duvi::RenameJournal {

namespace {

constexpr std::size_t maxJournalBytes = std::size_t{1} << 30;

[[noreturn]] void fail(int error, const std::string& what) { throw std::system_error(error, std::generic_category(), what); }

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Makes the folder's entries (a new, renamed or removed name) durable.
void syncFolder(const std::string& folder) {
    const UniqueFD fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)::fsync(fd.get());
}

bool isAt(const std::string& path, const FileIdentity& item) { return fileIdentityAt(path) == item; }

void writeAll(int fd, const std::string& bytes) {
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(n < 0 ? errno : EIO, "Cannot write the rename journal");
        written += static_cast<std::size_t>(n);
    }
}

// Where an item that is not back lies, and why it stayed there.
struct Stray {
    std::string where;
    std::string why;
};

} // namespace

std::string directory() { return PlatformPaths::kestruneDuviDataDirectory() + "/RenameJournal"; }

std::string encode(const std::vector<Step>& steps) {
    JSONValue list = JSONValue::array();
    for (const Step& step : steps) {
        JSONValue object = JSONValue::object();
        object["device"] = step.item.device;
        object["fileID"] = step.item.fileID;
        object["from"] = step.from;
        object["original"] = step.original;
        object["to"] = step.to;
        list.push_back(std::move(object));
    }
    JSONValue root = JSONValue::object();
    root["steps"] = std::move(list);
    return JSONWriter::write(root, JSONWriter::Style::compact);
}

std::optional<std::vector<Step>> decode(const std::string& text) {
    const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (!root.is_object() || !root.contains("steps") || !root["steps"].is_array()) return std::nullopt;
    std::vector<Step> steps;
    for (const nlohmann::json& object : root["steps"]) {
        if (!object.is_object()) return std::nullopt;
        for (const char* key : {"from", "to", "original"}) {
            if (!object.contains(key) || !object[key].is_string()) return std::nullopt;
        }
        for (const char* key : {"device", "fileID"}) {
            if (!object.contains(key) || !object[key].is_number_unsigned()) return std::nullopt;
        }
        const auto device = object["device"].get<std::uint64_t>();
        if (device > UINT32_MAX) return std::nullopt;
        steps.push_back({object["from"].get<std::string>(), object["to"].get<std::string>(),
                         {static_cast<std::uint32_t>(device), object["fileID"].get<std::uint64_t>()},
                         object["original"].get<std::string>()});
    }
    return steps;
}

Lease begin(const std::vector<Step>& steps) {
    const std::string folder = directory();
    AtomicFile::createDirectories(folder, 0700);
    const std::string stem = folder + "/" + LedgerUUID::random().uuidString();
    const std::string partial = stem + ".tmp", path = stem + ".json";
    // Written under a name recovery does not take as a journal, and locked
    // before a byte is in it, so no recovery ever reads half a journal.
    UniqueFD fd(::open(partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) fail(errno, "Cannot create the rename journal in " + folder);
    try {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fail(errno, "Cannot lock the rename journal");
        writeAll(fd.get(), encode(steps));
        if (::fsync(fd.get()) != 0) fail(errno, "Cannot sync the rename journal");
        if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
            fail(errno, "Cannot put the rename journal in place");
        }
    } catch (...) {
        ::unlink(partial.c_str());
        throw;
    }
    syncFolder(folder);
    return Lease(path, std::move(fd));
}

void Lease::finish() {
    if (!fd_) return;
    ::unlink(path_.c_str());
    syncFolder(directory());
    fd_.reset();
}

Rollback rollBack(const std::vector<Step>& steps) {
    // The temporary names: where a step of the batch puts an item that a
    // later step takes on.
    std::set<std::string> temporaries, targets;
    for (const Step& step : steps) {
        if (targets.contains(step.from)) temporaries.insert(step.from);
        targets.insert(step.to);
    }
    std::map<std::string, Stray> strays; // by the item's original name
    std::set<std::string> moved;
    for (std::size_t i = steps.size(); i-- > 0;) {
        const Step& step = steps[i];
        // Not carried out, or the item has gone elsewhere since: nothing to undo.
        if (!isAt(step.to, step.item)) continue;
        // Cut short between the link and the unlink of a file system without
        // an exclusive rename: the item is under both names already.
        if (isAt(step.from, step.item)) continue;
        moved.insert(step.original);
        try {
            FileTransfer::moveItem(step.to, step.from);
        } catch (const std::exception& error) {
            strays[step.original] = {step.to, error.what()};
        }
    }
    // An item that could not leave a temporary name takes the name the batch
    // meant for it, when that is free, rather than stay hidden.
    for (const Step& step : steps) {
        const auto stray = strays.find(step.original);
        if (stray == strays.end() || stray->second.where != step.from || !temporaries.contains(step.from)) continue;
        try {
            FileTransfer::moveItem(step.from, step.to);
            stray->second.where = step.to;
        } catch (const std::exception&) {
        }
    }
    Rollback result;
    for (const auto& [original, stray] : strays) {
        result.errors.emplace_back(original, "Could not roll back; the item remains at " + stray.where + ": " + stray.why);
        if (temporaries.contains(stray.where)) result.leftHidden = true;
    }
    result.itemsRestored = static_cast<int>(moved.size() - strays.size());
    return result;
}

Recovery recoverInterrupted() {
    Recovery recovery;
    const std::string folder = directory();
    for (const std::string& name : FileTransfer::sortedEntryNames(folder)) {
        const bool journal = endsWith(name, ".json"), partial = endsWith(name, ".tmp");
        if (!journal && !partial) continue;
        const std::string path = folder + "/" + name;
        const UniqueFD fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        // Locked: its batch is running in another process.
        if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // The batch may have finished and removed its journal meanwhile.
        struct stat opened {}, named {};
        if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink == 0 ||
            ::lstat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) {
            continue;
        }
        // A journal not yet in place: its batch never began to rename.
        if (partial) {
            ::unlink(path.c_str());
            continue;
        }
        const auto text = AtomicFile::readRegularFile(path, maxJournalBytes, false);
        const auto steps = text ? decode(*text) : std::nullopt;
        if (!steps) {
            const std::string aside = path + ".damaged";
            const bool keptAside = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0;
            recovery.errors.emplace_back(path, "The record of an interrupted batch rename cannot be read" +
                                                   (keptAside ? "; it is kept at " + aside : std::string()) + ".");
            continue;
        }
        ++recovery.batches;
        Rollback back = rollBack(*steps);
        recovery.itemsRestored += back.itemsRestored;
        recovery.errors.insert(recovery.errors.end(), back.errors.begin(), back.errors.end());
        if (!back.leftHidden) {
            ::unlink(path.c_str());
            syncFolder(folder);
        }
    }
    return recovery;
}

} // namespace duvi::RenameJournal
