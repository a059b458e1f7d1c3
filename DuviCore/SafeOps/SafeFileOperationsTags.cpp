// Finder tags: the comma-separated user.xdg.tags extended attribute.
#include <sys/xattr.h>

#include <cerrno>
#include <system_error>

#include "Platform/StandardPath.h"
#include "SafeOps/SafeFileOperationsFileManager.h"

namespace duvi::SafeFileOperations {

namespace {
// Reading splits the stored value at its commas; writing joins a complete new list that replaces
// the old one, so adding one tag means reading, extending and writing back. A failed read looks
// the same as having no tags, while a failed write throws. Both follow a symbolic link to its
// target.
constexpr const char* tagAttributeName = "user.xdg.tags";
}

std::vector<std::string> finderTags(std::string_view path) {
    const std::string p = StandardPath::standardize(path);
    std::string value;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t size = ::getxattr(p.c_str(), tagAttributeName, nullptr, 0);
        if (size <= 0) return {};
        value.resize(static_cast<std::size_t>(size));
        const ssize_t read = ::getxattr(p.c_str(), tagAttributeName, value.data(), value.size());
        if (read >= 0) {
            // The value may have shrunk since its size was asked.
            value.resize(static_cast<std::size_t>(read));
            break;
        }
        // ERANGE means the value grew between the two calls, so its size is asked again; after
        // three such rounds the cleared value yields no tags.
        if (errno != ERANGE) return {};
        value.clear();
    }
    std::vector<std::string> tags;
    std::size_t start = 0;
    // For "a,b" (size 3) start runs 0, 2, then 4, which ends the loop.
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        std::string tag = value.substr(start, comma - start);
        if (!tag.empty() && tag.find('\0') == std::string::npos) tags.push_back(std::move(tag));
        start = comma + 1;
    }
    return tags;
}

void setFinderTags(const std::vector<std::string>& tags, std::string_view path) {
    const std::string p = StandardPath::standardize(path);
    if (tags.empty()) {
        // ENODATA means there was no attribute to remove, which is already the wanted state.
        if (::removexattr(p.c_str(), tagAttributeName) != 0 && errno != ENODATA)
            throw std::system_error(errno, std::generic_category(), "Cannot remove the tags of " + p);
        return;
    }
    std::string value;
    for (const auto& tag : tags) {
        // A comma would split into two tags when read back; throwing here leaves the stored list
        // untouched.
        if (tag.find(',') != std::string::npos || tag.find('\0') != std::string::npos)
            throw std::system_error(EINVAL, std::generic_category(), "A tag name cannot contain a comma");
        if (!value.empty()) value += ',';
        value += tag;
    }
    if (::setxattr(p.c_str(), tagAttributeName, value.data(), value.size(), 0) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot write the tags of " + p);
}

} // namespace duvi::SafeFileOperations
