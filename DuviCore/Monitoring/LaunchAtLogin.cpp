/*
 * Keeps a desktop entry in the autostart directory and reads it back to tell whether the
 * application opens at login. The entry on disk is the sole record of the setting: status() parses
 * it, and setEnabled() writes or unlinks it and then answers through status(). Both ask
 * isPackaged() first, so an unpackaged program neither reads nor changes the entry. The Exec line
 * carries launchArgument, which isLaunchedAtLogin() looks for among the arguments of the started
 * program.
 */
#include "Monitoring/LaunchAtLogin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sstream>
#include <system_error>

#include "Platform/AtomicFile.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"

namespace duvi {

SystemLaunchAtLoginManager::SystemLaunchAtLoginManager() : bundle_(AppBundleRuntime::mainBundle()) {}

SystemLaunchAtLoginManager::SystemLaunchAtLoginManager(std::optional<AppBundleRuntime::Bundle> bundle)
    : bundle_(std::move(bundle)) {}

bool SystemLaunchAtLoginManager::isPackaged() const {
    return bundle_ && AppBundleRuntime::isBundledKestruneDuviApp(bundle_->path, bundle_->identifier);
}

std::string SystemLaunchAtLoginManager::autostartEntryPath() {
    return StandardPath::join(PlatformPaths::autostartDirectory(), "com.kestrune.duvi.desktop");
}

std::string SystemLaunchAtLoginManager::quoteExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        switch (c) {
        // Inside the quotes these take a backslash; the backslash itself is
        // then doubled again by the string-value escapes, hence four for "\".
        case '"': quoted += "\\\\\""; break;
        case '`': quoted += "\\\\`"; break;
        case '$': quoted += "\\\\$"; break;
        case '\\': quoted += "\\\\\\\\"; break;
        case '%': quoted += "%%"; break;
        case '\n': quoted += "\\n"; break;
        case '\t': quoted += "\\t"; break;
        case '\r': quoted += "\\r"; break;
        default: quoted += c;
        }
    }
    return quoted + "\"";
}

std::string SystemLaunchAtLoginManager::desktopEntry(const std::string& executablePath) {
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=Kestrune Dova\n"
         << "Exec=" << quoteExecArgument(executablePath) << " " << LoginLaunchDetector::launchArgument << "\n"
         << "X-GNOME-Autostart-enabled=true\n";
    return text.str();
}

LaunchAtLoginStatus SystemLaunchAtLoginManager::status() {
    if (!isPackaged()) return LaunchAtLoginStatus::unavailableUnbundled;
    std::string text;
    try {
        text = AtomicFile::readStore(autostartEntryPath());
    } catch (const std::system_error&) {
        // A read that throws std::system_error, whatever its errno, counts as switched off.
        return LaunchAtLoginStatus::disabled;
    }
    // The user may switch the entry off in the desktop's settings without removing it.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Whole lines are compared, and one match anywhere in the text decides.
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return LaunchAtLoginStatus::disabled;
    }
    return LaunchAtLoginStatus::enabled;
}

LaunchAtLoginStatus SystemLaunchAtLoginManager::setEnabled(bool enabled) {
    if (!isPackaged()) throw LaunchAtLoginError::unbundledRuntime();
    const std::string path = autostartEntryPath();
    if (enabled) {
        std::string executable = bundle_->executable.value_or("");
        if (executable.empty()) {
            char target[PATH_MAX];
            // Used when the bundle names no executable. readlink adds no terminating zero, so the
            // returned length marks the end of the path.
            ssize_t length = ::readlink("/proc/self/exe", target, sizeof target - 1);
            if (length <= 0) throw std::system_error(errno, std::generic_category(), "cannot find the program's path");
            executable.assign(target, static_cast<std::size_t>(length));
        }
        AtomicFile::Options options;
        options.mode = 0644;
        options.createParent = true;
        options.parentMode = 0700;
        AtomicFile::write(path, desktopEntry(executable), options);
    } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        // ENOENT does not come here: a missing entry is already the state asked for, so disabling
        // twice succeeds.
        throw std::system_error(errno, std::generic_category(), "cannot remove " + path);
    }
    // The answer is read back from the entry, not assumed from `enabled`.
    return status();
}

namespace LoginLaunchDetector {

bool isLaunchedAtLogin(const std::vector<std::string>& arguments, std::optional<std::uint32_t> appleEventClass,
                       std::optional<std::uint32_t> appleEventID, std::optional<std::uint32_t> appleEventPropData,
                       bool /*checkCurrentAppleEvent*/) {
    if (std::find(arguments.begin(), arguments.end(), launchArgument) != arguments.end()) return true;
    // A partial set of codes counts as no login launch.
    if (appleEventClass && appleEventID && appleEventPropData) {
        return *appleEventClass == coreEventClass && *appleEventID == openApplicationEvent &&
               *appleEventPropData == launchedAsLoginItem;
    }
    return false;
}

} // namespace LoginLaunchDetector
} // namespace duvi
