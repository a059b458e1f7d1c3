// The desktop application's entry: one process per user, one application
// delegate that owns the workspace model and the windows, then the event loop.
#include <QApplication>
#include <QGuiApplication>

#include <utility>

#include "OrvantaApp/AppDelegate.h"
#include "OrvantaApp/SingleInstance.h"
#include "Platform/ProcessMemory.h"
#include "Shell/Window/StandardViews.h"
#include "Visualisation/Symbols.h"

int main(int argc, char** argv) {
    duvi::limitHeapCount(orvanta::AppDelegate::heapCount);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrune Dova"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kestrune Dova"));
    QApplication::setOrganizationName(QStringLiteral("Kestrune"));
    QApplication::setApplicationVersion(QStringLiteral(DUVI_APP_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.kestrune.duvi"));
    QApplication::setWindowIcon(orvanta::ui::applicationIcon());
    // The application lives in the tray: hiding its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // A second start brings the running application's main window back and ends.
    orvanta::SingleInstance instance;
    if (instance.claim() == orvanta::SingleInstance::Role::secondary) return instance.sendReopenRequest() ? 0 : 1;

    orvanta::AppDelegate::Options options;
    options.arguments = application.arguments();
    // The delegate makes the main and the Settings window, with the views registered here.
    orvanta::ui::registerStandardViews();
    orvanta::AppDelegate delegate(std::move(options));
    QObject::connect(&instance, &orvanta::SingleInstance::reopenRequested, &delegate,
                     [&delegate] { delegate.applicationShouldHandleReopen(); });
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    return application.exec();
}
