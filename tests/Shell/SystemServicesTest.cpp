// The login item, the two settings links and the self-update flow, each over
// its seam: a login-item manager, a transport serving a feed signed by a key
// made for the test, and an installer that records what it was given.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "Platform/AtomicFile.h"
#include "Platform/PlatformPaths.h"
#include "ShellTestSupport.h"
#include "Updater/DuviAppUpdateError.h"
#include "Updater/DuviSignedUpdateState.h"
#include "Updater/KestrunePublicURLs.h"
#include "UpdaterTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

// Drives a view model through its login-item, settings-link and self-update calls and reads the
// outcome from its banner, its status texts and the disk. Replacement services are put in place
// before the model is made, because it receives them at construction. The update tests share
// UpdateFixture: serve() puts a signed feed and its archive on the transport, checked() runs a
// check to its end, and an installation then works on the release that the check left in the
// model. Checks and installations finish later than the calls that start them, so the tests wait
// for the busy flags to drop.
class ThrowingLaunchAtLogin final : public LaunchAtLoginManaging {
public:
    LaunchAtLoginStatus status() override { return LaunchAtLoginStatus::disabled; }
    LaunchAtLoginStatus setEnabled(bool) override { throw std::runtime_error("The login item could not be registered."); }
};

} // namespace

// MARK: Launch at login and settings links

TEST(LaunchAtLogin, OutsideTheBundleTheRequestFailsIntoTheBanner) {
    // With no bundle the request comes back as banner text, the status stays as it was, and no
    // autostart entry is left on disk.
    ModelEnvironment env;
    env.launchAtLoginManager = std::make_shared<SystemLaunchAtLoginManager>(std::nullopt);
    const auto model = env.makeModel();
    EXPECT_EQ(model->launchAtLoginStatus(), LaunchAtLoginStatus::unavailableUnbundled);
    model->setLaunchAtLogin(true);
    EXPECT_EQ(model->alertBannerMessage(),
              OptionalText("Launch at Login requires running inside the packaged Kestrune Dova.app bundle."));
    EXPECT_EQ(model->launchAtLoginStatus(), LaunchAtLoginStatus::unavailableUnbundled);
    EXPECT_FALSE(std::filesystem::exists(SystemLaunchAtLoginManager::autostartEntryPath()));
}

TEST(LaunchAtLogin, InsideABundleTheAutostartEntryIsWrittenAndRemoved) {
    ModelEnvironment env;
    const std::string bundle = env.home.home() + "/Applications/Kestrune Dova.app";
    env.launchAtLoginManager = std::make_shared<SystemLaunchAtLoginManager>(AppBundleRuntime::Bundle{
        .path = bundle, .identifier = "com.kestrune.duvi", .executable = bundle + "/Contents/MacOS/Kestrune Dova"});
    const auto model = env.makeModel();
    EXPECT_EQ(model->launchAtLoginStatus(), LaunchAtLoginStatus::disabled);

    model->setLaunchAtLogin(true);
    EXPECT_EQ(model->launchAtLoginStatus(), LaunchAtLoginStatus::enabled);
    const std::string entry = PlatformPaths::configHome() + "/autostart/com.kestrune.duvi.desktop";
    ASSERT_TRUE(std::filesystem::exists(entry));
    EXPECT_NE(AtomicFile::readAll(entry).find("--launched-at-login"), std::string::npos);
    EXPECT_FALSE(model->alertBannerMessage());

    model->setLaunchAtLogin(false);
    EXPECT_EQ(model->launchAtLoginStatus(), LaunchAtLoginStatus::disabled);
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(LaunchAtLogin, AFailureReplacesALowSpaceBannerWithoutDismissingTheWarning) {
    ModelEnvironment env;
    env.launchAtLoginManager = std::make_shared<ThrowingLaunchAtLogin>();
    const auto model = env.makeModel();
    // The warning and the login failure share one banner. Posting the warning ties the banner to
    // "/", and the failure's text must drop that tie as it takes over. Otherwise the dismissal
    // below would count as dismissing the warning itself and would put "/" into
    // dismissedLowSpaceMounts.
    model->postLowSpaceBanner("/", "Low disk space on Root: only 5 GB free (0 B purgeable).");
    model->setLaunchAtLogin(true);
    EXPECT_EQ(model->alertBannerMessage(), OptionalText("The login item could not be registered."));
    EXPECT_FALSE(model->activeLowSpaceBannerMount());
    EXPECT_EQ(model->launchAtLoginStatus(), LaunchAtLoginStatus::disabled);
    model->dismissAlertBanner();
    EXPECT_TRUE(model->dismissedLowSpaceMounts().empty());
}

TEST(SettingsLinks, SayThatThereIsNoSystemSettingsPane) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    for (auto open : {&WorkspaceViewModel::openLoginItemsSettings, &WorkspaceViewModel::openFullDuviAccessSettings}) {
        // Both calls give the same text, so without this the second round would pass on the
        // message left by the first.
        model->dismissAlertBanner();
        ((*model).*open)();
        EXPECT_EQ(model->alertBannerMessage(), OptionalText("System Settings is not available on this system."));
    }
}

