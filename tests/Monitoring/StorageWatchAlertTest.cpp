/*
 * Tests an alert evaluator together with the JSON file store in which it keeps its cooldowns. The
 * caller passes the time to each evaluation, so the tests step through hours of cooldown without
 * waiting. An alert leaves its epoch in the store under a prefixed key, and the next evaluation
 * reads it back; the calls within a cooldown test therefore build on each other and cannot be
 * reordered. The store tests reopen a path with a second store to see what reached the disk, and
 * plant unusable files to see them moved aside.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "Monitoring/KeyValueStore.h"
#include "Monitoring/StorageWatchAlertEvaluator.h"
#include "Platform/AtomicFile.h"
#include "TestSupport.h"

using namespace duvi;
using duvi::test::TempDir;

namespace {

constexpr const char* kPrefix = "kestrune.duvi.watch.";
constexpr double kNow = 1'750'000'000;

// Members are built from top to bottom and destroyed in reverse. The store's path lies in dir and
// the evaluator works on the store, so this order has to stay.
struct EvaluatorFixture {
    TempDir dir;
    JSONFileKeyValueStore store{dir / "watch.json"};
    StorageWatchAlertEvaluator evaluator{store, kPrefix};
};

LiveHotPath hot(std::string directory, std::int64_t recent) {
    LiveHotPath h;
    h.directoryPath = std::move(directory);
    h.bytesWrittenLast5Minutes = recent;
    h.bytesDeltaSession = recent;
    return h;
}

} // namespace

TEST(StorageWatchAlert, LowSpaceBandsAndTexts) {
    struct Case {
        std::int64_t free;
        std::optional<LowSpaceSeverity> expected;
    };
    // The limits are decimal gigabytes and belong to the milder side: exactly 20,000,000,000 free
    // gives no alert and exactly 10,000,000,000 is still a warning. A negative reading counts as
    // critical.
    for (const Case& c : {Case{20'000'000'000, std::nullopt}, Case{19'999'999'999, LowSpaceSeverity::warningUnder20GB},
                          Case{10'000'000'000, LowSpaceSeverity::warningUnder20GB},
                          Case{9'999'999'999, LowSpaceSeverity::criticalUnder10GB},
                          Case{-5, LowSpaceSeverity::criticalUnder10GB}}) {
        SCOPED_TRACE(c.free);
        // Each case gets an empty store. With a shared one, the critical alert at 9,999,999,999
        // would start a cooldown and silence the case at -5.
        EvaluatorFixture f;
        auto alert = f.evaluator.evaluateLowSpace("Macintosh HD", c.free, 1'500'000'000, kNow);
        ASSERT_EQ(alert.has_value(), c.expected.has_value());
        if (alert) {
            EXPECT_EQ(alert->lowSpaceSeverity(), c.expected);
        }
    }

    EvaluatorFixture f;
    // One byte under the limit rounds to 20 GB in the text, and the negative purgeable size is
    // shown as 0 B.
    auto warning = f.evaluator.evaluateLowSpace("Macintosh HD", 19'999'999'999, -3, kNow);
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->identifier, "kestrune-disk-low-space-warning");
    EXPECT_EQ(warning->title, "Kestrune Dova \u2014 Low Space Warning (<20 GB)");
    EXPECT_EQ(warning->body, "Low disk space on Macintosh HD: only 20 GB free (0 B purgeable).");

    EvaluatorFixture g;
    auto critical = g.evaluator.evaluateLowSpace("Data", -1, 2'000'000, kNow);
    ASSERT_TRUE(critical);
    EXPECT_EQ(critical->identifier, "kestrune-disk-low-space-critical");
    EXPECT_EQ(critical->title, "Kestrune Dova \u2014 Critical Low Space (<10 GB)");
    EXPECT_EQ(critical->body, "Critical low disk space on Data: only 0 B free (2 MB purgeable). Run Quick AI & Dev Sweep "
                              "or offload AI models.");
    EXPECT_EQ(critical->kind, StorageWatchAlertKind::lowSpace(LowSpaceSeverity::criticalUnder10GB));

    // A volume's name is shown with its controls written visibly.
    EvaluatorFixture h;
    auto spoofed = h.evaluator.evaluateLowSpace("US\u202EBSD\n", 19'999'999'999, 0, kNow);
    ASSERT_TRUE(spoofed);
    EXPECT_EQ(spoofed->body, "Low disk space on US<U+202E>BSD<U+000A>: only 20 GB free (0 B purgeable).");
}

TEST(StorageWatchAlert, LowSpaceCooldownsPersistAndInteract) {
    TempDir dir;
    const std::string path = dir / "watch.json";
    {
        // The inner scope destroys the first store and evaluator, so what the second pair knows
        // can have come from the file alone.
        JSONFileKeyValueStore store(path);
        StorageWatchAlertEvaluator evaluator(store, kPrefix);
        EXPECT_TRUE(evaluator.evaluateLowSpace("V", 19'999'999'999, 0, kNow));
    }
    // A new evaluator on the same file remembers the warning.
    JSONFileKeyValueStore store(path);
    StorageWatchAlertEvaluator evaluator(store, kPrefix);
    // The cooldown is 43,200 seconds (12 hours), and its end is exclusive: silent at 43,199,
    // alerting again at 43,200.
    EXPECT_FALSE(evaluator.evaluateLowSpace("V", 19'999'999'999, 0, kNow + 43'199));
    EXPECT_TRUE(evaluator.evaluateLowSpace("V", 19'999'999'999, 0, kNow + 43'200));
    EXPECT_EQ(store.value(std::string(kPrefix) + "lowSpace.warningUnder20GB.lastEpoch"), nlohmann::json(kNow + 43'200));

    // The critical cooldown is separate from the warning's, and silences warnings while it runs.
    const double t = kNow + 50'000;
    // The last warning is only 6,800 seconds old here (50,000 - 43,200), yet the critical alert
    // comes through.
    EXPECT_TRUE(evaluator.evaluateLowSpace("V", 5, 0, t));
    EXPECT_FALSE(evaluator.evaluateLowSpace("V", 5, 0, t + 100));
    // The warning's own cooldown is over by now, since 93,199 - 43,200 = 49,999 seconds have
    // passed. What silences this call is the critical alert at t.
    EXPECT_FALSE(evaluator.evaluateLowSpace("V", 15'000'000'000, 0, t + 43'199));
    EXPECT_TRUE(evaluator.evaluateLowSpace("V", 15'000'000'000, 0, t + 43'200));

    // A timestamp from the future (clock moved back) does not silence, and is replaced.
    EXPECT_TRUE(evaluator.evaluateLowSpace("V", 5, 0, kNow));
    EXPECT_EQ(store.value(std::string(kPrefix) + "lowSpace.criticalUnder10GB.lastEpoch"), nlohmann::json(kNow));

    // A value of the wrong type counts as absent.
    store.setValue(std::string(kPrefix) + "lowSpace.criticalUnder10GB.lastEpoch", "yesterday");
    // One second after the last critical alert the cooldown would hold if the stored text had been
    // a number.
    EXPECT_TRUE(evaluator.evaluateLowSpace("V", 5, 0, kNow + 1));
}

TEST(StorageWatchAlert, RunawayWritesOnePerEvaluationLargestFirst) {
    EvaluatorFixture f;
    const std::string key = std::string(kPrefix) + "runawayWrite.lastEpochs";
    EXPECT_FALSE(f.evaluator.evaluateRunawayWrites({hot("/a", 2'000'000'000)}, kNow)) << "exactly the threshold";
    EXPECT_FALSE(f.store.value(key)) << "no candidate: nothing written";

    // The smaller write is listed first, so picking the first entry instead of the largest would
    // fail below.
    const std::vector<LiveHotPath> report{hot("/data/small", 2'500'000'000), hot("/data/big", 3'000'000'000)};
    auto first = f.evaluator.evaluateRunawayWrites(report, kNow);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, StorageWatchAlertKind::runawayWrite("/data/big", 3'000'000'000));
    EXPECT_EQ(first->title, "Kestrune Dova \u2014 Runaway Write Detected");
    EXPECT_EQ(first->body, "big wrote 3 GB in the last 5 minutes (/data/big).");
    EXPECT_EQ(first->identifier, "kestrune-disk-runaway-write-" + StorageWatchAlertEvaluator::stableHexID("/data/big"));

    // A minute later /data/big is cooling, which lets the next largest through. On the third call
    // both are cooling and nothing is left to report.
    auto second = f.evaluator.evaluateRunawayWrites(report, kNow + 60);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind.directoryPath, "/data/small");
    EXPECT_FALSE(f.evaluator.evaluateRunawayWrites(report, kNow + 120));

    // Expired entries are dropped even when every candidate is still cooling.
    f.store.setValue(key, {{"/data/big", kNow}, {"/data/small", kNow + 60}, {"/old", kNow - 10'000}});
    // The entries are 1,799 and 1,739 seconds old, both inside the 1,800 second cooldown. /old is
    // far beyond it and disappears from the store, although no alert is given.
    EXPECT_FALSE(f.evaluator.evaluateRunawayWrites(report, kNow + 1'799));
    EXPECT_EQ(f.store.value(key), nlohmann::json({{"/data/big", kNow}, {"/data/small", kNow + 60}}));
    // /data/big reaches exactly 1,800 seconds and may alert again; /data/small is at 1,740.
    auto again = f.evaluator.evaluateRunawayWrites(report, kNow + 1'800);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind.directoryPath, "/data/big");

    // A stored value that is not a dictionary of numbers is ignored.
    f.store.setValue(key, {{"/data/big", "soon"}});
    // /data/big alerted one second ago. It alerts again because the unusable dictionary has wiped
    // out its cooldown.
    EXPECT_EQ(f.evaluator.evaluateRunawayWrites(report, kNow + 1'801)->kind.directoryPath, "/data/big");

    // One byte over the threshold is enough. The root has no last path component to use as a name,
    // so "/" itself is shown.
    EXPECT_EQ(f.evaluator.evaluateRunawayWrites({hot("/", 2'000'000'001)}, kNow)->body,
              "/ wrote 2 GB in the last 5 minutes (/).");
}

// The ID becomes part of a runaway alert's identifier, so a path has to give the same text in each
// run. std::hash makes no such promise.
TEST(StorageWatchAlert, StableHexID) {
    EXPECT_EQ(StorageWatchAlertEvaluator::stableHexID(""), "cbf29ce484222325");
    EXPECT_EQ(StorageWatchAlertEvaluator::stableHexID("a"), "af63dc4c8601ec8c"); // published FNV-1a test vector
    EXPECT_EQ(StorageWatchAlertEvaluator::stableHexID("foobar"), "85944171f73967e8");
    EXPECT_EQ(StorageWatchAlertEvaluator::stableHexID("/Users/me"), StorageWatchAlertEvaluator::stableHexID("/Users/me"));
}

TEST(StorageWatchAlert, SeverityTextsAreExact) {
    EXPECT_EQ(lowSpaceSeverityFromString("warningUnder20GB"), LowSpaceSeverity::warningUnder20GB);
    EXPECT_EQ(lowSpaceSeverityFromString("criticalUnder10GB"), LowSpaceSeverity::criticalUnder10GB);
    EXPECT_EQ(lowSpaceSeverityFromString("WarningUnder20GB"), std::nullopt);
}

TEST(JSONFileKeyValueStore, WritesPrivatelyAndMovesAnUnreadableFileAside) {
    TempDir dir;
    const std::string path = dir / "config/watch.json";
    {
        // Nothing in this test creates the config folder, so the first write has to make it along
        // with the file.
        JSONFileKeyValueStore store(path);
        EXPECT_FALSE(store.value("k"));
        store.setValue("k", 12.5);
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask strips the file type bits from st_mode; what remains must be read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(JSONFileKeyValueStore(path).value("k"), nlohmann::json(12.5));

    // A file that cannot be written keeps the value for this run and says why.
    const std::string blocker = dir.writeFile("blocker");
    // The parent of this path is a regular file, so no folder can be made there and the write
    // fails.
    JSONFileKeyValueStore unwritable(blocker + "/watch.json");
    StorageWatchAlertEvaluator evaluator(unwritable, kPrefix);
    EXPECT_TRUE(evaluator.evaluateLowSpace("V", 5, 0, kNow));
    EXPECT_FALSE(unwritable.lastWriteError().empty());
    EXPECT_FALSE(evaluator.evaluateLowSpace("V", 5, 0, kNow + 1)) << "the cooldown holds in memory";

    AtomicFile::write(path, "{ not json");
    JSONFileKeyValueStore broken(path);
    EXPECT_FALSE(broken.loadState().isOK());
    EXPECT_FALSE(broken.value("k"));
    ASSERT_FALSE(broken.loadState().asidePath.empty());
    // The file set aside keeps its bytes unchanged, so its content can still be recovered by hand.
    EXPECT_EQ(AtomicFile::readAll(broken.loadState().asidePath), "{ not json");
}

namespace {

// {"k":[[...]]} with `depth` levels in all, the object included.
std::string nestedStore(int depth) {
    // The object is the first level and the brackets are the rest: depth 3 gives {"k":[[]]}. Depth
    // 1 would leave the key without a value, so callers pass at least 2.
    return R"({"k":)" + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
}

} // namespace

TEST(JSONFileKeyValueStore, AFileNestedTooDeepIsMovedAsideAndLaterWritesStaySmall) {
    TempDir dir;
    const std::string path = dir / "watch.json";
    // 40 KB nested 20,000 deep once loaded as valid; the next write then ran
    // out of stack converting and writing it.
    const std::string deep = nestedStore(20'001);
    AtomicFile::write(path, deep);
    {
        JSONFileKeyValueStore store(path);
        ASSERT_EQ(store.loadState().status, StoreLoadState::Status::movedAside);
        // The reason has to mention nesting, which tells this refusal from one for broken syntax.
        EXPECT_NE(store.loadState().reason.find("nest"), std::string::npos) << store.loadState().reason;
        EXPECT_EQ(AtomicFile::readAll(store.loadState().asidePath), deep);
        EXPECT_FALSE(store.value("k"));
        store.setValue("cooldown", 5);
        EXPECT_EQ(store.lastWriteError(), "");
    }
    // The whole text is compared, so nothing of the refused file may have survived into the new
    // one.
    EXPECT_EQ(AtomicFile::readAll(path), "{\n  \"cooldown\" : 5\n}");

    // The deepest file the store accepts is also one it writes back; one level
    // more is refused the same way.
    AtomicFile::write(path, nestedStore(64));
    {
        JSONFileKeyValueStore store(path);
        EXPECT_TRUE(store.loadState().isOK());
        // Setting another key writes the whole store again, the 64 levels under "k" included.
        store.setValue("cooldown", 6);
        EXPECT_EQ(store.lastWriteError(), "");
    }
    EXPECT_TRUE(JSONFileKeyValueStore(path).value("k").has_value());
    AtomicFile::write(path, nestedStore(65));
    EXPECT_EQ(JSONFileKeyValueStore(path).loadState().status, StoreLoadState::Status::movedAside);

    // Brackets inside strings are text, not nesting.
    AtomicFile::write(path, R"({"k":")" + std::string(1000, '[') + R"("})");
    EXPECT_TRUE(JSONFileKeyValueStore(path).loadState().isOK());

    // A value that the file could not hold is refused; the store keeps working.
    JSONFileKeyValueStore store(path);
    nlohmann::json value = 1;
    // One hundred arrays plus the store's own object make 101 levels, well past the 64 accepted.
    for (int i = 0; i < 100; ++i) value = nlohmann::json::array({std::move(value)});
    store.setValue("deep", value);
    EXPECT_FALSE(store.lastWriteError().empty());
    // Unlike a value that merely could not be written to disk, a refused one is not kept in memory
    // either.
    EXPECT_FALSE(store.value("deep"));
    store.setValue("after", true);
    // A later successful write clears the error left by the refused one.
    EXPECT_EQ(store.lastWriteError(), "");
    EXPECT_EQ(JSONFileKeyValueStore(path).value("after"), nlohmann::json(true));
}
