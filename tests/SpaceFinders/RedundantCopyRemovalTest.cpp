// Removing the redundant copies a search found: a copy goes only while a copy
// of its bytes (or, for similar media, the kept picture) stays, each checked
// on disk right before the removal, for the Trash and for a delete that
// cannot be undone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "../SafeOps/ScopedPremiseHook.h"
#include "DuplicateTestSupport.h"
#include "Platform/PlatformPaths.h"
#include "SafeOps/FindingPremise.h"
#include "SafeOps/FindingPremiseTestSeam.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileOperationsTrash.h"
#include "SpaceFinders/MediaSimilarityEngine.h"

using namespace duvi;
using namespace duvi::test;
namespace ops = duvi::SafeFileOperations;

namespace duvi::SafeFileOperations {
// Failures show the refusals' paths and sentences.
void PrintTo(const RefusedItem& item, std::ostream* out) { *out << item.path << ": " << item.reason; }
} // namespace duvi::SafeFileOperations

namespace {

constexpr time_t foundAt = 1'600'000'000;

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Rewrites the file in place with `bytes` and puts its modification time
// back, as a tagger's "preserve times" does: only the inode change time
// tells. The pause lets the clock that stamps change times move on.
void rewriteUnderOldTime(const std::string& path, const std::string& bytes) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    writeBytes(path, bytes);
    setTimes(path, foundAt, foundAt);
}

// Writes `bytes` over the start of the file, in place.
void editInPlace(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size())) << path;
    ::close(fd);
}

// Saves `bytes` the way an editor does: a new file renamed over the old one.
void saveOver(const std::string& path, const std::string& bytes) {
    writeBytes(path + ".saving", bytes);
    ASSERT_EQ(::rename((path + ".saving").c_str(), path.c_str()), 0) << path;
}

enum class Action { trash, remove };

ops::PartialBatchResult act(Action action, const std::vector<std::string>& paths, const PathPremises& premises,
                            const ProtectedPathsStore& store) {
    return action == Action::trash ? ops::moveToTrashWithPartialResult(paths, premises, store)
                                   : ops::permanentlyDeleteWithPartialResult(paths, premises, store);
}

// The premises a real duplicate search gives `staged` (paths under
// `folder`), from the one group of `members` equal files it finds there;
// `coarse` takes the members' stamps away (only device, inode, size and
// whole seconds known).
PathPremises searchedPremises(const std::string& folder, const std::vector<std::string>& staged, std::size_t members,
                              bool coarse = false) {
    PathPremises premises;
    const auto tree = scanFolder(folder);
    if (!tree) {
        ADD_FAILURE() << "no scan of " << folder;
        return premises;
    }
    std::vector<DuplicateCluster> clusters = findUnder(*tree, folder);
    if (clusters.size() != 1u || clusters.front().members.size() != members) {
        ADD_FAILURE() << "not one group of " << members << " under " << folder;
        return premises;
    }
    DuplicateCluster& cluster = clusters.front();
    for (DuplicateFileMember& member : cluster.members) {
        // The search's stamp is the file as it read it.
        EXPECT_EQ(member.stamp, FileStamp::of(statOf(member.fullPath))) << member.fullPath;
        if (coarse) member.stamp = FileStamp{};
    }
    for (const std::string& path : staged) {
        const auto member = std::find_if(cluster.members.begin(), cluster.members.end(),
                                         [&](const DuplicateFileMember& m) { return m.fullPath == path; });
        if (member == cluster.members.end()) {
            ADD_FAILURE() << path << " is in no group";
            continue;
        }
        premises.emplace(path, DuplicateEngine::removalPremise(cluster, *member));
    }
    return premises;
}

class RedundantCopyRemovalTest : public testing::Test {
protected:
    IsolatedHome home;
    ProtectedPathsStore store{home.root() / "protected.json"};
};

} // namespace

