/*
 * Treats paths purely as text; the working directory is the one thing asked of the system.
 * Standardising splits a path into components, resolves the dots on a stack and joins the rest,
 * and the comparison helper relies on paths in that form.
 */
#include "Platform/StandardPath.h"

#include <unistd.h>

#include <vector>

namespace duvi::StandardPath {

std::string currentDirectory() {
    std::string buffer(4096, '\0');
    while (true) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(std::char_traits<char>::length(buffer.c_str()));
            return buffer;
        }
        // ERANGE means the buffer is too small, so it doubles and tries again; the last attempt is
        // made with 2 MiB.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return "/";
        buffer.resize(buffer.size() * 2);
    }
}

std::string standardize(std::string_view path, std::string_view base) {
    std::string full;
    if (!path.empty() && path.front() == '/') {
        full = path;
    } else {
        full = base.empty() ? currentDirectory() : std::string(base);
        if (!path.empty()) {
            full += '/';
            full += path;
        }
    }
    // The parts are views into the full string, which must stay unchanged until the result is
    // built.
    std::vector<std::string_view> parts;
    std::string_view rest(full);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // With nothing left to remove, ".." is ignored: "/a/../../b" gives "/b".
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    if (parts.empty()) return "/";
    std::string out;
    out.reserve(full.size());
    for (const auto part : parts) {
        out += '/';
        out += part;
    }
    return out;
}

std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return {};
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string parentPath(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string join(std::string_view base, std::string_view name) {
    std::string out(base);
    append(out, name);
    return out;
}

void append(std::string& path, std::string_view name) {
    // An empty path also gets the separator, so joining "" and "a" gives "/a".
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
}

bool isSameOrDescendant(std::string_view path, std::string_view root) {
    if (path == root) return true;
    // The root already ends in its separator, so the test below would wrongly look for a second
    // one.
    if (root == "/") return !path.empty() && path.front() == '/';
    // The slash after the prefix keeps "/ab" from counting as below "/a".
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

} // namespace duvi::StandardPath
