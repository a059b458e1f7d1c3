#include "SafeOps/RenameJournal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "Platform/JSONWriter.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "SafeOps/FileTransfer.h"
#include "SafeOps/JournalPath.h"
#include "SafeOps/OperationLedgerEntry.h"

namespace duvi::RenameJournal {

namespace {

bool isAt(const std::string& path, const FileIdentity& item) { return fileIdentityAt(path) == item; }

// Where an item that is not back lies, and why it stayed there.
struct Stray {
    std::string where;
    std::string why;
};

constexpr std::string_view temporaryLead = ".orv_rename_";

// The batch's prefix of a name `temporaryName` makes, or nothing for any other name.
std::optional<std::string> temporaryBatchPrefix(const std::string& path) {
    constexpr std::string_view lead = temporaryLead;
    constexpr std::size_t prefixLength = 8;
    const std::string name = StandardPath::lastComponent(path);
    if (name.size() < lead.size() + prefixLength + 2 || name.compare(0, lead.size(), lead) != 0) return std::nullopt;
    const std::string prefix = name.substr(lead.size(), prefixLength);
    const std::string position = name.substr(lead.size() + prefixLength + 1);
    const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (!std::all_of(prefix.begin(), prefix.end(), isHex) || name[lead.size() + prefixLength] != '_' ||
        position.size() > 19 || !std::all_of(position.begin(), position.end(), isDigit) ||
        (position.size() > 1 && position.front() == '0')) {
        return std::nullopt;
    }
    return prefix;
}

// A full path in standard form below the root.
bool isStandardPath(const std::string& path) {
    return path.size() > 1 && path.front() == '/' && StandardPath::standardize(path) == path;
}

// Whether `steps` are what a batch writes: every step renames its item inside
// the folder of its name before the batch, from that name or from a hidden
// temporary name of the batch's form that an earlier step of the same item
// took, and the batch's temporaries share one prefix. Undoing anything else
// could move a file the batch never touched, or into another folder.
bool isBatchOfRenames(const std::vector<Step>& steps) {
    std::optional<std::string> batchPrefix;
    std::map<std::string, const Step*> taken; // the last step to each name
    for (const Step& step : steps) {
        for (const std::string* path : {&step.from, &step.to, &step.original}) {
            if (!isStandardPath(*path) || path->find('\0') != std::string::npos) return false;
        }
        const std::string folder = StandardPath::parentPath(step.original);
        if (StandardPath::parentPath(step.from) != folder || StandardPath::parentPath(step.to) != folder) return false;
        if (step.from != step.original) {
            const auto prefix = temporaryBatchPrefix(step.from);
            if (!prefix || (batchPrefix && *batchPrefix != *prefix)) return false;
            batchPrefix = prefix;
            const auto parked = taken.find(step.from);
            if (parked == taken.end() || parked->second->original != step.original || parked->second->item != step.item) {
                return false;
            }
        }
        taken[step.to] = &step;
    }
    return true;
}

} // namespace

std::string temporaryName(const std::string& folder, const std::string& batchPrefix, std::size_t position) {
    return StandardPath::join(folder, std::string(temporaryLead) + batchPrefix + "_" + std::to_string(position));
}

std::string directory() { return PlatformPaths::kestruneDuviDataDirectory() + "/RenameJournal"; }

std::string encode(const std::vector<Step>& steps) {
    JSONValue list = JSONValue::array();
    for (const Step& step : steps) {
        JSONValue object = JSONValue::object();
        object["device"] = step.item.device;
        object["fileID"] = step.item.fileID;
        object["from"] = JournalPath::value(step.from);
        object["original"] = JournalPath::value(step.original);
        object["to"] = JournalPath::value(step.to);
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
        const auto from = JournalPath::read(object, "from");
        const auto to = JournalPath::read(object, "to");
        const auto original = JournalPath::read(object, "original");
        if (!from || !to || !original) return std::nullopt;
        for (const char* key : {"device", "fileID"}) {
            if (!object.contains(key) || !object[key].is_number_unsigned()) return std::nullopt;
        }
        const auto device = object["device"].get<std::uint64_t>();
        if (device > UINT32_MAX) return std::nullopt;
        steps.push_back({*from, *to, {static_cast<std::uint32_t>(device), object["fileID"].get<std::uint64_t>()},
                         *original});
    }
    if (!isBatchOfRenames(steps)) return std::nullopt;
    return steps;
}

Lease begin(const std::vector<Step>& steps) {
    // A journal that recovery would set aside could not put the batch back.
    if (!isBatchOfRenames(steps)) {
        throw std::system_error(EINVAL, std::generic_category(),
                                "A batch rename renames each item inside its own folder only; nothing was renamed");
    }
    return LockedJournal::begin(directory(), encode(steps), "rename journal");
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
    Rollback result;
    for (std::size_t i = steps.size(); i-- > 0;) {
        const Step& step = steps[i];
        // Not carried out, or the item has gone elsewhere since: nothing to undo.
        if (!isAt(step.to, step.item)) continue;
        // Cut short between the link and the unlink of a file system without
        // an exclusive rename: the item is back under its name already, and
        // the new one is only a second name of it, removed while it still is.
        if (isAt(step.from, step.item)) {
            struct stat item {};
            const int removal = ::lstat(step.from.c_str(), &item) == 0
                                    ? FileTransfer::unlinkIfSameFile(AT_FDCWD, step.to, item)
                                    : errno;
            if (removal == 0 || removal == ENOENT) {
                moved.insert(step.original);
                result.changed.push_back(step.to);
            } else {
                result.errors.emplace_back(step.original, "Could not roll back; a second name of the item remains at " +
                                                              step.to + ": " +
                                                              FileTransfer::moveFailureReason(removal));
                if (temporaries.contains(step.to)) result.leftHidden = true;
            }
            continue;
        }
        moved.insert(step.original);
        try {
            FileTransfer::moveItem(step.to, step.from);
            result.changed.insert(result.changed.end(), {step.to, step.from});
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
            result.changed.insert(result.changed.end(), {step.from, step.to});
            stray->second.where = step.to;
        } catch (const std::exception&) {
        }
    }
    for (const auto& [original, stray] : strays) {
        result.errors.emplace_back(original, "Could not roll back; the item remains at " + stray.where + ": " + stray.why);
        if (temporaries.contains(stray.where)) result.leftHidden = true;
    }
    result.itemsRestored = static_cast<int>(moved.size() - strays.size());
    return result;
}

Recovery recoverInterrupted() {
    Recovery recovery;
    const auto take = [&](const std::string& text) -> std::optional<LockedJournal::Taken> {
        const auto steps = decode(text);
        if (!steps) return std::nullopt;
        ++recovery.batches;
        Rollback back = rollBack(*steps);
        recovery.itemsRestored += back.itemsRestored;
        recovery.errors.insert(recovery.errors.end(), back.errors.begin(), back.errors.end());
        recovery.changed.insert(recovery.changed.end(), back.changed.begin(), back.changed.end());
        return back.leftHidden ? LockedJournal::Taken::keep : LockedJournal::Taken::done;
    };
    recovery.journalsChanged = LockedJournal::takeInterrupted(
        directory(), take, "The record of an interrupted batch rename cannot be read", recovery.errors);
    return recovery;
}

} // namespace duvi::RenameJournal
