// The similar-media records, the report's JSON text, keep rules and clusters.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "Platform/JSONWriter.h"
#include "SpaceFinders/MediaSimilarityEngine.h"
#include "TestSupport.h"

using namespace duvi;
namespace MSE = duvi::MediaSimilarityEngine;

namespace {

using Clock = std::chrono::system_clock;

// Turns Unix seconds into the clock's own type, so the tests can give modification times as small
// integers. Equal integers give equal times, which the tie-breaking rows of the keep-rule table
// rely on.
Clock::time_point at(std::int64_t seconds) { return Clock::time_point(std::chrono::seconds(seconds)); }

// Builds a photo record whose defaults tie with those of every other call, so a test spells out
// just the values it wants to differ. `physical` fills both size arguments, which lets the
// reclaimable totals expected below be added up straight from the numbers passed here. The record
// starts without a digest, with similarity 1 and unprotected; tests that need otherwise set the
// fields afterwards.
MediaSimilarityMember member(NodeID id, std::string path, std::int64_t width = 4000, std::int64_t height = 3000,
                             std::int64_t physical = 1000, std::int64_t modTime = 1'700'000'000) {
    return MediaSimilarityMember(id, std::move(path), std::nullopt, MediaSimilarityCategory::photo, width, height, 0,
                                 physical, physical, at(modTime), "000000000000001f", std::nullopt, 1, false);
}

// Lists an object's keys as nlohmann iterates them, which is alphabetical whatever the text said.
// The result therefore proves which keys exist but not the order they were written in;
// `keyOrderInText` covers that.
std::vector<std::string> keys(const nlohmann::json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

// Keys in the order the text spells them (nlohmann's object sorts, so read
// the text itself).
std::vector<std::string> keyOrderInText(const std::string& text, const std::vector<std::string>& names) {
    // Pairs each name with the offset of its first quoted occurrence and sorts by offset. A name
    // that is absent gets `npos` and lands last. Because just the first hit counts, the names must
    // not also occur in a nested object that is written earlier: the report's top-level names meet
    // this, whereas `mediaCategory`, used by both clusters and members, would not.
    std::vector<std::pair<std::size_t, std::string>> found;
    for (const std::string& n : names) found.emplace_back(text.find("\"" + n + "\""), n);
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (const auto& f : found) out.push_back(f.second);
    return out;
}

} // namespace

TEST(MediaSimilarityRecords, LabelsClampsAndHexForms) {
    EXPECT_EQ(member(1, "/a.jpg", 1920, 1080).resolutionLabel(), "1920\u00D71080");
    // One dimension that is zero or negative is enough to make the whole label unknown. The pixel
    // count follows the same idea: -5 by 10 gives 0, not -50.
    EXPECT_EQ(member(1, "/a.jpg", 0, 1080).resolutionLabel(), "Unknown");
    EXPECT_EQ(member(1, "/a.jpg", 1920, -1).resolutionLabel(), "Unknown");
    EXPECT_EQ(member(1, "/a.jpg", -5, 10).pixelCount(), 0);
    // Sizes read from damaged files saturate instead of wrapping.
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    // The limit is tested from both sides. 2^32 × 2^31 is 2^63, one more than a signed 64-bit
    // integer holds, so it becomes the maximum; 2^31 × 2^31 is 2^62, which fits and must come back
    // exact.
    EXPECT_EQ(member(1, "/a.jpg", most, 2).pixelCount(), most);
    EXPECT_EQ(member(1, "/a.jpg", std::int64_t{1} << 32, std::int64_t{1} << 31).pixelCount(), most);
    EXPECT_EQ(member(1, "/a.jpg", std::int64_t{1} << 31, std::int64_t{1} << 31).pixelCount(), std::int64_t{1} << 62);
    EXPECT_EQ(member(1, "/p/q/a b.jpg").fileName, "a b.jpg");

    // The constructor brings both numbers into range: a size of -5 becomes 0 and a threshold of
    // 1.7 becomes 1.
    const MediaSimilarityOptions high(-5, 1.7, false, true, false, SimilarityKeepRule::newest);
    EXPECT_EQ(high.minFileSizeBytes, 0);
    EXPECT_EQ(high.similarityThreshold, 1.0);
    EXPECT_EQ(MediaSimilarityOptions(0, -0.2, false, true, false, SimilarityKeepRule::newest).similarityThreshold, 0.0);
    // NaN needs handling of its own, because each comparison with it is false and a plain
    // `std::clamp` would hand it straight back. It ends as 0, the lowest threshold.
    EXPECT_EQ(MediaSimilarityOptions(0, std::nan(""), false, true, false, SimilarityKeepRule::newest).similarityThreshold, 0.0);
    MediaSimilarityOptions assigned(0, 0.5, false, true, false, SimilarityKeepRule::newest);
    assigned.similarityThreshold = 3;
    EXPECT_EQ(assigned.similarityThreshold, 3.0); // assignment does not clamp

    PhotoPerceptualFingerprint photo;
    // 31 is 0x1f, so the text needs fourteen leading zeros to reach the fixed sixteen digits of a
    // 64-bit hash.
    photo.dHash = 31;
    EXPECT_EQ(photo.dHashHex(), "000000000000001f");
    // A video fingerprint without any frame hashes still yields a full-width string of zeros, not
    // an empty one.
    EXPECT_EQ(VideoPerceptualFingerprint{}.primaryDHashHex(), "0000000000000000");

    // Raw values are matched exactly. The refusals that follow differ from a valid value by letter
    // case alone or by one trailing space, so text from outside has to be normalised before it
    // gets here.
    EXPECT_EQ(similarityKeepRuleFromRawValue("Keep Highest Resolution / Bitrate"),
              SimilarityKeepRule::highestResolutionOrBitrate);
    EXPECT_EQ(similarityKeepRuleFromRawValue("keep highest resolution / bitrate"), std::nullopt);
    EXPECT_EQ(similarityKeepRuleFromRawValue("Keep Newest Modified "), std::nullopt);
    EXPECT_EQ(mediaMatchKindFromRawValue("nearDuplicateVideo"), MediaMatchKind::nearDuplicateVideo);
    EXPECT_EQ(displayLabel(MediaMatchKind::nearDuplicateVideo), "Near-Duplicate Video");
    EXPECT_EQ(mediaSimilarityCategoryFromRawValue("Photo"), std::nullopt);
}

TEST(MediaSimilarityRecords, KeeperAndRedundantMembers) {
    MediaSimilarityMember a = member(1, "/a.jpg"), b = member(2, "/b.jpg"), c = member(3, "/c.jpg");
    c.isProtectedSacred = true;
    MediaSimilarityCluster cluster("x", MediaMatchKind::similarPhoto, MediaSimilarityCategory::photo, 1, 9, 0, {a, b, c});
    // An unknown keeper id falls back to the first member, so a cluster that has members always
    // names a keeper.
    EXPECT_EQ(cluster.keeper()->nodeID, 1u); // no member has id 9
    cluster.keeperNodeID = 2;
    EXPECT_EQ(cluster.keeper()->nodeID, 2u);
    // Two members drop out of the three: b because it is now the keeper, c because its protected
    // flag is set. Only a remains removable.
    ASSERT_EQ(cluster.redundantMembers().size(), 1u);
    EXPECT_EQ(cluster.redundantMembers()[0].nodeID, 1u);
    // With no members there is nothing to fall back on, so the result is empty and callers must
    // check it before use.
    EXPECT_FALSE(MediaSimilarityCluster().keeper().has_value());
}

TEST(MediaSimilarityRecords, ReportJSONKeysOrderAndRoundTrip) {
    MediaSimilarityMember keeper = member(1, "/photos/a.jpg");
    keeper.sha256Hex = std::string(64, 'a');
    keeper.modTime = at(1'740'816'930); // 2025-03-01T08:15:30Z
    MediaSimilarityMember other = member(2, "/photos/b.jpg");
    // 0.875 is 7/8, which a double holds exactly, so the equality check after the round trip does
    // not hinge on how many digits are written.
    other.similarityToKeeper = 0.875;
    const MediaSimilarityCluster cluster("similarPhoto:0123456789abcdef", MediaMatchKind::similarPhoto,
                                         MediaSimilarityCategory::photo, 0.875, 1, 1000, {keeper, other});
    MediaSimilarityCluster second = cluster;
    // Chosen to push the report's sum past the 64-bit limit: 1000 plus the maximum passes it by
    // 1000. The first step lands on the minimum and the other 999 count up from there, giving
    // minimum + 999. This total wraps, unlike `pixelCount`, which saturates.
    second.potentialReclaimableBytes = std::numeric_limits<std::int64_t>::max();
    const MediaSimilarityReport report("2025-03-01T08:15:30Z", "/photos", 0.9, SimilarityKeepRule::oldest,
                                       {cluster, second});
    EXPECT_EQ(report.keepRule, "Keep Oldest (Original)");
    EXPECT_EQ(report.totalClusters, 2);
    EXPECT_EQ(report.totalReclaimableBytes, std::numeric_limits<std::int64_t>::min() + 999); // wraps

    // Pretty and compact text must carry the same keys in the same order and decode to the same
    // records; only the layout may differ.
    for (const bool pretty : {true, false}) {
        const std::string text = report.jsonString(pretty);
        const auto json = nlohmann::json::parse(text);
        // `keys` returns alphabetical order, so equality here means the writer itself put the
        // top-level keys into the text alphabetically.
        EXPECT_EQ(keyOrderInText(text, keys(json)), keys(json));
        EXPECT_EQ(keys(json), (std::vector<std::string>{"clusters", "generatedAtISO8601", "keepRule", "rootPath",
                                                         "similarityThreshold", "totalClusters", "totalReclaimableBytes"}));
        EXPECT_EQ(keys(json["clusters"][0]),
                  (std::vector<std::string>{"id", "keeperNodeID", "matchKind", "mediaCategory", "members",
                                            "potentialReclaimableBytes", "similarityScore"}));
        EXPECT_EQ(keys(json["clusters"][0]["members"][0]),
                  (std::vector<std::string>{"dHashHex", "durationSeconds", "fileName", "fullPath", "isProtectedSacred",
                                            "mediaCategory", "modTime", "nodeID", "physicalSize", "pixelHeight",
                                            "pixelWidth", "reclaimableSize", "sha256Hex", "similarityToKeeper"}));
        EXPECT_EQ(json["clusters"][0]["members"][0]["modTime"], "2025-03-01T08:15:30Z");
        // A missing digest leaves its key out altogether and is not written as null. Decoding
        // below turns the absent key back into an empty optional.
        EXPECT_FALSE(json["clusters"][0]["members"][1].contains("sha256Hex"));

        const MediaSimilarityReport back = decodeMediaSimilarityReport(text);
        EXPECT_EQ(back.clusters, report.clusters);
        EXPECT_EQ(back.totalReclaimableBytes, report.totalReclaimableBytes);
        EXPECT_EQ(back.keepRule, report.keepRule);
        EXPECT_FALSE(back.clusters[0].members[1].sha256Hex.has_value());
    }
    // Pins the compact form byte for byte: no spaces, an empty array for no clusters, and the
    // slash in `rootPath` escaped. The raw string literal keeps that backslash as a real character
    // of the expected text.
    EXPECT_EQ(MediaSimilarityReport("t", "/", 0.5, SimilarityKeepRule::newest, {}).jsonString(false),
              R"({"clusters":[],"generatedAtISO8601":"t","keepRule":"Keep Newest Modified","rootPath":"\/","similarityThreshold":0.5,"totalClusters":0,"totalReclaimableBytes":0})");
}

TEST(MediaSimilarityRecords, EncodingAndDecodingFailures) {
    MediaSimilarityMember bad = member(1, "/a.jpg");
    // JSON has no spelling for NaN or infinity, so encoding must throw instead of writing text
    // that no parser accepts. Here the bad number sits two levels down, in a member of a cluster;
    // the next case has it at the top level.
    bad.similarityToKeeper = std::nan("");
    const MediaSimilarityReport report("t", "/", 0.5, SimilarityKeepRule::newest,
                                       {MediaSimilarityCluster("c", MediaMatchKind::exact, MediaSimilarityCategory::photo,
                                                               1, 1, 0, {bad, member(2, "/b.jpg")})});
    EXPECT_THROW(report.jsonString(true), JSONEncodingError);
    // The infinite threshold reaches the encoder because the report's constructor stores it as
    // given, whereas `MediaSimilarityOptions` clamps its threshold on construction.
    MediaSimilarityReport infinite("t", "/", std::numeric_limits<double>::infinity(), SimilarityKeepRule::newest, {});
    EXPECT_THROW(infinite.jsonString(false), JSONEncodingError);

    const std::string good = MediaSimilarityReport("t", "/", 0.5, SimilarityKeepRule::newest, {}).jsonString(false);
    auto json = nlohmann::json::parse(good);
    // The report keeps its rule as free text, so decoding accepts a value that
    // `similarityKeepRuleFromRawValue` would refuse.
    json["keepRule"] = "anything at all";
    EXPECT_EQ(decodeMediaSimilarityReport(json.dump()).keepRule, "anything at all");
    json["extra"] = 1;
    EXPECT_NO_THROW(decodeMediaSimilarityReport(json.dump()));
    // The odd rule and the extra key are still present and were accepted just above, so the
    // missing key alone causes the failure. The count is required even though it could be worked
    // out from `clusters`.
    json.erase("totalClusters");
    EXPECT_THROW(decodeMediaSimilarityReport(json.dump()), MediaSimilarityDecodingError);

    // A member object known to be valid, on which the cases below are built. It has to be a copy,
    // not a reference, because the parsed document it is taken from is a temporary that dies at
    // the end of this statement.
    const auto memberJSON = nlohmann::json::parse(
        MediaSimilarityReport("t", "/", 0.5, SimilarityKeepRule::newest,
                              {MediaSimilarityCluster("c", MediaMatchKind::exact, MediaSimilarityCategory::photo, 1, 1, 0,
                                                      {member(1, "/a.jpg"), member(2, "/b.jpg")})})
            .jsonString(false))["clusters"][0]["members"][0];
    // Each row spoils one field: a category in the wrong case, a time without its T and Z, a
    // negative id, a fraction for a whole number, a number for a boolean, a number for a string.
    // The last two times are well formed, but a clock counting nanoseconds in 64 bits, as
    // libstdc++'s does, only reaches from about 1677 to 2262.
    const struct {
        const char* key;
        nlohmann::json value;
    } broken[] = {{"mediaCategory", "Photo"},         {"modTime", "2025-03-01 08:15:30"}, {"nodeID", -1},
                  {"pixelWidth", 1.5},                {"isProtectedSacred", 1},           {"sha256Hex", 5},
                  // Times the clock cannot hold.
                  {"modTime", "2300-01-01T00:00:00Z"}, {"modTime", "1600-01-01T00:00:00Z"}};
    for (const auto& b : broken) {
        // A fresh copy for each row keeps one row's damage from causing the next row's exception.
        auto j = memberJSON;
        j[b.key] = b.value;
        EXPECT_THROW(decodeMediaSimilarityMember(j.dump()), MediaSimilarityDecodingError) << b.key;
    }
    // An explicit null is read like an absent key, although the encoder never writes one for this
    // field.
    auto nullDigest = memberJSON;
    nullDigest["sha256Hex"] = nullptr;
    EXPECT_FALSE(decodeMediaSimilarityMember(nullDigest.dump()).sha256Hex.has_value());
}

TEST(MediaSimilarityKeepRules, OrderingTable) {
    // Two 4000 × 3000 photos; each row changes what the earlier keys compare.
    struct Case {
        // Printed when a row fails, since all rows share the same assertions.
        const char* name;
        // For the resolution rule the rows establish this order of keys: pixels, bytes, newer
        // time, shorter path, smaller node id. For example 4001 × 3000 wins with 1 byte against
        // 4000 × 3000 with 5, because bytes are looked at only when the pixels tie.
        SimilarityKeepRule rule;
        MediaSimilarityMember a, b;
        // The id expected to be kept. In the row on path length, the first path spells each
        // accented letter as a base letter plus a combining mark. It counts 9 characters as a
        // reader sees them against 10 for the other path, so id 1 wins; counting code points (11)
        // or bytes (13) would pick id 2.
        NodeID keeper;
    } cases[] = {
        {"more bytes", SimilarityKeepRule::highestResolutionOrBitrate, member(1, "/p/a.jpg", 4000, 3000, 5'000'000),
         member(2, "/p/b.jpg", 4000, 3000, 3'000'000), 1},
        {"more bytes (listed second)", SimilarityKeepRule::highestResolutionOrBitrate,
         member(1, "/p/a.jpg", 4000, 3000, 3'000'000), member(2, "/p/b.jpg", 4000, 3000, 5'000'000), 2},
        {"then newer", SimilarityKeepRule::highestResolutionOrBitrate, member(1, "/p/a.jpg", 4000, 3000, 5, 100),
         member(2, "/p/b.jpg", 4000, 3000, 5, 200), 2},
        {"then shorter path", SimilarityKeepRule::highestResolutionOrBitrate, member(1, "/p/aa.jpg", 4000, 3000, 5, 100),
         member(2, "/p/b.jpg", 4000, 3000, 5, 100), 2},
        {"path length in characters", SimilarityKeepRule::highestResolutionOrBitrate,
         member(1, "/p/e\u0301e\u0301.jpg", 4000, 3000, 5, 100), member(2, "/p/abc.jpg", 4000, 3000, 5, 100), 1},
        {"then smaller node id", SimilarityKeepRule::highestResolutionOrBitrate, member(7, "/p/a.jpg", 4000, 3000, 5, 100),
         member(3, "/p/b.jpg", 4000, 3000, 5, 100), 3},
        {"more pixels first", SimilarityKeepRule::highestResolutionOrBitrate, member(1, "/p/a.jpg", 4000, 3000, 5),
         member(2, "/p/b.jpg", 4001, 3000, 1), 2},
        {"newest: more pixels at equal times", SimilarityKeepRule::newest, member(1, "/p/a.jpg", 100, 100, 5, 100),
         member(2, "/p/b.jpg", 200, 100, 5, 100), 2},
        {"newest ignores bytes", SimilarityKeepRule::newest, member(1, "/p/a.jpg", 100, 100, 9, 100),
         member(2, "/p/bb.jpg", 100, 100, 5, 100), 1},
        {"oldest", SimilarityKeepRule::oldest, member(1, "/p/a.jpg", 100, 100, 5, 200), member(2, "/p/b.jpg", 1, 1, 5, 100), 2},
        {"shortest path before pixels", SimilarityKeepRule::shortestPath, member(1, "/p/aa.jpg", 900, 900),
         member(2, "/p/b.jpg", 1, 1), 2},
        {"shortest path then newer", SimilarityKeepRule::shortestPath, member(1, "/p/a.jpg", 1, 1, 5, 100),
         member(2, "/p/b.jpg", 1, 1, 5, 300), 2},
    };
    // An optional that holds an empty list, which is not the same as an empty optional: the call
    // is told explicitly that no paths are protected.
    const std::optional<MSE::PathList> none = MSE::PathList{};
    for (const Case& c : cases) {
        // Both list orders must give the same keeper, so the choice never depends on the order in
        // which members were found.
        for (const auto& list : {std::vector{c.a, c.b}, std::vector{c.b, c.a}}) {
            const auto selection = MSE::selectRedundantMembers(list, c.rule, none);
            ASSERT_TRUE(selection) << c.name;
            EXPECT_EQ(selection->keeper.nodeID, c.keeper) << c.name;
            ASSERT_EQ(selection->redundant.size(), 1u) << c.name;
        }
    }
    // A single member leaves nothing to remove, so there is no selection at all.
    EXPECT_FALSE(MSE::selectRedundantMembers({member(1, "/a.jpg")}, SimilarityKeepRule::newest, none));
}

TEST(MediaSimilarityKeepRules, ProtectionLeavesTheRemovalSet) {
    duvi::test::IsolatedHome home;
    const std::string root = home.root().path();
    // The four members show different standings: this one carries the flag, the second lies under
    // a folder in the protected list, the third is a system path, and the last is unprotected.
    // Their times rise from 100 to 400, so the oldest rule must keep this one even though it is
    // passed last.
    MediaSimilarityMember oldest = member(1, root + "/kept/a.jpg", 10, 10, 5, 100);
    oldest.isProtectedSacred = true;
    const MediaSimilarityMember user = member(2, root + "/sacred/b.jpg", 10, 10, 5, 200);
    const MediaSimilarityMember system = member(3, "/usr", 10, 10, 5, 300);
    const MediaSimilarityMember free = member(4, root + "/free/d.jpg", 10, 10, 5, 400);
    const auto selection = MSE::selectRedundantMembers({free, user, system, oldest}, SimilarityKeepRule::oldest,
                                                       MSE::PathList{root + "/sacred"});
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->keeper.nodeID, 1u); // protected, and still the keeper
    ASSERT_EQ(selection->redundant.size(), 1u);
    EXPECT_EQ(selection->redundant[0].nodeID, 4u);

    // Protection does not stop a cluster from being built. Both members stay listed, but the only
    // one besides the keeper lies under the protected folder, so its 5 bytes are not counted as
    // reclaimable.
    const auto cluster = MSE::buildCluster({oldest, user}, MediaMatchKind::similarPhoto, MediaSimilarityCategory::photo,
                                           SimilarityKeepRule::oldest, MSE::PathList{root + "/sacred"},
                                           [](const auto&, const auto&) { return 0.9; });
    ASSERT_TRUE(cluster);
    EXPECT_EQ(cluster->potentialReclaimableBytes, 0);
    EXPECT_EQ(cluster->members.size(), 2u);
}

TEST(MediaSimilarityKeepRules, ClusterScoresAndIdentifiers) {
    const MSE::PathList none;
    const MediaSimilarityMember x = member(1, "/a/x.jpg", 10, 10, 100, 100);
    const MediaSimilarityMember y = member(2, "/b/y.jpg", 10, 10, 200, 100);

    // sha256("/a/x.jpg\n/b/y.jpg") begins 41d0d4180e70514b.
    for (const auto rule : allSimilarityKeepRules()) {
        // The id is the match kind, a colon and the first 16 hex digits of the SHA-256 of the
        // sorted paths joined by newlines. Sorting first is what makes it the same for either list
        // order, and leaving the keeper out of it makes it the same for every rule.
        for (const auto& list : {std::vector{x, y}, std::vector{y, x}}) {
            const auto c = MSE::buildCluster(list, MediaMatchKind::similarPhoto, MediaSimilarityCategory::photo, rule,
                                             none, [](const auto&, const auto&) { return 0.8; });
            ASSERT_TRUE(c);
            EXPECT_EQ(c->id, "similarPhoto:41d0d4180e70514b");
        }
    }
    const auto exact = MSE::buildCluster({y, x}, MediaMatchKind::exact, MediaSimilarityCategory::photo,
                                         SimilarityKeepRule::highestResolutionOrBitrate, none,
                                         [](const auto&, const auto&) -> double {
                                             // The failure is recorded without returning, which is
                                             // why it can be used in a callback that must still
                                             // return a number.
                                             ADD_FAILURE() << "an exact cluster asks for no score";
                                             return 0;
                                         });
    ASSERT_TRUE(exact);
    // The same two paths give the same digest as before; only the prefix tells the kinds apart.
    EXPECT_EQ(exact->id, "exact:41d0d4180e70514b");
    EXPECT_EQ(exact->similarityScore, 1.0);
    for (const auto& m : exact->members) EXPECT_EQ(m.similarityToKeeper, 1.0);

    // Lookup results are clamped; the keeper (most bytes) comes first, the rest in path order.
    const MediaSimilarityMember big = member(9, "/z/big.jpg", 10, 10, 900, 100);
    const MediaSimilarityMember w = member(4, "/c/w.jpg", 10, 10, 50, 100);
    const auto built = MSE::buildCluster({w, y, x, big}, MediaMatchKind::similarPhoto, MediaSimilarityCategory::photo,
                                         SimilarityKeepRule::highestResolutionOrBitrate, none,
                                         [](const MediaSimilarityMember& keeper, const MediaSimilarityMember& m) {
                                             // The callback receives the keeper as its first
                                             // argument, so scores are measured from the keeper to
                                             // each other member.
                                             EXPECT_EQ(keeper.nodeID, 9u);
                                             // One result above the range, one below it and one
                                             // NaN; they are stored as 1, 0 and 0.
                                             return m.nodeID == 1 ? 1.3 : m.nodeID == 2 ? -0.1 : std::nan("");
                                         });
    ASSERT_TRUE(built);
    std::vector<NodeID> order;
    std::vector<double> scores;
    for (const auto& m : built->members) {
        order.push_back(m.nodeID);
        scores.push_back(m.similarityToKeeper);
    }
    // The keeper leads although its path sorts last; the others follow as /a, /b, /c.
    EXPECT_EQ(order, (std::vector<NodeID>{9, 1, 2, 4}));
    EXPECT_EQ(scores, (std::vector<double>{1, 1, 0, 0}));
    // The cluster's score is the mean over the members other than the keeper, taken after
    // clamping: (1 + 0 + 0) / 3. Counting the keeper's own 1 would give 2 / 4.
    EXPECT_DOUBLE_EQ(built->similarityScore, 1.0 / 3);
    EXPECT_EQ(built->keeperNodeID, 9u);
    // The keeper's 900 bytes stay out of the sum, since that file is not removed.
    EXPECT_EQ(built->potentialReclaimableBytes, 100 + 200 + 50);

    // A new rule: new keeper, same id, score and similarities.
    const auto again = MSE::reapplyingKeepRule(SimilarityKeepRule::shortestPath, {*built}, none);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].id, built->id);
    EXPECT_EQ(again[0].similarityScore, built->similarityScore);
    // The 200 bytes of id 2 against the 100 of id 1 do not matter here, because this rule does not
    // compare bytes.
    EXPECT_EQ(again[0].keeperNodeID, 1u); // three paths of 8 characters tie on every key but the node id
    std::vector<NodeID> newOrder;
    for (const auto& m : again[0].members) {
        newOrder.push_back(m.nodeID);
        const auto before = std::find_if(built->members.begin(), built->members.end(),
                                         [&](const auto& o) { return o.nodeID == m.nodeID; });
        // Applying a rule again takes no scoring callback, so the similarities remain those
        // measured against the earlier keeper, id 9, even though id 1 now leads.
        EXPECT_EQ(m.similarityToKeeper, before->similarityToKeeper);
    }
    EXPECT_EQ(newOrder.front(), again[0].keeperNodeID);
    // A cluster with a single member has no redundant copy, so it is dropped from the result
    // instead of being returned unchanged.
    EXPECT_TRUE(MSE::reapplyingKeepRule(SimilarityKeepRule::newest,
                                        {MediaSimilarityCluster("c", MediaMatchKind::exact, MediaSimilarityCategory::photo,
                                                                1, 1, 0, {x})},
                                        none)
                    .empty());
}

