#pragma once
// Decides when to tell the user that the root volume runs out of space or that
// a directory is being written at a runaway rate. Each evaluation returns at
// most one alert; cooldown timestamps (wall-clock seconds since 1970, as they
// are recorded times) live in a key-value store under a key prefix, so they
// survive restarts:
//   prefix + "lowSpace." + severity + ".lastEpoch"  -> number
//   prefix + "runawayWrite.lastEpochs"               -> {directory: number}
// (a directory whose name is not UTF-8 keyed by JournalPath::key, byte for byte)
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Monitoring/KeyValueStore.h"
#include "Monitoring/LiveWriteMonitor.h"
#include "Monitoring/StorageWatchAlert.h"

namespace duvi {

class StorageWatchAlertEvaluator final {
public:
    static constexpr std::int64_t warningLowSpaceBytes = 20'000'000'000;
    static constexpr std::int64_t criticalLowSpaceBytes = 10'000'000'000;
    static constexpr double lowSpaceCooldownSeconds = 43'200;
    static constexpr std::int64_t runawayWriteThresholdBytes = 2'000'000'000;
    static constexpr double runawayWriteCooldownSeconds = 1'800;

    /// `defaults` must outlive the evaluator.
    StorageWatchAlertEvaluator(KeyValueStore& defaults, std::string keyPrefix);

    /// `now` in seconds since 1970.
    std::optional<StorageWatchAlert> evaluateLowSpace(const std::string& volumeName, std::int64_t freeBytes,
                                                      std::int64_t purgeableBytes, double now);
    std::optional<StorageWatchAlert> evaluateRunawayWrites(const std::vector<LiveHotPath>& hotPaths, double now);

    /// 64-bit FNV-1a of the path's bytes in lower-case hexadecimal without
    /// leading zeros: the same directory always gets the same identifier.
    static std::string stableHexID(const std::string& path);

private:
    std::mutex lock_;
    KeyValueStore& defaults_;
    std::string keyPrefix_;
};

} // namespace duvi
