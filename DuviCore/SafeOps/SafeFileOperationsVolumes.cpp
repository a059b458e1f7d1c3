// Which volume a path is on, under a name the user recognises.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/StandardPath.h"
#include "SafeOps/DeleteSafetyGuard.h"
#include "SafeOps/SafeFileOperationsVolumes.h"
#include "ScanEngine/VolumeInfo.h"

namespace duvi::SafeFileOperations {

namespace {

std::string userName() {
    struct passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_name != nullptr ? entry->pw_name : "";
}

// Folders under which removable and network volumes are mounted.
std::vector<std::string> mountFolderPrefixes() {
    std::vector<std::string> prefixes{"/System/Volumes/Data/Volumes/", "/Volumes/"};
    const std::string user = userName();
    if (!user.empty()) {
        prefixes.push_back("/media/" + user + "/");
        prefixes.push_back("/run/media/" + user + "/");
    }
    prefixes.push_back("/mnt/");
    return prefixes;
}

} // namespace

std::string inferExternalVolumeName(std::string_view path) {
    const std::string p = StandardPath::standardize(path);
    for (const auto& prefix : mountFolderPrefixes()) {
        if (p.rfind(prefix, 0) != 0) continue;
        const std::string rest = p.substr(prefix.size());
        const std::string first = rest.substr(0, rest.find('/'));
        if (!first.empty()) return first;
    }
    // Components, "/" first, as the platform splits a path.
    std::vector<std::string> components{"/"};
    for (std::size_t start = 1; start < p.size();) {
        std::size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        if (end > start) components.push_back(p.substr(start, end - start));
        start = end + 1;
    }
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (components[i] != "KestruneAIModels" && components[i] != "KestruneRelocated") continue;
        if (i > 0 && !components[i - 1].empty() && components[i - 1] != "/") return components[i - 1];
        break;
    }
    if (auto volume = VolumeInfo::volumeContaining(p, false)) {
        if (!volume->isRootFileSystem && StandardPath::standardize(volume->mountURL) != "/") return volume->name;
    }
    const std::string parentName = StandardPath::lastComponent(StandardPath::parentPath(p));
    if (!parentName.empty() && parentName != "/") return parentName;
    return "External Drive";
}

NetworkVolumeInfo networkVolumeInfo(std::string_view path) {
    const std::string p = StandardPath::standardize(path);
    const auto volume = VolumeInfo::volumeContaining(p, false);
    NetworkVolumeInfo info;
    info.isNetwork = (volume && volume->isNetworkVolume) || DeleteSafetyGuard::isRemoteNonLocalVolume(p);
    if (volume) {
        info.volumeName = volume->name;
        info.mountPath = StandardPath::standardize(volume->mountURL);
    } else {
        info.volumeName = inferExternalVolumeName(p);
        info.mountPath = "/mnt/" + info.volumeName;
    }
    return info;
}

bool isNetworkVolumePath(std::string_view path) { return DeleteSafetyGuard::isRemoteNonLocalVolume(std::string(path)); }

VolumeReachability externalVolumeReachability(std::string_view targetPath) {
    const std::string p = StandardPath::standardize(targetPath);
    struct stat st {};
    return {::lstat(p.c_str(), &st) == 0, inferExternalVolumeName(p)};
}

} // namespace duvi::SafeFileOperations
