#pragma once
// Helpers shared by the duplicate finder's search and its de-duplication.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "SpaceFinders/DuplicateEngine.h"

namespace duvi::DuplicateEngine {

/// The clone id the file's extents have now (0 when not all are shared, or
/// when they cannot be read).
std::uint64_t liveCloneID(const std::string& path);

/// The SHA-256 of a whole file, read with the finder's checked open and its
/// chunked reader, as 64 lower-case hexadecimal digits; nothing when the file
/// cannot be opened or read, or when the token is stopped.
std::optional<std::string> sha256HexOfFile(const std::string& path, const Probe& isDatalessOrNonRegularProbe,
                                           std::stop_token stop);

/// The SHA-256 of the bytes, as 64 lower-case hexadecimal digits.
std::string sha256HexOfText(std::string_view bytes);

} // namespace duvi::DuplicateEngine
