#include "SafeOps/StoreLoadState.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "Platform/StandardPath.h"
#include "SafeOps/FileTransfer.h"

namespace duvi {

namespace {

constexpr std::string_view asideMarker = ".unreadable-";

std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts {};
    ::gmtime_r(&now, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &parts);
    return buffer;
}

} // namespace

std::string StoreLoadState::description() const {
    switch (status) {
    case Status::ok: return {};
    case Status::movedAside:
        return "The file " + filePath + " could not be read (" + reason + "). It was kept as " + asidePath + ".";
    case Status::notMovedAside:
        return "The file " + filePath + " could not be read (" + reason + ") and was left unchanged.";
    }
    return {};
}

namespace StoreFiles {

StoreLoadState moveAside(const std::string& filePath, const std::string& reason) {
    StoreLoadState state;
    state.filePath = filePath;
    state.reason = reason;
    const std::string base = filePath + std::string(asideMarker) + utcStamp();
    int error = EEXIST;
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const std::string candidate = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        error = FileTransfer::renameWithoutReplacing(AT_FDCWD, filePath, AT_FDCWD, candidate);
        if (error == 0) {
            state.status = StoreLoadState::Status::movedAside;
            state.asidePath = candidate;
            return state;
        }
        if (error != EEXIST) break;
    }
    state.status = StoreLoadState::Status::notMovedAside;
    state.reason = reason + "; it could not be moved aside: " + FileTransfer::moveFailureReason(error);
    return state;
}

std::vector<std::string> asideCopies(const std::string& filePath) {
    std::vector<std::string> out;
    const std::string folder = StandardPath::parentPath(filePath);
    const std::string prefix = StandardPath::lastComponent(filePath) + std::string(asideMarker);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return out;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) {
            out.push_back(StandardPath::join(folder, name));
        }
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace StoreFiles
} // namespace duvi
