// Local snapshot listing of the System Data inspection: the disk utility's
// property list first, the scan engine's plain list as the fallback.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "Monitoring/PropertyList.h"
#include "Monitoring/SystemDataInspector.h"
#include "Platform/BoundedSubprocessRunner.h"
#include "Platform/ISO8601.h"
#include "Platform/UnicodeText.h"

namespace duvi::SystemDataInspector {

namespace {

using Type = PropertyListValue::Type;

const PropertyListValue* firstOfType(const PropertyListValue& entry, std::initializer_list<const char*> keys,
                                     bool (*accepts)(const PropertyListValue&)) {
    for (const char* key : keys) {
        if (const auto* value = entry.find(key); value && accepts(*value)) return value;
    }
    return nullptr;
}

/// The real as a 64-bit integer when its integer part fits; nothing for NaN,
/// the infinities and anything at or beyond 2^63 in size, where a cast would
/// be undefined.
std::optional<std::int64_t> truncatedToInt64(double real) {
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (!(real >= -limit && real < limit)) return std::nullopt;
    return static_cast<std::int64_t>(real);
}

/// Decimal text of a number; nothing when a real is not finite or is a whole
/// number beyond the 64-bit range (damage in a listing of transaction ids).
std::optional<std::string> numberText(const PropertyListValue& value) {
    if (value.type == Type::integer) return std::to_string(value.integerValue);
    const double real = value.realValue;
    if (!std::isfinite(real)) return std::nullopt;
    if (real == std::trunc(real)) {
        const auto whole = truncatedToInt64(real);
        if (!whole) return std::nullopt;
        return std::to_string(*whole);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", real);
    return std::string(text);
}

/// A size as a 64-bit integer (a real's fraction dropped); nothing for a real
/// that is not finite or does not fit.
std::optional<std::int64_t> numberAsInt64(const PropertyListValue& value) {
    if (value.type == Type::integer) return value.integerValue;
    return truncatedToInt64(value.realValue);
}

/// Dates that the ISO 8601 text can show: years 0000 to 9999.
constexpr double earliestDateSeconds = -62167219200.0; // 0000-01-01T00:00:00Z
constexpr double latestDateSeconds = 253402300799.0;   // 9999-12-31T23:59:59Z

/// Why an entry yields no snapshot: left out by the rules, or damaged so that
/// the whole listing is unusable.
enum class EntryOutcome { kept, skipped, damaged };

std::nullopt_t damaged(EntryOutcome& outcome) {
    outcome = EntryOutcome::damaged;
    return std::nullopt;
}

std::optional<SnapshotDetail> snapshotFromEntry(const PropertyListValue& entry, const std::string& mountPath,
                                                EntryOutcome& outcome) {
    outcome = EntryOutcome::skipped;
    if (entry.type != Type::dictionary) return std::nullopt;
    const auto* nameValue = entry.find("SnapshotName");
    if (!nameValue || nameValue->type != Type::string || nameValue->stringValue.empty()) return std::nullopt;
    const std::string& name = nameValue->stringValue;
    if (name.rfind("com.apple.os.update-", 0) == 0) return std::nullopt;

    std::optional<std::string> xid;
    if (const auto* value = entry.find("SnapshotXID")) {
        if (value->isNumber()) {
            xid = numberText(*value);
            if (!xid) return damaged(outcome);
        } else if (value->type == Type::string && !value->stringValue.empty()) xid = value->stringValue;
    }

    std::optional<std::string> created;
    const std::initializer_list<const char*> dateKeys{"CreationTime", "SnapshotDate", "CreationDate"};
    if (const auto* date = firstOfType(entry, dateKeys, [](const PropertyListValue& v) { return v.type == Type::date; })) {
        const double seconds = std::floor(date->realValue);
        if (!(seconds >= earliestDateSeconds && seconds <= latestDateSeconds)) return damaged(outcome);
        created = ISO8601::format(static_cast<std::int64_t>(seconds));
    } else if (const auto* text = firstOfType(entry, dateKeys,
                                              [](const PropertyListValue& v) { return v.type == Type::string; })) {
        if (!text->stringValue.empty()) created = text->stringValue;
    }

    std::optional<std::int64_t> purgeable;
    if (const auto* size = firstOfType(entry, {"PurgeableBytes", "SnapshotPurgeableBytes", "PrivateSize"},
                                       [](const PropertyListValue& v) { return v.isNumber(); })) {
        const std::optional<std::int64_t> bytes = numberAsInt64(*size);
        if (!bytes) return damaged(outcome);
        purgeable = std::max<std::int64_t>(*bytes, 0);
    }

    std::optional<bool> timeMachine;
    if (const auto* flag = firstOfType(entry, {"TimeMachine", "SnapshotTMLocal"},
                                       [](const PropertyListValue& v) { return v.type == Type::boolean; })) {
        timeMachine = flag->boolValue;
    }
    outcome = EntryOutcome::kept;
    return SnapshotDetail(std::nullopt, name, mountPath, created, xid, purgeable, timeMachine);
}

} // namespace

std::string resolveAPFSSnapshotMountPath(const std::string& mountPath, bool dataVolumeExists) {
    std::string trimmed = UnicodeText::trimmed(mountPath);
    if (trimmed.empty() || trimmed == "/") return dataVolumeExists ? "/System/Volumes/Data" : "/";
    return trimmed;
}

std::optional<std::vector<SnapshotDetail>> parseDiskutilSnapshotsPlist(const std::string& bytes,
                                                                       const std::string& mountPath) {
    if (bytes.empty()) return std::nullopt;
    auto plist = PropertyList::parse(bytes);
    if (!plist || plist->type != Type::dictionary || plist->dictionary.empty()) return std::nullopt;
    const auto* list = plist->find("Snapshots");
    if (!list || list->type != Type::array) return std::nullopt;
    for (const auto& entry : list->array) {
        if (entry.type != Type::dictionary) return std::nullopt;
    }
    std::vector<SnapshotDetail> snapshots;
    for (const auto& entry : list->array) {
        EntryOutcome outcome = EntryOutcome::skipped;
        auto snapshot = snapshotFromEntry(entry, mountPath, outcome);
        // A number out of range means the listing is damaged: it is not
        // usable, and the caller falls back as for any unreadable listing.
        if (outcome == EntryOutcome::damaged) return std::nullopt;
        if (snapshot) snapshots.push_back(std::move(*snapshot));
    }
    return snapshots;
}

std::vector<SnapshotDetail> inspectSnapshots(const std::string& mountPath, const std::string& apfsQueryMount,
                                             const std::string& fileSystemFormat, const DiskutilRunner& diskutilRunner,
                                             const SnapshotFallbackProvider& fallbackProvider, std::stop_token cancel) {
    const bool askDiskutil = UnicodeText::lowercased(fileSystemFormat).find("apfs") != std::string::npos ||
                             apfsQueryMount == "/System/Volumes/Data";
    if (askDiskutil && diskutilRunner) {
        if (auto bytes = diskutilRunner(apfsQueryMount, cancel)) {
            if (auto parsed = parseDiskutilSnapshotsPlist(*bytes, apfsQueryMount)) return std::move(*parsed);
        }
    }
    std::vector<SnapshotDetail> snapshots;
    if (!fallbackProvider) return snapshots;
    for (const auto& snapshot : fallbackProvider(mountPath)) {
        snapshots.emplace_back(snapshot.id, snapshot.name, snapshot.mountPath, std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt);
    }
    return snapshots;
}

std::optional<std::string> runDiskutilListSnapshots(const std::string& path, std::stop_token cancel,
                                                    const std::string& executablePath) {
    if (::access(executablePath.c_str(), X_OK) != 0) return std::nullopt;
    if (cancel.stop_requested()) return std::nullopt;
    try {
        auto result = BoundedSubprocessRunner::runCancellable(executablePath, {"apfs", "listSnapshots", path, "-plist"}, 4.5,
                                                              512 * 1024, std::nullopt, cancel);
        if (result.timedOut || result.exitCode != 0) return std::nullopt;
        return result.stdout;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace duvi::SystemDataInspector
