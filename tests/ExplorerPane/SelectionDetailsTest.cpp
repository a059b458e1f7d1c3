// The inspector's details of the selected node: when they are shown, the
// protection banner and the buttons on a real scanned folder, and the rows
// the tree's records give.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <QDateTime>
#include <QLocale>

#include <filesystem>

#include "CleanupTestSupport.h"
#include "ExplorerPane/SelectionDetails.h"
#include "ExplorerPaneTestSupport.h"
#include "SafeOps/CloudUploadSafetyState.h"

namespace fs = std::filesystem;
using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

// Makes US English the default locale while the object lives, since the expected texts hold
// English month names and number formats. The member saved is built before the constructor body
// runs, and a default-constructed QLocale takes the current default, so it holds the earlier
// locale for the destructor to put back.
struct EnglishLocale {
    EnglishLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~EnglishLocale() { QLocale::setDefault(saved); }
    QLocale saved;
};

QString bannerText(const SelectionDetails& details) { return details.banner ? details.banner->text : QString(); }
QString lockTitle(const SelectionDetails& details) { return details.lockButton ? details.lockButton->title : QString(); }
// A missing row gets a marker text of its own, so the tables can expect its absence and tell it
// from a row with an empty value.
QString rowValue(const SelectionDetails& details, const QString& label) {
    const DetailRow* row = details.row(label);
    return row ? row->value : QStringLiteral("<none>");
}

TEST_F(PaneModelFixture, DetailsNeedATreeAndASelectionInsideIt) {
    EXPECT_FALSE(buildSelectionDetails(*model).hasNode);
    TreeBuilder builder("/details");
    const NodeID file = builder.file(0, "a.txt", 10);
    const auto tree = builder.finish();
    install(tree);
    // Ids count from 0, so nodeCount() is the first one past the last node.
    const OptionalNodeID selections[] = {std::nullopt, static_cast<NodeID>(tree->nodeCount()), noNode};
    for (const OptionalNodeID& selected : selections) {
        model->setSelectedNodeID(selected);
        EXPECT_FALSE(buildSelectionDetails(*model).hasNode) << (selected ? *selected : -1);
    }
    model->setSelectedNodeID(file);
    const SelectionDetails details = buildSelectionDetails(*model);
    ASSERT_TRUE(details.hasNode);
    EXPECT_EQ(details.name, "a.txt");
    EXPECT_EQ(details.path, "/details/a.txt");
    // The target carries the tree's identity beside the ids and paths, because an id means
    // something only within its own tree.
    EXPECT_EQ(details.target.treeIdentity, tree->identity());
    EXPECT_EQ(details.target.ids, NodeIDList{file});
    EXPECT_EQ(details.target.paths, std::vector<std::string>{"/details/a.txt"});
}

TEST_F(PaneModelFixture, TheKeyChangesWithTheTreeRevisionSelectionAndProtectedFoldersOnly) {
    TreeBuilder builder("/key");
    const NodeID file = builder.file(0, "a.txt", 10);
    install(builder.finish());
    model->setSelectedNodeID(file);
    const SelectionDetailsKey before = selectionDetailsKey(*model);
    // Progress, kind statistics and the search text all change between the two keys, and none of
    // them may enter the key.
    model->setScanProgress(ScanProgress{});
    model->setKindStats({});
    model->setQueryText("x");
    EXPECT_EQ(selectionDetailsKey(*model), before);
    model->setArenaRevision(model->arenaRevision() + 1);
    EXPECT_NE(selectionDetailsKey(*model), before);
    const SelectionDetailsKey revised = selectionDetailsKey(*model);
    model->toggleUserProtectedPath("/key/a.txt");
    // Compares this one field with a key taken after the revision change, so the difference cannot
    // come from the revision.
    EXPECT_NE(selectionDetailsKey(*model).protectedUserPaths, revised.protectedUserPaths);
}

