// Protected system paths and the validators built on them.
#include "SafeOps/SafeFileOperationsProtection.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "SafeOps/PathResolution.h"

namespace duvi::SafeFileOperations {

namespace {

// Exact paths that are protected themselves (lower case). The home folder and
// its Library folder, and the per-user removable-media folders, are added per call.
constexpr std::array<std::string_view, 37> exactProtectedPaths{
    "/", "/system", "/usr", "/bin", "/sbin", "/etc", "/var", "/tmp", "/dev", "/cores", "/private", "/private/etc",
    "/private/var", "/private/var/db", "/private/tmp", "/library", "/library/apple", "/applications", "/users",
    "/volumes",
    // The Linux places with the same role: roots of users, boot, kernel views,
    // runtime state, mount points and installed software.
    "/home", "/root", "/boot", "/proc", "/sys", "/run", "/run/media", "/media", "/mnt", "/lib", "/lib64", "/lib32",
    "/opt", "/srv", "/snap", "/system/volumes/data", "/system/volumes"};

// Folders protected together with everything inside them (lower case, no
// trailing "/"). The /private forms are the macOS twins of /etc and /var.
constexpr std::array<std::string_view, 20> protectedTrees{
    "/system", "/usr", "/bin", "/sbin", "/etc", "/private/etc", "/var/db", "/private/var/db", "/dev",
    "/library/apple", "/boot", "/proc", "/sys", "/lib", "/lib64", "/lib32", "/var/lib", "/private/var/lib",
    "/var/log", "/private/var/log"};

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

const std::string& currentUserNameLowercased() {
    static const std::string name = [] {
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
        struct passwd entry {};
        struct passwd* result = nullptr;
        if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
            result->pw_name != nullptr && result->pw_name[0] != '\0') {
            return UnicodeText::lowercased(result->pw_name);
        }
        return std::string();
    }();
    return name;
}

// A file URL's path: absolute (against the working directory), no trailing "/".
std::string urlPath(std::string_view path) {
    std::string out = !path.empty() && path.front() == '/' ? std::string(path) : StandardPath::join(StandardPath::currentDirectory(), path);
    return PathResolution::trimTrailingSlashes(std::move(out));
}

void validate(std::string_view path, const std::optional<PathList>& userProtectedPaths, const ProtectedPathsStore& store,
              bool destination) {
    const std::string p = urlPath(path);
    if (isProtectedSystemPath(p)) throw SafeFileError::protectedSystemPath(p);
    if (!userProtectedPaths) {
        if (auto message = store.failClosedMessage()) throw SafeFileError::operationFailed(*message);
    }
    const auto root = destination ? store.matchingProtectedRoot(p, userProtectedPaths)
                                  : store.protectedPathConflict(p, userProtectedPaths);
    if (root) throw SafeFileError::userProtectedPath(p, *root);
}

} // namespace

bool isProtectedSystemPathLexical(std::string_view path) {
    // Paths of a scan tree are already standard; only other texts pay for standardising.
    std::string p;
    if (PathResolution::isStandardAbsolute(path)) {
        p = UnicodeText::lowercased(path);
    } else {
        const std::string expanded = PathResolution::expandTilde(path);
        // A relative text names no system folder; the empty text names nothing.
        if (expanded.empty() || expanded.front() != '/') return false;
        p = UnicodeText::lowercased(StandardPath::standardize(expanded));
    }

    if (p == "/system/volumes/data" || p == "/system/volumes") return true;
    if (startsWith(p, "/system/volumes/data/")) p.erase(0, 20);

    for (const auto exact : exactProtectedPaths) {
        if (p == exact) return true;
    }
    const std::string home = UnicodeText::lowercased(PlatformPaths::homeDirectory());
    if (startsWith(p, home) && (p.size() == home.size() || std::string_view(p).substr(home.size()) == "/library")) {
        return true;
    }
    const std::string& user = currentUserNameLowercased();
    if (!user.empty() && (p == "/media/" + user || p == "/run/media/" + user)) return true;

    for (const auto tree : protectedTrees) {
        if (startsWith(p, tree) && (p.size() == tree.size() || p[tree.size()] == '/')) return true;
    }
    return false;
}

bool isProtectedSystemPath(std::string_view path) {
    const std::string standardized = StandardPath::standardize(path);
    return isProtectedSystemPathLexical(standardized) ||
           isProtectedSystemPathLexical(PathResolution::resolvingParentSymlinks(standardized)) ||
           isProtectedSystemPathLexical(PathResolution::resolvingSymlinks(standardized)) ||
           isProtectedSystemPathLexical(resolveSymlinksThroughExistingAncestor(standardized));
}

std::string resolveSymlinksThroughExistingAncestor(std::string_view path) {
    std::string current = StandardPath::standardize(path);
    std::vector<std::string> removed; // deepest first
    auto appendRemoved = [&](std::string base) {
        for (auto it = removed.rbegin(); it != removed.rend(); ++it) base = StandardPath::join(base, *it);
        return StandardPath::standardize(base);
    };
    while (current != "/") {
        struct stat st {};
        if (::lstat(current.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) break;
            std::string target(4096, '\0');
            const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<std::size_t>(n) >= target.size()) break;
            target.resize(static_cast<std::size_t>(n));
            const std::string destination = StandardPath::standardize(target, StandardPath::parentPath(current));
            struct stat destinationStatus {};
            if (::lstat(destination.c_str(), &destinationStatus) != 0) return appendRemoved(destination);
            break;
        }
        removed.push_back(StandardPath::lastComponent(current));
        const std::string parent = StandardPath::parentPath(current);
        if (parent == current) break;
        current = parent;
    }
    return appendRemoved(StandardPath::standardize(PathResolution::resolvingSymlinks(current)));
}

bool isProtectedPath(std::string_view path, const std::optional<PathList>& userProtectedPaths,
                     const ProtectedPathsStore& store) {
    if (isProtectedSystemPath(path)) return true;
    return store.protectedPathConflict(urlPath(path), userProtectedPaths).has_value();
}

void validateWritablePath(std::string_view path, const std::optional<PathList>& userProtectedPaths,
                          const ProtectedPathsStore& store) {
    validate(path, userProtectedPaths, store, false);
}

void validateDestinationDirectory(std::string_view path, const std::optional<PathList>& userProtectedPaths,
                                  const ProtectedPathsStore& store) {
    validate(path, userProtectedPaths, store, true);
}

std::string canonicalSymlinkIdentityPath(std::string_view path) {
    const std::string p = PathResolution::trimTrailingSlashes(StandardPath::standardize(path));
    if (p == "/") return p;
    std::string resolved = PathResolution::trimTrailingSlashes(PathResolution::resolvingParentSymlinks(p));
    if (startsWith(resolved, "/private/var/") || startsWith(resolved, "/private/tmp/") || resolved == "/private/var" ||
        resolved == "/private/tmp") {
        resolved.erase(0, 8);
    }
    return resolved;
}

} // namespace duvi::SafeFileOperations