// Three equal copies, Music's the kept one; the premises come from a real
// search (its stamps) and are checked by the batch as the basket runs it.
TEST_F(RedundantCopyRemovalTest, ACopyGoesOnlyWhileAnUnchangedCopyOfItsBytesStays) {
    const std::string original = patternBytes(8192, 1);
    std::string edited = original;
    edited[4000] ^= 0x5a;
    struct Row {
        const char* name;
        std::vector<std::string> staged; ///< relative to the case folder
        std::function<void(const std::string& folder)> meanwhile;
        /// The premises are made from members the search gave no stamp (only
        /// device, inode, size and whole seconds known).
        bool coarse;
        /// Refusals by staged name, "X" standing for what was not done;
        /// `deleteRefusals` where a permanent delete refuses otherwise.
        std::map<std::string, std::string> refusals;
        std::optional<std::map<std::string, std::string>> deleteRefusals = std::nullopt;
    };
    const std::vector<std::string> redundant{"Downloads/song.flac", "Backup/song.flac"};
    const auto nothing = [](const std::string&) {};
    const Row rows[] = {
        {"unchanged", redundant, nothing, false, {}},
        {"kept copy gone", redundant, [](const std::string& f) { ::unlink((f + "/Music/song.flac").c_str()); }, false,
         {{"Downloads/song.flac", "The kept copy …/Music/song.flac is gone: '…/Downloads/song.flac' was not X."},
          {"Backup/song.flac", "The kept copy …/Music/song.flac is gone: '…/Backup/song.flac' was not X."}}},
        {"kept copy edited under its old time", redundant,
         [&](const std::string& f) { rewriteUnderOldTime(f + "/Music/song.flac", edited); }, false,
         {{"Downloads/song.flac",
           "The kept copy …/Music/song.flac changed since it was found: '…/Downloads/song.flac' was not X."},
          {"Backup/song.flac",
           "The kept copy …/Music/song.flac changed since it was found: '…/Backup/song.flac' was not X."}}},
        {"staged copy rewritten under its old time", redundant,
         [&](const std::string& f) { rewriteUnderOldTime(f + "/Downloads/song.flac", edited); }, false,
         {{"Downloads/song.flac", "'…/Downloads/song.flac' changed since it was found: it was not X."}}},
        // The first member stays; the others go while it is unchanged.
        {"every member staged", {"Music/song.flac", "Downloads/song.flac", "Backup/song.flac"}, nothing, false,
         {{"Music/song.flac", "'…/Music/song.flac' is the last copy of its bytes left: it was not X."}}},
        {"every member staged, the first one gone meanwhile",
         {"Music/song.flac", "Downloads/song.flac", "Backup/song.flac"},
         [](const std::string& f) { ::unlink((f + "/Music/song.flac").c_str()); }, false,
         {{"Music/song.flac", "'…/Music/song.flac' could not be checked again (No such file or directory): it was not X."},
          {"Downloads/song.flac", "The kept copy …/Music/song.flac is gone: '…/Downloads/song.flac' was not X."}}},
        // Only the bytes tell here: the Trash can give the copy back, a delete compares.
        {"coarse baseline, kept copy edited under its old time", redundant,
         [&](const std::string& f) { rewriteUnderOldTime(f + "/Music/song.flac", edited); }, true,
         {},
         std::map<std::string, std::string>{
             {"Downloads/song.flac",
              "'…/Downloads/song.flac' no longer holds the bytes of the kept copy …/Music/song.flac: it was not X."},
             {"Backup/song.flac",
              "'…/Backup/song.flac' no longer holds the bytes of the kept copy …/Music/song.flac: it was not X."}}},
    };
    int index = 0;
    for (const Action action : {Action::trash, Action::remove}) {
        const std::string notDone = action == Action::trash ? "moved to the Trash" : "deleted";
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (action == Action::trash ? ", Trash" : ", delete"));
            const std::string folder = home.root().makeDir("home/case" + std::to_string(index++));
            for (const char* name : {"Music/song.flac", "Downloads/song.flac", "Backup/song.flac"}) {
                ::mkdir((folder + "/" + std::string(name).substr(0, std::string(name).find('/'))).c_str(), 0755);
                writeBytes(folder + "/" + name, original);
                setTimes(folder + "/" + name, foundAt, foundAt);
            }
            std::vector<std::string> paths;
            for (const std::string& name : row.staged) paths.push_back(folder + "/" + name);
            const PathPremises premises = searchedPremises(folder, paths, 3, row.coarse);
            ASSERT_EQ(premises.size(), paths.size());
            row.meanwhile(folder);

            const auto result = act(action, paths, premises, store);
            const std::map<std::string, std::string>& expected =
                action == Action::remove && row.deleteRefusals ? *row.deleteRefusals : row.refusals;
            std::vector<ops::RefusedItem> refused;
            std::vector<std::string> succeeded;
            for (const std::string& name : row.staged) {
                const std::string path = folder + "/" + name;
                const auto refusal = expected.find(name);
                if (refusal == expected.end()) {
                    succeeded.push_back(path);
                    EXPECT_FALSE(exists(path)) << path;
                    continue;
                }
                std::string sentence = refusal->second;
                sentence.replace(sentence.rfind('X'), 1, notDone);
                refused.push_back({path, sentence});
                EXPECT_EQ(exists(path), row.name != std::string("every member staged, the first one gone meanwhile") ||
                                            name != "Music/song.flac")
                    << path;
            }
            EXPECT_EQ(result.refused, refused);
            EXPECT_EQ(result.succeededURLs, succeeded);
            // Whatever went, a copy of the bytes it held stays outside the action.
            if (!succeeded.empty()) {
                bool kept = false;
                for (const char* name : {"Music/song.flac", "Downloads/song.flac", "Backup/song.flac"}) {
                    if (exists(folder + "/" + name) && fileBytes(folder + "/" + name) == original) kept = true;
                }
                EXPECT_TRUE(kept || (row.coarse && action == Action::trash));
            }
        }
    }
}

