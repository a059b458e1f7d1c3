#pragma once
// The volume a target lies on: network shares and external drives.
#include <string>
#include <string_view>

namespace duvi::SafeFileOperations {

struct NetworkVolumeInfo {
    bool isNetwork = false;
    std::string volumeName;
    std::string mountPath;
    bool operator==(const NetworkVolumeInfo&) const = default;
};
struct VolumeReachability {
    bool isReachable = false;
    std::string volumeName;
    bool operator==(const VolumeReachability&) const = default;
};

NetworkVolumeInfo networkVolumeInfo(std::string_view path);
bool isNetworkVolumePath(std::string_view path);
VolumeReachability externalVolumeReachability(std::string_view targetPath);
std::string inferExternalVolumeName(std::string_view path);

} // namespace duvi::SafeFileOperations
