#pragma once
// Thinning local snapshots through the Time Machine tool.
#include <cstdint>
#include <stop_token>
#include <string>

namespace duvi::SafeFileOperations {

inline constexpr const char* defaultTmutilPath = "/usr/bin/tmutil";

/// Asks the Time Machine tool to free `purgeBytes` from local snapshots of the
/// volume; returns the text for the user. Throws SafeFileError.
std::string thinLocalAPFSSnapshots(const std::string& mountPath, std::int64_t purgeBytes, std::stop_token cancel = {},
                                   const std::string& toolPath = defaultTmutilPath);

} // namespace duvi::SafeFileOperations
