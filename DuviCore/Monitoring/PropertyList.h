#pragma once
// Reading property lists (XML or binary) into a plain value tree, through
// libplist. Dates become seconds since 1970; integers are read as signed
// 64-bit values.
#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace duvi {

struct PropertyListValue {
    enum class Type { boolean, integer, real, string, date, data, array, dictionary, other };

    Type type = Type::other;
    bool boolValue = false;
    std::int64_t integerValue = 0;
    double realValue = 0;   ///< a real, or a date in seconds since 1970
    std::string stringValue; ///< a string, or the bytes of data
    std::vector<PropertyListValue> array;
    std::vector<std::pair<std::string, PropertyListValue>> dictionary; ///< in the order read

    bool isNumber() const { return type == Type::integer || type == Type::real; }
    /// The member named `key` of a dictionary, or null.
    const PropertyListValue* find(std::string_view key) const;
};

namespace PropertyList {

/// The property list in `bytes`, or nothing when the bytes are none. A
/// string or key that holds a NUL character makes the whole list malformed.
std::optional<PropertyListValue> parse(std::string_view bytes);

/// True when `bytes` hold a string or key with a NUL character: in a binary
/// property list, a string object that holds one (or a table of objects that
/// cannot be followed safely); in any other text, a NUL byte anywhere. Such
/// bytes must not reach libplist's string getters, which abort on them.
bool holdsTextWithNUL(std::string_view bytes);

/// The largest property-list file `readFile` reads.
inline constexpr std::size_t maxFileBytes = 8 * 1024 * 1024;

/// The property list in a file; nothing when it cannot be read or parsed, is
/// no regular file (a FIFO in its place is not waited on) or is larger than
/// `maxFileBytes`.
std::optional<PropertyListValue> readFile(const std::string& path);

} // namespace PropertyList
} // namespace duvi
