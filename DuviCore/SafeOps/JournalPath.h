#pragma once
// How the journals write a path: as text when it is UTF-8, else as its bytes
// in hex, so that every name reads back exactly as it is on disk.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Platform/JSONWriter.h"

namespace duvi::JournalPath {

/// The path as a journal writes it: the text, or {"hex": "<its bytes>"}.
JSONValue value(const std::string& path);

/// The path under `key` in `object`, written by `value` or as plain text;
/// none when it is missing or does not read.
std::optional<std::string> read(const nlohmann::json& object, const char* key);

} // namespace duvi::JournalPath
