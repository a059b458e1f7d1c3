#include "Shell/WorkspaceServices.h"

#include <cstdlib>

#include "Platform/PlatformPaths.h"
#include "Platform/Processors.h"

namespace orvanta {

WorkspaceServices WorkspaceServices::withSystemDefaults() const {
    WorkspaceServices filled = *this;
    if (!filled.volumes.discoverVolumes) {
        filled.volumes.discoverVolumes = [](bool includeSnapshots) { return duvi::VolumeInfo::discoverVolumes(includeSnapshots); };
    }
    if (!filled.volumes.isNetworkMount) {
        filled.volumes.isNetworkMount = [](const std::string& path) { return duvi::VolumeInfo::isNetworkMount(path); };
    }
    if (!filled.volumes.fileSystemTypeName) {
        filled.volumes.fileSystemTypeName = [](const std::string& path) { return duvi::VolumeInfo::fileSystemTypeName(path); };
    }
    if (!filled.preferences) {
        filled.preferences = std::make_shared<duvi::JSONFileKeyValueStore>(duvi::PlatformPaths::userDefaultsPath());
    }
    if (!filled.clock) filled.clock = [] { return std::chrono::system_clock::now(); };
    if (!filled.environment) {
        filled.environment = [](const std::string& name) -> std::optional<std::string> {
            const char* value = std::getenv(name.c_str());
            if (value == nullptr) return std::nullopt;
            return std::string(value);
        };
    }
    if (!filled.processorCount) filled.processorCount = [] { return duvi::availableProcessorCount(); };
    if (!filled.protectedPaths) {
        // The process-wide store lives for the whole run; the pointer only borrows it.
        filled.protectedPaths = std::shared_ptr<duvi::ProtectedPathsStore>(&duvi::ProtectedPathsStore::shared(),
                                                                            [](duvi::ProtectedPathsStore*) {});
    }
    return filled;
}

} // namespace orvanta