// Similar pictures hold different bytes: a redundant one goes while the kept
// picture is still there unchanged, and no bytes are compared.
TEST_F(RedundantCopyRemovalTest, ASimilarPictureGoesOnlyWhileTheKeptPictureStaysUnchanged) {
    struct Row {
        const char* name;
        std::function<void(const std::string& kept)> meanwhile;
        std::string refusal; ///< "X" standing for what was not done; empty when the copy goes
    };
    const Row rows[] = {
        {"kept picture unchanged", [](const std::string&) {}, ""},
        {"kept picture gone", [](const std::string& kept) { ::unlink(kept.c_str()); },
         "The kept file sea.jpg is gone: 'sea small.jpg' was not X."},
        {"kept picture edited under its old time", [](const std::string& kept) { rewriteUnderOldTime(kept, "JPEG-EDITED"); },
         "The kept file sea.jpg changed since it was found: 'sea small.jpg' was not X."},
    };
    int index = 0;
    for (const Action action : {Action::trash, Action::remove}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (action == Action::trash ? ", Trash" : ", delete"));
            const std::string folder = home.root().makeDir("home/photos" + std::to_string(index++));
            const std::string kept = folder + "/sea.jpg";
            const std::string copy = folder + "/sea small.jpg";
            writeBytes(kept, "JPEG-LARGE");
            writeBytes(copy, "JPEG-SMALL");
            setTimes(kept, foundAt, foundAt);
            setTimes(copy, foundAt, foundAt);
            MediaSimilarityMember keeper, member;
            keeper.nodeID = 1;
            keeper.fullPath = kept;
            keeper.stamp = FileStamp::of(statOf(kept));
            member.nodeID = 2;
            member.fullPath = copy;
            member.stamp = FileStamp::of(statOf(copy));
            const MediaSimilarityCluster cluster("c", MediaMatchKind::similarPhoto, MediaSimilarityCategory::photo, 0.95,
                                                 1, 10, {keeper, member});
            const auto premise = MediaSimilarityEngine::removalPremise(cluster, member);
            ASSERT_TRUE(premise);
            row.meanwhile(kept);

            const auto result = act(action, {copy}, {{copy, *premise}}, store);
            if (row.refusal.empty()) {
                EXPECT_TRUE(result.refused.empty());
                EXPECT_EQ(result.succeededURLs, std::vector<std::string>{copy});
                EXPECT_FALSE(exists(copy));
            } else {
                std::string sentence = row.refusal;
                sentence.replace(sentence.rfind('X'), 1, action == Action::trash ? "moved to the Trash" : "deleted");
                EXPECT_EQ(result.refused, (std::vector<ops::RefusedItem>{{copy, sentence}}));
                EXPECT_TRUE(result.succeededURLs.empty());
                EXPECT_TRUE(exists(copy));
            }
        }
    }
}

