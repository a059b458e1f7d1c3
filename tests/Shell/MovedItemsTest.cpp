// What the workspace model shows after items left their place on disk: the
// tree, the kinds and every finder and advisor list drop what moved (and what
// lay below it) at once, without a rescan, and the banner names what moved.
// The detectors wait until they are cancelled here, so every list checked is
// the one the move repaired, not one a detector published afresh.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <tuple>

#include "CleanupTestSupport.h"
#include "FinderPanels/MediaSimilarityStore.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
namespace fs = std::filesystem;

namespace {

/// An engine call that returns nothing once its stop token (its last argument) is stopped.
template <class Result>
auto waitingEngine() {
    // Takes arguments of whatever type and number, so one template fits engines with different
    // signatures. At least one argument is needed, and the last must be a stop token.
    return [](auto&&... args) -> Result {
        // The tuple is a temporary, but it holds only references to the parameters, so `stop`
        // still refers to the caller's token after this statement ends. Copying the token would
        // work too; taking another position would not compile or would watch the wrong argument.
        const std::stop_token& stop = std::get<sizeof...(args) - 1>(std::forward_as_tuple(args...));
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Reached only after cancellation. The value-initialised result is an empty list, or a
        // report or status with nothing filled in.
        return Result{};
    };
}

void holdDetectors(WorkspaceServices& services) {
    DiagnosticsEngines& engines = services.diagnostics;
    // This engine receives a size and no stop token, so it cannot use waitingEngine; it returns an
    // empty list at once instead.
    engines.scanUnlinkedOpenFiles = [](std::size_t) { return std::vector<UnlinkedOpenFile>{}; };
    engines.findColdGiants = waitingEngine<std::vector<ColdGiantItem>>();
    engines.scanHygieneOpportunities = waitingEngine<std::vector<HygieneFinding>>();
    engines.inspectModels = waitingEngine<std::vector<AIModelEntry>>();
    engines.inspectOllamaStore = waitingEngine<OllamaStoreStatus>();
    engines.inspectGames = waitingEngine<std::vector<InstalledGameEntry>>();
    engines.inspectDevToolOpportunities = waitingEngine<std::vector<DevToolOpportunity>>();
    engines.inspectSystemData = waitingEngine<SystemDataReport>();
}

// Adds the file counts of all kinds, so a test can compare totals before and after a move without
// knowing which kind each file belongs to. With no statistics yet the total is 0, which is why
// callers first wait for them to appear.
std::int64_t kindFileTotal(const WorkspaceViewModel& model) {
    std::int64_t total = 0;
    for (const KindStat& stat : model.kindStats()) total += stat.fileCount;
    return total;
}

/// Every list of the model over this fixture, filled by hand:
/// <fixture>/cache/{hub/models--m1, uv, pip, build, big.iso, game1, com.bar},
/// keep/{models--m2, pipx, build2, old.iso, game2}, photos/{a..g}.jpg,
/// dups/{x,y,z,p,q}.bin, Apps/{Foo,Bar}.app.
struct MovedItemsLists : ::testing::Test {
    // The order matters: files are written, then scanned into the tree, and only then are the
    // lists filled, because fill() looks up node ids by path.
    void SetUp() override {
        for (const char* file : {"cache/hub/models--m1/w.bin", "cache/uv/u.bin", "cache/pip/p.whl", "cache/build/o.o",
                                 "cache/big.iso", "cache/game1/g.dat", "cache/com.bar/c.db", "keep/models--m2/w.bin",
                                 "keep/pipx/x.whl", "keep/build2/o.o", "keep/old.iso", "keep/game2/g.dat",
                                 "Apps/Foo.app/Contents/MacOS/Foo", "Apps/Bar.app/Contents/MacOS/Bar"}) {
            fixture.write(file, 3'000);
        }
        for (const char* photo : {"a", "b", "c", "d", "e", "f", "g"}) fixture.write("photos/" + std::string(photo) + ".jpg", 2'000);
        for (const char* copy : {"x", "y", "z", "p", "q"}) fixture.write("dups/" + std::string(copy) + ".bin", 4'000);
        fixture.scan();
        fill();
    }

    std::string path(const std::string& relative) const { return fixture.path(relative); }
    // Dereferences the lookup directly, so the path must be in the current tree. After a move it
    // may be called only for items that stayed.
    NodeID node(const std::string& relative) const { return *fixture.model->arena()->nodeIDForPath(path(relative)); }

    // Builds a member of an exact-duplicate group. fill() passes a different inode for each copy,
    // so no two members share a fileID.
    DuplicateFileMember copy(const std::string& relative, std::uint64_t inode) const {
        DuplicateFileMember member;
        member.nodeID = node(relative);
        member.fullPath = path(relative);
        // Both sizes match the 4,000 bytes written to each dups file, so the waste of a group is a
        // multiple of 4,000.
        member.physicalSize = member.reclaimableSize = 4'000;
        member.fileID = inode;
        return member;
    }
    // Uses the same number for width and height, so a larger `pixels` means a higher resolution:
    // 400 stands for 160,000 pixels, 100 for 10,000.
    MediaSimilarityMember photo(const std::string& name, std::int64_t pixels) const {
        MediaSimilarityMember member;
        member.nodeID = node("photos/" + name + ".jpg");
        member.fullPath = path("photos/" + name + ".jpg");
        member.fileName = name + ".jpg";
        member.pixelWidth = member.pixelHeight = pixels;
        member.physicalSize = member.reclaimableSize = 2'000;
        return member;
    }
    // The first member becomes the keeper, so callers list the best photo first and never pass an
    // empty list. All others count as reclaimable at 2,000 bytes each: four members give 6,000,
    // three give 4,000.
    MediaSimilarityCluster similar(const std::string& id, std::vector<MediaSimilarityMember> members) const {
        MediaSimilarityCluster cluster;
        cluster.id = id;
        cluster.members = std::move(members);
        cluster.keeperNodeID = cluster.members.front().nodeID;
        cluster.potentialReclaimableBytes = 2'000 * static_cast<std::int64_t>(cluster.members.size() - 1);
        return cluster;
    }

    // Nearly every advisor list gets one entry under cache/ and one under keep/. Trashing cache
    // and relocating keep therefore hit opposite halves, and each test can tell what was dropped
    // from what was left alone.
    void fill() {
        WorkspaceViewModel& model = *fixture.model;
        DuplicateCluster three;
        three.id = three.sha256Hex = "three";
        three.members = {copy("dups/x.bin", 1), copy("dups/y.bin", 2), copy("dups/z.bin", 3)};
        // Works out the waste from the members, so it has to run after they are set.
        DuplicateEngine::countWaste(three);
        DuplicateCluster two;
        two.id = two.sha256Hex = "two";
        two.members = {copy("dups/p.bin", 4), copy("dups/q.bin", 5)};
        DuplicateEngine::countWaste(two);
        model.setDuplicateClusters({three, two});

        MediaSimilarityStore& store = model.similarityStore();
        // The clusters are handed over with the identity of the tree their node ids come from; ids
        // mean nothing without that tree.
        store.setClusters({similar("four", {photo("a", 400), photo("b", 300), photo("c", 200), photo("d", 100)}),
                           similar("three", {photo("e", 400), photo("f", 300), photo("g", 200)})},
                          model.arena()->identity());
        // Selects cluster "four", the one that the trash test cuts down to a single photo, so that
        // test can see the comparison being cleared.
        store.setSelectedClusterForComparison(store.clusters().front());

        AIModelEntry m1;
        m1.modelName = "m1";
        m1.modelPath = path("cache/hub/models--m1");
        // Starts as a copy of m1; name and path are then replaced so the two entries differ in
        // both.
        AIModelEntry m2 = m1;
        m2.modelName = "m2";
        m2.modelPath = path("keep/models--m2");
        model.setAiModels({m1, m2});
        // Both models start out selected, so a dropped model must also leave the selection.
        model.setSelectedAIModelIDs({m1.id(), m2.id()});

        // Its only store lies in cache/, so the whole entry disappears when cache is trashed.
        DevToolOpportunity uv(DevToolActionKind::uvCachePrune, "uv cache", "", 3'000, 1, "uv cache clean", true,
                              std::nullopt, {}, path("cache/uv"));
        // Has one store in cache/ and one in keep/, with the cache one as its main path. Trashing
        // cache must shorten the list and move the main path to the remaining store, not drop the
        // entry.
        DevToolOpportunity pip(DevToolActionKind::pnpmStorePrune, "pip stores", "", 6'000, 2, "prune", true, std::nullopt,
                               {}, path("cache/pip"), std::vector<std::string>{path("cache/pip"), path("keep/pipx")});
        model.setDevToolOpportunities({uv, pip});

        HygieneFinding build;
        build.fullPath = path("cache/build");
        HygieneFinding build2;
        build2.fullPath = path("keep/build2");
        model.setHygieneFindings({build, build2});
        ColdGiantItem big;
        big.fullPath = path("cache/big.iso");
        ColdGiantItem old;
        old.fullPath = path("keep/old.iso");
        model.setColdGiants({big, old});

        // Foo goes because its bundle itself is trashed. Bar's bundle stays, so only its leftover
        // in cache/ may go.
        InstalledAppFootprint foo;
        foo.name = "Foo";
        foo.bundlePath = path("Apps/Foo.app");
        InstalledAppFootprint bar;
        bar.name = "Bar";
        bar.bundlePath = path("Apps/Bar.app");
        bar.associatedItems = {AppAssociatedItem{path("cache/com.bar"), "Caches", {}, 3'000},
                               AppAssociatedItem{path("keep/pipx"), "Application Support", {}, 3'000}};
        model.setInstalledApps({foo, bar});

        InstalledGameEntry game1;
        game1.installPath = path("cache/game1");
        InstalledGameEntry game2;
        game2.installPath = path("keep/game2");
        model.setInstalledGames({game1, game2});

        SystemDataReport report;
        SystemDataFinding cacheFinding;
        cacheFinding.id = "cache";
        cacheFinding.path = path("cache/uv");
        // Points at the keep folder itself, not at something inside it, so relocating keep tests a
        // finding whose path equals the moved path.
        SystemDataFinding keepFinding;
        keepFinding.id = "keep";
        keepFinding.path = path("keep");
        // Has no path, so no move can match it; it must survive both the trash and the relocation.
        SystemDataFinding pathless;
        pathless.id = "gap";
        report.findings = {cacheFinding, keepFinding, pathless};
        model.setSystemDataReport(report);
    }

    // Keeps the order of the findings, so comparing the result also checks that a repair does not
    // reorder them.
    static std::vector<std::string> findingIDs(const std::vector<SystemDataFinding>& findings) {
        std::vector<std::string> out;
        for (const SystemDataFinding& finding : findings) out.push_back(finding.id);
        return out;
    }

    // The hook is passed at construction, ahead of the scan in SetUp, so the detectors are already
    // replaced when a scan completes.
    ScannedFixture fixture{{}, holdDetectors};
};

TEST_F(MovedItemsLists, TrashTakesWhatMovedOutOfTheTreeTheKindsAndEveryListAndNamesItInTheBanner) {
    WorkspaceViewModel& model = *fixture.model;
    const auto tree = model.arena();
    ASSERT_TRUE(waitUntil([&] { return model.treeReadersIdle() && !model.kindStats().empty(); }));
    // Chosen to cover each outcome: x leaves two of three copies, q leaves one of a pair, b, c and
    // d leave one of four photos, g leaves two of three, and cache takes a whole subtree with it.
    const std::vector<std::string> moved{"cache", "dups/x.bin", "dups/q.bin", "photos/b.jpg", "photos/c.jpg",
                                         "photos/d.jpg", "photos/g.jpg", "Apps/Foo.app"};
    NodeIDList ids;
    std::int64_t filesMoved = 0;
    for (const std::string& relative : moved) {
        ids.push_back(node(relative));
        const FileNode& item = tree->node(ids.back());
        // A folder counts for the files below it: cache holds seven, so it adds 7, while
        // dups/x.bin adds 1. The sum is taken before the move, from the intact tree.
        filesMoved += item.isDirectory() ? item.descendantFileCount : 1;
    }
    const std::int64_t filesBefore = kindFileTotal(model);

    model.moveNodesToTrash(ids);
    // The eight items are moved as one batch and leave a single ledger entry, which marks the move
    // as recorded.
    ASSERT_TRUE(fixture.settled([&] { return model.ledgerEntries().size() == 1; }));

    // Eight items moved: the first three are named in the order given, and 8 - 3 = 5 are counted.
    EXPECT_EQ(model.alertBannerMessage(), "Moved cache, x.bin, q.bin and 5 more items to the Trash.");
    EXPECT_FALSE(model.alertBannerIsProblem());
    // Removed nodes are only marked, so their old ids can still be read here.
    for (const NodeID id : ids) EXPECT_TRUE(tree->node(id).isRemoved);
    // The same arena object is still in use: the move repaired the tree in place instead of
    // replacing it.
    EXPECT_EQ(model.arena(), tree);

    // Exact duplicates: the group of three keeps two (waste of one copy); the pair goes.
    ASSERT_EQ(model.duplicateClusters().size(), 1u);
    const DuplicateCluster& left = model.duplicateClusters().front();
    EXPECT_EQ(left.id, "three");
    ASSERT_EQ(left.members.size(), 2u);
    EXPECT_EQ(left.members[0].fullPath, path("dups/y.bin"));
    EXPECT_EQ(left.wastedReclaimableBytes, 4'000);
    // Similar media: the group of four lost three (it and its comparison go); the other is ranked again.
    const MediaSimilarityStore& store = model.similarityStore();
    ASSERT_EQ(store.clusters().size(), 1u);
    EXPECT_EQ(store.clusters().front().id, "three");
    EXPECT_EQ(store.clusters().front().members.size(), 2u);
    EXPECT_EQ(store.clusters().front().keeperNodeID, node("photos/e.jpg"));
    // Two photos are left, e and f; with e kept, only the 2,000 bytes of f can be reclaimed, down
    // from 4,000.
    EXPECT_EQ(store.clusters().front().potentialReclaimableBytes, 2'000);
    EXPECT_EQ(store.selectedClusterForComparison(), std::nullopt);
    // The advisors: what lay in the trashed folder goes, the rest stays.
    ASSERT_EQ(model.aiModels().size(), 1u);
    EXPECT_EQ(model.aiModels().front().modelName, "m2");
    EXPECT_EQ(model.selectedAIModelIDs(), TextSet{model.aiModels().front().id()});
    ASSERT_EQ(model.devToolOpportunities().size(), 1u);
    EXPECT_EQ(model.devToolOpportunities().front().storePaths, TextList{path("keep/pipx")});
    // The main path was cache/pip; it now names the store that is left.
    EXPECT_EQ(model.devToolOpportunities().front().storePath, path("keep/pipx"));
    ASSERT_EQ(model.hygieneFindings().size(), 1u);
    EXPECT_EQ(model.hygieneFindings().front().fullPath, path("keep/build2"));
    ASSERT_EQ(model.coldGiants().size(), 1u);
    EXPECT_EQ(model.coldGiants().front().fullPath, path("keep/old.iso"));
    ASSERT_EQ(model.installedApps().size(), 1u);
    EXPECT_EQ(model.installedApps().front().name, "Bar");
    ASSERT_EQ(model.installedApps().front().associatedItems.size(), 1u);
    EXPECT_EQ(model.installedApps().front().associatedItems.front().path, path("keep/pipx"));
    ASSERT_EQ(model.installedGames().size(), 1u);
    EXPECT_EQ(model.installedGames().front().installPath, path("keep/game2"));
    ASSERT_TRUE(model.systemDataReport().has_value());
    EXPECT_EQ(findingIDs(model.systemDataReport()->findings), (std::vector<std::string>{"keep", "gap"}));

    // The kinds and the explorer's lists follow without a rescan.
    EXPECT_TRUE(waitUntil([&] { return kindFileTotal(model) == filesBefore - filesMoved && model.treeReadersIdle(); }));
    for (const NodeID id : ids) {
        EXPECT_EQ(std::count(model.filteredNodeIDs().begin(), model.filteredNodeIDs().end(), id), 0);
    }
}

TEST_F(MovedItemsLists, ARelocatedFolderBecomesALinkLeafAndOnlyTheListsOfLocalBytesDropWhatItHeld) {
    WorkspaceViewModel& model = *fixture.model;
    const auto tree = model.arena();
    const NodeID keep = node("keep");
    model.setDuplicateClusters({});

    // Calls the repair directly with a path and a finished banner line, so nothing is moved on
    // disk. Waiting for that line below shows that the repair has been applied.
    model.applyItemsMovedAway({path("keep")}, WorkspaceViewModel::MovedAway::relocated,
                              WorkspaceViewModel::BannerLine{"Relocated keep."});
    ASSERT_TRUE(waitUntil([&] { return model.alertBannerMessage() == std::optional<std::string>("Relocated keep."); }));

    // Unlike a trashed item, the folder keeps its node, which turns into a link with no local
    // bytes; paths below it no longer resolve.
    EXPECT_FALSE(tree->node(keep).isRemoved);
    EXPECT_TRUE(tree->node(keep).flags.contains(NodeFlags::isSymlink));
    EXPECT_EQ(tree->node(keep).physicalSize, 0);
    EXPECT_EQ(tree->nodeIDForPath(path("keep/old.iso")), std::nullopt);
    // Hygiene, cold giants and System Data count local bytes: what the folder held goes.
    ASSERT_EQ(model.hygieneFindings().size(), 1u);
    EXPECT_EQ(model.hygieneFindings().front().fullPath, path("cache/build"));
    ASSERT_EQ(model.coldGiants().size(), 1u);
    EXPECT_EQ(model.coldGiants().front().fullPath, path("cache/big.iso"));
    EXPECT_EQ(findingIDs(model.systemDataReport()->findings), (std::vector<std::string>{"cache", "gap"}));
    // A model, a store, a leftover or a game is still there behind the link.
    EXPECT_EQ(model.aiModels().size(), 2u);
    // The second store of the pip entry is keep/pipx, and it is kept here although trashing would
    // have removed it.
    EXPECT_EQ(model.devToolOpportunities().size(), 2u);
    ASSERT_EQ(model.installedApps().size(), 2u);
    EXPECT_EQ(model.installedApps()[1].associatedItems.size(), 2u);
    EXPECT_EQ(model.installedGames().size(), 2u);
}

// A fresh scan put in place of a folder (a tool pruned it) gives the files
// there new node ids: the duplicate and similar-media members in it follow
// them, so the duplicate marks stay and staging acts on those files; a member
// whose file changed leaves its group with the bytes it counted.
TEST(MovedItemsRescan, FinderMembersInAGraftedFolderFollowItsNewNodes) {
    ScannedFixture fixture({}, [](WorkspaceServices& services) {
        // The detectors wait as in the other tests, but this fixture also needs a similar-media
        // finder with a known answer, so that one is replaced as well.
        holdDetectors(services);
        // b.jpg is a lesser copy of a.jpg, both in store/.
        services.duplicateFinder.findSimilarMedia = [](const FileTreeArena& tree, NodeID, const MediaSimilarityOptions&,
                                                       const auto&, const auto&, std::stop_token) {
            MediaSimilarityCluster cluster;
            cluster.id = "photos";
            for (const auto& [name, pixels] : {std::pair{"a.jpg", 40}, std::pair{"b.jpg", 20}}) {
                const std::string path = tree.rootPath() + "/store/" + name;
                // Ids are looked up in the tree passed in, so they are the ones valid at scan
                // time. The rescan later replaces them.
                const NodeID id = *tree.nodeIDForPath(path);
                MediaSimilarityMember member;
                member.nodeID = id;
                member.fullPath = path;
                member.fileName = name;
                member.pixelWidth = member.pixelHeight = pixels;
                // Size and modification time come from the node, so each member agrees with its
                // file as scanned and does not look changed after the rescan.
                member.physicalSize = member.reclaimableSize = tree.node(id).physicalSize;
                member.modTime = std::chrono::system_clock::time_point(std::chrono::seconds(tree.node(id).modTime));
                cluster.members.push_back(member);
            }
            cluster.keeperNodeID = cluster.members.front().nodeID;
            cluster.potentialReclaimableBytes = cluster.members.back().reclaimableSize;
            return std::vector<MediaSimilarityCluster>{cluster};
        };
    });
    // Four equal copies: the shortest path, k/c.bin, is kept.
    for (const char* file : {"store/one.bin", "store/two.bin", "store/changed.bin", "k/c.bin"}) fixture.write(file, 20'000);
    fixture.write("store/a.jpg", 3'000);
    fixture.write("store/b.jpg", 2'000);
    fixture.scan();
    WorkspaceViewModel& model = *fixture.model;
    const auto tree = model.arena();
    model.setDuplicateKeepRule(DuplicateKeepRule::keepShortestPath);
    model.runDuplicateScan(0.01);
    ASSERT_TRUE(waitUntil([&] { return !model.isScanningDuplicates() && model.duplicateClusters().size() == 1; }));
    ASSERT_EQ(model.duplicateClusters().front().members.size(), 4u);
    const std::int64_t wasteBefore = model.duplicateClusters().front().wastedReclaimableBytes;
    MediaSimilarityStore& store = model.similarityStore();
    model.runSimilarityScan(1);
    ASSERT_TRUE(waitUntil([&] { return !store.isScanning() && store.clusters().size() == 1; }));
    // Remembers the node from before the rescan; its removal is the sign that the folder's new
    // nodes are in place.
    const NodeID oldOne = *tree->nodeIDForPath(fixture.path("store/one.bin"));

    // Now differs in size from the other three copies, so it can no longer belong to their group.
    fixture.write("store/changed.bin", 30'000);
    model.applyItemsRescanned({WorkspaceViewModel::rescanPath(fixture.path("store"), model.rescanBasis())});
    ASSERT_TRUE(fixture.settled([&] { return tree->node(oldOne).isRemoved && model.treeReadersIdle(); }));

    // A path missing from the tree gives noNode, so a comparison fails with a message instead of
    // dereferencing an empty optional.
    const auto nodeAt = [&](const std::string& path) { return tree->nodeIDForPath(path).value_or(noNode); };
    ASSERT_EQ(model.duplicateClusters().size(), 1u);
    const DuplicateCluster& copies = model.duplicateClusters().front();
    std::set<std::string> paths;
    std::unordered_set<NodeID> ids;
    for (const DuplicateFileMember& member : copies.members) {
        SCOPED_TRACE(member.fullPath);
        EXPECT_EQ(member.nodeID, nodeAt(member.fullPath));
        paths.insert(member.fullPath);
        ids.insert(member.nodeID);
    }
    EXPECT_EQ(paths, (std::set<std::string>{fixture.path("store/one.bin"), fixture.path("store/two.bin"),
                                            fixture.path("k/c.bin")}));
    // Four copies waste three, three copies waste two. With R bytes per copy, 2R * 3 equals 3R *
    // 2, so the check needs no assumption about the size of one copy on disk.
    EXPECT_EQ(copies.wastedReclaimableBytes * 3, wasteBefore * 2);
    // The tree's duplicate marks must be exactly the new ids: no mark left on an old node or on
    // changed.bin.
    EXPECT_EQ(tree->duplicateNodeIDs(), ids);
    ASSERT_EQ(store.clusters().size(), 1u);
    const MediaSimilarityCluster& photos = store.clusters().front();
    for (const MediaSimilarityMember& member : photos.members) EXPECT_EQ(member.nodeID, nodeAt(member.fullPath));
    EXPECT_EQ(photos.keeperNodeID, nodeAt(fixture.path("store/a.jpg")));

    // Staging goes by node id, so it shows whether the members really point at the new nodes. The
    // keepers k/c.bin and a.jpg must stay out of the basket.
    model.stageAllRedundantDuplicates();
    model.stageRedundantSimilarMedia(photos);
    EXPECT_EQ(model.cleanupBasket().stagedNodeIDs(),
              (std::unordered_set<NodeID>{nodeAt(fixture.path("store/one.bin")), nodeAt(fixture.path("store/two.bin")),
                                          nodeAt(fixture.path("store/b.jpg"))}));
}

// The later cases show the special rules. Control and direction characters are written as code
// points. Repeated paths and items inside another listed folder count once, wherever they stand in
// the list: five paths become "album and loose". Items with equal names get their parent folder in
// front, while q2.pdf, being unique, stays short.
TEST(MovedItems, TheBannerNamesUpToThreeItemsAndCountsTheRest) {
    const struct {
        TextList paths;
        std::string text;
    } cases[] = {
        {{"/a/one.jpg"}, "one.jpg"},
        {{"/a/one.jpg", "/b/two"}, "one.jpg and two"},
        {{"/a/one.jpg", "/b/two", "/c/three/"}, "one.jpg, two and three"},
        {{"/1", "/2", "/3", "/4"}, "1, 2, 3 and 1 more item"},
        {{"/1", "/2", "/3", "/4", "/5"}, "1, 2, 3 and 2 more items"},
        {{"/a/evil\u202Egnp.exe", "/a/two\nlines"}, "evil<U+202E>gnp.exe and two<U+000A>lines"},
        {{"/a/album/in.jpg", "/a/album", "/b/loose", "/b/loose", "/a/album/deeper/x"}, "album and loose"},
        {{"/d/2019/q1.pdf", "/d/2020/q1.pdf", "/d/q2.pdf"}, "\u2026/2019/q1.pdf, \u2026/2020/q1.pdf and q2.pdf"},
    };
    for (const auto& one : cases) EXPECT_EQ(WorkspaceViewModel::movedNamesText(one.paths), one.text) << one.text;
}

} // namespace
