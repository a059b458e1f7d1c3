// The built application bundle as a user meets it: started at login under a
// tray host, started again, closed, reopened and quit; its tray popup opened,
// read, closed and used to quit. The driver
// (whole_program.py) runs on its own virtual display and session bus.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include "AppTestSupport.h"

namespace orvanta::test {
namespace {

/// Runs the driver's `scenario` against the bundle in a temporary home on its
/// own display and session bus; the picture goes to build/test-pictures/`picture`.
void runScenario(const QString& scenario, const QString& picture) {
    const QString executable = QStringLiteral(DUVI_BUILD_DIR "/Kestrune Dova.app/Contents/MacOS/KestruneDova");
    ASSERT_TRUE(QFileInfo(executable).isExecutable()) << "build the application first: " << executable.toStdString();
    const QString driver = QStringLiteral(DUVI_FIXTURES_DIR "/../OrvantaApp/whole_program.py");
    const QString pictures = QStringLiteral(DUVI_BUILD_DIR "/test-pictures");
    QDir().mkpath(pictures);

    duvi::test::IsolatedHome home;
    const QString root = QString::fromStdString(home.home());
    QDir().mkpath(root + QStringLiteral("/runtime"));
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(root + QStringLiteral("/tmp"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "ORV_INITIAL_SCAN_PATH", "WAYLAND_DISPLAY", "XAUTHORITY"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), root);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(home.configHome()));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(home.dataHome()));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString(home.cacheHome()));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("xvfb-run"),
              {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x900x24"), QStringLiteral("dbus-run-session"),
               QStringLiteral("--"), QStringLiteral("/usr/bin/python3"), driver, executable, root,
               pictures + QStringLiteral("/") + picture, scenario});
    ASSERT_TRUE(run.waitForStarted(10'000));
    const bool ended = run.waitForFinished(240'000);
    if (!ended) {
        run.kill();
        run.waitForFinished(10'000);
    }
    const QString output = QString::fromUtf8(run.readAll());
    ASSERT_TRUE(ended) << output.toStdString();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("PASSED"))) << output.toStdString();
}

TEST(WholeProgram, QuietLaunchTrayReopenCloseAndQuit) {
    runScenario(QStringLiteral("launch"), QStringLiteral("tray-quiet-launch.png"));
}

// A click on the tray icon opens the 320 px monitor popup, a click outside
// closes it, and its "Quit" ends the process with 0 and no child left.
TEST(WholeProgram, TrayPopupOpensReadsClosesAndQuits) {
    runScenario(QStringLiteral("popover"), QStringLiteral("tray-popup.png"));
}

} // namespace
} // namespace orvanta::test