// A delete compares the copy with the kept one chunk by chunk, through open
// files: a file removed or saved over meanwhile still reads its old bytes,
// and a chunk once compared is not read again. Here each change is made
// right after the first chunk was compared; the copy is deleted only when,
// once the comparison ends, both files are still as they were and still at
// their names.
TEST_F(RedundantCopyRemovalTest, ADeleteLooksAgainAtBothFilesOnceItsComparisonEnds) {
    constexpr std::size_t chunk = 256 * 1024;
    const std::string original = patternBytes(3 * chunk + 100, 7);
    const std::string other = patternBytes(original.size(), 8);
    const std::string edited = "EDITED" + original.substr(6);
    const std::string keptChanged = "The kept copy a.bin changed while it was compared: 'b.bin' was not deleted.";
    const std::string stagedChanged =
        "'b.bin' changed while it was compared with the kept copy a.bin: it was not deleted.";
    struct Row {
        const char* name;
        std::function<void(const std::string& kept, const std::string& staged)> change;
        std::string refusal;     ///< empty when the copy goes
        const std::string* left; ///< with a refusal, the bytes left at the staged name
    };
    const Row rows[] = {
        {"nothing changes", [](const std::string&, const std::string&) {}, "", nullptr},
        {"kept copy removed", [](const std::string& kept, const std::string&) { ::unlink(kept.c_str()); }, keptChanged,
         &original},
        {"kept copy saved over", [&](const std::string& kept, const std::string&) { saveOver(kept, other); },
         keptChanged, &original},
        {"kept copy edited in a part already compared",
         [](const std::string& kept, const std::string&) { editInPlace(kept, "EDITED"); }, keptChanged, &original},
        {"staged copy edited", [](const std::string&, const std::string& staged) { editInPlace(staged, "EDITED"); },
         stagedChanged, &edited},
        {"staged copy saved over", [&](const std::string&, const std::string& staged) { saveOver(staged, other); },
         stagedChanged, &other},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string folder = home.root().makeDir("home/compared" + std::to_string(index++));
        const std::string kept = folder + "/a.bin";
        const std::string staged = folder + "/b.bin";
        for (const std::string& path : {kept, staged}) {
            writeBytes(path, original);
            setTimes(path, foundAt, foundAt);
        }
        const PathPremises premises = searchedPremises(folder, {staged}, 2);
        ASSERT_EQ(premises.size(), 1u);
        int chunksCompared = 0;
        const ScopedPremiseHook hook([&](ops::PremiseStep step, const std::string& path) {
            if (step != ops::PremiseStep::comparedChunk) return;
            EXPECT_EQ(path, kept);
            if (++chunksCompared == 1) row.change(kept, staged);
        });

        const auto result = act(Action::remove, {staged}, premises, store);
        EXPECT_GE(chunksCompared, 3);
        if (row.refusal.empty()) {
            EXPECT_TRUE(result.refused.empty());
            EXPECT_EQ(result.succeededURLs, std::vector<std::string>{staged});
            EXPECT_FALSE(exists(staged));
            continue;
        }
        EXPECT_EQ(result.refused, (std::vector<ops::RefusedItem>{{staged, row.refusal}}));
        EXPECT_TRUE(result.succeededURLs.empty());
        EXPECT_TRUE(exists(staged) && fileBytes(staged) == *row.left);
    }
}

