// The packaged-application test, launch at login and the menu-bar title.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Monitoring/AppBundleRuntime.h"
#include "Monitoring/LaunchAtLogin.h"
#include "Monitoring/MenuBarStorageFormatter.h"
#include "Platform/AtomicFile.h"
#include "TestSupport.h"

using namespace duvi;
using duvi::test::IsolatedHome;
using duvi::test::TempDir;

namespace {

// The raw string opens directly with the XML declaration, because XML allows nothing before it,
// not even a line break. The CFBundleExecutable value must keep matching the file name that
// makeBundle creates under Contents/MacOS.
constexpr const char* kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.kestrune.duvi</string>
<key>CFBundleExecutable</key><string>Kestrune Dova</string>
</dict></plist>)";

/// A bundle "<dir>/Kestrune Dova.app" with the executable inside.
AppBundleRuntime::Bundle makeBundle(const TempDir& dir) {
    dir.writeFile("Apps/Kestrune Dova.app/Contents/Info.plist", kInfoPlist);
    dir.writeFile("Apps/Kestrune Dova.app/Contents/MacOS/Kestrune Dova", "#!/bin/sh\n");
    auto bundle = AppBundleRuntime::bundleContaining(dir / "Apps/Kestrune Dova.app/Contents/MacOS/Kestrune Dova");
    // ASSERT_TRUE cannot be used here: it returns void, and this function returns a Bundle. The
    // check therefore only records the failure, and value_or hands back an empty Bundle so that
    // the caller's comparisons fail instead of an empty optional being dereferenced.
    EXPECT_TRUE(bundle);
    return bundle.value_or(AppBundleRuntime::Bundle{});
}

} // namespace

TEST(AppBundleRuntime, PackagedApplicationTest) {
    struct Case {
        const char* path;
        std::optional<std::string> identifier;
        bool expected;
    };
    // The path is judged leniently and the identifier strictly. ".APP", a trailing slash and a
    // ".." segment are all accepted, but "com.kestrune.DUVI" differs only in case and is refused,
    // as is a missing identifier. A bare ".app" with no name before the extension does not count
    // as an application.
    const Case cases[] = {
        {"/Applications/Kestrune Dova.app", "com.kestrune.duvi", true},
        {"/Applications/Kestrune Dova.APP/", "com.kestrune.duvi", true},
        {"/Applications/x/../Kestrune Dova.app", "com.kestrune.duvi", true},
        {"/Applications/Kestrune Dova.app", "com.kestrune.DUVI", false},
        {"/Applications/Kestrune Dova.app", std::nullopt, false},
        {"/Applications/Kestrune Dova.bundle", "com.kestrune.duvi", false},
        {"/usr/local/bin/kestrune", "com.kestrune.duvi", false},
        {"/Applications/.app", "com.kestrune.duvi", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppBundleRuntime::isBundledKestruneDuviApp(c.path, c.identifier), c.expected) << c.path;
    }
}

TEST(AppBundleRuntime, FindsTheBundleAroundAnExecutable) {
    TempDir dir;
    auto bundle = makeBundle(dir);
    EXPECT_EQ(bundle.path, dir / "Apps/Kestrune Dova.app");
    EXPECT_EQ(bundle.identifier, "com.kestrune.duvi");
    EXPECT_EQ(bundle.executable, dir / "Apps/Kestrune Dova.app/Contents/MacOS/Kestrune Dova");

    // A folder ending in .app is still found as a bundle when it has no Info.plist; only its
    // identifier stays empty. Callers must therefore not take a found bundle as proof of an
    // identifier.
    dir.writeFile("Other.app/Contents/MacOS/tool");
    auto plistless = AppBundleRuntime::bundleContaining(dir / "Other.app/Contents/MacOS/tool");
    ASSERT_TRUE(plistless);
    EXPECT_EQ(plistless->identifier, std::nullopt);

    EXPECT_FALSE(AppBundleRuntime::bundleContaining(dir / "bin/tool"));
    // The test binary is no packaged application.
    EXPECT_FALSE(AppBundleRuntime::isRunningPackagedApp());
}

