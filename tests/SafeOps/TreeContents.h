#pragma once
// What a tree holds, for checking on disk that a copy or move lost nothing:
// every item's kind and content by its path relative to the tree's root.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace duvi::test {

/// Relative path ("" for the root itself) -> "file:" + bytes, "link:" + text
/// or "folder". Links are never followed; empty when nothing is at `root`.
using TreeContents = std::map<std::string, std::string>;

inline std::string itemContent(const std::filesystem::path& path) {
    const auto status = std::filesystem::symlink_status(path);
    if (std::filesystem::is_symlink(status)) return "link:" + std::filesystem::read_symlink(path).string();
    if (std::filesystem::is_directory(status)) return "folder";
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return "file:" + bytes.str();
}

inline TreeContents treeContents(const std::string& root) {
    TreeContents contents;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(root, ec))) return contents;
    contents[""] = itemContent(root);
    if (contents[""] != "folder") return contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        contents[entry.path().lexically_relative(root).string()] = itemContent(entry.path());
    return contents;
}

/// The content at `relative` below `root`, as treeContents spells it; empty
/// when nothing is there.
inline std::string contentAt(const std::string& root, const std::string& relative) {
    const std::filesystem::path path = relative.empty() ? std::filesystem::path(root) : std::filesystem::path(root) / relative;
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec)) ? itemContent(path) : std::string();
}

/// `size` bytes that differ from file to file (by `seed`).
inline std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 engine(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 4) {
        const auto word = static_cast<std::uint32_t>(engine());
        std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(4, size - i));
    }
    return bytes;
}

/// Makes files undeletable (`chattr +i`) for its lifetime.
class Immutable {
public:
    explicit Immutable(std::vector<std::string> paths) : paths_(std::move(paths)) {
        for (const auto& path : paths_) ok_ = runShell("chattr +i '" + path + "' 2>/dev/null") == 0 && ok_;
    }
    ~Immutable() {
        for (const auto& path : paths_) runShell("chattr -i '" + path + "' 2>/dev/null");
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool ok() const { return ok_; }

private:
    std::vector<std::string> paths_;
    bool ok_ = true;
};

} // namespace duvi::test
