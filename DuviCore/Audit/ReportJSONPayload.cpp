/*
 * Converts JSONAuditPayload to a JSON value and reads it back from text. Each record type has one
 * fields function that names its keys and hands every field to a visitor. Encoding and decoding
 * are both visitors over these lists and call themselves for nested records, lists and optionals,
 * so the two directions use the same keys. Reading is strict: a wrong type or a missing required
 * key ends in a JSONAuditDecodingError.
 */
#include "Audit/ReportJSONPayload.h"

#include <limits>
#include <optional>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace duvi::ReportExporter {

namespace {

using Payload = JSONAuditPayload;
using nlohmann::json;

// One list of keys per record serves both directions. `R` is the record or
// its const form; the visitor gets each key with a reference to its field.

template <class R, class V>
    requires std::is_same_v<std::remove_const_t<R>, Payload::Entry>
void fields(R& r, V&& v) {
    // The string is the key in the document, so changing it breaks the reading of reports already
    // written, while renaming the C++ field does not. A new line here takes effect in both
    // directions, and unless its field is optional, documents without the key are then refused.
    v("path", r.path);
    v("name", r.name);
    v("isDirectory", r.isDirectory);
    v("kind", r.kind);
    v("safetyTier", r.safetyTier);
    v("physicalBytes", r.physicalBytes);
    v("logicalBytes", r.logicalBytes);
    v("reclaimableBytes", r.reclaimableBytes);
    v("deltaBytes", r.deltaBytes);
    v("modifiedISO8601", r.modifiedISO8601);
}

template <class R, class V>
    requires std::is_same_v<std::remove_const_t<R>, Payload::KindEntry>
void fields(R& r, V&& v) {
    v("name", r.name);
    v("fileCount", r.fileCount);
    v("totalBytes", r.totalBytes);
    v("percentage", r.percentage);
}

template <class R, class V>
    requires std::is_same_v<std::remove_const_t<R>, Payload::HygieneSummary>
void fields(R& r, V&& v) {
    v("category", r.category);
    v("title", r.title);
    v("path", r.path);
    v("reclaimableBytes", r.reclaimableBytes);
    v("isSafeRebuildable", r.isSafeRebuildable);
}

template <class R, class V>
    requires std::is_same_v<std::remove_const_t<R>, Payload::SafeReclaimSummaryEntry>
void fields(R& r, V&& v) {
    v("safeCachesBytes", r.safeCachesBytes);
    v("safeCachesCount", r.safeCachesCount);
    v("oldInstallersBytes", r.oldInstallersBytes);
    v("oldInstallersCount", r.oldInstallersCount);
    v("duplicatesAndCloudBytes", r.duplicatesAndCloudBytes);
    v("duplicatesAndCloudCount", r.duplicatesAndCloudCount);
    v("aiAndColdGiantsBytes", r.aiAndColdGiantsBytes);
    v("aiAndColdGiantsCount", r.aiAndColdGiantsCount);
    v("trashBytes", r.trashBytes);
    v("trashItemCount", r.trashItemCount);
}

template <class R, class V>
    requires std::is_same_v<std::remove_const_t<R>, Payload::DiffDeltaEntryPayload>
void fields(R& r, V&& v) {
    v("relPath", r.relPath);
    v("fullPath", r.fullPath);
    v("isDirectory", r.isDirectory);
    v("previousBytes", r.previousBytes);
    v("currentBytes", r.currentBytes);
    v("deltaBytes", r.deltaBytes);
    v("deltaPercent", r.deltaPercent);
    v("velocityBytesPerDay", r.velocityBytesPerDay);
    v("fileCountDelta", r.fileCountDelta);
}

template <class R, class V>
    requires std::is_same_v<std::remove_const_t<R>, Payload::DiffPayload>
void fields(R& r, V&& v) {
    v("baselineId", r.baselineId);
    v("baselineRootPath", r.baselineRootPath);
    v("baselineCreatedAtISO8601", r.baselineCreatedAtISO8601);
    v("baselineNote", r.baselineNote);
    v("baselineTotalPhysicalBytes", r.baselineTotalPhysicalBytes);
    v("baselineTotalLogicalBytes", r.baselineTotalLogicalBytes);
    v("baselineTotalReclaimableBytes", r.baselineTotalReclaimableBytes);
    v("netDeltaBytes", r.netDeltaBytes);
    v("deltaBytes", r.deltaBytes);
    v("elapsedSeconds", r.elapsedSeconds);
    v("velocityBytesPerDay", r.velocityBytesPerDay);
    v("maxDeltaMagnitude", r.maxDeltaMagnitude);
    v("topGrowingDirs", r.topGrowingDirs);
    v("topGrowingFiles", r.topGrowingFiles);
    v("topShrunkPaths", r.topShrunkPaths);
}

// The top-level record. Its nested records and lists are reached through the visitor, which picks
// the matching encode or decode by type.
template <class R, class V>
    requires std::is_same_v<std::remove_const_t<R>, Payload>
void fields(R& r, V&& v) {
    v("generatedAtISO8601", r.generatedAtISO8601);
    v("rootPath", r.rootPath);
    v("metric", r.metric);
    v("totalPhysicalBytes", r.totalPhysicalBytes);
    v("totalLogicalBytes", r.totalLogicalBytes);
    v("totalReclaimableBytes", r.totalReclaimableBytes);
    v("duplicateWasteBytes", r.duplicateWasteBytes);
    v("totalFiles", r.totalFiles);
    v("totalDirectories", r.totalDirectories);
    v("safeReclaimSummary", r.safeReclaimSummary);
    v("kinds", r.kinds);
    v("hygiene", r.hygiene);
    v("topEntries", r.topEntries);
    v("diff", r.diff);
}

// Holds for types that have a fields overload, which sends records to the record templates below
// and keeps strings, numbers and lists out of them. Overloads for new records belong above this
// point so that the concept can find them.
template <class T>
concept Record = requires(T& r) { fields(r, [](const char*, auto&) {}); };

template <class T>
struct IsOptional : std::false_type {};
// Lets the visitors tell at compile time which fields may be absent. They strip const and
// reference first, as this matches only the plain type.
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// MARK: Encoding

JSONValue encode(const std::string& value) { return JSONValue(value); }
JSONValue encode(std::int64_t value) { return JSONValue(value); }
JSONValue encode(double value) { return JSONValue(value); }
// An exact overload for bool keeps flags from being converted to a number.
JSONValue encode(bool value) { return JSONValue(value); }

// Declared ahead because the list encoder below calls it for lists of records, while the record
// encoder calls the list encoder in turn.
template <Record R>
JSONValue encode(const R& record);

// An empty list becomes an empty array, so its key stays in the document.
template <class T>
JSONValue encode(const std::vector<T>& list) {
    JSONValue out = JSONValue::array();
    for (const T& element : list) out.push_back(encode(element));
    return out;
}

template <Record R>
JSONValue encode(const R& record) {
    JSONValue out = JSONValue::object();
    fields(record, [&out](const char* key, const auto& value) {
        // An optional without a value writes no key at all, not a null; decoding relies on this to
        // restore it as empty.
        if constexpr (IsOptional<std::remove_cvref_t<decltype(value)>>::value) {
            if (value) out[key] = encode(*value);
        } else {
            out[key] = encode(value);
        }
    });
    return out;
}

// MARK: Decoding

[[noreturn]] void fail(const std::string& what) { throw JSONAuditDecodingError("Invalid audit report JSON: " + what); }

void decode(const json& j, std::string& out, const char* key) {
    if (!j.is_string()) fail(std::string("\"") + key + "\" is not a string");
    out = j.get<std::string>();
}
void decode(const json& j, std::int64_t& out, const char* key) {
    // The parser stores non-negative integers as unsigned, so the upper limit must be tested
    // before the conversion: 9223372036854775807 is accepted, 9223372036854775808 is refused and
    // not wrapped to a negative number. A value written as 1.0 is a float and fails too.
    const bool fits = j.is_number_integer() &&
                      (!j.is_number_unsigned() || j.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max());
    if (!fits) fail(std::string("\"") + key + "\" is not a 64-bit integer");
    out = j.get<std::int64_t>();
}
void decode(const json& j, double& out, const char* key) {
    // Integers are accepted as well, so a percentage written as 12 reads as 12.0.
    if (!j.is_number()) fail(std::string("\"") + key + "\" is not a number");
    out = j.get<double>();
}
void decode(const json& j, bool& out, const char* key) {
    if (!j.is_boolean()) fail(std::string("\"") + key + "\" is not a boolean");
    out = j.get<bool>();
}

// Needed ahead of the list decoder, which calls it for each record element.
template <Record R>
void decode(const json& j, R& record, const char* key);

template <class T>
void decode(const json& j, std::vector<T>& out, const char* key) {
    if (!j.is_array()) fail(std::string("\"") + key + "\" is not a list");
    out.clear();
    out.reserve(j.size());
    // Each element is created empty in the list and then filled in place. Errors name the list's
    // key, without the index of the element.
    for (const json& element : j) decode(element, out.emplace_back(), key);
}

template <Record R>
void decode(const json& j, R& record, const char* key) {
    if (!j.is_object()) fail(std::string("\"") + key + "\" is not an object");
    // Walks the record's own keys and looks each one up, so extra keys in the document are
    // ignored.
    fields(record, [&j](const char* member, auto& value) {
        const auto found = j.find(member);
        // Only a missing key counts as absent. A null reaches the decoder of the contained type,
        // which refuses it.
        if constexpr (IsOptional<std::remove_cvref_t<decltype(value)>>::value) {
            if (found == j.end()) {
                value.reset();
            } else {
                decode(*found, value.emplace(), member);
            }
        } else {
            if (found == j.end()) fail(std::string("missing key \"") + member + "\"");
            decode(*found, value, member);
        }
    });
}

} // namespace

JSONValue JSONAuditPayload::toJSON() const { return encode(*this); }

// Returns a complete payload or throws; one that is partly filled when an error occurs is local
// and discarded.
JSONAuditPayload JSONAuditPayload::decode(std::string_view text) {
    json document;
    // Turns the parser's exceptions into the error type used for every other failure, so callers
    // have one type to catch.
    try {
        document = json::parse(text.begin(), text.end());
    } catch (const json::exception& error) {
        fail(error.what());
    }
    JSONAuditPayload payload;
    // The qualified name is required, since inside this member a plain decode would find the
    // member itself. "report" stands in for a key in the message when the top level is not an
    // object.
    ReportExporter::decode(document, payload, "report");
    return payload;
}

} // namespace duvi::ReportExporter
