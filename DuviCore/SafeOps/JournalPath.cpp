/*
 * Turns paths into JSON values and object keys and back without losing a byte. Valid UTF-8 stays
 * plain text, and other bytes become an object with a hex string, which is flattened to text where
 * a key is needed. Reading accepts both forms, and input that fits neither gives no path instead
 * of an exception.
 */
#include "SafeOps/JournalPath.h"

#include "Platform/UnicodeText.h"

namespace duvi::JournalPath {

namespace {

constexpr const char* hexDigits = "0123456789abcdef";

// The value of one hexadecimal digit (either letter case), or -1.
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// No name on disk holds a NUL byte: a path with one would reach the system
// cut short at it, naming another file than the one the store shows.
std::optional<std::string> withoutNUL(std::string path) {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

} // namespace

JSONValue value(const std::string& path) {
    if (UnicodeText::isValidUTF8(path)) return path;
    std::string hex;
    hex.reserve(path.size() * 2);
    // Unsigned, since a negative char would index outside the digits: byte 0xFF must give 15 and
    // 15, "ff".
    for (const unsigned char c : path) {
        hex += hexDigits[c >> 4];
        hex += hexDigits[c & 0xF];
    }
    JSONValue object = JSONValue::object();
    object["hex"] = hex;
    return object;
}

std::optional<std::string> fromValue(const nlohmann::json& value) {
    if (value.is_string()) return withoutNUL(value.get<std::string>());
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find("hex");
    if (it == value.end() || !it->is_string()) return std::nullopt;
    const std::string& hex = it->get_ref<const std::string&>();
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digitValue(hex[i]);
        const int low = digitValue(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // The reverse of the split in value: "2f" gives 2 * 16 + 15 = 47, the slash.
        bytes += static_cast<char>(high * 16 + low);
    }
    return withoutNUL(std::move(bytes));
}

std::string key(const std::string& path) {
    if (UnicodeText::isValidUTF8(path)) return path;
    // The bytes 2F FF are not UTF-8, so their key is the object's text with "2fff" in it.
    return JSONWriter::write(value(path), JSONWriter::Style::compact);
}

std::optional<std::string> fromKey(const std::string& key) {
    // A relative path such as "{a" would be written as plain text but refused here, so keys must
    // come from absolute paths.
    if (key.empty() || key.front() != '{') return withoutNUL(key);
    // With exceptions off, text that does not parse gives a discarded value, which the object test
    // then refuses.
    const auto object = nlohmann::json::parse(key, nullptr, false);
    if (!object.is_object()) return std::nullopt;
    return fromValue(object);
}

std::optional<std::string> read(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return fromValue(*it);
}

} // namespace duvi::JournalPath