TEST(SelectionDetailsDates, ShortDayMonthYearAndTimeOrADash) {
    EnglishLocale english;
    // The date is built in local time and then turned into epoch seconds, so 14:05 is expected in
    // whichever time zone the test runs. Zero and earlier times count as no date: -86400 is one
    // day before the epoch.
    const QDateTime local(QDate(2024, 3, 3), QTime(14, 5));
    EXPECT_EQ(conciseDateText(local.toSecsSinceEpoch()), "3 Mar 24, 14:05");
    EXPECT_EQ(conciseDateText(0), "\u2014");
    EXPECT_EQ(conciseDateText(-86400), "\u2014");
}

// <fixture>: home/notes.txt  vault/inner/secret.txt  photos/IMG_1.JPG (+ .xmp, .AAE)  photos/IMG_2.JPG
//            links/a.bin = links/b.bin (hard links)  single.bin  link -> single.bin  old.txt (modified at 0)
//            sparse.img (1 MiB, no blocks)
struct ScannedDetails : ::testing::Test {
    // The files and HOME have to be in place before scan() at the end, because the tests read the
    // tree that the scan made. If the ASSERT_EQ fails, it leaves SetUp early and GoogleTest skips
    // the test body.
    void SetUp() override {
        fixture.write("home/notes.txt", 5);
        fixture.write("vault/inner/secret.txt", 6);
        fixture.write("photos/IMG_1.JPG", 100);
        fixture.write("photos/IMG_1.xmp", 10);
        fixture.write("photos/IMG_1.AAE", 10);
        fixture.write("photos/IMG_2.JPG", 100);
        fixture.write("links/a.bin", 50);
        fs::create_hard_link(fixture.path("links/a.bin"), fixture.path("links/b.bin"));
        fixture.write("single.bin", 20);
        fs::create_symlink(fixture.path("single.bin"), fixture.path("link"));
        fixture.write("old.txt", 3);
        utimbuf epoch{0, 0};
        ASSERT_EQ(::utime(fixture.path("old.txt").c_str(), &epoch), 0);
        // Growing an empty file to 1 << 20 = 1,048,576 bytes sets its length without writing any
        // data.
        fs::resize_file(fixture.write("sparse.img", 0), 1 << 20);
        // The home folder lies inside the scanned folder, so the system-path rules see it.
        home.set("HOME", fixture.path("home"));
        fixture.scan();
    }
    // Goes through the model's selection, from which the details are built, so each call replaces
    // the previous selection. An empty path means the scan root, id 0; another path must have been
    // scanned, because the lookup result is dereferenced.
    SelectionDetails select(const std::string& relative) {
        const NodeID id = relative.empty() ? 0 : *fixture.model->arena()->nodeIDForPath(fixture.path(relative));
        fixture.model->setSelectedNodeID(id);
        return buildSelectionDetails(*fixture.model);
    }

    EnglishLocale english;
    ScannedFixture fixture;
    duvi::test::ScopedEnv home;
};

TEST_F(ScannedDetails, ProtectionDecidesTheBannerAndTheButtons) {
    fixture.model->toggleUserProtectedPath(fixture.path("vault/inner"));
    const QString inner = QString::fromStdString(fixture.path("vault/inner"));
    struct Case {
        std::string relative;
        QString banner;
        bool stageAndTrash;
        bool relocate;
        QString lock;
    };
    // An empty banner or lock text stands for no banner or no button. The lock on vault/inner
    // reaches both ways: the folders above hold it and the file below lies inside it, so they all
    // lose staging and relocation, though vault and the file can still be locked themselves. The
    // scan root and home offer no lock button. A symlink may be staged and trashed but not
    // relocated.
    const Case cases[] = {
        // The scan root holds the locked folder too.
        {"", "Protected by Sacred Folder: " + inner, false, false, ""},
        {"home", "Protected macOS System Path \u2014 destructive actions blocked.", false, false, ""},
        {"vault/inner", "Sacred Folder Locked \u2014 Trash, Delete, Move, Rename & Relocate blocked.", false, false,
         "Unlock Sacred Item"},
        {"vault", "Protected by Sacred Folder: " + inner, false, false, "Lock as Sacred Folder"},
        {"vault/inner/secret.txt", "Protected by Sacred Folder: " + inner, false, false, "Lock as Sacred File"},
        {"link", "", true, false, "Lock as Sacred File"},
        {"single.bin", "", true, true, "Lock as Sacred File"},
        {"photos", "", true, true, "Lock as Sacred Folder"},
    };
    for (const Case& c : cases) {
        const SelectionDetails details = select(c.relative);
        ASSERT_TRUE(details.hasNode) << c.relative;
        EXPECT_EQ(bannerText(details).toStdString(), c.banner.toStdString()) << c.relative;
        EXPECT_EQ(details.canStageAndTrash, c.stageAndTrash) << c.relative;
        EXPECT_EQ(details.canRelocate, c.relocate) << c.relative;
        EXPECT_EQ(lockTitle(details).toStdString(), c.lock.toStdString()) << c.relative;
        EXPECT_FALSE(details.showsEvict) << c.relative;
    }
    // The tone separates a system path, danger, from a folder that merely holds a locked one,
    // warning. The icon follows the item's own lock.
    EXPECT_EQ(select("home").banner->tone, BannerTone::danger);
    EXPECT_EQ(select("vault").banner->tone, BannerTone::warning);
    EXPECT_EQ(select("vault/inner").lockButton->symbolName, "lock.open");
    EXPECT_EQ(select("photos").lockButton->symbolName, "lock.shield");
}

