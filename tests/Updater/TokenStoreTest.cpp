#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "Platform/BoundedSubprocessRunner.h"
#include "TestSupport.h"
#include "UpdaterTestSupport.h"
#include "Updater/DuviAppUpdateError.h"
#include "Updater/DuviStagingUpdaterTokenStore.h"
#include "Updater/DuviUpdateURL.h"
#include "Updater/KestrunePublicURLs.h"

using namespace duvi;

namespace {

constexpr const char* kChildMarker = "DUVI_TOKEN_STORE_KEYRING_CHILD";

/// True once the Secret Service name has an owner on the session bus, false
/// when `limit` passes first. Asking whether a name has an owner starts no
/// service, unlike the first call of a Secret Service client.
bool waitForSecretServiceName(std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto reply = BoundedSubprocessRunner::run(
            "/usr/bin/dbus-send",
            {"--session", "--print-reply", "--reply-timeout=2000", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
            5.0, 4096);
        if (reply.exitCode == 0 && reply.stdout.find("boolean true") != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

TEST(TokenStore, WithoutASecretServiceFailsClosed) {
    test::IsolatedHome home;
    test::ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.home() + "/no-bus");
    env.unset("DISPLAY");
    const DuviStagingUpdaterTokenStore store;
    EXPECT_FALSE(store.exists());
    EXPECT_EQ(test::updateFailure([&] { store.load(); }), DuviAppUpdateError::keychainError(-1));
    EXPECT_EQ(test::updateFailure([&] { store.save("token"); }), DuviAppUpdateError::keychainError(-1));
    EXPECT_EQ(test::updateFailure([&] { store.clear(); }), DuviAppUpdateError::keychainError(-1));
    EXPECT_STREQ(DuviAppUpdateError::keychainError(-1).what(), "Keychain operation failed (OSStatus -1).");
    // A malformed token is refused before the keyring is asked.
    EXPECT_EQ(test::updateFailure([&] { store.save("   "); }), DuviAppUpdateError::invalidToken());
    EXPECT_EQ(test::updateFailure([&] { store.save("abc\n"); }), DuviAppUpdateError::invalidToken());
}

// Runs against a real keyring: a private session bus with gnome-keyring,
// unlocked with a throwaway password, in a child copy of this test binary.
TEST(TokenStore, KeepsTheTokenInTheKeyring) {
    if (std::getenv(kChildMarker) == nullptr) {
        if (test::runShell("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null") != 0)
            GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
        test::IsolatedHome home;
        test::ScopedEnv env;
        env.set(kChildMarker, "1");
        env.unset("DBUS_SESSION_BUS_ADDRESS");
        env.unset("DISPLAY");
        const std::string command =
            "dbus-run-session -- sh -c 'printf throwaway | gnome-keyring-daemon --unlock --components=secrets "
            ">/dev/null 2>&1; exec \"$0\" --gtest_filter=TokenStore.KeepsTheTokenInTheKeyring' /proc/" +
            std::to_string(::getpid()) + "/exe > '" + home.home() + "/child.log' 2>&1";
        const int status = test::runShell(command);
        const std::string log = test::captureShell("cat '" + home.home() + "/child.log'");
        if (log.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << "the keyring could not start:\n" << log;
        EXPECT_EQ(status, 0) << log;
        return;
    }

    // gnome-keyring-daemon --unlock may return before its daemon owns the
    // Secret Service name. A client asking before then would make the bus
    // start a second daemon, whose keyring is locked and asks for a password
    // through a prompt that cannot show; so the test waits for the name.
    if (!waitForSecretServiceName(std::chrono::seconds(30)))
        GTEST_SKIP() << "gnome-keyring-daemon did not take the Secret Service name within 30 s";
    const DuviStagingUpdaterTokenStore store;
    try {
        store.clear();
    } catch (const DuviAppUpdateError& error) {
        GTEST_SKIP() << "no usable Secret Service: " << error.what();
    }
    EXPECT_FALSE(store.exists());
    EXPECT_EQ(store.load(), std::nullopt);

    store.save("  staging-token  ");
    EXPECT_TRUE(store.exists());
    EXPECT_EQ(store.load(), "staging-token");

    EXPECT_EQ(test::updateFailure([&] { store.save("replacement\n"); }), DuviAppUpdateError::invalidToken());
    EXPECT_EQ(store.load(), "staging-token");
    store.save("second");
    EXPECT_EQ(store.load(), "second");

    // Items of another account are separate.
    const DuviStagingUpdaterTokenStore other(DuviStagingUpdaterTokenStore::defaultService, "someone-else");
    EXPECT_FALSE(other.exists());

    store.clear();
    EXPECT_FALSE(store.exists());
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_NO_THROW(store.clear());
}

TEST(KestrunePublicURLs, DeriveFromOneHTTPSOrigin) {
    const auto origin = DuviUpdateURL::parse(KestrunePublicURLs::origin());
    ASSERT_TRUE(origin);
    EXPECT_TRUE(origin->isHTTPSWithHost());
    EXPECT_EQ(KestrunePublicURLs::home(), KestrunePublicURLs::origin() + "/");
    EXPECT_EQ(KestrunePublicURLs::duvi(), KestrunePublicURLs::origin() + "/duvi/");
    EXPECT_EQ(KestrunePublicURLs::install(), KestrunePublicURLs::origin() + "/downloads/");
    EXPECT_EQ(DuviAppUpdate::feedURL(), KestrunePublicURLs::appFeed());
    EXPECT_EQ(DuviUpdateURL::parse(DuviAppUpdate::feedURL())->path, "/app/duvi-latest.json");
}
