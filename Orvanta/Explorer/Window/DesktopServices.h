#pragma once
// Revealing items in the desktop's file manager, opening them in their
// default applications and opening web addresses in the browser. Each may
// wait (the session bus, a process start), so the system's implementation
// runs them on a worker, never on the GUI thread.
// Tests replace the process-wide services.
#include <functional>
#include <string>
#include <vector>

namespace orvanta::ui {

struct DesktopServices {
    /// Shows the items in the file manager (org.freedesktop.FileManager1, else
    /// the first item's folder through xdg-open). Returns at once.
    std::function<void(const std::vector<std::string>& paths)> reveal;
    /// Opens the item in its default application (xdg-open). Returns at once.
    std::function<void(const std::string& path)> open;
    /// Opens a web address in the default browser (xdg-open), the address
    /// exactly as given. Returns at once.
    std::function<void(const std::string& url)> openURL;

    /// The engine's reveal and open and xdg-open for addresses, each on a worker.
    static DesktopServices system();
    /// The services the views use (the system's unless replaced).
    static DesktopServices& current();
};

} // namespace orvanta::ui
