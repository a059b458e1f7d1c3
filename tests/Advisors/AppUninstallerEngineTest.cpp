/*
 * Runs the application uninstaller against real files under a temporary home. A fixture builds
 * small .app bundles and Library folders there; a scan turns them into footprints, and the tests
 * hand those footprints to the reset or uninstall call. Checks cover both the returned result and
 * what is left in the Library, the bundle and the Trash. Changes made between the scan and the
 * call, such as a new Sacred Folder or a program that quits, show which facts the engine looks up
 * again. Most scans pass a fixed set of running identifiers, while the process tests pass nullopt
 * so that real processes are examined.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "Advisors/AppUninstallerEngine.h"
#include "Platform/StandardPath.h"
#include "SafeOps/SafeFileError.h"
#include "ScanEngine/BulkDuviScanner.h"
#include "PrivateMount.h"
#include "TestSupport.h"

using namespace duvi;
namespace engine = duvi::AppUninstallerEngine;

namespace {

constexpr std::size_t MiB = 1024 * 1024;

// Uses lstat, so a symbolic link counts as present even when its target is gone. Any failure of
// the call, not just a missing file, reads as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Space taken on disk, not the file's length: st_blocks counts units of 512 bytes, so 8 blocks
// give 4096. A path that cannot be read gives -1, which keeps it apart from an empty file with 0.
std::int64_t allocated(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_blocks) * 512 : -1;
}

// A folder that cannot be opened gives an empty list, so an empty result does not prove that the
// folder exists. Hidden entries are included, and sorting makes the list comparable because
// readdir promises no order.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Keys and values go into the XML unescaped, so they must not contain characters such as & or <.
// An empty list would still give a valid file with an empty dictionary.
std::string infoPlist(const std::vector<std::pair<std::string, std::string>>& strings) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto& [key, value] : strings) xml += "  <key>" + key + "</key>\n  <string>" + value + "</string>\n";
    return xml + "</dict>\n</plist>\n";
}

// An empty set is not the same as nullopt: it tells the engine that no application runs, so
// processes on the test machine cannot affect the outcome.
const engine::BundleIDSet nothingRunning{};

// Members are initialised in the order they are declared, and the store and both paths are derived
// from the temporary home, so home has to stay first.
class AppUninstallerEngineTest : public ::testing::Test {
protected:
    test::IsolatedHome home;
    // The list of protected paths is kept beside the home folder rather than in it, out of the
    // folders that the tests scan.
    ProtectedPathsStore store{home.root() / "protected.json"};
    std::string apps = home.home() + "/Applications";
    std::string library = home.home() + "/Library";

    // A bundle with an Info.plist and a binary of `binaryBytes` in Contents/MacOS.
    std::string makeBundle(const std::string& folder, const std::string& fileName,
                           const std::vector<std::pair<std::string, std::string>>& info, std::size_t binaryBytes = 3 * MiB,
                           const std::string& executable = "main") {
        // Returns the bundle's path. Calling it again for a bundle that was moved away, or that
        // still exists, works because mkdir -p accepts both.
        const std::string bundle = folder + "/" + fileName;
        // The quotes let names with spaces through, such as Visual Studio Code.app, but a name
        // holding a single quote would break the command.
        test::runShell("mkdir -p '" + bundle + "/Contents/MacOS'");
        // Without any strings no Info.plist is written at all, instead of one with an empty
        // dictionary. The pipe test relies on this, since mkfifo fails if the name is taken.
        if (!info.empty()) {
            std::ofstream(bundle + "/Contents/Info.plist") << infoPlist(info);
        }
        std::ofstream out(bundle + "/Contents/MacOS/" + executable, std::ios::binary);
        // Real bytes are written instead of only setting a length, so the file occupies blocks and
        // has an allocated size. The stream closes on return, so the caller finds the whole file
        // on disk.
        out << std::string(binaryBytes, 'x');
        return bundle;
    }
    // The path is given relative to Library, while the helper works from the temporary root, hence
    // the home/Library/ prefix.
    std::string libraryFile(const std::string& relative, std::size_t bytes) {
        return home.root().writeFileOfSize("home/Library/" + relative, bytes);
    }
    std::string frobnic() {
        return makeBundle(apps, "Frobnic.app",
                          {{"CFBundleName", "Frobnic"},
                           {"CFBundleIdentifier", "com.example.frobnic"},
                           {"CFBundleShortVersionString", "1.2"},
                           {"CFBundleExecutable", "frobnic"}},
                          3 * MiB, "frobnic");
    }
    // Frobnic's leftovers: two rebuildable items, a support folder and its preferences.
    void frobnicLeftovers() {
        // The sizes fix the order of a list sorted by size: 600 KiB cache, 300 KiB support, 100
        // KiB saved state, 20 KiB preferences. The support folder is spelled FROBNIC, so it can be
        // claimed only through the application's name and without regard to letter case.
        libraryFile("Caches/com.example.frobnic/cache.db", 600 * 1024);
        libraryFile("Saved Application State/com.example.frobnic.savedState/windows.plist", 100 * 1024);
        libraryFile("Application Support/FROBNIC/data.bin", 300 * 1024);
        libraryFile("Preferences/com.example.frobnic.plist", 20 * 1024);
    }
    // With the defaults, no application counts as running and sizes are measured on disk because
    // there is no scan tree. The empty braces pass a stop token that never asks for a stop.
    std::vector<InstalledAppFootprint> scan(const std::vector<std::string>& folders,
                                            const std::optional<engine::BundleIDSet>& running = nothingRunning,
                                            const FileTreeArena* arena = nullptr) {
        return engine::scanInstalledApps(folders, library, arena, running, {}, store);
    }
    // The pointer refers into the given list, so the list must be a variable that outlives it, not
    // the temporary result of a scan. Without a match it is null, and callers assert on that
    // before they use it.
    const InstalledAppFootprint* find(const std::vector<InstalledAppFootprint>& list, const std::string& name) {
        const auto it = std::find_if(list.begin(), list.end(), [&](const auto& f) { return f.name == name; });
        return it == list.end() ? nullptr : &*it;
    }
};

// Keeps the footprint's order, so comparing the labels also checks how the items were sorted.
std::vector<std::string> labels(const InstalledAppFootprint& footprint) {
    std::vector<std::string> out;
    for (const auto& item : footprint.associatedItems) out.push_back(item.categoryLabel);
    return out;
}

} // namespace

TEST_F(AppUninstallerEngineTest, AFootprintCarriesTheBundleAndItsLeftoversLargestFirst) {
    const std::string bundle = frobnic();
    // At 2 MiB the hidden file is far too large to be lost in rounding: if it were counted, the
    // bundle size checked below would be clearly wrong.
    home.root().writeFileOfSize("home/Applications/Frobnic.app/Contents/.hidden-cache", 2 * MiB);
    frobnicLeftovers();
    // Belongs to another identifier, so it must not appear among Frobnic's items.
    libraryFile("Caches/com.example.other/x", 4096);

    const auto list = scan({apps});
    ASSERT_EQ(list.size(), 1u);
    const InstalledAppFootprint& app = list.front();
    EXPECT_EQ(app.name, "Frobnic");
    EXPECT_EQ(app.bundleIdentifier, "com.example.frobnic");
    EXPECT_EQ(app.version, "1.2");
    EXPECT_EQ(app.bundlePath, bundle);
    EXPECT_FALSE(app.isRunning);
    EXPECT_FALSE(app.isProtectedApp);
    // Hidden files inside the bundle are not counted.
    EXPECT_EQ(app.bundleSizeBytes, allocated(bundle + "/Contents/MacOS/frobnic") + allocated(bundle + "/Contents/Info.plist"));

    EXPECT_EQ(labels(app), (std::vector<std::string>{"Cache", "Application Support", "Saved State", "Preferences"}));
    const std::vector<std::pair<std::string, AppAssociatedItemKind>> expected{
        {library + "/Caches/com.example.frobnic", AppAssociatedItemKind::cacheOrState},
        {library + "/Application Support/FROBNIC", AppAssociatedItemKind::appDataAndPrefs},
        {library + "/Saved Application State/com.example.frobnic.savedState", AppAssociatedItemKind::cacheOrState},
        {library + "/Preferences/com.example.frobnic.plist", AppAssociatedItemKind::appDataAndPrefs},
    };
    // Has to stop the test on a mismatch, because the loop and the checks after it index the items
    // directly.
    ASSERT_EQ(app.associatedItems.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(app.associatedItems[i].path, expected[i].first);
        EXPECT_EQ(app.associatedItems[i].kind, expected[i].second);
    }
    EXPECT_EQ(app.associatedItems[0].sizeBytes, allocated(library + "/Caches/com.example.frobnic/cache.db"));
    EXPECT_EQ(app.associatedItems[3].sizeBytes, allocated(library + "/Preferences/com.example.frobnic.plist"));
    // Items 0 and 2 are the cache and the saved state, 1 and 3 the support folder and the
    // preferences. The two sums therefore split the list by kind, not by position or size.
    EXPECT_EQ(app.cacheAndStateBytes(), app.associatedItems[0].sizeBytes + app.associatedItems[2].sizeBytes);
    EXPECT_EQ(app.appDataBytes(), app.associatedItems[1].sizeBytes + app.associatedItems[3].sizeBytes);
    EXPECT_EQ(app.totalFootprintBytes(), app.bundleSizeBytes + app.cacheAndStateBytes() + app.appDataBytes());

    EXPECT_EQ(rawValue(AppAssociatedItemKind::cacheOrState), "Cache / Logs / Saved State");
    EXPECT_EQ(rawValue(AppAssociatedItemKind::appDataAndPrefs), "Support / Container / Preferences");
    EXPECT_EQ(appAssociatedItemKindFromRawValue("Support / Container / Preferences"),
              AppAssociatedItemKind::appDataAndPrefs);
    // The conversion back from text is exact: a different letter case gives nullopt and not a near
    // match.
    EXPECT_EQ(appAssociatedItemKindFromRawValue("support / container / preferences"), std::nullopt);
}

// Six bundles are created and four are listed: Foo.APP fails on the letter case of its extension
// and .Foo.app on its leading dot.
TEST_F(AppUninstallerEngineTest, OnlyVisibleDotAppEntriesAreCandidatesAndEachIsListedOnce) {
    makeBundle(apps, "Foo.APP", {{"CFBundleName", "Foo"}});
    makeBundle(apps, ".Foo.app", {{"CFBundleName", "Foo"}});
    const std::string broken = makeBundle(apps, "Broken.app", {}, MiB);
    // Short or generic names claim nothing by name.
    makeBundle(apps, "Code.app", {{"CFBundleName", "Code"}}, MiB);
    makeBundle(apps, "Abc.app", {}, MiB);
    libraryFile("Caches/Code/x", 4096);
    libraryFile("Caches/abc/x", 4096);
    libraryFile("Application Support/Broken/x", 4096);
    // A name keeps its letters and spaces when it matches, in any letter case.
    makeBundle(apps, "Visual Studio Code.app", {{"CFBundleName", "Visual Studio Code"}}, MiB);
    libraryFile("Application Support/visual studio CODE/x", 4096);

    // The same folder is passed three times, once with a trailing slash, so an engine that
    // compared only the raw strings would still list each bundle twice.
    const auto list = scan({apps, apps + "/", apps});
    ASSERT_EQ(list.size(), 4u);
    const auto* app = find(list, "Broken");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->bundlePath, broken);
    EXPECT_EQ(app->bundleIdentifier, "");
    EXPECT_EQ(app->version, "");
    // No identifier: a name-token match, never a Saved State or Preferences item.
    EXPECT_EQ(labels(*app), (std::vector<std::string>{"Application Support"}));
    ASSERT_NE(find(list, "Code"), nullptr);
    EXPECT_TRUE(find(list, "Code")->associatedItems.empty());
    ASSERT_NE(find(list, "Abc"), nullptr);
    EXPECT_TRUE(find(list, "Abc")->associatedItems.empty());
    ASSERT_NE(find(list, "Visual Studio Code"), nullptr);
    EXPECT_EQ(labels(*find(list, "Visual Studio Code")), (std::vector<std::string>{"Application Support"}));

    // A missing search folder or Library root contributes nothing.
    EXPECT_TRUE(engine::scanInstalledApps({home.home() + "/nowhere"}, library, nullptr, nothingRunning, {}, store).empty());
    // The applications are still found when the Library is missing; they merely have no leftovers.
    const auto noLibrary = engine::scanInstalledApps({apps}, home.home() + "/nowhere", nullptr, nothingRunning, {}, store);
    EXPECT_EQ(noLibrary.size(), 4u);
    for (const auto& f : noLibrary) EXPECT_TRUE(f.associatedItems.empty()) << f.name;
}

// Both bundles answer to the name Widgetizer, the first through its file name and the second
// through its CFBundleName, so both match the one support folder.
TEST_F(AppUninstallerEngineTest, AnEntryBothApplicationsMatchGoesToTheRunningElseTheLargerOne) {
    const std::string second = home.home() + "/More Apps";
    makeBundle(apps, "Widgetizer.app", {{"CFBundleIdentifier", "com.a.widgetizer"}}, 5 * MiB);
    makeBundle(second, "Widgetizer Lite.app", {{"CFBundleName", "Widgetizer"}, {"CFBundleIdentifier", "com.b.lite"}},
               3 * MiB);
    const std::string shared = libraryFile("Application Support/Widgetizer/state", 64 * 1024);
    // Collects the bundle path of every application that lists the shared folder. A result with a
    // single path thus proves both who got it and that nobody else did.
    const auto owner = [&](const std::vector<InstalledAppFootprint>& list) {
        std::vector<std::string> owners;
        for (const auto& f : list) {
            for (const auto& item : f.associatedItems) {
                if (item.path == library + "/Application Support/Widgetizer") owners.push_back(f.bundlePath);
            }
        }
        return owners;
    };

    // The smaller application, 3 MiB against 5 MiB, wins because it runs. Its identifier is given
    // in capitals, which shows that letter case does not matter here.
    EXPECT_EQ(owner(scan({apps, second}, engine::BundleIDSet{"COM.B.LITE"})),
              (std::vector<std::string>{second + "/Widgetizer Lite.app"}));
    // With nullopt the engine examines the real processes. None runs from these bundles, so size
    // decides and the 5 MiB application gets the folder.
    const auto idle = scan({apps, second}, std::nullopt);
    EXPECT_EQ(owner(idle), (std::vector<std::string>{apps + "/Widgetizer.app"}));
    for (const auto& f : idle) EXPECT_FALSE(f.isRunning) << f.name;

    // An entry inside a Sacred Folder is never listed.
    libraryFile("Caches/com.a.widgetizer/c", 4096);
    // The cache folder carries the first application's identifier and would otherwise be matched;
    // protecting its parent is what hides it.
    ASSERT_TRUE(store.add(library + "/Caches"));
    for (const auto& f : scan({apps, second})) {
        for (const auto& item : f.associatedItems) EXPECT_NE(item.categoryLabel, "Cache") << item.path;
    }
    // Protecting Caches leaves the support folder outside it claimed as before.
    EXPECT_EQ(owner(scan({apps, second})).size(), 1u);
}

TEST_F(AppUninstallerEngineTest, ProtectedApplicationsAreMarkedAndRefused) {
    struct Case {
        std::string identifier;
        bool protectedApp;
    };
    // The Apple identifier matches in any letter case but only from its start, so org.apple.tool
    // is not protected. The helper row shows that com.kestrune.duvi does not also cover longer
    // identifiers. X.app is never created, so the answer does not depend on the bundle being on
    // disk.
    const std::vector<Case> cases{
        {"COM.APPLE.Safari", true}, {"com.kestrune.duvi", true}, {"com.kestrune.app", true},
        {"com.kestrune.duvi.helper", false}, {"org.apple.tool", false}, {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::isProtectedApplication(apps + "/X.app", c.identifier, store), c.protectedApp) << c.identifier;
    }
    // Here the path alone protects, as there is no identifier to go by.
    EXPECT_TRUE(engine::isProtectedApplication("/usr/bin", "", store));

    const std::string safari = makeBundle(apps, "Safari.app", {{"CFBundleIdentifier", "COM.APPLE.Safari"}}, MiB);
    // Nothing in org.keep is special: this bundle is protected only through the folder that is
    // added to the store next.
    const std::string locked = makeBundle(home.home() + "/Locked", "Keep.app", {{"CFBundleIdentifier", "org.keep"}}, MiB);
    ASSERT_TRUE(store.add(home.home() + "/Locked"));
    const auto list = scan({apps, home.home() + "/Locked"});
    ASSERT_EQ(list.size(), 2u);
    for (const auto& f : list) EXPECT_TRUE(f.isProtectedApp) << f.name;

    try {
        engine::uninstallAppToTrash(*find(list, "Safari"), true, nothingRunning, store);
        FAIL() << "a protected application was uninstalled";
    } catch (const SafeFileError& e) {
        EXPECT_EQ(e.kind(), SafeFileError::Kind::protectedSystemPath);
        EXPECT_EQ(std::string(e.what()), "Blocked for safety: " + safari + " is a protected macOS system or root path.");
    }
    // The flag recorded by the scan still refuses after the protection is lifted.
    ASSERT_FALSE(store.toggle(home.home() + "/Locked"));
    EXPECT_THROW(engine::resetAppCachesAndState(*find(list, "Keep"), nothingRunning, store), SafeFileError);
    EXPECT_TRUE(exists(safari) && exists(locked));
}

// The engine has to detect a real process here, so the bundle's executable is replaced by a
// working program and started.
TEST_F(AppUninstallerEngineTest, ARunningApplicationIsRefusedUntilItQuits) {
    const std::string bundle = frobnic();
    frobnicLeftovers();
    const std::string binary = bundle + "/Contents/MacOS/frobnic";
    // The filler written by the fixture cannot be executed. Copying over an existing file keeps
    // that file's mode, so the execute permission has to be set separately.
    ASSERT_EQ(test::runShell("cp /bin/sleep '" + binary + "' && chmod 755 '" + binary + "'"), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(binary.c_str(), "frobnic", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Wait until the child runs the copied program.
    const std::string exeLink = "/proc/" + std::to_string(child) + "/exe";
    // Waits at most 500 times 10 ms, about 5 seconds. Until the exec succeeds the link still names
    // the test program, and a scan made that early would not see Frobnic running.
    for (int i = 0; i < 500; ++i) {
        char target[4096];
        const ssize_t n = ::readlink(exeLink.c_str(), target, sizeof target);
        // readlink adds no terminating null, so the string must be built from the returned length.
        if (n > 0 && std::string(target, n) == binary) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    const auto list = scan({apps}, std::nullopt);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list.front().isRunning);
    try {
        engine::resetAppCachesAndState(list.front(), std::nullopt, store);
        // Records the failure without leaving the test, so that the child is still killed and
        // reaped below.
        ADD_FAILURE() << "a running application was reset";
    } catch (const SafeFileError& e) {
        EXPECT_EQ(e.kind(), SafeFileError::Kind::operationFailed);
        EXPECT_EQ(std::string(e.what()),
                  "'Frobnic' is currently running. Quit Frobnic before resetting or uninstalling it.");
    }
    // The override stands in for the running applications, by identifier.
    EXPECT_THROW(engine::uninstallAppToTrash(list.front(), false, engine::BundleIDSet{"Com.Example.Frobnic"}, store),
                 SafeFileError);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    ASSERT_TRUE(exists(library + "/Caches/com.example.frobnic"));
    // The same footprint, without a rescan, resets once the program has quit.
    const auto result = engine::resetAppCachesAndState(list.front(), std::nullopt, store);
    // The footprint still says isRunning from the earlier scan, yet the reset goes through, so the
    // refusal depends on a fresh lookup and not on the recorded flag. The two items are the cache
    // and the saved state.
    EXPECT_EQ(result.succeededURLs.size(), 2u);
    EXPECT_FALSE(result.failedError);
    EXPECT_FALSE(exists(library + "/Caches/com.example.frobnic"));
}

// In these cases the process's own executable is a system program such as /bin/sleep, so looking
// only at the executable's path would miss them.
TEST_F(AppUninstallerEngineTest, AProcessRunFromTheBundleByAnotherProgramCountsAsRunning) {
    const std::string bundle = frobnic();
    const std::string contents = bundle + "/Contents";
    // The exit line after sleep keeps the shell alive as the script's process, since it still has
    // a command to run. The sleep is then a second process, which is why the whole process group
    // is killed later.
    const std::string script = home.root().writeFile("home/Applications/Frobnic.app/Contents/MacOS/launch",
                                                     "#!/bin/sh\nsleep 60\nexit 0\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    struct Case {
        const char* how;
        std::function<void()> start; // runs in the child, then execs
    };
    const std::vector<Case> cases{
        {"a launcher script run by the shell", [&] { ::execl(script.c_str(), script.c_str(), nullptr); }},
        {"its working folder", [&] {
             // Only the working folder ties this process to the bundle, as its program and
             // arguments lie elsewhere.
             if (::chdir(contents.c_str()) == 0) ::execl("/bin/sleep", "sleep", "60", nullptr);
         }},
        {"an open file", [&] {
             // The descriptor is opened without O_CLOEXEC so that it survives the exec, and it is
             // left open on purpose. Moving to / makes sure that the open file is the only link to
             // the bundle.
             const int fd = ::open((contents + "/Info.plist").c_str(), O_RDONLY);
             if (fd >= 0 && ::chdir("/") == 0) ::execl("/bin/sleep", "sleep", "60", nullptr);
         }},
    };
    // The empty identifier leaves only the bundle's path to match on.
    const auto runningNow = [&] { return engine::runningProcessLookup(std::nullopt).contains(bundle, ""); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setpgid(0, 0);
            // Returns only if the exec or a step before it failed. The child must then leave
            // through _exit, or it would carry on as a second copy of the test run.
            c.start();
            ::_exit(127);
        }
        bool seen = false;
        // Polls for up to about 5 seconds, because the child may not have reached its exec when
        // the parent first looks.
        for (int i = 0; i < 500 && !(seen = runningNow()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(seen);
        const auto list = scan({apps}, std::nullopt);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_TRUE(list.front().isRunning);
        try {
            engine::uninstallAppToTrash(list.front(), true, std::nullopt, store);
            ADD_FAILURE() << "a running application was uninstalled";
        } catch (const SafeFileError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "'Frobnic' is currently running. Quit Frobnic before resetting or uninstalling it.");
        }
        ::kill(-child, SIGKILL);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        EXPECT_TRUE(exists(bundle));
    }
    bool quit = false;
    // The sleep started by the script is not a direct child, so waitpid cannot wait for it and it
    // may linger for a moment after the kill.
    for (int i = 0; i < 500 && !(quit = !runningNow()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(quit);
}

// Only the Applications folder becomes read-only. The Library items could still be moved, so
// finding them in place shows that a failed bundle move stops the call before its data is touched.
TEST_F(AppUninstallerEngineTest, ABundleThatCannotMoveKeepsItsDataAndSettings) {
    // The mount needs an existing folder to cover, and the bundle has to be created after it, or
    // it would be hidden beneath.
    home.root().makeDir("home/Applications");
    const test::PrivateMount volume("tmpfs", apps, "tmpfs", "size=16m");
    if (!volume.ok()) GTEST_SKIP() << "mounting a tmpfs needs privileges this run does not have";
    const std::string bundle = frobnic();
    frobnicLeftovers();
    // The remount comes after the files are written, since nothing can be created on the volume
    // from here on.
    ASSERT_EQ(::mount(nullptr, apps.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    const auto list = scan({apps});
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list.front().associatedItems.size(), 4u);

    const auto result = engine::uninstallAppToTrash(list.front(), true, nothingRunning, store);
    EXPECT_TRUE(result.succeededURLs.empty());
    EXPECT_EQ(result.failedError,
              "'Frobnic' could not be moved to the Trash (Read-only file system), so none of its files were moved.");
    EXPECT_TRUE(exists(bundle + "/Contents/MacOS/frobnic"));
    for (const auto& item : list.front().associatedItems) EXPECT_TRUE(exists(item.path)) << item.path;
    // Holds whether the Trash folder was never made or is empty, as the helper treats both alike.
    EXPECT_TRUE(namesIn(home.dataHome() + "/Trash/files").empty());
}

TEST_F(AppUninstallerEngineTest, ResetMovesExactlyTheRebuildableItemsToTheTrash) {
    frobnic();
    frobnicLeftovers();
    const auto list = scan({apps});
    ASSERT_EQ(list.size(), 1u);

    const auto result = engine::resetAppCachesAndState(list.front(), nothingRunning, store);
    // The result keeps the footprint's order, largest first, so the 600 KiB cache precedes the 100
    // KiB saved state.
    EXPECT_EQ(result.succeededURLs,
              (std::vector<std::string>{library + "/Caches/com.example.frobnic",
                                        library + "/Saved Application State/com.example.frobnic.savedState"}));
    EXPECT_FALSE(result.failedError);
    const std::string trash = home.dataHome() + "/Trash";
    EXPECT_EQ(namesIn(trash + "/files"),
              (std::vector<std::string>{"com.example.frobnic", "com.example.frobnic.savedState"}));
    // Every trashed item has a matching .trashinfo record. The saved state sorts first here,
    // because after the common prefix the letter s precedes t.
    EXPECT_EQ(namesIn(trash + "/info"), (std::vector<std::string>{"com.example.frobnic.savedState.trashinfo",
                                                                  "com.example.frobnic.trashinfo"}));
    EXPECT_TRUE(exists(trash + "/files/com.example.frobnic/cache.db"));
    EXPECT_TRUE(exists(library + "/Application Support/FROBNIC/data.bin"));
    EXPECT_TRUE(exists(library + "/Preferences/com.example.frobnic.plist"));
    EXPECT_TRUE(exists(apps + "/Frobnic.app/Contents/MacOS/frobnic"));
}

TEST_F(AppUninstallerEngineTest, AnApplicationWithoutCachesResetsToNothing) {
    makeBundle(apps, "Plain.app", {{"CFBundleIdentifier", "org.plain"}}, MiB);
    libraryFile("Preferences/org.plain.plist", 4096);
    const auto list = scan({apps});
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(labels(list.front()), (std::vector<std::string>{"Preferences"}));
    // Equal to a default result: nothing moved and no error either, although the footprint does
    // hold a preferences file.
    EXPECT_EQ(engine::resetAppCachesAndState(list.front(), nothingRunning, store), SafeFileOperations::PartialBatchResult{});
    // With nothing to move, not even the Trash folder is created.
    EXPECT_FALSE(exists(home.dataHome() + "/Trash"));
    EXPECT_TRUE(exists(library + "/Preferences/org.plain.plist"));
}

TEST_F(AppUninstallerEngineTest, UninstallMovesTheBundleFirstAndTheDataOnlyWhenAsked) {
    const std::string bundle = frobnic();
    frobnicLeftovers();
    const auto list = scan({apps});
    ASSERT_EQ(list.size(), 1u);

    const auto kept = engine::uninstallAppToTrash(list.front(), false, nothingRunning, store);
    // Without the data flag the call moves the bundle and then the same two items that a reset
    // would, leaving the support folder and preferences.
    EXPECT_EQ(kept.succeededURLs,
              (std::vector<std::string>{bundle, library + "/Caches/com.example.frobnic",
                                        library + "/Saved Application State/com.example.frobnic.savedState"}));
    EXPECT_FALSE(exists(bundle));
    EXPECT_TRUE(exists(library + "/Application Support/FROBNIC"));
    EXPECT_TRUE(exists(library + "/Preferences/com.example.frobnic.plist"));

    // Everything goes with the data included.
    frobnic();
    // The Trash already holds items with these names from the first round, so this pass also needs
    // the engine to cope with name clashes.
    frobnicLeftovers();
    const auto again = scan({apps});
    ASSERT_EQ(again.size(), 1u);
    const auto all = engine::uninstallAppToTrash(again.front(), true, nothingRunning, store);
    // One bundle and four leftovers make five.
    ASSERT_EQ(all.succeededURLs.size(), 5u);
    EXPECT_EQ(all.succeededURLs.front(), bundle);
    EXPECT_FALSE(all.failedError);
    for (const auto& item : again.front().associatedItems) EXPECT_FALSE(exists(item.path)) << item.path;
    EXPECT_FALSE(exists(bundle));
}

TEST_F(AppUninstallerEngineTest, AFolderMadeSacredAfterTheScanStopsTheWholeCall) {
    const std::string bundle = frobnic();
    frobnicLeftovers();
    const auto list = scan({apps});
    ASSERT_EQ(list.size(), 1u);
    // Protects the parent of just one item, the saved state. The larger cache comes before it in
    // the list, so checking each item only as it was moved would already have lost the cache.
    ASSERT_TRUE(store.add(library + "/Saved Application State"));

    for (const bool reset : {true, false}) {
        try {
            if (reset) {
                engine::resetAppCachesAndState(list.front(), nothingRunning, store);
            } else {
                engine::uninstallAppToTrash(list.front(), true, nothingRunning, store);
            }
            ADD_FAILURE() << "a Sacred Folder's item was moved";
        } catch (const SafeFileError& e) {
            // This kind marks a path the user protected, as opposed to protectedSystemPath for a
            // protected application.
            EXPECT_EQ(e.kind(), SafeFileError::Kind::userProtectedPath);
        }
    }
    EXPECT_TRUE(exists(bundle));
    for (const auto& item : list.front().associatedItems) EXPECT_TRUE(exists(item.path)) << item.path;
    EXPECT_FALSE(exists(home.dataHome() + "/Trash/files") && !namesIn(home.dataHome() + "/Trash/files").empty());
}

TEST_F(AppUninstallerEngineTest, BundleSizesComeFromTheScanTreeWhenItHoldsThem) {
    const std::string bundle = frobnic();
    frobnicLeftovers();
    // The tree covers only the Applications folder and is taken before the binary grows, so from
    // then on it differs from the disk.
    const auto tree = BulkDuviScanner().scan(apps, BulkDuviScanner::Options{});
    ASSERT_TRUE(tree);
    const auto node = tree->nodeIDForPath(bundle);
    ASSERT_TRUE(node);
    const std::int64_t treeSize = tree->node(*node).physicalSize;
    ASSERT_GT(treeSize, 0);

    // The binary grows on disk after the scan.
    home.root().writeFileOfSize("home/Applications/Frobnic.app/Contents/MacOS/frobnic", 6 * MiB);
    const auto withTree = scan({apps}, nothingRunning, tree.get());
    ASSERT_EQ(withTree.size(), 1u);
    // The old size shows that the bundle was read from the tree; a fresh measurement would have
    // found the 6 MiB binary.
    EXPECT_EQ(withTree.front().bundleSizeBytes, treeSize);
    // Library entries outside the tree are measured on disk.
    EXPECT_EQ(withTree.front().associatedItems.front().sizeBytes,
              allocated(library + "/Caches/com.example.frobnic/cache.db"));
    const auto withoutTree = scan({apps});
    EXPECT_GT(withoutTree.front().bundleSizeBytes, treeSize);
}

TEST_F(AppUninstallerEngineTest, AFootprintWithoutAnAbsoluteBundlePathMovesNothing) {
    // An empty or relative path would name the working folder: it is refused,
    // and the folder stays where it is.
    const std::string workFolder = home.root().makeDir("cwd");
    home.root().writeFile("cwd/precious.txt", "keep");
    const std::string previous = StandardPath::currentDirectory();
    // The working folder belongs to the whole process, so it is put back before the test ends. The
    // checks in the loop do not return on failure, so that step is reached.
    ASSERT_EQ(::chdir(workFolder.c_str()), 0);
    for (const char* path : {"", ".", "precious.txt"}) {
        // Both flags are false and no application runs, so only the path itself can cause the
        // refusal.
        InstalledAppFootprint footprint{"Ghost", "org.ghost", path, "", 0, {}, false, false};
        EXPECT_THROW(engine::uninstallAppToTrash(footprint, true, nothingRunning, store), SafeFileError) << path;
        footprint.bundlePath = apps + "/Ghost.app";
        // The bundle path is now absolute and the bad path sits in an item instead, which shows
        // that items are checked as well as the bundle.
        footprint.associatedItems = {{path, "Cache", AppAssociatedItemKind::cacheOrState, 0}};
        EXPECT_THROW(engine::resetAppCachesAndState(footprint, nothingRunning, store), SafeFileError) << path;
    }
    ASSERT_EQ(::chdir(previous.c_str()), 0);
    EXPECT_TRUE(exists(workFolder + "/precious.txt"));
}

TEST_F(AppUninstallerEngineTest, AnInformationFileThatIsAPipeIsNotWaitedOn) {
    // Opening a FIFO for reading waits for a writer: the scan must treat it as
    // a bundle without a readable dictionary instead of stopping for good.
    makeBundle(apps, "Piped.app", {}, MiB);
    const std::string fifo = apps + "/Piped.app/Contents/Info.plist";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // The scan runs on its own thread so that the test can give up after 20 seconds instead of
    // hanging with it.
    auto pending = std::async(std::launch::async, [&] { return scan({apps}); });
    if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Closing the writer gives the blocked reader an end of file. This is needed before
        // returning, because the future from std::async waits in its destructor for the scan to
        // finish. O_NONBLOCK keeps this open from blocking in turn when no reader is there.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); // releases the blocked reader
        if (writer >= 0) ::close(writer);
        FAIL() << "the scan waited on a FIFO";
    }
    const auto list = pending.get();
    ASSERT_EQ(list.size(), 1u);
    // With no readable dictionary the name falls back to the file name without its extension.
    EXPECT_EQ(list.front().name, "Piped");
    EXPECT_EQ(list.front().bundleIdentifier, "");
}

TEST_F(AppUninstallerEngineTest, ACancelledScanEndsWithNothing) {
    frobnic();
    frobnicLeftovers();
    std::stop_source stop;
    // The stop is requested before the scan begins. The second scan, with a token that never
    // stops, proves that the same folders do hold an application.
    stop.request_stop();
    EXPECT_TRUE(engine::scanInstalledApps({apps}, library, nullptr, nothingRunning, stop.get_token(), store).empty());
    EXPECT_EQ(engine::scanInstalledApps({apps}, library, nullptr, nothingRunning, {}, store).size(), 1u);
}

TEST_F(AppUninstallerEngineTest, TheDefaultFoldersAreTheLiteralMacFoldersUnderHome) {
    // The first folder is a fixed absolute path, while the second follows the temporary home. The
    // comparison also fixes their order.
    EXPECT_EQ(engine::defaultApplicationDirectories(), (std::vector<std::string>{"/Applications", apps}));
    EXPECT_EQ(engine::defaultLibraryRoot(), library);
}