// MARK: Self-update

namespace {

// The sample releases and the fixture's clock are both built on this time, so they agree whatever
// day the tests run.
constexpr std::int64_t kNow = 1'800'000'000;
const std::string archiveURL = "https://cdn.example.com/duvi-1.3.0.zip";

// Gives 64 lowercase hex characters. SHA-256 fills exactly 32 bytes, so the whole array is walked
// and the reported length is not needed.
std::string sha256Hex(const std::string& data) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        // The high four bits come first: 0xAF gives 'a' from 10, then 'f' from 15.
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Members are built in declaration order and destroyed in reverse, and two places rely on it. The
// signer stands before trusted, which is filled from its table. The model stands last so that it
// is destroyed first, while the members its callbacks reach through this still exist.
struct UpdateFixture {
    UpdateFixture() {
        WorkspaceServices services = env.services();
        // Reads the member when called, so a test may change bundle after the model is made.
        services.mainBundle = [this] { return bundle; };
        services.updates.makeTransport = [transport = transport] { return transport; };
        services.updates.now = [] { return kNow + 0.9; };
        // Records the request instead of installing; the process id is left unnamed because no
        // test looks at it.
        services.updates.installAndRelaunch = [this](const std::string& archive, const std::string& version,
                                                     const std::string& target, pid_t) {
            std::lock_guard guard(mutex);
            installs.push_back({archive, version, target});
        };
        services.updates.quitApplication = [this] { ++quitRequests; };
        model = env.makeModel(std::move(services));
    }
    /// A release of `version` whose archive is `archive`, served with its feed.
    DuviAppRelease serve(const std::string& version, std::optional<std::string> notes = std::nullopt,
                         const std::string& archive = "new bundle bytes") {
        DuviAppRelease release = duvi::test::sampleRelease(kNow, version, 7, archiveURL);
        // The digest goes in before the feed is signed, so the feed vouches for the very bytes
        // served here. Serving other bytes at archiveURL later gives a mismatch.
        release.sha256 = sha256Hex(archive);
        release.notes = std::move(notes);
        transport->serve(KestrunePublicURLs::appFeed(), signer.feed(release));
        transport->serve(archiveURL, archive);
        return release;
    }
    // The model raises its checking flag before checkForAppUpdates() returns, so the wait cannot
    // end before the check has begun. Callers assert on the result, since a wait that gives up
    // leaves nothing to examine.
    bool checked() {
        model->checkForAppUpdates();
        return waitUntil([&] { return !model->isCheckingForUpdates(); });
    }
    std::string statePath() const { return DuviSignedUpdateStateStore::defaultURL(); }

    ModelEnvironment env;
    duvi::test::FeedSigner signer;
    duvi::test::ScopedTrustedKeys trusted{signer.table()};
    std::shared_ptr<duvi::test::ServingTransport> transport = std::make_shared<duvi::test::ServingTransport>();
    std::optional<AppBundleRuntime::Bundle> bundle =
        AppBundleRuntime::Bundle{.path = "/opt/Kestrune Dova.app", .identifier = "com.kestrune.duvi", .shortVersion = "1.2.0"};
    std::mutex mutex;
    struct Install {
        std::string archive, version, target;
    };
    std::vector<Install> installs;
    int quitRequests = 0;
    std::unique_ptr<WorkspaceViewModel> model;
};

} // namespace