TEST(LaunchAtLogin, UnbundledRuntimeIsUnavailable) {
    IsolatedHome home;
    SystemLaunchAtLoginManager manager(std::nullopt);
    EXPECT_EQ(manager.status(), LaunchAtLoginStatus::unavailableUnbundled);
    // A try block is used rather than EXPECT_THROW so that both the kind and the message can be
    // inspected. FAIL() returns from the test, so the checks below run only after the expected
    // exception.
    try {
        manager.setEnabled(true);
        FAIL() << "expected LaunchAtLoginError";
    } catch (const LaunchAtLoginError& error) {
        EXPECT_EQ(error.kind(), LaunchAtLoginError::Kind::unbundledRuntime);
        EXPECT_STREQ(error.what(), "Launch at Login requires running inside the packaged Kestrune Dova.app bundle.");
    }
    struct stat st {};
    // A refused setEnabled must leave nothing behind: stat has to fail because no entry file was
    // created. The path lies under the isolated home, which keeps the user's real autostart folder
    // out of the test.
    EXPECT_NE(::stat(SystemLaunchAtLoginManager::autostartEntryPath().c_str(), &st), 0);
    // With no argument the manager works out the bundle for the running process, which here is the
    // unpackaged test binary, so the result matches the explicit nullopt above.
    EXPECT_EQ(SystemLaunchAtLoginManager().status(), LaunchAtLoginStatus::unavailableUnbundled);
}

TEST(LaunchAtLogin, WritesAndRemovesTheAutostartEntry) {
    IsolatedHome home;
    TempDir dir;
    SystemLaunchAtLoginManager manager(makeBundle(dir));
    const std::string entry = home.configHome() + "/autostart/com.kestrune.duvi.desktop";
    EXPECT_EQ(SystemLaunchAtLoginManager::autostartEntryPath(), entry);
    EXPECT_EQ(manager.status(), LaunchAtLoginStatus::disabled);

    EXPECT_EQ(manager.setEnabled(true), LaunchAtLoginStatus::enabled);
    EXPECT_TRUE(isEnabled(manager.status()));
    const std::string text = AtomicFile::readAll(entry);
    // The path contains a space and so must be quoted, while the flag stays outside the quotes as
    // an argument of its own. Including the line break in the search proves that nothing follows
    // the flag on the Exec line.
    EXPECT_NE(text.find("Exec=\"" + dir.path() + "/Apps/Kestrune Dova.app/Contents/MacOS/Kestrune Dova\" --launched-at-login\n"),
              std::string::npos)
        << text;
    // rfind with position 0 can only match at the start of the text, so this is a prefix test: the
    // group header has to come first.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);

    // Switched off in the desktop's settings without removing the file.
    AtomicFile::write(entry, text + "Hidden=true\n");
    // The status comes from the content of the entry, not merely from its existence: the file is
    // still there, but Hidden=true makes it count as disabled.
    EXPECT_EQ(manager.status(), LaunchAtLoginStatus::disabled);

    // The status is already disabled at this point, yet the call must still delete the file.
    // Returning early on an unchanged status would leave the hidden entry behind.
    EXPECT_EQ(manager.setEnabled(false), LaunchAtLoginStatus::disabled);
    struct stat st {};
    EXPECT_NE(::stat(entry.c_str(), &st), 0);
    EXPECT_EQ(manager.setEnabled(false), LaunchAtLoginStatus::disabled) << "unregistering twice is fine";
    EXPECT_FALSE(isEnabled(LaunchAtLoginStatus::requiresApproval));
}

