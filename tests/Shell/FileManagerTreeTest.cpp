// What the tree shows after the file manager's copies, moves and new
// folders: what was made inside the scanned folder joins the tree below its
// folder and what moved away leaves it, without a rescan, so that after each
// operation the tree reads like a fresh scan of the folder, and the lists
// the detectors make from it (an empty folder's finding) follow.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "CleanupTestSupport.h"
#include "PrivateMount.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
namespace fs = std::filesystem;

namespace {

using Outcome = WorkspaceViewModel::FileTransferOutcome;

/// <home>/fixture/{Downloads/, src/{a.bin, b.txt}, keep/{linked.bin, twin.bin} (one file), work/},
/// and <home>/outside/{c.bin, album/{d.jpg, e.jpg}} outside the tree.
struct FileManagerTree : ::testing::Test {
    void SetUp() override {
        fs::create_directories(fixture.path("Downloads"));
        fs::create_directories(fixture.path("work"));
        fixture.write("src/a.bin", 5'000);
        fixture.write("src/b.txt", 7'000);
        fixture.write("keep/linked.bin", 9'000);
        fs::create_hard_link(fixture.path("keep/linked.bin"), fixture.path("keep/twin.bin"));
        write(outside + "/c.bin", 3'000);
        write(outside + "/album/d.jpg", 2'000);
        write(outside + "/album/e.jpg", 4'000);
    }
    static void write(const std::string& path, std::size_t size) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << std::string(size, 'x');
    }

    WorkspaceViewModel& model() { return *fixture.model; }
    const FileTreeArena& tree() { return *model().arena(); }
    std::optional<NodeID> node(const std::string& relative) { return tree().nodeIDForPath(fixture.path(relative)); }
    std::vector<std::string> childNames(const std::string& relative) {
        std::vector<std::string> names;
        const std::optional<NodeID> folder = node(relative);
        if (!folder) return {"(none)"};
        for (const NodeID c : tree().children(*folder, true)) names.push_back(tree().name(c));
        std::sort(names.begin(), names.end());
        return names;
    }
    bool holdsFinding(const std::string& title) {
        const auto& findings = model().hygieneFindings();
        return std::any_of(findings.begin(), findings.end(), [&](const HygieneFinding& f) { return f.title == title; });
    }

    /// Runs a copy or move and waits until its outcome came and the tree and its readers settled.
    Outcome transfer(bool move, const TextList& sources, const std::string& destination) {
        std::optional<Outcome> outcome;
        const auto done = [&outcome](const Outcome& given) { outcome = given; };
        if (move) {
            model().moveURLs(sources, destination, done);
        } else {
            model().copyURLs(sources, destination, done);
        }
        EXPECT_TRUE(fixture.settled([&] { return outcome.has_value() && model().treeReadersIdle(); }));
        if (outcome && outcome->result.failedError) std::cerr << "transfer failed: " << *outcome->result.failedError << '\n';
        if (outcome && outcome->refusal) std::cerr << "transfer refused: " << *outcome->refusal << '\n';
        return outcome.value_or(Outcome{});
    }

    /// Every node of a fresh scan of the fixture is in the tree with the same
    /// figures, the tree holds nothing else, and the totals are the scan's.
    void expectLikeAFreshScan() {
        const auto fresh = BulkDuviScanner().scan(fixture.root, WorkspaceViewModel::scanOptions(false, 2));
        const ScanSummary& expected = fresh->summary();
        const ScanSummary& actual = tree().summary();
        EXPECT_EQ(actual.totalFiles, expected.totalFiles);
        EXPECT_EQ(actual.totalDirectories, expected.totalDirectories);
        EXPECT_EQ(actual.totalLogicalBytes, expected.totalLogicalBytes);
        EXPECT_EQ(actual.totalPhysicalBytes, expected.totalPhysicalBytes);
        EXPECT_EQ(actual.hardlinkDeduplicatedBytes, expected.hardlinkDeduplicatedBytes);
        std::size_t live = 0;
        for (std::size_t id = 0; id < tree().nodeCount(); ++id) live += !tree().node(static_cast<NodeID>(id)).isRemoved;
        std::size_t scanned = 0;
        for (std::size_t id = 0; id < fresh->nodeCount(); ++id) {
            const std::string path = fresh->fullPath(static_cast<NodeID>(id));
            SCOPED_TRACE(path);
            ++scanned;
            const std::optional<NodeID> found = tree().nodeIDForPath(path);
            ASSERT_TRUE(found);
            const FileNode& a = tree().node(*found);
            const FileNode& e = fresh->node(static_cast<NodeID>(id));
            // Which link of a hard-linked file carries its bytes is the tree's choice.
            EXPECT_EQ((a.flags - NodeFlags::isDedupedHardlink).rawValue, (e.flags - NodeFlags::isDedupedHardlink).rawValue);
            EXPECT_EQ(a.logicalSize, e.logicalSize);
            EXPECT_EQ(a.physicalSize, e.physicalSize);
            EXPECT_EQ(a.descendantFileCount, e.descendantFileCount);
            EXPECT_EQ(a.descendantDirCount, e.descendantDirCount);
        }
        EXPECT_EQ(live, scanned);
    }

    ScannedFixture fixture;
    const std::string outside = fixture.env.home.root().path() + "/outside";
};

// The walkthrough: two files copied into the empty Downloads folder.
TEST_F(FileManagerTree, ACopyIntoAnEmptyFolderJoinsTheTreeAndItsEmptyFolderFindingGoes) {
    fixture.scan();
    ASSERT_TRUE(waitUntil([&] { return holdsFinding("Empty folder: Downloads") && model().treeReadersIdle(); }));
    const auto before = model().arena();
    const NodeID downloads = *node("Downloads");
    const std::int64_t rootBefore = tree().node(FileTreeArena::rootID).physicalSize;
    const std::int64_t filesBefore = tree().summary().totalFiles;

    const Outcome copied = transfer(false, {fixture.path("src/a.bin"), fixture.path("src/b.txt")}, fixture.path("Downloads"));
    ASSERT_FALSE(copied.refusal);
    ASSERT_FALSE(copied.result.failedError);
    EXPECT_EQ(model().arena(), before) << "no rescan";
    EXPECT_EQ(node("Downloads"), downloads);
    EXPECT_EQ(childNames("Downloads"), (std::vector<std::string>{"a.bin", "b.txt"}));
    const FileNode& folder = tree().node(downloads);
    EXPECT_EQ(folder.descendantFileCount, 2u);
    EXPECT_EQ(folder.logicalSize, 12'000);
    ASSERT_TRUE(node("Downloads/a.bin") && node("Downloads/b.txt"));
    const FileNode& a = tree().node(*node("Downloads/a.bin"));
    EXPECT_EQ(a.logicalSize, 5'000);
    EXPECT_EQ(tree().node(FileTreeArena::rootID).physicalSize,
              rootBefore + a.physicalSize + tree().node(*node("Downloads/b.txt")).physicalSize);
    EXPECT_EQ(tree().summary().totalFiles, filesBefore + 2);
    EXPECT_TRUE(node("src/a.bin")) << "a copy leaves its source";
    expectLikeAFreshScan();
    EXPECT_TRUE(waitUntil([&] { return !holdsFinding("Empty folder: Downloads") && model().treeReadersIdle(); }));

    // A name taken: the copy gets the next free name and replaces nothing.
    const NodeID first = *node("Downloads/a.bin");
    const Outcome again = transfer(false, {fixture.path("src/a.bin")}, fixture.path("Downloads"));
    ASSERT_EQ(again.result.succeeded.size(), 1u);
    EXPECT_EQ(node("Downloads/a.bin"), first);
    EXPECT_TRUE(node("Downloads/" + fs::path(again.result.succeeded[0].second).filename().string()));
    EXPECT_EQ(tree().node(downloads).descendantFileCount, 3u);
    expectLikeAFreshScan();
}

TEST_F(FileManagerTree, MovesTakeTheirSourcesOutAndPutWhatArrivedInsideTheTreeIn) {
    ASSERT_EQ(::symlink(fixture.path("Downloads").c_str(), fixture.path("alias").c_str()), 0);
    fixture.scan();
    const auto before = model().arena();
    const std::int64_t total = tree().summary().totalPhysicalBytes;
    const std::int64_t files = tree().summary().totalFiles;

    // Within the tree: the source goes, the destination comes, the totals stay.
    const NodeID a = *node("src/a.bin");
    ASSERT_FALSE(transfer(true, {fixture.path("src/a.bin")}, fixture.path("Downloads")).result.failedError);
    EXPECT_TRUE(tree().node(a).isRemoved);
    EXPECT_EQ(node("src/a.bin"), std::nullopt);
    ASSERT_TRUE(node("Downloads/a.bin"));
    EXPECT_EQ(tree().node(*node("Downloads/a.bin")).logicalSize, 5'000);
    EXPECT_EQ(tree().summary().totalPhysicalBytes, total);
    EXPECT_EQ(tree().summary().totalFiles, files);
    expectLikeAFreshScan();

    // A hard-linked file whose other link stays: its bytes still count once.
    const std::int64_t saved = tree().summary().hardlinkDeduplicatedBytes;
    ASSERT_FALSE(transfer(true, {fixture.path("keep/linked.bin")}, fixture.path("work")).result.failedError);
    EXPECT_EQ(tree().summary().totalPhysicalBytes, total);
    EXPECT_EQ(tree().summary().hardlinkDeduplicatedBytes, saved);
    expectLikeAFreshScan();

    // In from outside the tree, into a folder reached through a link in it;
    // out of the tree; and a source that is gone fails alone.
    ASSERT_FALSE(transfer(true, {outside + "/album"}, fixture.path("alias")).result.failedError);
    EXPECT_EQ(childNames("Downloads/album"), (std::vector<std::string>{"d.jpg", "e.jpg"}));
    const Outcome out = transfer(true, {fixture.path("src/b.txt"), fixture.path("src/missing")}, outside);
    EXPECT_TRUE(out.result.failedError);
    EXPECT_EQ(out.result.succeeded.size(), 1u);
    EXPECT_EQ(node("src/b.txt"), std::nullopt);
    expectLikeAFreshScan();
    EXPECT_EQ(model().arena(), before) << "no rescan";
}

// Across devices a move is a copy, then the removal of the source: only what
// it did reaches the tree, also where part of the source stays behind. A
// folder on another volume mounted inside the tree stays out of it, as a
// scan leaves it out.
TEST_F(FileManagerTree, MovesAcrossDevicesAndIntoAMountInsideTheTreeFollowWhatHappenedOnDisk) {
    const std::string drive = fixture.env.home.root().path() + "/drive";
    fs::create_directories(drive);
    fs::create_directories(fixture.path("usb"));
    const duvi::test::PrivateMount driveMount("tmpfs", drive, "tmpfs", "size=16m");
    const duvi::test::PrivateMount usbMount("tmpfs", fixture.path("usb"), "tmpfs", "size=16m");
    if (!driveMount.ok() || !usbMount.ok()) GTEST_SKIP() << "this run may not mount a tmpfs";
    write(drive + "/d.bin", 6'000);
    fixture.write("part/free.txt", 1'000);
    const std::string locked = fixture.write("part/locked.txt", 2'000);
    if (duvi::test::runShell("chattr +i '" + locked + "' 2>/dev/null") != 0) GTEST_SKIP() << "chattr +i is not available";
    fixture.scan();

    ASSERT_FALSE(transfer(true, {fixture.path("src/a.bin")}, drive).result.failedError);
    EXPECT_EQ(node("src/a.bin"), std::nullopt);
    ASSERT_FALSE(transfer(true, {drive + "/d.bin"}, fixture.path("Downloads")).result.failedError);
    EXPECT_TRUE(node("Downloads/d.bin"));
    expectLikeAFreshScan();

    const Outcome partly = transfer(true, {fixture.path("part")}, drive);
    duvi::test::runShell("chattr -i '" + locked + "'");
    ASSERT_EQ(partly.result.incomplete.size(), 1u);
    EXPECT_EQ(childNames("part"), (std::vector<std::string>{"locked.txt"}));
    expectLikeAFreshScan();

    ASSERT_FALSE(transfer(false, {fixture.path("src/b.txt")}, fixture.path("usb")).result.failedError);
    EXPECT_TRUE(fs::exists(fixture.path("usb/b.txt")));
    EXPECT_EQ(node("usb/b.txt"), std::nullopt);
    expectLikeAFreshScan();
}

// A copied or moved link joins the tree as the link its folder lists, not
// as what it leads to, and an item takes the flags its name gives it in a
// scan (hidden, a build folder), as it has them in a fresh scan.
TEST_F(FileManagerTree, ALinkAndANamedItemJoinTheTreeAsAScanOfTheirFolderListsThem) {
    ASSERT_EQ(::symlink(fixture.path("src").c_str(), (outside + "/to-src").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/nowhere").c_str(), fixture.path("work/broken").c_str()), 0);
    write(outside + "/.profile", 600);
    write(outside + "/node_modules/lib/index.js", 800);
    fixture.scan();
    ASSERT_TRUE(waitUntil([&] { return model().treeReadersIdle(); }));

    ASSERT_FALSE(transfer(false, {outside + "/to-src", outside + "/.profile", outside + "/node_modules"},
                          fixture.path("Downloads"))
                     .result.failedError);
    ASSERT_TRUE(node("Downloads/to-src"));
    const FileNode& link = tree().node(*node("Downloads/to-src"));
    EXPECT_TRUE(link.flags.contains(NodeFlags::isSymlink));
    EXPECT_FALSE(link.isDirectory());
    EXPECT_EQ(childNames("Downloads/to-src"), std::vector<std::string>{}) << "the link is not followed";
    ASSERT_TRUE(node("Downloads/.profile") && node("Downloads/node_modules"));
    EXPECT_TRUE(tree().node(*node("Downloads/.profile")).flags.contains(NodeFlags::isHidden));
    EXPECT_TRUE(tree().node(*node("Downloads/node_modules")).flags.contains(NodeFlags::isDevArtifact));
    expectLikeAFreshScan();

    // A link moved within the tree leaves its place and arrives at the other.
    ASSERT_FALSE(transfer(true, {fixture.path("work/broken")}, fixture.path("Downloads")).result.failedError);
    EXPECT_EQ(node("work/broken"), std::nullopt);
    ASSERT_TRUE(node("Downloads/broken"));
    EXPECT_TRUE(tree().node(*node("Downloads/broken")).flags.contains(NodeFlags::isSymlink));
    expectLikeAFreshScan();

    // What a disk can hold joins as a scan lists it, never read nor followed:
    // a FIFO, a link loop, a date past 2262 and a name with a right-to-left
    // override, a line break and an invalid byte. A link to /dev/zero is
    // refused as a system path and nothing changes.
    const std::string odd = outside + "/odd";
    fs::create_directories(odd);
    ASSERT_EQ(::mkfifo((odd + "/queue").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", odd + "/zero");
    fs::create_symlink("loop-b", odd + "/loop-a");
    fs::create_symlink("loop-a", odd + "/loop-b");
    write(odd + "/far-future.bin", 1'000);
    const struct timespec farFuture[2] = {{10'000'000'000, 0}, {10'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (odd + "/far-future.bin").c_str(), farFuture, 0), 0);
    const std::string strange = "evil\u202Egnp.exe\nline\xFF";
    write(odd + "/" + strange, 500);
    EXPECT_TRUE(transfer(true, {odd + "/zero"}, fixture.path("Downloads")).refusal);
    EXPECT_EQ(node("Downloads/zero"), std::nullopt);
    const std::vector<std::string> names{"queue", "loop-a", "loop-b", "far-future.bin", strange};
    TextList sources;
    for (const std::string& name : names) sources.push_back(odd + "/" + name);
    const Outcome moved = transfer(true, sources, fixture.path("Downloads"));
    ASSERT_FALSE(moved.refusal || moved.result.failedError);
    for (const std::string& name : names) EXPECT_TRUE(node("Downloads/" + name)) << name;
    ASSERT_TRUE(node("Downloads/" + strange));
    EXPECT_EQ(tree().rawName(*node("Downloads/" + strange)), strange);
    EXPECT_TRUE(tree().node(*node("Downloads/loop-a")).flags.contains(NodeFlags::isSymlink));
    expectLikeAFreshScan();
}

TEST_F(FileManagerTree, ANewFolderJoinsTheTreeEmptyAndIsFoundEmpty) {
    fixture.scan();
    ASSERT_TRUE(waitUntil([&] { return model().treeReadersIdle(); }));
    const std::int64_t folders = tree().summary().totalDirectories;

    EXPECT_EQ(model().createFolder("  Projects ", fixture.path("work")), fixture.path("work/Projects"));
    // Outside the tree nothing changes in it.
    model().createFolder("Elsewhere", outside);
    ASSERT_TRUE(fixture.settled([&] { return model().treeReadersIdle(); }));
    ASSERT_TRUE(node("work/Projects"));
    const FileNode& made = tree().node(*node("work/Projects"));
    EXPECT_TRUE(made.isDirectory());
    EXPECT_EQ(made.firstChildID, noNode);
    EXPECT_EQ(tree().summary().totalDirectories, folders + 1);
    expectLikeAFreshScan();
    EXPECT_TRUE(waitUntil([&] { return holdsFinding("Empty folder: Projects") && model().treeReadersIdle(); }));

    EXPECT_THROW(model().createFolder("Projects", fixture.path("work")), std::system_error);
}

} // namespace
