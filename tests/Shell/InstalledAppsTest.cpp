// The installed applications in the workspace model: one listing at a time,
// the cache reset and the uninstall on a real bundle in a temporary home,
// with their ledger entries and banners, a running application and a
// removal that fails part way.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "CleanupTestSupport.h"
#include "Platform/ByteFormat.h"
#include "PrivateMount.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
namespace fs = std::filesystem;

namespace {

// Puts one application, Foo, in a temporary home. Its cache folder and preferences file are named
// after the bundle identifier in Info.plist, com.example.foo, so changing one of these names means
// changing all three.
struct AppsFixture : ::testing::Test {
    void SetUp() override {
        const std::string home = env.home.home();
        bundle = home + "/Applications/Foo.app";
        cache = home + "/Library/Caches/com.example.foo";
        preferences = home + "/Library/Preferences/com.example.foo.plist";
        // Mounts come before the model starts its threads, so they share them.
        mountBeforeModel();
        // GTEST_SKIP in the hook returns only from the hook. Without this check the set-up would
        // go on and write into a folder that was never mounted.
        if (IsSkipped()) return;
        model = env.makeModel();
        fs::create_directories(bundle + "/Contents/MacOS");
        std::ofstream(bundle + "/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "<key>CFBundleName</key><string>Foo</string>\n"
               "<key>CFBundleIdentifier</key><string>com.example.foo</string>\n"
               "<key>CFBundleShortVersionString</key><string>1.2</string>\n</dict>\n</plist>\n";
        std::ofstream(bundle + "/Contents/MacOS/foo") << std::string(300'000, 'x');
        fs::create_directories(cache);
        std::ofstream(cache + "/cache.db") << std::string(2'000'000, 'c');
        fs::create_directories(fs::path(preferences).parent_path());
        // Not empty, so that the application data has a size above zero, which the partial
        // uninstall test requires.
        std::ofstream(preferences) << "<plist/>";
    }
    /// Lists the applications and returns Foo's footprint.
    InstalledAppFootprint listFoo() {
        // The listing runs in the background, so the result is read only once the scanning flag
        // has dropped. The footprint is returned as a copy, which keeps the old figures when a
        // reset or uninstall changes the list. If nothing was listed, an empty footprint avoids
        // calling `front()` on an empty list.
        model->scanInstalledApps();
        EXPECT_TRUE(waitUntil([&] { return !model->isScanningApps(); }));
        EXPECT_EQ(model->installedApps().size(), 1u);
        return model->installedApps().empty() ? InstalledAppFootprint{} : model->installedApps().front();
    }
    // Called from `SetUp` and not from a constructor, so the override of the derived fixture runs.
    virtual void mountBeforeModel() {}
    bool inHomeTrash(const std::string& name) const {
        return fs::exists(env.home.dataHome() + "/Trash/files/" + name);
    }
    /// Runs `action` and waits for its banner.
    std::string bannerAfter(const std::function<void()>& action) {
        // Cleared first, or the wait would end at once on the banner of an earlier action.
        model->setAlertBannerMessage(std::nullopt);
        action();
        EXPECT_TRUE(waitUntil([&] { return model->alertBannerMessage().has_value(); }));
        return model->alertBannerMessage().value_or("");
    }

    ModelEnvironment env;
    std::unique_ptr<WorkspaceViewModel> model;
    std::string bundle, cache, preferences;
};

/// ~/Library/Caches is a tmpfs of its own.
struct AppsWithCachesMountFixture : AppsFixture {
    // The mount point has to exist before the mount. `SetUp` creates the com.example.foo folder
    // afterwards, so it lies on the tmpfs.
    void mountBeforeModel() override {
        caches = env.home.home() + "/Library/Caches";
        fs::create_directories(caches);
        mounts.push_back(std::make_unique<duvi::test::PrivateMount>("tmpfs", caches, "tmpfs", "size=16m"));
        if (!mounts.back()->ok()) GTEST_SKIP() << "this run may not mount a tmpfs";
    }
    std::string caches;
    // Kept as a member so that the mounts last for the whole test; the derived fixture puts its
    // bind mount here too.
    std::vector<std::unique_ptr<duvi::test::PrivateMount>> mounts;
};

/// The bundle's Resources folder is a bind mount of a folder outside it.
struct AppsWithMountInBundleFixture : AppsWithCachesMountFixture {
    // Replaces the base hook without calling it, so in this fixture Library/Caches is an ordinary
    // folder and the bind mount is the only mount.
    void mountBeforeModel() override {
        spare = env.home.root().path() + "/spare";
        resources = bundle + "/Contents/Resources";
        fs::create_directories(spare);
        fs::create_directories(resources);
        // Gives the mounted folder some content from outside the bundle, which a removal that went
        // through the mount would reach.
        std::ofstream(spare + "/held") << "h";
        mounts.push_back(std::make_unique<duvi::test::PrivateMount>(spare, resources, nullptr, nullptr));
        if (!mounts.back()->ok()) GTEST_SKIP() << "this run may not bind-mount";
    }
    std::string spare, resources;
};

} // namespace

TEST_F(AppsFixture, TwoCallsInARowRunOneListing) {
    model->scanInstalledApps();
    model->scanInstalledApps();
    ASSERT_TRUE(waitUntil([&] { return !model->isScanningApps(); }));
    // The counter is what shows it: a second listing would end with the same single application in
    // the list.
    EXPECT_EQ(model->installedAppsTask().runsStarted(), 1u);
    ASSERT_EQ(model->installedApps().size(), 1u);
    const InstalledAppFootprint& foo = model->installedApps().front();
    EXPECT_EQ(foo.name, "Foo");
    EXPECT_EQ(foo.bundleIdentifier, "com.example.foo");
    EXPECT_EQ(foo.version, "1.2");
}

TEST_F(AppsFixture, ResetMovesTheCacheAndRecordsIt) {
    const InstalledAppFootprint foo = listFoo();
    // A strict bound: the figure has to exceed the 2,000,000 bytes written to cache.db, so a plain
    // sum of file lengths would not pass.
    ASSERT_GT(foo.cacheAndStateBytes(), 2'000'000);
    // Remembered so that the end of the test can tell an updated list from a new listing.
    const auto listings = model->installedAppsTask().runsStarted();
    EXPECT_EQ(bannerAfter([&] { model->resetAppCaches(foo); }),
              "Reset caches for Foo (freed " + ByteFormat::string(foo.cacheAndStateBytes()) + ").");
    // The folder is moved whole under its own name, which is why the ledger counts one item.
    EXPECT_TRUE(inHomeTrash("com.example.foo"));
    EXPECT_TRUE(fs::exists(bundle));
    EXPECT_TRUE(fs::exists(preferences));
    ASSERT_EQ(model->ledgerEntries().size(), 1u);
    const OperationLedgerEntry& entry = model->ledgerEntries().front();
    EXPECT_EQ(entry.kind, SafeOperationKind::appReset);
    EXPECT_EQ(entry.summary, "Reset caches & saved state for Foo");
    EXPECT_EQ(entry.itemCount, 1);
    EXPECT_EQ(entry.bytesReclaimed, foo.cacheAndStateBytes());
    EXPECT_EQ(entry.affectedPaths, std::vector<std::string>{cache});
    // The list drops the moved leftover at once, without listing again.
    ASSERT_EQ(model->installedApps().size(), 1u);
    for (const AppAssociatedItem& item : model->installedApps().front().associatedItems) EXPECT_NE(item.path, cache);
    EXPECT_EQ(model->installedApps().front().cacheAndStateBytes(), 0);
    EXPECT_EQ(model->installedAppsTask().runsStarted(), listings);
}

TEST_F(AppsFixture, UninstallWithoutAppDataKeepsThePreferences) {
    const InstalledAppFootprint foo = listFoo();
    // The one leftover is the cache. Passing false leaves the application data, here the
    // preferences, in place.
    EXPECT_EQ(bannerAfter([&] { model->uninstallApp(foo, false); }), "Moved Foo and 1 leftover to the Trash.");
    EXPECT_TRUE(model->installedApps().empty());
    EXPECT_TRUE(inHomeTrash("Foo.app"));
    EXPECT_TRUE(inHomeTrash("com.example.foo"));
    EXPECT_TRUE(fs::exists(preferences));
    ASSERT_EQ(model->ledgerEntries().size(), 1u);
    const OperationLedgerEntry& entry = model->ledgerEntries().front();
    EXPECT_EQ(entry.kind, SafeOperationKind::appUninstall);
    EXPECT_EQ(entry.summary, "Moved Foo and 1 leftover to Trash");
    // The bundle and the cache folder. The banner's "1 leftover" doesn't count the bundle, the
    // ledger does.
    EXPECT_EQ(entry.itemCount, 2);
    EXPECT_EQ(entry.bytesReclaimed, foo.bundleSizeBytes + foo.cacheAndStateBytes());
    EXPECT_EQ(entry.affectedPaths, (std::vector<std::string>{bundle, cache}));
}

TEST_F(AppsFixture, ARunningApplicationIsRefusedBeforeAnythingMoves) {
    // A real program inside the bundle, so that the running process has its executable there. It
    // is copied before the listing.
    const std::string sleeper = bundle + "/Contents/MacOS/sleep";
    fs::copy_file("/bin/sleep", sleeper);
    // Prints the process id of the background job. Its output goes to /dev/null, since holding the
    // captured pipe open could keep the call waiting for the 60 seconds of the sleep.
    const std::string pid = duvi::test::captureShell("'" + sleeper + "' 60 >/dev/null 2>&1 & echo $!");
    ASSERT_FALSE(pid.empty());
    // A shared_ptr runs its deleter even for a null pointer, so the process is killed however the
    // test ends, also after a failed assertion.
    const std::shared_ptr<void> stop(nullptr, [&](void*) { ::kill(std::stoi(pid), SIGKILL); });
    const InstalledAppFootprint foo = listFoo();
    for (const bool uninstall : {false, true}) {
        SCOPED_TRACE(uninstall ? "uninstall" : "reset");
        // Both actions must give the same text. `bannerAfter` clears the banner in between, so the
        // uninstall can't pass on the refusal of the reset.
        EXPECT_EQ(bannerAfter([&] { uninstall ? model->uninstallApp(foo, true) : model->resetAppCaches(foo); }),
                  "'Foo' is currently running. Quit Foo before resetting or uninstalling it.");
    }
    EXPECT_TRUE(fs::exists(cache + "/cache.db"));
    EXPECT_TRUE(fs::exists(bundle + "/Contents/Info.plist"));
    EXPECT_TRUE(model->ledgerEntries().empty());
}

TEST_F(AppsFixture, APartialUninstallRecordsOnlyWhatMoved) {
    // An immutable file can't be renamed or deleted, even by root, which makes this one move fail.
    // Setting the flag needs privileges and a file system that supports it, hence the skip.
    if (duvi::test::runShell("chattr +i '" + preferences + "' 2>/dev/null") != 0) {
        GTEST_SKIP() << "chattr +i is not available in " << env.home.home();
    }
    // Takes the flag off on every way out of the test, before the fixture is destroyed; otherwise
    // the temporary home could not be deleted.
    const std::shared_ptr<void> unlock(nullptr,
                                       [&](void*) { duvi::test::runShell("chattr -i '" + preferences + "'"); });
    const InstalledAppFootprint foo = listFoo();
    // Makes sure the preferences belong to what the uninstall tries to remove, or nothing would be
    // left to fail.
    ASSERT_GT(foo.appDataBytes(), 0);
    const std::string banner = bannerAfter([&] { model->uninstallApp(foo, true); });
    // What moved, then the engine's failure text.
    EXPECT_EQ(banner, "Moved Foo and 1 leftover to the Trash. " + std::string(std::strerror(EPERM)));
    EXPECT_TRUE(fs::exists(preferences));
    EXPECT_TRUE(inHomeTrash("Foo.app"));
    ASSERT_EQ(model->ledgerEntries().size(), 1u);
    const OperationLedgerEntry& entry = model->ledgerEntries().front();
    // Three items were to go: bundle, cache and preferences. Two moved, and only their paths are
    // recorded.
    EXPECT_EQ(entry.itemCount, 2);
    EXPECT_EQ(entry.affectedPaths, (std::vector<std::string>{bundle, cache}));
    // The preferences stayed, so their bytes are not claimed.
    EXPECT_EQ(entry.bytesReclaimed, foo.bundleSizeBytes + foo.cacheAndStateBytes());
}

TEST_F(AppsWithCachesMountFixture, ACacheOnItsOwnMountGoesToThatMountsTrash) {
    // Taken before the move, to compare the content afterwards and not just the folder's name.
    const auto before = fileHashes(cache);
    const InstalledAppFootprint foo = listFoo();
    EXPECT_EQ(bannerAfter([&] { model->resetAppCaches(foo); }),
              "Reset caches for Foo (freed " + ByteFormat::string(foo.cacheAndStateBytes()) + ").");
    // The per-user Trash folder at the top of a mount, as the freedesktop Trash specification
    // names it. A rename can't cross file systems, so the home Trash could be reached only by
    // copying.
    const std::string mountTrash = caches + "/.Trash-" + std::to_string(::getuid());
    EXPECT_TRUE(fs::exists(mountTrash + "/files/com.example.foo"));
    EXPECT_FALSE(inHomeTrash("com.example.foo"));
    EXPECT_TRUE(filesLost(before, {mountTrash}).empty());
    ASSERT_EQ(model->ledgerEntries().size(), 1u);
    // The ledger holds the path the cache had before the move, not its place in the Trash.
    EXPECT_EQ(model->ledgerEntries().front().affectedPaths, std::vector<std::string>{cache});
}

TEST_F(AppsWithMountInBundleFixture, ABundleHoldingAMountIsRefusedBeforeAnythingMoves) {
    // Hashes of both the bundle and the Library folder, because the leftovers lie outside the
    // bundle and could be moved even when the bundle itself is refused.
    const auto bundleBefore = fileHashes(bundle);
    const auto libraryBefore = fileHashes(env.home.home() + "/Library");
    const InstalledAppFootprint foo = listFoo();
    const std::string banner = bannerAfter([&] { model->uninstallApp(foo, true); });
    // Only the path of the mount is looked for, so the rest of the sentence may change.
    EXPECT_NE(banner.find(resources), std::string::npos) << banner;
    EXPECT_EQ(fileHashes(bundle), bundleBefore);
    EXPECT_EQ(fileHashes(env.home.home() + "/Library"), libraryBefore);
    EXPECT_TRUE(model->ledgerEntries().empty());
}