TEST_F(ScannedDetails, CloudEvictionIsOfferedOnlyForAnUploadedUnprotectedItem) {
    // Starts from the defaults and replaces two hooks, which answer alike for whatever path they
    // are asked about: a cloud item, uploaded, with no upload running. The locked file gets the
    // same answers as single.bin, so protection alone withholds its button.
    CloudPlatform uploaded = CloudPlatform::defaults();
    uploaded.isUbiquitousItem = [](const std::string&) { return std::optional<bool>(true); };
    uploaded.readUbiquitousValues = [](const std::string&) {
        UbiquitousValues values;
        values.isUploaded = true;
        values.isUploading = false;
        return std::optional<UbiquitousValues>(values);
    };
    CloudPlatform::setCurrent(uploaded);
    fixture.model->toggleUserProtectedPath(fixture.path("vault/inner"));
    EXPECT_TRUE(select("single.bin").showsEvict);
    EXPECT_FALSE(select("vault/inner/secret.txt").showsEvict);
    // The platform set here outlives the test, so the defaults must go back or later tests would
    // see their files as uploaded. The checks above are EXPECT and not ASSERT, so a failed one
    // still reaches this line.
    CloudPlatform::setCurrent(CloudPlatform::defaults());
    EXPECT_FALSE(select("single.bin").showsEvict);
}

TEST_F(ScannedDetails, RowsFromTheScannedRecords) {
    struct Case {
        std::string relative;
        QString label;
        QString value;
    };
    // a.bin has two links and shows 2, while single.bin has one and gets no row. The sidecars
    // share the stem IMG_1 and are listed by name; as plain files they still count towards the 4
    // in photos. The 1,048,576 bytes of sparse.img read as 1.05 MB in units of 1000.
    const Case cases[] = {
        {"links/a.bin", "Hardlink Count", "2"},
        {"single.bin", "Hardlink Count", "<none>"},
        {"photos/IMG_1.JPG", "Edit Sidecars", "IMG_1.AAE, IMG_1.xmp"},
        {"photos/IMG_2.JPG", "Edit Sidecars", "<none>"},
        {"old.txt", "Modified", "\u2014"},
        {"single.bin", "Snapshot \u0394 Growth", "<none>"},
        {"sparse.img", "Block Slack Overhead", "<none>"},
        {"sparse.img", "Logical Content", "1.05 MB"},
        {"photos", "Files / Subfolders", "4 / 0"},
        {"single.bin", "Files / Subfolders", "<none>"},
        {"single.bin", "Path", QString::fromStdString(fixture.path("single.bin"))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rowValue(select(c.relative), c.label), c.value) << c.relative << " " << c.label.toStdString();
    }
    // The tier is read before and after the parent folder is locked, which shows that the file
    // takes it from the folder.
    EXPECT_NE(rowValue(select("vault/inner/secret.txt"), "Safety Tier"), "Sacred Folder (Locked)");
    fixture.model->toggleUserProtectedPath(fixture.path("vault/inner"));
    EXPECT_EQ(rowValue(select("vault/inner/secret.txt"), "Safety Tier"), "Sacred Folder (Locked)");
    const SelectionDetails photo = select("photos/IMG_1.JPG");
    EXPECT_TRUE(photo.row("Edit Sidecars")->toolTip.startsWith("Non-destructive Lightroom/Apple Photos edit sidecars live "));
    EXPECT_EQ(photo.kindName.isEmpty(), false);
}