// Two removals started at once on one group {a, b}, one removing a and the
// other b, each relying on the copy the other removes. Removals that rest on
// a kept copy run one at a time, so the second one's check sees the first
// one's result: one copy always stays, and the removal refused names the copy
// it relied on. The hook holds each removal between its check and its act
// until the other one arrives there too (or a moment has passed), which
// without that order lets both checks pass before either acts.
TEST_F(RedundantCopyRemovalTest, TwoRemovalsThatRestOnEachOthersCopyRunOneAtATime) {
    constexpr int rounds = 50;
    std::mutex lock;
    std::condition_variable arrivedAll;
    int arrived = 0;
    const ScopedPremiseHook hook([&](ops::PremiseStep step, const std::string&) {
        if (step != ops::PremiseStep::keptCopyChecked) return;
        std::unique_lock<std::mutex> held(lock);
        ++arrived;
        arrivedAll.notify_all();
        arrivedAll.wait_for(held, std::chrono::milliseconds(20), [&] { return arrived >= 2; });
    });
    const std::string trash = PlatformPaths::userTrashDirectory();
    const std::string original = patternBytes(8192, 3);
    int index = 0;
    for (const Action action : {Action::trash, Action::remove}) {
        SCOPED_TRACE(action == Action::trash ? "Trash" : "delete");
        const std::string notDone = action == Action::trash ? "moved to the Trash" : "deleted";
        int bothGone = 0;
        for (int round = 0; round < rounds; ++round) {
            const std::string folder = home.root().makeDir("home/pair" + std::to_string(index++));
            const std::vector<std::string> paths{folder + "/a.bin", folder + "/b.bin"};
            for (const std::string& path : paths) {
                writeBytes(path, original);
                setTimes(path, foundAt, foundAt);
            }
            const PathPremises premises = searchedPremises(folder, paths, 2);
            ASSERT_EQ(premises.size(), 2u);
            arrived = 0;
            std::latch start(2);
            ops::PartialBatchResult results[2];
            const auto removeOne = [&](int k) {
                start.arrive_and_wait();
                results[k] = act(action, {paths[k]}, {{paths[k], premises.at(paths[k])}}, store);
            };
            std::thread first(removeOne, 0), second(removeOne, 1);
            first.join();
            second.join();

            const bool stays[2] = {exists(paths[0]), exists(paths[1])};
            if (!stays[0] && !stays[1]) {
                ++bothGone;
                continue;
            }
            ASSERT_NE(stays[0], stays[1]) << "neither removal acted in round " << round;
            const int kept = stays[0] ? 0 : 1, gone = 1 - kept;
            EXPECT_EQ(results[gone].succeededURLs, std::vector<std::string>{paths[gone]});
            EXPECT_TRUE(results[gone].refused.empty());
            const std::string keptName = kept == 0 ? "a.bin" : "b.bin", goneName = kept == 0 ? "b.bin" : "a.bin";
            EXPECT_EQ(results[kept].refused,
                      (std::vector<ops::RefusedItem>{{paths[kept], "The kept copy " + goneName + " is gone: '" +
                                                                        keptName + "' was not " + notDone + "."}}));
            EXPECT_TRUE(results[kept].succeededURLs.empty());
            EXPECT_TRUE(fileBytes(paths[kept]) == original);
            // The copy that went is in the Trash, and the refused move took
            // back the record it had written.
            if (action == Action::trash) {
                const auto trashed = static_cast<std::size_t>(round + 1 + bothGone);
                EXPECT_EQ(entriesStartingWith(trash + "/files", "").size(), trashed);
                EXPECT_EQ(entriesStartingWith(trash + "/info", "").size(), trashed);
            }
        }
        EXPECT_EQ(bothGone, 0) << "rounds of " << rounds << " in which both copies went";
    }
}