TEST(LaunchAtLogin, ExecArgumentsAreQuotedForDesktopEntries) {
    // Two layers of escaping apply. Quoting puts a backslash before a double quote, dollar sign,
    // backtick or backslash, and the desktop entry's string format then doubles each backslash. A
    // quote thus ends up behind two backslashes, and a single backslash becomes four. A percent
    // sign is doubled instead, since a single one would start a field code.
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/Kestrune Dova.app/Contents/MacOS/Kestrune Dova", "\"/opt/Kestrune Dova.app/Contents/MacOS/Kestrune Dova\""},
        {"/opt/100%/app", "\"/opt/100%%/app\""},
        {"/opt/a\"b", "\"/opt/a\\\\\"b\""},
        {"/opt/$HOME`x`", "\"/opt/\\\\$HOME\\\\`x\\\\`\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
    };
    for (const auto& [argument, expected] : cases) {
        EXPECT_EQ(SystemLaunchAtLoginManager::quoteExecArgument(argument), expected) << argument;
    }
}

TEST(LoginLaunchDetector, ArgumentsAndEventCodes) {
    using namespace LoginLaunchDetector;
    // The flag counts at any position, even the first, but only as a whole argument; a form with
    // "=1" appended does not match.
    EXPECT_TRUE(isLaunchedAtLogin({"/app/exe", "-x", "--launched-at-login"}));
    EXPECT_TRUE(isLaunchedAtLogin({"--launched-at-login", "/app/exe"}));
    EXPECT_FALSE(isLaunchedAtLogin({"/app/exe", "--launched-at-login=1"}));
    EXPECT_FALSE(isLaunchedAtLogin({}));
    // Without the flag, the event codes can decide alone, but only when the third code is
    // launchedAsLoginItem. A different code or none gives false, even with the last argument set
    // to true.
    EXPECT_TRUE(isLaunchedAtLogin({}, coreEventClass, openApplicationEvent, launchedAsLoginItem, false));
    EXPECT_FALSE(isLaunchedAtLogin({}, coreEventClass, openApplicationEvent, 0x6E756C6C, false));
    EXPECT_FALSE(isLaunchedAtLogin({}, coreEventClass, openApplicationEvent, std::nullopt, true));
}

TEST(MenuBarStorageFormatter, StatusTitle) {
    using MenuBarStorageFormatter::statusTitle;
    struct Case {
        std::optional<std::int64_t> free;
        MenuBarLabelMode mode;
        std::optional<std::string> expected;
    };
    // Sizes use decimal gigabytes and are cut off, never rounded up: 9,999,999,999 bytes gives
    // 9.9, not 10.0. One decimal is shown below 10 GB and none from there on. Negative values show
    // as 0.0. The whenLow limit is exclusive, so exactly 25,000,000,000 bytes shows no title.
    const Case cases[] = {
        {9'999'999'999, MenuBarLabelMode::always, " 9.9 GB"},
        {9'990'000'000, MenuBarLabelMode::always, " 9.9 GB"},
        {10'000'000'000, MenuBarLabelMode::always, " 10 GB"},
        {123'456'789'012, MenuBarLabelMode::always, " 123 GB"},
        {950'000'000, MenuBarLabelMode::always, " 0.9 GB"},
        {-5, MenuBarLabelMode::always, " 0.0 GB"},
        {24'999'999'999, MenuBarLabelMode::whenLow, " 24 GB"},
        {25'000'000'000, MenuBarLabelMode::whenLow, std::nullopt},
        {1, MenuBarLabelMode::iconOnly, std::nullopt},
        {std::nullopt, MenuBarLabelMode::always, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(statusTitle(c.free, c.mode), c.expected) << c.free.value_or(-1) << " " << toString(c.mode);
    }
}

TEST(MenuBarStorageFormatter, ModeTitles) {
    for (auto mode : allMenuBarLabelModes) EXPECT_EQ(menuBarLabelModeFromString(toString(mode)), mode);
    EXPECT_EQ(toString(MenuBarLabelMode::whenLow), "When Low (<25 GB)");
    // The parser takes the titles that toString produces, so the enumerator's own spelling is not
    // accepted.
    EXPECT_EQ(menuBarLabelModeFromString("always"), std::nullopt);
}
