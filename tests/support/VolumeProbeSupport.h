#pragma once
// A machine with one volume, "/", whose block counts a test chooses: what
// the volume list and the System Data layers read through a volume probe.
#include <string>

#include "ScanEngine/VolumeInfo.h"

namespace duvi::test {

inline VolumeProbe rootOnlyProbe(const VolumeProbe::Capacity& capacity) {
    VolumeProbe probe;
    probe.mountTable = [] { return std::string("27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"); };
    probe.capacity = [capacity](const std::string& mount) -> std::optional<VolumeProbe::Capacity> {
        if (mount != "/") return std::nullopt;
        return capacity;
    };
    probe.isDirectory = [](const std::string& path) { return path == "/"; };
    probe.deviceID = [](const std::string&) { return 7u; };
    probe.isRemovableDevice = [](std::uint32_t, std::uint32_t) { return false; };
    probe.snapshotToolPath = "/nonexistent/tmutil";
    return probe;
}

} // namespace duvi::test