// A removal waits for its turn while another one holds it (here the removal
// of another group's copy, held right before its act). The waiting item is
// edited meanwhile under its old modification time; once its turn comes it
// checks its own stamp again together with its kept copy, and stays.
TEST_F(RedundantCopyRemovalTest, AnItemEditedWhileItsRemovalWaitsForItsTurnStays) {
    const std::string original = patternBytes(8192, 4);
    std::string edited = original;
    edited[100] ^= 0x5a;
    int index = 0;
    for (const Action action : {Action::trash, Action::remove}) {
        SCOPED_TRACE(action == Action::trash ? "Trash" : "delete");
        const std::string notDone = action == Action::trash ? "moved to the Trash" : "deleted";
        const std::string folder = home.root().makeDir("home/waiting" + std::to_string(index));
        const std::string other = home.root().makeDir("home/holding" + std::to_string(index++));
        for (const std::string& path : {folder + "/a.bin", folder + "/b.bin"}) {
            writeBytes(path, original);
            setTimes(path, foundAt, foundAt);
        }
        for (const std::string& path : {other + "/x.bin", other + "/y.bin"}) {
            writeBytes(path, patternBytes(8192, 5));
            setTimes(path, foundAt, foundAt);
        }
        const std::string staged = folder + "/b.bin", holding = other + "/y.bin";
        const PathPremises premises = searchedPremises(folder, {staged}, 2);
        const PathPremises held = searchedPremises(other, {holding}, 2);
        ASSERT_EQ(premises.size() + held.size(), 2u);

        std::mutex lock;
        std::condition_variable waitingChanged;
        bool waiting = false;
        std::thread waiter;
        ops::PartialBatchResult waited;
        const ScopedPremiseHook hook([&](ops::PremiseStep step, const std::string& path) {
            if (step == ops::PremiseStep::premiseChecked && path == staged) {
                const std::lock_guard<std::mutex> guard(lock);
                waiting = true;
                waitingChanged.notify_all();
                return;
            }
            if (step != ops::PremiseStep::keptCopyChecked || path != holding) return;
            // In its turn, the holding removal starts the other one and lets
            // it check its item and queue for the turn, then edits that item.
            waiter = std::thread([&] { waited = act(action, {staged}, premises, store); });
            std::unique_lock<std::mutex> guard(lock);
            EXPECT_TRUE(waitingChanged.wait_for(guard, std::chrono::seconds(60), [&] { return waiting; }));
            guard.unlock();
            rewriteUnderOldTime(staged, edited);
        });

        const auto holder = act(action, {holding}, held, store);
        if (waiter.joinable()) waiter.join();
        EXPECT_EQ(holder.succeededURLs, std::vector<std::string>{holding});
        EXPECT_EQ(waited.refused, (std::vector<ops::RefusedItem>{
                                      {staged, "'b.bin' changed since it was found: it was not " + notDone + "."}}));
        EXPECT_TRUE(waited.succeededURLs.empty());
        EXPECT_TRUE(fileBytes(staged) == edited);
    }
}

