#pragma once
// A small persistent key-value store for engine state that must survive
// restarts (the storage-watch cooldowns). Values are JSON values; the
// application may plug its own preferences store in through the interface.
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "SafeOps/StoreLoadState.h"

namespace duvi {

class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    /// The stored value, or nothing when the key is absent.
    virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
    /// Stores `value` under `key` (persisted before returning).
    virtual void setValue(const std::string& key, const nlohmann::json& value) = 0;
};

/// The store as one JSON object in a private file (mode 0600), written
/// atomically with sorted keys on every change. A file that cannot be decoded
/// (or that nests deeper than `JSONNesting::storeLimit`) is moved aside and reported through `loadState`, never overwritten; the
/// store then starts empty.
class JSONFileKeyValueStore final : public KeyValueStore {
public:
    explicit JSONFileKeyValueStore(std::string path);

    /// $XDG_CONFIG_HOME/KestruneDuvi/storage-watch.json
    static std::string defaultPath();

    std::optional<nlohmann::json> value(const std::string& key) const override;
    /// The value is kept in memory even when the file cannot be written; the
    /// failure is then kept in `lastWriteError`, so callers that must not
    /// fail (the alert evaluator) keep working for the rest of the run. A
    /// value nested deeper than a store file may be is not kept at all (also
    /// reported in `lastWriteError`).
    void setValue(const std::string& key, const nlohmann::json& value) override;
    /// Removes `key` and writes the file (nothing when the key is absent);
    /// a failed write is kept in `lastWriteError` as for `setValue`.
    void removeValue(const std::string& key);

    const StoreLoadState& loadState() const { return loadState_; }
    /// Why the last write failed; empty after a successful one.
    std::string lastWriteError() const;
    const std::string& path() const { return path_; }

private:
    /// Writes every value; the caller holds `mutex_`.
    void persistLocked();

    std::string path_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    StoreLoadState loadState_;
    std::string lastWriteError_;
};

} // namespace duvi