TEST(AppUpdate, TheCurrentVersionComesFromTheBundleOrThisBuild) {
    // The bundle's version counts only if trimming leaves something: " 2.0.1\n" gives "2.0.1",
    // while blanks, a missing version and a missing bundle fall back to this build's version.
    const struct {
        std::optional<std::string> shortVersion;
        bool inBundle;
        std::string expected;
    } cases[] = {
        {" 2.0.1\n", true, "2.0.1"},
        {"   ", true, DuviAppUpdate::currentAppVersion()},
        {std::nullopt, true, DuviAppUpdate::currentAppVersion()},
        {std::nullopt, false, DuviAppUpdate::currentAppVersion()},
    };
    for (const auto& c : cases) {
        UpdateFixture f;
        f.bundle = c.inBundle ? std::optional(AppBundleRuntime::Bundle{.path = "/opt/K.app", .shortVersion = c.shortVersion})
                              : std::nullopt;
        EXPECT_EQ(f.model->currentAppVersion(), c.expected);
    }
}

TEST(AppUpdate, ACheckReportsWhatTheSignedFeedOffers) {
    // The fixture's bundle is at 1.2.0, so 1.3.0 is offered and 1.2.0 is not. Empty notes must
    // read like missing ones, with no colon after the version.
    const struct {
        const char* name;
        std::string version;
        std::optional<std::string> notes;
        std::string status;
        bool available;
    } cases[] = {
        {"newer, no notes", "1.3.0", std::nullopt, "Version 1.3.0 is available.", true},
        {"newer, empty notes", "1.3.0", "", "Version 1.3.0 is available.", true},
        {"newer, notes", "1.3.0", "Fixes", "Version 1.3.0 is available: Fixes", true},
        {"same", "1.2.0", "Fixes", "Kestrune Dova 1.2.0 is up to date.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture f;
        // Planting a release first makes the last case prove that an up-to-date answer clears it.
        f.model->setAvailableAppUpdate(duvi::test::sampleRelease(kNow, "9.9.9"));
        f.serve(c.version, c.notes);
        ASSERT_TRUE(f.checked());
        EXPECT_EQ(f.model->appUpdateStatus(), OptionalText(c.status));
        EXPECT_EQ(f.model->availableAppUpdate().has_value(), c.available);
        if (c.available) {
            EXPECT_EQ(f.model->availableAppUpdate()->version, c.version);
        }
    }
}

TEST(AppUpdate, OneCheckAtATimeAndAFailureClearsTheRelease) {
    UpdateFixture f;
    f.serve("1.3.0");
    // A closed gate counts the request but holds back the answer, which keeps the check running
    // for as long as the test needs.
    f.transport->setGate(false);
    f.model->checkForAppUpdates();
    EXPECT_TRUE(f.model->isCheckingForUpdates());
    EXPECT_EQ(f.model->appUpdateStatus(), OptionalText("Checking for updates…"));
    ASSERT_TRUE(waitUntil([&] { return f.transport->requests() == 1; }));

    // This marker would be overwritten by the progress text of a second check or of an
    // installation, so its survival shows that both calls were ignored.
    f.model->setAppUpdateStatus(std::string("unchanged"));
    f.model->checkForAppUpdates();
    f.model->installAvailableAppUpdate();
    EXPECT_EQ(f.model->appUpdateStatus(), OptionalText("unchanged"));
    f.transport->setGate(true);
    ASSERT_TRUE(waitUntil([&] { return !f.model->isCheckingForUpdates(); }));
    EXPECT_EQ(f.transport->requests(), 1);
    EXPECT_EQ(f.model->appUpdateStatus(), OptionalText("Version 1.3.0 is available."));

    // A feed signed by a key nobody trusts.
    f.transport->serve(KestrunePublicURLs::appFeed(),
                       duvi::test::FeedSigner(f.signer.keyId()).feed(duvi::test::sampleRelease(kNow, "1.4.0")));
    // The other signer reuses the trusted key's id, so it is the signature that has to fail and
    // not the lookup of the id. The 1.3.0 release from the first check must go as well.
    ASSERT_TRUE(f.checked());
    EXPECT_FALSE(f.model->availableAppUpdate());
    EXPECT_EQ(f.model->appUpdateStatus(), OptionalText(DuviAppUpdateError::badFeed().what()));
}

TEST(AppUpdate, InstallingWithoutAReleaseDoesNothing) {
    UpdateFixture f;
    f.model->installAvailableAppUpdate();
    EXPECT_FALSE(f.model->isInstallingUpdate());
    EXPECT_FALSE(f.model->appUpdateStatus());
    EXPECT_EQ(f.transport->requests(), 0);
    EXPECT_FALSE(f.model->saveStagingUpdaterToken("token"));
    EXPECT_FALSE(f.model->hasStagingUpdaterToken());
}

TEST(AppUpdate, ADigestMismatchKeepsTheReleaseForAnotherTry) {
    UpdateFixture f;
    const DuviAppRelease release = f.serve("1.3.0");
    ASSERT_TRUE(f.checked());
    // Only the archive changes after the check. The accepted release still holds the digest of
    // "new bundle bytes", so the download completes and the comparison fails.
    f.transport->serve(archiveURL, "tampered bytes");
    f.model->installAvailableAppUpdate();
    EXPECT_EQ(f.model->appUpdateStatus(), OptionalText("Downloading Kestrune Dova 1.3.0…"));
    ASSERT_TRUE(waitUntil([&] { return !f.model->isInstallingUpdate(); }));
    EXPECT_EQ(f.model->appUpdateStatus(), OptionalText("The downloaded update failed SHA-256 checksum verification."));
    EXPECT_EQ(f.model->availableAppUpdate(), OptionalRelease(release));
    EXPECT_TRUE(f.installs.empty());
    EXPECT_EQ(f.quitRequests, 0);
}

TEST(AppUpdate, AnInstallationIsRecordedAndTheApplicationAskedToQuit) {
    struct Case {
        const char* name;
        std::optional<std::string> stateFile; // written before the installation; nothing: no file
        std::int64_t lastSequence, installedSequence;
        std::string lastVersion;
        bool keptAside;
    };
    // The served release has sequence 7. A recorded 9 is higher, so it stays together with its
    // version 1.4.0, while the installed sequence still moves from 3 to 7. With no file or an
    // unreadable one, both become 7 and the version 1.3.0.
    const std::vector<Case> cases = {
        {"no state yet", std::nullopt, 7, 7, "1.3.0", false},
        {"a newer sequence stays", R"({"installedAppSequence":3,"lastAppSequence":9,"lastAppVersion":"1.4.0"})", 9, 7,
         "1.4.0", false},
        {"an unreadable state is kept aside", "{not json", 7, 7, "1.3.0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture f;
        f.serve("1.3.0");
        ASSERT_TRUE(f.checked());
        // The check itself records the release it accepted; the case's file comes after it.
        if (c.stateFile) {
            // The temporary stream closes at the end of this statement, so the text is on disk
            // before the installation starts.
            std::ofstream(f.statePath(), std::ios::trunc) << *c.stateFile;
        } else {
            std::filesystem::remove(f.statePath());
        }
        f.model->installAvailableAppUpdate();
        ASSERT_TRUE(waitUntil([&] { return !f.model->isInstallingUpdate(); }));
        EXPECT_EQ(f.model->appUpdateStatus(), OptionalText("Restarting Kestrune Dova 1.3.0…"));
        EXPECT_EQ(f.quitRequests, 1);
        ASSERT_EQ(f.installs.size(), 1u);
        EXPECT_EQ(f.installs.front().archive, "new bundle bytes");
        EXPECT_EQ(f.installs.front().version, "1.3.0");

        // A new store reads the file again, so the checks cover what was written and not what the
        // model holds in memory.
        const auto state = DuviSignedUpdateStateStore(f.statePath()).load();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->lastAppSequence, c.lastSequence);
        EXPECT_EQ(state->installedAppSequence, c.installedSequence);
        EXPECT_EQ(state->lastAppVersion, OptionalText(c.lastVersion));
        const auto aside = StoreFiles::asideCopies(f.statePath());
        // Ends the test on a wrong count, because front() below needs an element. The copy must
        // hold the unreadable text unchanged.
        ASSERT_EQ(aside.size(), c.keptAside ? 1u : 0u);
        if (c.keptAside) {
            EXPECT_EQ(AtomicFile::readAll(aside.front()), *c.stateFile);
        }
    }
}
