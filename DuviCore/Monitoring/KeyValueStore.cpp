/*
 * Keeps a JSON object in memory and mirrors it to one file. The constructor loads the file once
 * and records the outcome in the load state; after that, reads are served from memory, and each
 * accepted change rewrites the whole object. One mutex guards the values and the last write error,
 * and it stays held during the write, so changes reach the file in the order they were made.
 */
#include "Monitoring/KeyValueStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>
#include <system_error>

#include "Platform/AtomicFile.h"
#include "Platform/JSONNesting.h"
#include "Platform/JSONWriter.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"

namespace duvi {

namespace {

// Recurses once per nesting level, so its stack use is bounded only because the constructor and
// setValue turn away values that are too deep. Types without a case, such as null, become a
// default JSONValue.
JSONValue toJSONValue(const nlohmann::json& json) {
    switch (json.type()) {
    case nlohmann::json::value_t::boolean: return JSONValue(json.get<bool>());
    case nlohmann::json::value_t::number_integer: return JSONValue(json.get<std::int64_t>());
    // Kept apart from the signed case because an unsigned number may exceed the int64 range.
    case nlohmann::json::value_t::number_unsigned: return JSONValue(json.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return JSONValue(json.get<double>());
    case nlohmann::json::value_t::string: return JSONValue(json.get<std::string>());
    case nlohmann::json::value_t::array: {
        JSONValue::Array array;
        for (const auto& element : json) array.push_back(toJSONValue(element));
        return JSONValue(std::move(array));
    }
    case nlohmann::json::value_t::object: {
        JSONValue::Object object;
        for (const auto& [key, element] : json.items()) object.emplace(key, toJSONValue(element));
        return JSONValue(std::move(object));
    }
    default: return JSONValue();
    }
}

// How deep arrays and objects nest in `json` (a scalar is level zero),
// measured without recursion; stops once `limit` is passed.
int nestingDepth(const nlohmann::json& json, int limit) {
    // Holds each value still to visit with the level it would have as a container. For [[1]] the
    // outer array is level 1 and the inner one level 2; the number is skipped, so the result is 2.
    std::vector<std::pair<const nlohmann::json*, int>> pending{{&json, 1}};
    int deepest = 0;
    while (!pending.empty()) {
        const auto [value, level] = pending.back();
        pending.pop_back();
        if (!value->is_structured()) continue;
        deepest = std::max(deepest, level);
        // One level past the limit is enough for the caller's comparison, so the rest of the value
        // is not walked.
        if (deepest > limit) break;
        for (const auto& element : *value) pending.emplace_back(&element, level + 1);
    }
    return deepest;
}

} // namespace

std::string JSONFileKeyValueStore::defaultPath() {
    return StandardPath::join(PlatformPaths::configHome(), "KestruneDuvi/storage-watch.json");
}

JSONFileKeyValueStore::JSONFileKeyValueStore(std::string path) : path_(std::move(path)) {
    loadState_.filePath = path_;
    struct stat st {};
    // Only these two errors mean that there is no file. After any other stat failure the read is
    // still tried, and its error is then reported through the load state.
    if (::stat(path_.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return; // no file yet
    std::string bytes;
    try {
        bytes = AtomicFile::readStore(path_);
    } catch (const std::system_error& error) {
        loadState_ = StoreFiles::moveAside(path_, error.code().message());
        return;
    }
    // Refused before parsing: the conversion for writing, copies and the
    // writer all walk a value recursively.
    if (JSONNesting::deeperThan(bytes, JSONNesting::storeLimit)) {
        loadState_ = StoreFiles::moveAside(path_, JSONNesting::tooDeepReason());
        return;
    }
    // The false argument turns exceptions off: malformed text gives a discarded value, which the
    // next test catches.
    auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        loadState_ = StoreFiles::moveAside(path_, "the file is not a JSON object");
        return;
    }
    // Assigned only after every check has passed, so each early return above leaves the store as
    // an empty object.
    values_ = std::move(json);
}

std::optional<nlohmann::json> JSONFileKeyValueStore::value(const std::string& key) const {
    std::lock_guard guard(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void JSONFileKeyValueStore::setValue(const std::string& key, const nlohmann::json& value) {
    std::lock_guard guard(mutex_);
    // A value the file could not hold is not kept: it would make every later
    // write of the store fail.
    if (nestingDepth(value, JSONNesting::storeLimit - 1) > JSONNesting::storeLimit - 1) {
        // The bound is one below storeLimit because the store's own object adds a level: with a
        // limit of 10, a value of 9 levels fills the file's 10. A refused value leaves any earlier
        // value of the key in place.
        lastWriteError_ = "The value for " + key + " nests more than " + std::to_string(JSONNesting::storeLimit - 1) +
                          " levels deep; it was not stored.";
        return;
    }
    values_[key] = value;
    persistLocked();
}

void JSONFileKeyValueStore::removeValue(const std::string& key) {
    std::lock_guard guard(mutex_);
    if (values_.erase(key) == 0) return;
    persistLocked();
}

void JSONFileKeyValueStore::persistLocked() {
    // The load state is set only in the constructor, so in this case changes stay in memory for
    // the life of the store.
    if (loadState_.status == StoreLoadState::Status::notMovedAside) return; // never overwrite an unread file
    AtomicFile::Options options;
    options.mode = 0600;
    options.createParent = true;
    options.parentMode = 0700;
    try {
        AtomicFile::write(path_, JSONWriter::write(toJSONValue(values_)), options);
        lastWriteError_.clear();
    } catch (const std::exception& error) {
        // The change stays in values_, and since each write covers the whole object, the next
        // successful one also saves what failed here.
        lastWriteError_ = error.what();
    }
}

std::string JSONFileKeyValueStore::lastWriteError() const {
    // The lock is needed even for this read, as a write on another thread may be replacing the
    // string.
    std::lock_guard guard(mutex_);
    return lastWriteError_;
}

} // namespace duvi