TEST(MediaSimilarityKeepRules, ReapplyingRecomputesProtection) {
    duvi::test::IsolatedHome home;
    const std::string root = home.root().path();
    // The older of the two, so the oldest rule keeps it in all three passes. Only the protection
    // of the other member changes, and with it the reclaimable bytes.
    const MediaSimilarityMember a = member(1, root + "/a/x.jpg", 10, 10, 100, 100);
    const MediaSimilarityMember b = member(2, root + "/b/y.jpg", 10, 10, 200, 200);
    const auto built = MSE::buildCluster({a, b}, MediaMatchKind::similarPhoto, MediaSimilarityCategory::photo,
                                         SimilarityKeepRule::oldest, MSE::PathList{},
                                         [](const auto&, const auto&) { return 0.9; });
    ASSERT_TRUE(built);
    EXPECT_EQ(built->potentialReclaimableBytes, 200);
    const auto locked = MSE::reapplyingKeepRule(SimilarityKeepRule::oldest, {*built}, MSE::PathList{root + "/b"});
    ASSERT_EQ(locked.size(), 1u);
    // Index 1 is the member under /b, because the keeper is placed first. Its 200 bytes leave the
    // total as soon as its folder is protected.
    EXPECT_TRUE(locked[0].members[1].isProtectedSacred);
    EXPECT_EQ(locked[0].potentialReclaimableBytes, 0);
    // The input is the locked result, whose member already carries the flag. The flag must be
    // worked out anew from the paths given; if it were carried over, a folder once protected would
    // stay so after its removal from the list.
    const auto unlocked = MSE::reapplyingKeepRule(SimilarityKeepRule::oldest, locked, MSE::PathList{});
    EXPECT_FALSE(unlocked[0].members[1].isProtectedSacred);
    EXPECT_EQ(unlocked[0].potentialReclaimableBytes, 200);
}
