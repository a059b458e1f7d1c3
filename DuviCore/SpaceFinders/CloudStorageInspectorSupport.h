#pragma once
// Helpers shared by the cloud inspector's roots, scan, eviction and duplicate check.
#include <string>
#include <string_view>
#include <vector>

#include "ScanEngine/VolumeInfo.h"

namespace duvi::CloudStorageInspector {

/// The entry names of a folder in Finder order (stable), hidden names left
/// out unless asked for; `listed` tells whether the folder could be read.
/// Opens the folder without following a link.
std::vector<std::string> sortedFolderNames(const std::string& folder, bool includeHidden, bool& listed);
/// The same for the folder open at `folderFD` (left open).
std::vector<std::string> sortedFolderNames(int folderFD, bool includeHidden, bool& listed);

/// A network file system or a FUSE mount (rclone, onedriver ...): such file
/// systems report remote files with blocks, so nothing on them is a local copy.
bool holdsNoLocalCopies(std::string_view fileSystemType);

} // namespace duvi::CloudStorageInspector
