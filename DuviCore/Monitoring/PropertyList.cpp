#include "Monitoring/PropertyList.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <system_error>

#include "Platform/AtomicFile.h"

namespace duvi {

namespace {

// Property-list dates count from 2001-01-01T00:00:00Z.
constexpr double kReferenceDateOffset = 978'307'200;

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
    case PLIST_STRING:
    case PLIST_KEY: {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        value.type = PropertyListValue::Type::string;
        if (text) value.stringValue = text;
        std::free(text);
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

std::optional<PropertyListValue> parse(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    if (!root) return std::nullopt;
    std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    return convert(root, 0);
}

std::optional<PropertyListValue> readFile(const std::string& path) {
    try {
        return parse(AtomicFile::readAll(path));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

} // namespace PropertyList
} // namespace duvi
