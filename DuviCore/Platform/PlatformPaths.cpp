/*
 * Works out folder and file locations from environment variables, with fixed fallbacks. Paths
 * below the data, config and cache homes share one lookup, which turns to the home directory when
 * the variable is unusable. Nothing is cached, so two calls can differ if the environment changes
 * between them. The code only computes text: it neither creates the folders nor checks that they
 * exist.
 */
#include "Platform/PlatformPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "Platform/StandardPath.h"

namespace duvi::PlatformPaths {

namespace {

std::string absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    // Unset, empty and relative values all come back as an empty string, which the callers treat
    // as not set. An empty value fails the slash test through its terminating zero.
    if (value == nullptr || value[0] != '/') return {};
    return StandardPath::standardize(value);
}

std::string xdgFolder(const char* variable, const char* fallbackBelowHome) {
    std::string value = absoluteEnv(variable);
    if (!value.empty()) return value;
    return StandardPath::join(homeDirectory(), fallbackBelowHome);
}

} // namespace

std::string homeDirectory() {
    std::string home = absoluteEnv("HOME");
    if (!home.empty()) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size, and 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    // A user without an entry gives 0 with a null result, so both are tested. The entry's strings
    // lie in the buffer, so the path is turned into a string of its own before the buffer goes
    // away.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] == '/') {
        return StandardPath::standardize(result->pw_dir);
    }
    return "/";
}

std::string dataHome() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }
std::string configHome() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }
std::string cacheHome() { return xdgFolder("XDG_CACHE_HOME", ".cache"); }

std::string temporaryDirectory() {
    std::string value = absoluteEnv("TMPDIR");
    return value.empty() ? std::string("/tmp") : value;
}

std::string applicationSupportDirectory() { return dataHome(); }
std::string cachesDirectory() { return cacheHome(); }
std::string launchAgentsDirectory() { return StandardPath::join(configHome(), "LaunchAgents"); }
std::string autostartDirectory() { return StandardPath::join(configHome(), "autostart"); }
std::string userTrashDirectory() { return StandardPath::join(dataHome(), "Trash"); }
std::string userTrashFilesDirectory() { return StandardPath::join(userTrashDirectory(), "files"); }

std::string kestruneDuviDataDirectory() { return StandardPath::join(dataHome(), "KestruneDuvi"); }
std::string operationLedgerPath() { return StandardPath::join(kestruneDuviDataDirectory(), "operation-ledger.json"); }
std::string protectedPathsPath() { return StandardPath::join(kestruneDuviDataDirectory(), "protected-paths.json"); }
std::string removalOrderLockPath() { return StandardPath::join(kestruneDuviDataDirectory(), "removal-order.lock"); }
std::string reportsDirectory() { return StandardPath::join(kestruneDuviDataDirectory(), "Reports"); }
std::string snapshotDatabasePath() { return StandardPath::join(StandardPath::join(dataHome(), "Orvanta"), "snapshots.sqlite"); }
std::string updateStatePath() { return StandardPath::join(StandardPath::join(dataHome(), "Kestrune"), "duvi-app-update-state.json"); }
std::string userDefaultsPath() { return StandardPath::join(StandardPath::join(configHome(), "KestruneDuvi"), "defaults.json"); }

std::vector<std::string> applicationDataDirectories() {
    const std::string data = dataHome();
    // These names repeat the ones in the path functions above; moving a store to another folder
    // means changing both places.
    return {kestruneDuviDataDirectory(), StandardPath::join(data, "Orvanta"), StandardPath::join(data, "Kestrune"),
            StandardPath::join(configHome(), "KestruneDuvi")};
}

std::vector<std::string> applicationCacheDirectories() {
    const std::string caches = cacheHome();
    std::vector<std::string> folders;
    for (const char* name : {"KestruneDuvi", "Orvanta", "Kestrune", "mesa_shader_cache", "mesa_shader_cache_db", "nvidia"}) {
        folders.push_back(StandardPath::join(caches, name));
    }
    for (const char* variable : {"MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR"}) {
        // The value names a complete folder, so it is not joined to the cache home; unset
        // variables add nothing.
        if (std::string folder = absoluteEnv(variable); !folder.empty()) folders.push_back(std::move(folder));
    }
    return folders;
}

} // namespace duvi::PlatformPaths
