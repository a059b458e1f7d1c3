#include "Explorer/Window/DesktopServices.h"

#include <QThreadPool>

#include "SafeOps/SafeFileOperationsFileManager.h"

namespace orvanta::ui {

DesktopServices DesktopServices::system() {
    DesktopServices services;
    services.reveal = [](const std::vector<std::string>& paths) {
        if (paths.empty()) return;
        QThreadPool::globalInstance()->start([paths] { duvi::SafeFileOperations::revealInFinder(paths); });
    };
    services.open = [](const std::string& path) {
        QThreadPool::globalInstance()->start([path] { duvi::SafeFileOperations::openFile(path); });
    };
    return services;
}

DesktopServices& DesktopServices::current() {
    static DesktopServices services = system();
    return services;
}

} // namespace orvanta::ui
