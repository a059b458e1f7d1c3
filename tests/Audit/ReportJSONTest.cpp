/*
 * Checks the JSON form of the audit report, from an in-memory arena through the exporter to text,
 * back through the decoder, and out to disk. The tests feed ReportExporter a small tree plus kind,
 * hygiene, summary and diff values that are often negative or not finite, then compare the exact
 * text, the built payload or the parsed document. Rendering, building and decoding must agree on
 * one payload type, so a new field has to be reflected in the expected text here as well. The
 * export test writes into the fixture's home folder and expects refused destinations to raise
 * SafeFileError.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include <nlohmann/json.hpp>

#include "Audit/ReportExporter.h"
#include "Platform/AtomicFile.h"
#include "ReportTestSupport.h"
#include "SafeOps/SafeFileError.h"

using namespace duvi;
using duvi::test::ReportTree;
using Payload = ReportExporter::JSONAuditPayload;

namespace {

// Replaces the generation time, which differs on each run, so that the rest of the text can be
// compared exactly. The pattern includes the spaces around the colon and the UTC form ending in Z.
// A timestamp in another shape is left as it is and makes the comparison fail, so the helper
// checks the format as well.
std::string withoutGenerationTime(const std::string& json) {
    return std::regex_replace(json, std::regex("\"generatedAtISO8601\" : \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\""),
                              "\"generatedAtISO8601\" : \"<now>\"");
}

// Builds a diff whose fields mix ordinary values with ones the payload has to clean. Negative
// sizes and the negative magnitude are expected to become 0, NaN and infinity to become 0.0, while
// byte deltas keep their sign. The decoding and export tests reuse it because it always supplies a
// diff with one shrunk path.
SnapshotDiffReport smallDiff() {
    SnapshotDiffReport diff;
    diff.baseline.id = 3;
    diff.baseline.rootPath = "/data";
    diff.baseline.createdAt = std::chrono::system_clock::from_time_t(test::march1st0930);
    diff.baseline.note = "before cleanup";
    diff.baseline.totalPhysicalBytes = -1;
    diff.baseline.totalLogicalBytes = 10;
    diff.baseline.totalReclaimableBytes = 20;
    diff.netDeltaBytes = -4'000;
    diff.elapsedSeconds = std::nan("");
    diff.velocityBytesPerDay = -std::numeric_limits<double>::infinity();
    diff.maxDeltaMagnitude = -2;
    // The positional values end up as sizes 0 and 0 (from -9 and -1), delta -4,000, first double
    // 0.0 (from NaN), second double -1.5 and last number -3. A change in the member order of this
    // aggregate would silently move the values to other fields.
    diff.topShrunkPaths = {{std::nullopt, "old", "/data/old", true, -9, -1, -4'000, std::nan(""), -1.5, -3}};
    return diff;
}

} // namespace

// Pins the whole text byte for byte: keys in alphabetical order, two-space indentation, slashes
// written as \/ and a whole percentage written as 100 without decimals. The same arguments then go
// through buildJSONPayload, so text and payload are checked against each other.
TEST(ReportJSON, LayoutIsSortedPrettyAndEscapesSlashes) {
    test::IsolatedHome home;
    FileTreeArena arena("/r", 4);
    arena.appendNode(NewNode{.name = "r", .flags = NodeFlags::isDirectory});
    arena.appendNode(NewNode{.parentID = 0, .name = "a.txt", .logicalSize = 100, .physicalSize = 4'096,
                             .reclaimableSize = 4'096, .modTime = test::march1st0930, .linkCount = 1});
    arena.finalizeHierarchy();
    // Node 1 is a.txt, the second node appended; the root is node 0. The delta must come out as
    // -7, not floored like the sizes.
    arena.applySnapshotDeltas({{1, -7}});
    const std::vector<KindStat> kinds{
        KindStat{.displayName = "Document (.txt)", .fileCount = 1, .totalSize = 4'096, .percentage = 100}};
    const std::vector<HygieneFinding> hygiene{HygieneFinding{.category = HygieneCategory::systemAndAppLogs,
                                                             .title = "Old log",
                                                             .fullPath = "/r/a.txt",
                                                             .reclaimableBytes = -1,
                                                             .isSafeRebuildable = true}};
    // Ten different numbers make a mix-up of two fields visible: 1 must appear as safeCachesBytes
    // and 10 as trashItemCount.
    const SafeReclaimSummary summary{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

    const std::string expected = R"json({
  "duplicateWasteBytes" : 0,
  "generatedAtISO8601" : "<now>",
  "hygiene" : [
    {
      "category" : "Logs & Diagnostics",
      "isSafeRebuildable" : true,
      "path" : "\/r\/a.txt",
      "reclaimableBytes" : 0,
      "title" : "Old log"
    }
  ],
  "kinds" : [
    {
      "fileCount" : 1,
      "name" : "Document (.txt)",
      "percentage" : 100,
      "totalBytes" : 4096
    }
  ],
  "metric" : "Physical",
  "rootPath" : "\/r",
  "safeReclaimSummary" : {
    "aiAndColdGiantsBytes" : 7,
    "aiAndColdGiantsCount" : 8,
    "duplicatesAndCloudBytes" : 5,
    "duplicatesAndCloudCount" : 6,
    "oldInstallersBytes" : 3,
    "oldInstallersCount" : 4,
    "safeCachesBytes" : 1,
    "safeCachesCount" : 2,
    "trashBytes" : 9,
    "trashItemCount" : 10
  },
  "topEntries" : [
    {
      "deltaBytes" : -7,
      "isDirectory" : false,
      "kind" : "Document (.txt)",
      "logicalBytes" : 100,
      "modifiedISO8601" : "2024-03-01T09:30:00Z",
      "name" : "a.txt",
      "path" : "\/r\/a.txt",
      "physicalBytes" : 4096,
      "reclaimableBytes" : 4096,
      "safetyTier" : "User Data"
    }
  ],
  "totalDirectories" : 0,
  "totalFiles" : 1,
  "totalLogicalBytes" : 100,
  "totalPhysicalBytes" : 4096,
  "totalReclaimableBytes" : 4096
})json";
    // The -5 is the duplicate waste, expected as 0 in the text, and the 10 is the limit on top
    // entries. Only one entry appears because the root itself is not listed.
    const std::string json = ReportExporter::renderJSON(arena, 0, SizeMetric::physical, kinds, hygiene, summary, -5, 10);
    EXPECT_EQ(withoutGenerationTime(json), expected);
    Payload decoded = Payload::decode(json);
    Payload built = ReportExporter::buildJSONPayload(arena, 0, SizeMetric::physical, kinds, hygiene, summary, -5, 10);
    built.generatedAtISO8601 = decoded.generatedAtISO8601; // the clock may have ticked in between
    EXPECT_EQ(decoded, built);
}

// An absent summary or diff must leave its key out entirely instead of writing null. The search
// for "null" covers the whole text, so a fixture name containing that word would trip it too.
TEST(ReportJSON, OptionalObjectsAreLeftOutAndNothingIsNull) {
    ReportTree t;
    const std::string audit = ReportExporter::renderJSON(t.arena, 0, SizeMetric::logical, {}, {}, std::nullopt, 0, 0);
    const nlohmann::json document = nlohmann::json::parse(audit);
    EXPECT_FALSE(document.contains("safeReclaimSummary"));
    EXPECT_FALSE(document.contains("diff"));
    // The limit passed was 0, yet one entry is listed: the exporter raises smaller limits to 1.
    EXPECT_EQ(document["topEntries"].size(), 1u);
    EXPECT_EQ(audit.find("null"), std::string::npos);
    EXPECT_NE(audit.back(), '\n');

    SnapshotDiffReport emptyDiff;
    // The root here is the file notes.txt. It has nothing below it, so the top entries are an
    // empty array even with a limit of 5, and the diff object is still written although its lists
    // are empty.
    const std::string diff =
        ReportExporter::renderDiffJSON(t.arena, emptyDiff, t.notes, SizeMetric::logical, {}, {}, std::nullopt, 0, 5);
    const nlohmann::json diffDocument = nlohmann::json::parse(diff);
    ASSERT_TRUE(diffDocument.contains("diff"));
    EXPECT_TRUE(diffDocument["diff"]["topShrunkPaths"].empty());
    EXPECT_TRUE(diffDocument["topEntries"].empty());
    EXPECT_EQ(diffDocument["rootPath"], "/data/notes.txt");
}

// Feeds out-of-range numbers through every section of the payload and checks which are floored at
// 0, which keep their sign and which lists are cut short.
TEST(ReportJSON, SizesAreFlooredAtZeroGrowthKeepsItsSignAndDoublesStayFinite) {
    ReportTree t;
    // These sizes are written straight into the nodes, and the hierarchy is not finalized again
    // afterwards, so the negative values reach the exporter as they stand.
    t.arena.node(t.setup).physicalSize = -10;
    t.arena.node(0).logicalSize = -1;
    t.arena.applySnapshotDeltas({{t.clip, -300}});
    // Thirty kinds and 150 findings exceed the caps of 25 and 100 checked below. The first three
    // kinds cover a percentage of -1 (becomes 0), NaN (becomes 0) and 12.5 (kept).
    std::vector<KindStat> kinds(30, KindStat{.displayName = "K", .fileCount = -2, .totalSize = -3, .percentage = -1});
    kinds[1].percentage = std::nan("");
    kinds[2].percentage = 12.5;
    const std::vector<HygieneFinding> hygiene(150, HygieneFinding{.reclaimableBytes = -4});
    const SafeReclaimSummary summary{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

    const Payload p = ReportExporter::buildDiffJSONPayload(t.arena, smallDiff(), 0, SizeMetric::physical, kinds, hygiene,
                                                            summary, -9, 100);
    EXPECT_EQ(p.totalLogicalBytes, 0);
    EXPECT_EQ(p.duplicateWasteBytes, 0);
    ASSERT_EQ(p.kinds.size(), 25u);
    EXPECT_EQ(p.kinds[0], (Payload::KindEntry{"K", 0, 0, 0.0}));
    EXPECT_EQ(p.kinds[1].percentage, 0.0);
    EXPECT_EQ(p.kinds[2].percentage, 12.5);
    ASSERT_EQ(p.hygiene.size(), 100u);
    EXPECT_EQ(p.hygiene[0].reclaimableBytes, 0);
    EXPECT_EQ(p.hygiene[0].category, "Old Installers & Dova Images");
    EXPECT_EQ(p.safeReclaimSummary, Payload::SafeReclaimSummaryEntry{});

    // Entries are looked up by name because the altered sizes also change the ranking, which makes
    // fixed positions brittle.
    const auto setup = std::find_if(p.topEntries.begin(), p.topEntries.end(),
                                    [](const Payload::Entry& e) { return e.name == "setup.dmg"; });
    ASSERT_NE(setup, p.topEntries.end());
    EXPECT_EQ(setup->physicalBytes, 0);
    // A node without a modification time gives an empty string, not a date at the epoch.
    EXPECT_EQ(setup->modifiedISO8601, "");
    const auto clip = std::find_if(p.topEntries.begin(), p.topEntries.end(),
                                   [](const Payload::Entry& e) { return e.name == "clip.mov"; });
    ASSERT_NE(clip, p.topEntries.end());
    EXPECT_EQ(clip->deltaBytes, -300);
    EXPECT_EQ(clip->modifiedISO8601, "2024-03-01T09:30:00Z");

    // The assertion has to stop the test here, since the next line dereferences the optional.
    ASSERT_TRUE(p.diff);
    const Payload::DiffPayload& d = *p.diff;
    EXPECT_EQ(d.baselineCreatedAtISO8601, "2024-03-01T09:30:00Z");
    EXPECT_EQ(d.baselineTotalPhysicalBytes, 0);
    EXPECT_EQ(d.baselineTotalReclaimableBytes, 20);
    EXPECT_EQ(d.netDeltaBytes, -4'000);
    EXPECT_EQ(d.deltaBytes, d.netDeltaBytes);
    // Finite doubles also matter for the round trip at the end: JSON has no NaN or infinity, and a
    // NaN field would never compare equal to itself.
    EXPECT_EQ(d.elapsedSeconds, 0.0);
    EXPECT_EQ(d.velocityBytesPerDay, 0.0);
    EXPECT_EQ(d.maxDeltaMagnitude, 0);
    EXPECT_EQ(d.topShrunkPaths, (std::vector<Payload::DiffDeltaEntryPayload>{
                                    {"old", "/data/old", true, 0, 0, -4'000, 0.0, -1.5, -3}}));

    // The whole payload encodes and reads back unchanged.
    EXPECT_EQ(Payload::decode(JSONWriter::write(p.toJSON())), p);
}

// Starts from one valid diff report, changes one thing per case and checks whether decoding still
// succeeds. The summary is missing from the start, so the unchanged case already shows that its
// key is optional.
TEST(ReportJSON, DecodingRequiresEveryKeyButTheOptionalOnes) {
    ReportTree t;
    const std::string json =
        ReportExporter::renderDiffJSON(t.arena, smallDiff(), 0, SizeMetric::physical, {}, {}, std::nullopt, 0, 3);
    const nlohmann::json document = nlohmann::json::parse(json);
    const struct {
        const char* what;
        std::function<void(nlohmann::json&)> edit;
        bool decodes;
    } cases[] = {
        {"unchanged", [](nlohmann::json&) {}, true},
        {"without diff", [](nlohmann::json& j) { j.erase("diff"); }, true},
        {"without totalFiles", [](nlohmann::json& j) { j.erase("totalFiles"); }, false},
        {"without an entry's name", [](nlohmann::json& j) { j["topEntries"][0].erase("name"); }, false},
        {"without a diff entry's relPath", [](nlohmann::json& j) { j["diff"]["topShrunkPaths"][0].erase("relPath"); }, false},
        {"with a null size", [](nlohmann::json& j) { j["totalPhysicalBytes"] = nullptr; }, false},
        {"with a fractional count", [](nlohmann::json& j) { j["totalFiles"] = 1.5; }, false},
        {"with a text flag", [](nlohmann::json& j) { j["topEntries"][0]["isDirectory"] = "yes"; }, false},
    };
    for (const auto& c : cases) {
        // Each case edits its own copy, so the changes do not add up. The copy is dumped in
        // compact form, which means decoding must not depend on the pretty layout.
        nlohmann::json edited = document;
        c.edit(edited);
        if (c.decodes) {
            EXPECT_NO_THROW(Payload::decode(edited.dump())) << c.what;
        } else {
            EXPECT_THROW(Payload::decode(edited.dump()), ReportExporter::JSONAuditDecodingError) << c.what;
        }
    }
    // Malformed text must surface as the same error type as a missing key, not as an exception of
    // the JSON library.
    EXPECT_THROW(Payload::decode("{\"truncated\": "), ReportExporter::JSONAuditDecodingError);
}

// Writes both report kinds to an allowed path first, then expects a system folder and the home
// folder itself to be refused.
TEST(ReportJSON, ExportsRefuseProtectedDestinations) {
    ReportTree t;
    const std::string destination = t.home.root() / "audit.json";
    ReportExporter::exportJSON(t.arena, 0, SizeMetric::physical, {}, {}, std::nullopt, 0, 2, destination);
    EXPECT_EQ(nlohmann::json::parse(AtomicFile::readAll(destination))["topEntries"].size(), 2u);
    // Reuses the path of the first export. The plain report had no diff key, so finding one shows
    // that the file was replaced.
    ReportExporter::exportDiffJSON(t.arena, smallDiff(), 0, SizeMetric::physical, {}, {}, std::nullopt, 0, 2, destination);
    EXPECT_TRUE(nlohmann::json::parse(AtomicFile::readAll(destination)).contains("diff"));

    // A try block instead of EXPECT_THROW gives access to the message, which must name the refused
    // path.
    try {
        ReportExporter::exportJSON(t.arena, 0, SizeMetric::physical, {}, {}, std::nullopt, 0, 2, "/etc/audit.json");
        ADD_FAILURE() << "a protected parent folder must be refused";
    } catch (const SafeFileError& error) {
        EXPECT_NE(std::string(error.what()).find("/etc/audit.json"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(std::filesystem::exists("/etc/audit.json"));
    EXPECT_THROW(ReportExporter::exportDiffJSON(t.arena, smallDiff(), 0, SizeMetric::physical, {}, {}, std::nullopt, 0,
                                                2, t.home.home()),
                 SafeFileError);
}
