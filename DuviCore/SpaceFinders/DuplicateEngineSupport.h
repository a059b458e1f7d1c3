#pragma once
// Helpers shared by the duplicate finder's search and its de-duplication.
#include <cstdint>
#include <string>

namespace duvi::DuplicateEngine {

/// The clone id the file's extents have now (0 when not all are shared, or
/// when they cannot be read).
std::uint64_t liveCloneID(const std::string& path);

} // namespace duvi::DuplicateEngine
