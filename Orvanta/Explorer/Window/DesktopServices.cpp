/*
 * Supplies a shared set of callbacks that reveal files, open them and open addresses, handing the
 * work to the global thread pool so that the caller does not wait for it.
 */
#include "Explorer/Window/DesktopServices.h"

#include <QProcess>
#include <QThreadPool>

#include "SafeOps/SafeFileOperationsFileManager.h"

namespace orvanta::ui {

DesktopServices DesktopServices::system() {
    DesktopServices services;
    services.reveal = [](const std::vector<std::string>& paths) {
        if (paths.empty()) return;
        // The paths are captured by copy, since the task may run after the caller's vector is
        // gone.
        QThreadPool::globalInstance()->start([paths] { duvi::SafeFileOperations::revealInFinder(paths); });
    };
    services.open = [](const std::string& path) {
        QThreadPool::globalInstance()->start([path] { duvi::SafeFileOperations::openFile(path); });
    };
    // `open` standardises its argument as a file path, which would spoil an address.
    services.openURL = [](const std::string& url) {
        if (url.empty()) return;
        QThreadPool::globalInstance()->start(
            [url] { QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(url)}); });
    };
    return services;
}

// Built on the first call; the reference is mutable, so a callback replaced through it is what
// later callers get.
DesktopServices& DesktopServices::current() {
    static DesktopServices services = system();
    return services;
}

} // namespace orvanta::ui
