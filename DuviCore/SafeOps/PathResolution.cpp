/*
 * Expands tildes, resolves links and checks the form of path text. The standard-form test and
 * slash trimming work on the text alone, while the other functions consult the user database or
 * the file system. A failed lookup raises no error: the text that was looked up is kept.
 */
#include "SafeOps/PathResolution.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"

namespace duvi::PathResolution {

std::string expandTilde(std::string_view path) {
    if (path.empty() || path.front() != '~') return std::string(path);
    const auto slash = path.find('/');
    // For "~ann/x" the slash is at 4, so three characters from 1 give "ann"; "~/x" gives an empty
    // name.
    const std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    std::string home;
    if (user.empty()) {
        home = PlatformPaths::homeDirectory();
    } else {
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf returns -1 when it has no limit to suggest, hence the fallback size.
        std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
        struct passwd entry {};
        struct passwd* result = nullptr;
        const std::string name(user);
        // An unknown user is a zero return with a null result, so both are tested.
        if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
            result->pw_dir == nullptr) {
            return std::string(path);
        }
        home = result->pw_dir;
    }
    if (slash == std::string_view::npos) return home;
    return home + std::string(path.substr(slash));
}

std::string resolvingSymlinks(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string out(resolved);
    ::free(resolved);
    return out;
}

std::string resolvingParentSymlinks(const std::string& path) {
    if (path == "/") return path;
    const std::string parent = resolvingSymlinks(StandardPath::parentPath(path));
    // With /a linking to /b, "/a/c" becomes "/b/c" even when c is a link or does not exist.
    return StandardPath::standardize(StandardPath::join(parent, StandardPath::lastComponent(path)));
}

bool isStandardAbsolute(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    // The loop would refuse the root for its empty component.
    if (path.size() == 1) return true;
    if (path.back() == '/') return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string trimTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

} // namespace duvi::PathResolution
