// The main of the window suites: GoogleTest reads its arguments first, so
// listing the tests needs no display; then one QApplication lives for the
// whole run (under xvfb-run with the xcb platform in the test script). Counts
// are shown in a pinned en_US locale.
//
// The suites share one virtual X server. An X server that is not told
// otherwise resets itself whenever its last client leaves, and a connection
// that arrives during the reset is refused; Qt's xcb platform then ends the
// process before any test ran. Between two window suites the display can be
// without clients for a moment (the model suites that run beside them use no
// display), and a busy machine makes the reset long. So the main first opens
// the display itself, a few times over some seconds, and keeps that
// connection open until the application has its own: while it is open the
// server has a client and does not reset.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QApplication>
#include <QByteArray>
#include <QLocale>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

/// Whether the application will talk to an X server: the xcb platform chosen,
/// or no platform chosen while a display is named.
bool usesTheXDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty()) return platform == "xcb" || platform.startsWith("xcb:");
    return !qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

/// A connection the display took, or nullptr when it refused every try for
/// about 30 s (the application then reports the refusal as it would have).
xcb_connection_t* connectionTheDisplayTakes() {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    auto pause = std::chrono::milliseconds(50);
    for (int attempt = 1;; ++attempt) {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        const int error = xcb_connection_has_error(connection);
        if (error == 0) {
            if (attempt > 1) std::fprintf(stderr, "The display took a connection at try %d.\n", attempt);
            return connection;
        }
        xcb_disconnect(connection);
        if (Clock::now() + pause > deadline) {
            std::fprintf(stderr, "The display refused %d connections over 30 s (xcb error %d).\n", attempt, error);
            return nullptr;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(1'000));
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    xcb_connection_t* holdsTheDisplay = usesTheXDisplay() ? connectionTheDisplayTakes() : nullptr;
    QApplication application(argc, argv);
    if (holdsTheDisplay) xcb_disconnect(holdsTheDisplay);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    return RUN_ALL_TESTS();
}
