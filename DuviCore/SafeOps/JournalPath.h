#pragma once
// How the journals and stores write a path: as text when it is UTF-8, else as
// its bytes in hex, so that every name reads back exactly as it is on disk
// (the JSON writer repairs invalid bytes in text, which would name another file).
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Platform/JSONWriter.h"

namespace duvi::JournalPath {

/// The path as a journal writes it: the text, or {"hex": "<its bytes>"}.
JSONValue value(const std::string& path);

/// The path `value` holds, written by `value` or as plain text; none when it
/// is neither, or when the path holds a NUL byte (no name on disk does, and
/// the system would act on the bytes before it).
std::optional<std::string> fromValue(const nlohmann::json& value);

/// An absolute path as a JSON object key: the text when it is UTF-8, else the
/// compact text of `value(path)` (an absolute path never starts with "{").
std::string key(const std::string& path);

/// The path a key written by `key` names; none for a "{" key that is not
/// the hex form, and for a path with a NUL byte.
std::optional<std::string> fromKey(const std::string& key);

/// The path under `key` in `object`, as `fromValue` reads it; none when it is
/// missing or does not read.
std::optional<std::string> read(const nlohmann::json& object, const char* key);

} // namespace duvi::JournalPath
