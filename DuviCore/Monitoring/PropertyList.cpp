#include "Monitoring/PropertyList.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

#include "Platform/AtomicFile.h"

namespace duvi {

namespace {

// Property-list dates count from 2001-01-01T00:00:00Z.
constexpr double kReferenceDateOffset = 978'307'200;

// libplist 2.2 aborts the process (an assertion) when a string or key that
// holds a NUL character is read through its copying getters, and it has no
// getter that gives a key with its length. The texts are therefore checked in
// the bytes before libplist builds anything: a binary list's string objects
// are walked through its object table, and an XML list may hold no NUL byte
// at all (XML has no NUL character; libplist 2.2 keeps a raw one in a string
// and refuses "&#0;"). Strings are still read with their length, and a NUL in
// one makes the document malformed.

// The big-endian number in the last min(count, 8) of `count` bytes at `at`,
// as libplist reads sizes and offsets.
std::uint64_t bigEndian(const unsigned char* at, std::size_t count) {
    if (count > 8) {
        at += count - 8;
        count = 8;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | at[i];
    return value;
}

// A binary string object whose texts would hold a NUL character, or whose
// object table cannot be followed as libplist follows it.
bool binaryTextsUnsafe(std::string_view bytes) {
    constexpr std::size_t kHeader = 8, kTrailer = 32;
    if (bytes.size() < kHeader + kTrailer || bytes.substr(0, 8) != "bplist00") return false;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* trailer = data + bytes.size() - kTrailer;
    const std::size_t offsetSize = trailer[6];
    const std::uint64_t objectCount = bigEndian(trailer + 8, 8);
    const std::uint64_t tableOffset = bigEndian(trailer + 24, 8);
    // libplist refuses these documents itself.
    if (offsetSize == 0 || objectCount == 0 || tableOffset < kHeader || tableOffset >= bytes.size() - kTrailer) {
        return false;
    }
    const std::uint64_t tableEnd = bytes.size() - kTrailer;
    if (objectCount > (tableEnd - tableOffset) / offsetSize) return true; // a table past the end of the bytes
    for (std::uint64_t index = 0; index < objectCount; ++index) {
        const std::uint64_t offset = bigEndian(data + tableOffset + index * offsetSize, offsetSize);
        if (offset >= tableOffset) continue; // libplist refuses to read this object
        const unsigned char marker = data[offset];
        const unsigned type = marker & 0xF0;
        if (type != 0x50 && type != 0x60) continue; // ASCII and UTF-16 strings
        std::uint64_t at = offset + 1;
        std::uint64_t length = marker & 0x0F;
        if (length == 0x0F) {
            if (at >= tableOffset || (data[at] & 0xF0) != 0x10) continue;
            const std::uint64_t sizeBytes = std::uint64_t{1} << (data[at] & 0x0F);
            ++at;
            if (sizeBytes > tableOffset - at) continue;
            length = bigEndian(data + at, sizeBytes);
            at += sizeBytes;
        }
        const std::uint64_t available = tableOffset - at;
        if (type == 0x50) {
            if (length > available) continue;
            if (std::memchr(data + at, 0, length) != nullptr) return true;
        } else {
            if (length > available / 2) continue;
            for (std::uint64_t unit = 0; unit < length; ++unit) {
                if (data[at + 2 * unit] == 0 && data[at + 2 * unit + 1] == 0) return true;
            }
        }
    }
    return false;
}

// Thrown while converting when a value cannot be read safely.
struct MalformedValue {};

PropertyListValue convert(plist_t node, int depth) {
    PropertyListValue value;
    if (!node || depth > 64) return value;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        value.type = PropertyListValue::Type::boolean;
        value.boolValue = flag != 0;
        break;
    }
    case PLIST_UINT: {
        std::uint64_t raw = 0;
        plist_get_uint_val(node, &raw);
        value.type = PropertyListValue::Type::integer;
        value.integerValue = static_cast<std::int64_t>(raw);
        break;
    }
    case PLIST_REAL:
        value.type = PropertyListValue::Type::real;
        plist_get_real_val(node, &value.realValue);
        break;
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        value.type = PropertyListValue::Type::string;
        if (text) value.stringValue.assign(text, length);
        if (value.stringValue.find('\0') != std::string::npos) throw MalformedValue{};
        break;
    }
    case PLIST_DATE: {
        std::int32_t seconds = 0, micros = 0;
        plist_get_date_val(node, &seconds, &micros);
        value.type = PropertyListValue::Type::date;
        value.realValue = kReferenceDateOffset + seconds + micros / 1e6;
        break;
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        std::uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        value.type = PropertyListValue::Type::data;
        if (bytes) value.stringValue.assign(bytes, length);
        std::free(bytes);
        break;
    }
    case PLIST_ARRAY: {
        value.type = PropertyListValue::Type::array;
        const std::uint32_t count = plist_array_get_size(node);
        for (std::uint32_t i = 0; i < count; ++i) value.array.push_back(convert(plist_array_get_item(node, i), depth + 1));
        break;
    }
    case PLIST_DICT: {
        value.type = PropertyListValue::Type::dictionary;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iter, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            value.dictionary.emplace_back(key ? key : "", convert(item, depth + 1));
            std::free(key);
        }
        std::free(iter);
        break;
    }
    default: break;
    }
    return value;
}

} // namespace

const PropertyListValue* PropertyListValue::find(std::string_view key) const {
    for (const auto& [name, member] : dictionary) {
        if (name == key) return &member;
    }
    return nullptr;
}

namespace PropertyList {

bool holdsTextWithNUL(std::string_view bytes) {
    if (bytes.substr(0, 8) == "bplist00") return binaryTextsUnsafe(bytes);
    return bytes.find('\0') != std::string_view::npos;
}

std::optional<PropertyListValue> parse(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    if (holdsTextWithNUL(bytes)) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    if (!root) return std::nullopt;
    std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    try {
        return convert(root, 0);
    } catch (const MalformedValue&) {
        return std::nullopt;
    }
}

std::optional<PropertyListValue> readFile(const std::string& path) {
    // Information files come from other programs' bundles: only a regular
    // file of sane size is read, so a FIFO in its place cannot block.
    const auto bytes = AtomicFile::readRegularFile(path, maxFileBytes);
    if (!bytes) return std::nullopt;
    return parse(*bytes);
}

} // namespace PropertyList
} // namespace duvi