TEST_F(PaneModelFixture, SizeRowsAndRecordFlags) {
    EnglishLocale english;
    TreeBuilder builder("/rows");
    // Appends to the arena directly because builder.file() takes a single size, while these rows
    // depend on logical and physical sizes that differ, on flags and on clone data. The physical
    // size also serves as the reclaimable one.
    const auto add = [&](std::string_view name, std::int64_t logical, std::int64_t physical, NodeFlags flags,
                         std::uint64_t cloneID = 0, std::uint16_t refs = 0) {
        return builder.arena->appendNode(NewNode{.parentID = 0, .name = name, .flags = flags, .logicalSize = logical,
                                                 .physicalSize = physical, .reclaimableSize = physical, .fileID = 4242,
                                                 .cloneID = cloneID, .cloneRefCount = refs, .linkCount = 1});
    };
    const NodeID slack = add("slack.bin", 10, 4096, {});
    const NodeID sparse = add("sparse.bin", 10, 8192, NodeFlags::isSparse);
    const NodeID dataless = add("stub.bin", 5000, 0, NodeFlags::isDataless);
    const NodeID clone = add("clone.bin", 4096, 4096, {}, 77, 3);
    const NodeID shrunk = add("shrunk.bin", 4096, 4096, {});
    const auto tree = builder.finish();
    tree->applySnapshotDeltas({{shrunk, -5000}, {slack, 1500}});
    install(tree);
    const auto labels = [&](NodeID id) {
        model->setSelectedNodeID(id);
        QStringList out;
        for (const DetailRow& row : buildSelectionDetails(*model).sizeRows) out << row.label + "=" + row.value;
        return out;
    };
    // The slack is physical minus logical size: 4096 - 10 = 4086 bytes, shown as 4.09 KB. The
    // growth row comes last and shows the delta of 1500 with a plus sign.
    EXPECT_EQ(labels(slack), (QStringList{"Reclaimable (Private)=4.1 KB", "Physical Allocated=4.1 KB",
                                          "Logical Content=10 B", "Block Slack Overhead=4.09 KB",
                                          "Snapshot \u0394 Growth=+1.5 KB"}));
    // 8192 bytes allocated for 10 would give slack, but the sparse flag suppresses that row, and
    // without a delta there is no growth row: three remain.
    EXPECT_EQ(labels(sparse).size(), 3);
    EXPECT_EQ(labels(shrunk).last(), "Snapshot \u0394 Growth=-5 KB");
    model->setSelectedNodeID(slack);
    const SelectionDetails details = buildSelectionDetails(*model);
    EXPECT_TRUE(details.sizeRows.front().highlight);
    EXPECT_EQ(std::count_if(details.sizeRows.begin(), details.sizeRows.end(), [](const DetailRow& row) { return row.highlight; }), 1);
    EXPECT_EQ(details.sizeRows.back().toolTip, "Growth compared against the active Snapshot baseline.");
    EXPECT_EQ(rowValue(details, "Inode (fileID)"), "4242");
    // A clone id of 0 stands for no clone, so slack.bin has no such row, while clone.bin with id
    // 77 does.
    EXPECT_EQ(rowValue(details, "APFS CloneID"), "<none>");

    model->setSelectedNodeID(clone);
    EXPECT_EQ(rowValue(buildSelectionDetails(*model), "APFS CloneID"), "77 (refs: 3)");
    // A dataless placeholder: no slack, and no relocation while staging stays possible.
    model->setSelectedNodeID(dataless);
    const SelectionDetails stub = buildSelectionDetails(*model);
    EXPECT_EQ(stub.row("Block Slack Overhead"), nullptr);
    EXPECT_TRUE(stub.canStageAndTrash);
    EXPECT_FALSE(stub.canRelocate);
}

} // namespace
