/*
 * Decides when low free space or heavy directory writes deserve an alert, and builds its
 * identifier and texts. Both evaluations check their thresholds first, then, under one lock,
 * compare the time with stamps kept in the key-value store, and write a new stamp before returning
 * an alert. Because the stamps live in that store and not in the object, the caller gets nothing
 * for a repeat within the cooldown.
 */
#include "Monitoring/StorageWatchAlertEvaluator.h"

#include <algorithm>
#include <cstdio>

#include "Platform/ByteFormat.h"
#include "Platform/DisplayName.h"
#include "Platform/StandardPath.h"
#include "SafeOps/JournalPath.h"

namespace duvi {

// These texts become part of the stored cooldown keys, so changing one orphans the stamps already
// saved under it.
std::string_view toString(LowSpaceSeverity severity) {
    return severity == LowSpaceSeverity::warningUnder20GB ? "warningUnder20GB" : "criticalUnder10GB";
}

std::optional<LowSpaceSeverity> lowSpaceSeverityFromString(std::string_view text) {
    if (text == "warningUnder20GB") return LowSpaceSeverity::warningUnder20GB;
    if (text == "criticalUnder10GB") return LowSpaceSeverity::criticalUnder10GB;
    return std::nullopt;
}

namespace {

/// A stored timestamp suppresses an alert only while it lies in the past and
/// within the cooldown; one from the future (the clock moved back) does not.
bool isCooling(std::optional<double> stamp, double now, double cooldown) {
    // The end is exclusive: at exactly `cooldown` seconds after the stamp an alert may come again.
    return stamp && now >= *stamp && now - *stamp < cooldown;
}

// A missing or non-numeric stored value counts as no stamp, so it cannot suppress an alert.
std::optional<double> numberValue(const std::optional<nlohmann::json>& value) {
    if (value && value->is_number()) return value->get<double>();
    return std::nullopt;
}

std::string positiveBytes(std::int64_t bytes) {
    return ByteFormat::string(std::max<std::int64_t>(bytes, 0));
}

} // namespace

StorageWatchAlertEvaluator::StorageWatchAlertEvaluator(KeyValueStore& defaults, std::string keyPrefix)
    : defaults_(defaults), keyPrefix_(std::move(keyPrefix)) {}

std::optional<StorageWatchAlert> StorageWatchAlertEvaluator::evaluateLowSpace(const std::string& volumeName,
                                                                              std::int64_t freeBytes,
                                                                              std::int64_t purgeableBytes, double now) {
    if (freeBytes >= warningLowSpaceBytes) return std::nullopt;
    const std::string warningKey = keyPrefix_ + "lowSpace." + std::string(toString(LowSpaceSeverity::warningUnder20GB)) + ".lastEpoch";
    const std::string criticalKey = keyPrefix_ + "lowSpace." + std::string(toString(LowSpaceSeverity::criticalUnder10GB)) + ".lastEpoch";

    // Held from reading the stamps to writing the new one, so two simultaneous calls cannot both
    // find the cooldown expired and alert twice.
    std::lock_guard guard(lock_);
    const auto criticalStamp = numberValue(defaults_.value(criticalKey));
    const std::string figures = ": only " + positiveBytes(freeBytes) + " free (" + positiveBytes(purgeableBytes) + " purgeable)";
    // Critical is tested first and looks only at its own stamp, so a recent warning does not hold
    // back the alert when space falls further, say from 15 GB to 9 GB.
    if (freeBytes < criticalLowSpaceBytes) {
        if (isCooling(criticalStamp, now, lowSpaceCooldownSeconds)) return std::nullopt;
        defaults_.setValue(criticalKey, now);
        return StorageWatchAlert{"kestrune-disk-low-space-critical", "Kestrune Dova \u2014 Critical Low Space (<10 GB)",
                                 "Critical low disk space on " + DisplayName::visible(volumeName) + figures +
                                     ". Run Quick AI & Dev Sweep or offload AI models.",
                                 StorageWatchAlertKind::lowSpace(LowSpaceSeverity::criticalUnder10GB)};
    }
    if (isCooling(numberValue(defaults_.value(warningKey)), now, lowSpaceCooldownSeconds)) return std::nullopt;
    // A recent critical alert also silences the warning: rising from 9 GB to 15 GB within the
    // cooldown reports nothing new.
    if (isCooling(criticalStamp, now, lowSpaceCooldownSeconds)) return std::nullopt;
    defaults_.setValue(warningKey, now);
    return StorageWatchAlert{"kestrune-disk-low-space-warning", "Kestrune Dova \u2014 Low Space Warning (<20 GB)",
                             "Low disk space on " + DisplayName::visible(volumeName) + figures + ".",
                             StorageWatchAlertKind::lowSpace(LowSpaceSeverity::warningUnder20GB)};
}

// Yields at most one alert per call, for the heaviest writer not cooling down; another directory
// over the threshold stays unstamped and can be picked by the next call.
std::optional<StorageWatchAlert> StorageWatchAlertEvaluator::evaluateRunawayWrites(
    const std::vector<LiveHotPath>& hotPaths, double now) {
    std::vector<const LiveHotPath*> candidates;
    for (const auto& hot : hotPaths) {
        if (hot.bytesWrittenLast5Minutes > runawayWriteThresholdBytes) candidates.push_back(&hot);
    }
    if (candidates.empty()) return std::nullopt;
    // The pointers refer into `hotPaths`, which outlives them here; equal byte counts keep the
    // order of the incoming list.
    std::stable_sort(candidates.begin(), candidates.end(), [](const LiveHotPath* a, const LiveHotPath* b) {
        return a->bytesWrittenLast5Minutes > b->bytesWrittenLast5Minutes;
    });
    const std::string key = keyPrefix_ + "runawayWrite.lastEpochs";

    std::lock_guard guard(lock_);
    // Keyed by the directory's bytes: a name that is not UTF-8 is stored in
    // the journals' form, so its cooldown still holds after a restart.
    nlohmann::json cooling = nlohmann::json::object();
    // Rebuilds the map from live stamps only, which keeps it from growing with expired
    // directories. A single non-numeric entry discards the whole stored map, and all its cooldowns
    // with it.
    if (auto stored = defaults_.value(key); stored && stored->is_object()) {
        bool allNumbers = std::all_of(stored->begin(), stored->end(), [](const auto& v) { return v.is_number(); });
        if (allNumbers) {
            for (const auto& [storedKey, stamp] : stored->items()) {
                if (!isCooling(stamp.template get<double>(), now, runawayWriteCooldownSeconds)) continue;
                // Decoding and encoding again puts each kept key in the same form that the lookup
                // below uses; a key that does not decode is dropped.
                if (const auto directory = JournalPath::fromKey(storedKey)) cooling[JournalPath::key(*directory)] = stamp;
            }
        }
    }
    const LiveHotPath* picked = nullptr;
    for (const auto* candidate : candidates) {
        if (!cooling.contains(JournalPath::key(candidate->directoryPath))) {
            picked = candidate;
            break;
        }
    }
    if (picked) cooling[JournalPath::key(picked->directoryPath)] = now;
    // Saved even when nothing was picked, so that the pruning persists.
    defaults_.setValue(key, cooling);
    if (!picked) return std::nullopt;

    const std::string& directory = picked->directoryPath;
    std::string name = StandardPath::lastComponent(directory);
    // A path without a last component falls back to the full path, so the text does not begin with
    // a blank name.
    if (name.empty()) name = directory;
    return StorageWatchAlert{"kestrune-disk-runaway-write-" + stableHexID(directory),
                             "Kestrune Dova \u2014 Runaway Write Detected",
                             name + " wrote " + ByteFormat::string(picked->bytesWrittenLast5Minutes) +
                                 " in the last 5 minutes (" + directory + ").",
                             StorageWatchAlertKind::runawayWrite(directory, picked->bytesWrittenLast5Minutes)};
}

// 64-bit FNV-1a over the path's bytes: the same directory gives the same identifier in every run,
// which `std::hash` does not promise.
std::string StorageWatchAlertEvaluator::stableHexID(const std::string& path) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char byte : path) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    // Sixteen hex digits at most plus the terminating NUL; leading zeros are not printed, so the
    // result can be shorter.
    char text[17];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(hash));
    return text;
}

} // namespace duvi