// Two processes (two instances of the program on one home) started together
// on one group {a, b}, one removing a and the other b, each relying on the
// copy the other removes. Removals that rest on a kept copy also take their
// turn through a lock file in the data folder, so one copy always stays, and
// the removal refused names the copy it relied on. Each child holds its
// removal between its check and its act until the other child arrives there
// too (or a moment has passed), which without an order across processes lets
// both checks pass before either acts.
TEST_F(RedundantCopyRemovalTest, TwoProcessesThatRestOnEachOthersCopyRemoveOneAtATime) {
    constexpr int rounds = 40;
    void* shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* arrived = new (shared) std::atomic<int>(0);
    const std::string trash = PlatformPaths::userTrashDirectory();
    const std::string original = patternBytes(8192, 6);
    std::size_t trashed = 0;
    int index = 0;
    for (const Action action : {Action::trash, Action::remove}) {
        SCOPED_TRACE(action == Action::trash ? "Trash" : "delete");
        const std::string notDone = action == Action::trash ? "moved to the Trash" : "deleted";
        int bothGone = 0;
        for (int round = 0; round < rounds; ++round) {
            const std::string folder = home.root().makeDir("home/processes" + std::to_string(index++));
            const std::vector<std::string> paths{folder + "/a.bin", folder + "/b.bin"};
            for (const std::string& path : paths) {
                writeBytes(path, original);
                setTimes(path, foundAt, foundAt);
            }
            const PathPremises premises = searchedPremises(folder, paths, 2);
            ASSERT_EQ(premises.size(), 2u);
            arrived->store(0);
            int start[2];
            ASSERT_EQ(::pipe2(start, O_CLOEXEC), 0);
            pid_t children[2] = {-1, -1};
            for (int k = 0; k < 2; ++k) {
                children[k] = ::fork();
                if (children[k] != 0) continue;
                // The child: no test macros here, only its exit code tells.
                ::close(start[1]);
                char byte = 0;
                while (::read(start[0], &byte, 1) < 0 && errno == EINTR) {
                }
                ops::replacePremiseStepHookForTesting([arrived](ops::PremiseStep step, const std::string&) {
                    if (step != ops::PremiseStep::keptCopyChecked) return;
                    arrived->fetch_add(1);
                    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
                    while (arrived->load() < 2 && std::chrono::steady_clock::now() < until) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                });
                const auto result = act(action, {paths[k]}, {{paths[k], premises.at(paths[k])}}, store);
                const std::string own = k == 0 ? "a.bin" : "b.bin", relied = k == 0 ? "b.bin" : "a.bin";
                const std::vector<ops::RefusedItem> refusal{
                    {paths[k], "The kept copy " + relied + " is gone: '" + own + "' was not " + notDone + "."}};
                int code = 2;
                if (result.succeededURLs == std::vector<std::string>{paths[k]} && result.refused.empty()) code = 0;
                if (result.succeededURLs.empty() && result.refused == refusal) code = 1;
                ::_exit(code);
            }
            // Closing the pipe starts both children at once.
            ::close(start[0]);
            ::close(start[1]);
            int codes[2] = {-1, -1};
            for (int k = 0; k < 2; ++k) {
                int status = 0;
                if (children[k] > 0 && ::waitpid(children[k], &status, 0) == children[k] && WIFEXITED(status)) {
                    codes[k] = WEXITSTATUS(status);
                }
            }
            ASSERT_TRUE(children[0] > 0 && children[1] > 0) << "fork failed in round " << round;

            const bool stays[2] = {exists(paths[0]), exists(paths[1])};
            trashed += static_cast<std::size_t>(action == Action::trash && !stays[0]) +
                       static_cast<std::size_t>(action == Action::trash && !stays[1]);
            if (!stays[0] && !stays[1]) {
                ++bothGone;
                continue;
            }
            ASSERT_NE(stays[0], stays[1]) << "neither removal acted in round " << round;
            const int kept = stays[0] ? 0 : 1;
            EXPECT_EQ(codes[kept], 1) << "round " << round;
            EXPECT_EQ(codes[1 - kept], 0) << "round " << round;
            EXPECT_TRUE(fileBytes(paths[kept]) == original);
        }
        EXPECT_EQ(bothGone, 0) << "rounds of " << rounds << " in which both copies went";
        EXPECT_EQ(entriesStartingWith(trash + "/files", "").size(), trashed);
    }
    ::munmap(shared, sizeof(std::atomic<int>));
}

// A removal that cannot take its turn (here a folder stands at the lock
// file's name) does not run unordered: the item stays, and says why.
TEST_F(RedundantCopyRemovalTest, ARemovalThatCannotTakeItsTurnDoesNotRun) {
    const std::string lockFile = PlatformPaths::removalOrderLockPath();
    home.root().makeDir("home/.local/share/KestruneDuvi/removal-order.lock");
    const std::string original = patternBytes(4096, 7);
    int index = 0;
    for (const Action action : {Action::trash, Action::remove}) {
        SCOPED_TRACE(action == Action::trash ? "Trash" : "delete");
        const std::string folder = home.root().makeDir("home/unordered" + std::to_string(index++));
        for (const std::string& path : {folder + "/a.bin", folder + "/b.bin"}) {
            writeBytes(path, original);
            setTimes(path, foundAt, foundAt);
        }
        const std::string staged = folder + "/b.bin";
        const auto result = act(action, {staged}, searchedPremises(folder, {staged}, 2), store);
        const std::string notDone = action == Action::trash ? "moved to the Trash" : "deleted";
        EXPECT_EQ(result.refused,
                  (std::vector<ops::RefusedItem>{{staged, "'b.bin' could not wait for its turn after other removals (" +
                                                              lockFile + ": Is a directory): it was not " + notDone +
                                                              "."}}));
        EXPECT_TRUE(result.succeededURLs.empty());
        EXPECT_TRUE(fileBytes(staged) == original);
    }
}
