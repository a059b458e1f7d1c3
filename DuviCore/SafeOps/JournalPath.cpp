#include "SafeOps/JournalPath.h"

#include <cstdio>

#include "Platform/UnicodeText.h"

namespace duvi::JournalPath {

JSONValue value(const std::string& path) {
    if (UnicodeText::isValidUTF8(path)) return path;
    std::string hex;
    for (const unsigned char c : path) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    JSONValue object = JSONValue::object();
    object["hex"] = hex;
    return object;
}

std::optional<std::string> read(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (!it->is_object() || !it->contains("hex") || !(*it)["hex"].is_string()) return std::nullopt;
    const std::string hex = (*it)["hex"].get<std::string>();
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(hex.c_str() + i, "%2x", &value) != 1) return std::nullopt;
        bytes += static_cast<char>(value);
    }
    return bytes;
}

} // namespace duvi::JournalPath
