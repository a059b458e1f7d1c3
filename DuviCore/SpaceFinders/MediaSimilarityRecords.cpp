// The similar-media records: raw values, computed fields, the options' clamps,
// and the report's JSON text and its decoding.
#include <nlohmann/json.hpp>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Platform/ClockTime.h"
#include "Platform/ISO8601.h"
#include "Platform/JSONWriter.h"
#include "Platform/StandardPath.h"
#include "SafeOps/JournalPath.h"
#include "SpaceFinders/MediaSimilarityEngine.h"

namespace duvi {

namespace {

// Searches the given list for an exact, case-sensitive match. A new enumerator must therefore be
// added both to rawValue and to its list, or its text will not be recognized.
template <class Enum>
std::optional<Enum> fromRawValue(const std::vector<Enum>& all, std::string_view text) {
    for (const Enum value : all) {
        if (rawValue(value) == text) return value;
    }
    return std::nullopt;
}

// Sixteen digits plus the terminating zero fill the 17 bytes. Leading zeros are kept, so 255
// becomes 00000000000000ff and each hash has the same length.
std::string hex16(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

// The cast truncates toward zero, so 1.9 seconds becomes 1. A modification time that goes through
// JSON comes back without its fraction.
std::int64_t seconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The key names and value forms must stay in step with decodeMember, which refuses a record
// lacking one of the required keys. The member's stamp is not written, so it cannot be restored
// from the text.
JSONValue encode(const MediaSimilarityMember& m) {
    JSONValue v = JSONValue::object();
    v["dHashHex"] = m.dHashHex;
    v["durationSeconds"] = m.durationSeconds;
    v["fileName"] = JournalPath::value(m.fileName);
    v["fullPath"] = JournalPath::value(m.fullPath);
    v["isProtectedSacred"] = m.isProtectedSacred;
    v["mediaCategory"] = rawValue(m.mediaCategory);
    v["modTime"] = ISO8601::format(seconds(m.modTime));
    v["nodeID"] = m.nodeID;
    v["physicalSize"] = m.physicalSize;
    v["pixelHeight"] = m.pixelHeight;
    v["pixelWidth"] = m.pixelWidth;
    v["reclaimableSize"] = m.reclaimableSize;
    // An absent digest leaves the key out altogether; decodeMember reads a missing key and a null
    // alike as no digest.
    if (m.sha256Hex) v["sha256Hex"] = *m.sha256Hex;
    v["similarityToKeeper"] = m.similarityToKeeper;
    return v;
}

// Members are written in their present order, which in clusters from buildCluster and
// reapplyingKeepRule puts the keeper first.
JSONValue encode(const MediaSimilarityCluster& c) {
    JSONValue v = JSONValue::object();
    v["id"] = c.id;
    v["keeperNodeID"] = c.keeperNodeID;
    v["matchKind"] = rawValue(c.matchKind);
    v["mediaCategory"] = rawValue(c.mediaCategory);
    JSONValue members = JSONValue::array();
    for (const MediaSimilarityMember& m : c.members) members.push_back(encode(m));
    v["members"] = std::move(members);
    v["potentialReclaimableBytes"] = c.potentialReclaimableBytes;
    v["similarityScore"] = c.similarityScore;
    return v;
}

// Decoding: every key required unless said otherwise, exact types.
using Json = nlohmann::json;

// Each decoding check ends here when it fails. As it never returns, the code after a check can
// rely on the tested condition.
[[noreturn]] void fail(const std::string& what) { throw MediaSimilarityDecodingError(what); }

// Returns a reference into the given object, which must outlive its use. A key holding null counts
// as present and is left for the caller's type check to judge.
const Json& required(const Json& object, const char* key) {
    // Tested first, so that a list or a plain value is reported as the wrong type and not as a
    // missing key.
    if (!object.is_object()) fail("expected an object");
    const auto it = object.find(key);
    if (it == object.end()) fail(std::string("missing key ") + key);
    return *it;
}

std::string text(const Json& object, const char* key) {
    const Json& v = required(object, key);
    if (!v.is_string()) fail(std::string(key) + " is not a string");
    return v.get<std::string>();
}

// A name or path: text, or the hex form of one that is not UTF-8, so it reads
// back byte for byte.
std::string pathText(const Json& object, const char* key) {
    // Reads what JournalPath::value wrote, so both sides must keep using the same pair of
    // functions.
    auto bytes = JournalPath::fromValue(required(object, key));
    if (!bytes) fail(std::string(key) + " is not a path");
    return std::move(*bytes);
}

std::int64_t integer(const Json& object, const char* key) {
    const Json& v = required(object, key);
    // The JSON library stores non-negative literals as unsigned, so only this branch can exceed
    // the signed range: 9223372036854775808 is refused here instead of wrapping to a negative
    // number.
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            fail(std::string(key) + " is out of range");
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
    // A literal such as 1.0 is stored as floating point and is refused even though its value is
    // whole.
    if (!v.is_number_integer()) fail(std::string(key) + " is not an integer");
    return v.get<std::int64_t>();
}

NodeID nodeID(const Json& object, const char* key) {
    const std::int64_t v = integer(object, key);
    // The range is checked before the cast, which would otherwise turn -1 or an oversized value
    // into some other valid-looking id.
    if (v < 0 || v > static_cast<std::int64_t>(std::numeric_limits<NodeID>::max())) fail(std::string(key) + " is out of range");
    return static_cast<NodeID>(v);
}

// Whole literals are accepted as well, so a similarity written as 1 reads as 1.0. The value's
// range is not checked.
double number(const Json& object, const char* key) {
    const Json& v = required(object, key);
    if (!v.is_number()) fail(std::string(key) + " is not a number");
    return v.get<double>();
}

bool boolean(const Json& object, const char* key) {
    const Json& v = required(object, key);
    if (!v.is_boolean()) fail(std::string(key) + " is not a boolean");
    return v.get<bool>();
}

// The parse function supplies the set of accepted texts, so one helper serves each enum. A text
// outside that set, such as "audio" for a category, throws.
template <class Enum>
Enum enumeration(const Json& object, const char* key, std::optional<Enum> (*parse)(std::string_view)) {
    const auto value = parse(text(object, key));
    if (!value) fail(std::string(key) + " is not a known value");
    return *value;
}

// Reads field by field and throws at the first mismatch, so a caller never receives a half-filled
// member. Keys it does not know are ignored.
MediaSimilarityMember decodeMember(const Json& j) {
    MediaSimilarityMember m;
    m.dHashHex = text(j, "dHashHex");
    m.durationSeconds = number(j, "durationSeconds");
    m.fileName = pathText(j, "fileName");
    m.fullPath = pathText(j, "fullPath");
    m.isProtectedSacred = boolean(j, "isProtectedSacred");
    m.mediaCategory = enumeration(j, "mediaCategory", &mediaSimilarityCategoryFromRawValue);
    const auto time = ISO8601::parse(text(j, "modTime"));
    if (!time) fail("modTime is not an ISO-8601 date");
    // A well-formed date can still lie outside what the system clock type can represent, so this
    // test must precede the conversion.
    if (!ClockTime::holds(*time)) fail("modTime is out of range");
    m.modTime = ClockTime::fromSeconds(*time);
    m.nodeID = nodeID(j, "nodeID");
    m.physicalSize = integer(j, "physicalSize");
    m.pixelHeight = integer(j, "pixelHeight");
    m.pixelWidth = integer(j, "pixelWidth");
    m.reclaimableSize = integer(j, "reclaimableSize");
    // The only optional key. Calling find directly is fine at this point because the earlier
    // required() calls have established that j is an object.
    if (const auto it = j.find("sha256Hex"); it != j.end() && !it->is_null()) {
        if (!it->is_string()) fail("sha256Hex is not a string");
        m.sha256Hex = it->get<std::string>();
    }
    m.similarityToKeeper = number(j, "similarityToKeeper");
    return m;
}

// The keeper id is not compared with the member list. If no member carries it, keeper() answers
// with the first member.
MediaSimilarityCluster decodeCluster(const Json& j) {
    MediaSimilarityCluster c;
    c.id = text(j, "id");
    c.keeperNodeID = nodeID(j, "keeperNodeID");
    c.matchKind = enumeration(j, "matchKind", &mediaMatchKindFromRawValue);
    c.mediaCategory = enumeration(j, "mediaCategory", &mediaSimilarityCategoryFromRawValue);
    const Json& members = required(j, "members");
    if (!members.is_array()) fail("members is not a list");
    // Appending in turn preserves the stored order, which keeper() relies on for its fallback.
    for (const Json& m : members) c.members.push_back(decodeMember(m));
    c.potentialReclaimableBytes = integer(j, "potentialReclaimableBytes");
    c.similarityScore = number(j, "similarityScore");
    return c;
}

Json parse(std::string_view json) {
    // The last argument turns off the library's own exceptions, so broken text yields a discarded
    // value. That is converted below, and callers see the same error type as for a wrong field.
    Json j = Json::parse(json.begin(), json.end(), nullptr, false);
    if (j.is_discarded()) fail("not valid JSON");
    return j;
}

} // namespace

std::string_view rawValue(MediaSimilarityCategory category) {
    return category == MediaSimilarityCategory::photo ? "photo" : "video";
}

// These texts are part of the JSON format and of cluster ids; changing one makes stored records
// unreadable and alters the ids of new clusters.
std::string_view rawValue(MediaMatchKind kind) {
    switch (kind) {
    case MediaMatchKind::exact: return "exact";
    case MediaMatchKind::similarPhoto: return "similarPhoto";
    case MediaMatchKind::nearDuplicateVideo: return "nearDuplicateVideo";
    }
    // Reached only by a value outside the enum, which yields an empty text.
    return {};
}

// The text goes into a report's keepRule field and is what similarityKeepRuleFromRawValue
// compares, so rewording it breaks the match with texts already stored.
std::string_view rawValue(SimilarityKeepRule rule) {
    switch (rule) {
    case SimilarityKeepRule::highestResolutionOrBitrate: return "Keep Highest Resolution / Bitrate";
    case SimilarityKeepRule::newest: return "Keep Newest Modified";
    case SimilarityKeepRule::oldest: return "Keep Oldest (Original)";
    case SimilarityKeepRule::shortestPath: return "Keep Shortest Path";
    }
    return {};
}

// Kept apart from rawValue: these labels do not enter the JSON written here, so they can be
// reworded without affecting decoding.
std::string_view displayLabel(MediaMatchKind kind) {
    switch (kind) {
    case MediaMatchKind::exact: return "Exact Match";
    case MediaMatchKind::similarPhoto: return "Similar Photo";
    case MediaMatchKind::nearDuplicateVideo: return "Near-Duplicate Video";
    }
    return {};
}

// Built on the first call and shared afterwards, so the returned reference stays valid. This list
// is also what the lookup by raw value searches.
const std::vector<MediaSimilarityCategory>& allMediaSimilarityCategories() {
    static const std::vector<MediaSimilarityCategory> all{MediaSimilarityCategory::photo, MediaSimilarityCategory::video};
    return all;
}

const std::vector<MediaMatchKind>& allMediaMatchKinds() {
    static const std::vector<MediaMatchKind> all{MediaMatchKind::exact, MediaMatchKind::similarPhoto,
                                                 MediaMatchKind::nearDuplicateVideo};
    return all;
}

// The rules that can be recognized from text are exactly those listed here.
const std::vector<SimilarityKeepRule>& allSimilarityKeepRules() {
    static const std::vector<SimilarityKeepRule> all{SimilarityKeepRule::highestResolutionOrBitrate,
                                                     SimilarityKeepRule::newest, SimilarityKeepRule::oldest,
                                                     SimilarityKeepRule::shortestPath};
    return all;
}

std::optional<MediaSimilarityCategory> mediaSimilarityCategoryFromRawValue(std::string_view text) {
    return fromRawValue(allMediaSimilarityCategories(), text);
}
std::optional<MediaMatchKind> mediaMatchKindFromRawValue(std::string_view text) {
    return fromRawValue(allMediaMatchKinds(), text);
}
std::optional<SimilarityKeepRule> similarityKeepRuleFromRawValue(std::string_view text) {
    return fromRawValue(allSimilarityKeepRules(), text);
}

MediaSimilarityMember::MediaSimilarityMember(NodeID nodeID, std::string fullPath, std::optional<std::string> fileName,
                                             MediaSimilarityCategory mediaCategory, std::int64_t pixelWidth,
                                             std::int64_t pixelHeight, double durationSeconds,
                                             std::int64_t physicalSize, std::int64_t reclaimableSize,
                                             std::chrono::system_clock::time_point modTime, std::string dHashHex,
                                             std::optional<std::string> sha256Hex, double similarityToKeeper,
                                             bool isProtectedSacred)
    : nodeID(nodeID), fullPath(std::move(fullPath)), mediaCategory(mediaCategory), pixelWidth(pixelWidth),
      pixelHeight(pixelHeight), durationSeconds(durationSeconds), physicalSize(physicalSize),
      reclaimableSize(reclaimableSize), modTime(modTime), dHashHex(std::move(dHashHex)),
      sha256Hex(std::move(sha256Hex)), similarityToKeeper(similarityToKeeper), isProtectedSacred(isProtectedSacred) {
    // Reads this->fullPath because the parameter of the same name has already been moved from. A
    // given file name is taken as it is, even if it differs from the path's last component.
    this->fileName = fileName ? std::move(*fileName) : StandardPath::lastComponent(StandardPath::standardize(this->fullPath));
}

std::int64_t MediaSimilarityMember::pixelCount() const {
    std::int64_t count = 0;
    // Negative sides count as 0, and a product too large for 64 bits becomes the maximum. An
    // overflowing size thus sorts as the largest instead of wrapping to a small or negative count.
    if (__builtin_mul_overflow(std::max<std::int64_t>(0, pixelWidth), std::max<std::int64_t>(0, pixelHeight), &count))
        return std::numeric_limits<std::int64_t>::max();
    return count;
}

std::string MediaSimilarityMember::resolutionLabel() const {
    // One missing side is enough for "Unknown", since a label such as 1920×0 would mislead.
    if (pixelWidth <= 0 || pixelHeight <= 0) return "Unknown";
    return std::to_string(pixelWidth) + "\u00D7" + std::to_string(pixelHeight);
}

MediaSimilarityCluster::MediaSimilarityCluster(std::string id, MediaMatchKind matchKind,
                                               MediaSimilarityCategory mediaCategory, double similarityScore,
                                               NodeID keeperNodeID, std::int64_t potentialReclaimableBytes,
                                               std::vector<MediaSimilarityMember> members)
    : id(std::move(id)), matchKind(matchKind), mediaCategory(mediaCategory), similarityScore(similarityScore),
      keeperNodeID(keeperNodeID), potentialReclaimableBytes(potentialReclaimableBytes), members(std::move(members)) {}

// Returns a copy, so changing it does not alter the cluster. An id that matches no member falls
// back to the first, and only an empty cluster has no keeper.
std::optional<MediaSimilarityMember> MediaSimilarityCluster::keeper() const {
    if (members.empty()) return std::nullopt;
    for (const MediaSimilarityMember& m : members) {
        if (m.nodeID == keeperNodeID) return m;
    }
    return members.front();
}

// Goes by the stored flags alone and does not consult the protected paths as
// selectRedundantMembers does. The flags must therefore be current; reapplyingKeepRule renews
// them.
std::vector<MediaSimilarityMember> MediaSimilarityCluster::redundantMembers() const {
    std::vector<MediaSimilarityMember> out;
    for (const MediaSimilarityMember& m : members) {
        if (m.nodeID != keeperNodeID && !m.isProtectedSacred) out.push_back(m);
    }
    return out;
}

MediaSimilarityOptions::MediaSimilarityOptions(std::int64_t minFileSizeBytes, double similarityThreshold,
                                               bool useVisionFeaturePrint, bool includeExactMatches,
                                               bool allowNetworkVolumes, SimilarityKeepRule keepRule)
    : minFileSizeBytes(std::max<std::int64_t>(0, minFileSizeBytes)),
      similarityThreshold(std::isnan(similarityThreshold) ? 0.0 : std::clamp(similarityThreshold, 0.0, 1.0)),
      useVisionFeaturePrint(useVisionFeaturePrint), includeExactMatches(includeExactMatches),
      allowNetworkVolumes(allowNetworkVolumes), keepRule(keepRule) {}

std::string PhotoPerceptualFingerprint::dHashHex() const { return hex16(dHash); }

// The first frame stands for the whole video. Without frames the text is sixteen zeros, the same
// as for a real hash of 0.
std::string VideoPerceptualFingerprint::primaryDHashHex() const {
    return hex16(frameHashes.empty() ? 0 : frameHashes.front());
}

// Members are initialized in the order the class declares them, not as written here. The cluster
// count is read from the parameter that is later moved, so totalClusters must be declared before
// clusters.
MediaSimilarityReport::MediaSimilarityReport(std::string generatedAtISO8601, std::string rootPath,
                                             double similarityThreshold, SimilarityKeepRule keepRule,
                                             std::vector<MediaSimilarityCluster> clusters)
    : generatedAtISO8601(std::move(generatedAtISO8601)), rootPath(std::move(rootPath)),
      similarityThreshold(similarityThreshold), keepRule(rawValue(keepRule)),
      totalClusters(static_cast<std::int64_t>(clusters.size())), clusters(std::move(clusters)) {
    std::uint64_t sum = 0;
    // Sums over this->clusters because the parameter has been emptied by the move. Unsigned
    // addition avoids undefined signed overflow.
    for (const MediaSimilarityCluster& c : this->clusters) sum += static_cast<std::uint64_t>(c.potentialReclaimableBytes);
    totalReclaimableBytes = static_cast<std::int64_t>(sum);
}

// Writes the stored totals as they stand, without recounting. Code that edits clusters after
// construction has to update totalClusters and totalReclaimableBytes itself.
std::string MediaSimilarityReport::jsonString(bool prettyPrinted) const {
    JSONValue v = JSONValue::object();
    JSONValue list = JSONValue::array();
    for (const MediaSimilarityCluster& c : clusters) list.push_back(encode(c));
    v["clusters"] = std::move(list);
    v["generatedAtISO8601"] = generatedAtISO8601;
    v["keepRule"] = keepRule;
    // The root may be a path that is not UTF-8, so it gets the same encoding as member paths and
    // is read back by pathText.
    v["rootPath"] = JournalPath::value(rootPath);
    v["similarityThreshold"] = similarityThreshold;
    v["totalClusters"] = totalClusters;
    v["totalReclaimableBytes"] = totalReclaimableBytes;
    return JSONWriter::write(v, prettyPrinted ? JSONWriter::Style::pretty : JSONWriter::Style::compact);
}

// The three public decoders share parse() and the field helpers, so a fragment is held to the same
// rules as that part of a full report.
MediaSimilarityMember decodeMediaSimilarityMember(std::string_view json) { return decodeMember(parse(json)); }

MediaSimilarityCluster decodeMediaSimilarityCluster(std::string_view json) { return decodeCluster(parse(json)); }

MediaSimilarityReport decodeMediaSimilarityReport(std::string_view json) {
    // Must stay alive to the end of the function, because the list taken from it below is a
    // reference into it.
    const Json j = parse(json);
    MediaSimilarityReport r;
    const Json& clusters = required(j, "clusters");
    if (!clusters.is_array()) fail("clusters is not a list");
    // One bad cluster throws and rejects the whole report; none is skipped.
    for (const Json& c : clusters) r.clusters.push_back(decodeCluster(c));
    r.generatedAtISO8601 = text(j, "generatedAtISO8601");
    // Taken as plain text and not checked against the known rules, so a report with an unfamiliar
    // rule name still decodes.
    r.keepRule = text(j, "keepRule");
    r.rootPath = pathText(j, "rootPath");
    r.similarityThreshold = number(j, "similarityThreshold");
    // The totals are taken from the text and not compared with the clusters just read, so a
    // decoded report repeats what was stored.
    r.totalClusters = integer(j, "totalClusters");
    r.totalReclaimableBytes = integer(j, "totalReclaimableBytes");
    return r;
}

} // namespace duvi
