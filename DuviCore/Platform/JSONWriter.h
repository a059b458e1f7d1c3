#pragma once
// A JSON value and the project's one JSON writer. The layout is the platform
// encoder's: objects always with their keys in ascending byte (code point)
// order, "/" written as "\/", integers exact, doubles in their shortest
// round-trip form, text always valid UTF-8 (each byte that is not UTF-8
// written as the text "\xFF", the form `DisplayName` shows it in).
//
// Pretty layout: one member or element per line, two spaces per level,
// " : " between key and value, empty containers written "[]" and "{}", no line
// feed after the last closing bracket. Compact layout: no white space at all.
#include <concepts>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace duvi {

class JSONValue {
public:
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue>;

    JSONValue() = default; // null
    JSONValue(std::nullptr_t) {}
    JSONValue(bool value) : value_(value) {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    JSONValue(T value) {
        if constexpr (std::is_signed_v<T>) value_ = static_cast<std::int64_t>(value);
        else value_ = static_cast<std::uint64_t>(value);
    }
    JSONValue(double value) : value_(value) {}
    JSONValue(float value) : value_(static_cast<double>(value)) {}
    JSONValue(const char* value) : value_(std::string(value)) {}
    JSONValue(std::string value) : value_(std::move(value)) {}
    JSONValue(std::string_view value) : value_(std::string(value)) {}
    JSONValue(Array value) : value_(std::move(value)) {}
    JSONValue(Object value) : value_(std::move(value)) {}

    static JSONValue array() { return JSONValue(Array{}); }
    static JSONValue object() { return JSONValue(Object{}); }

    /// Object member access; turns a null value into an empty object first.
    JSONValue& operator[](const std::string& key);
    /// Appends to an array; turns a null value into an empty array first.
    void push_back(JSONValue value);

    bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
    const auto& storage() const { return value_; }

private:
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> value_;
};

/// Thrown when a value cannot be encoded (a double that is not finite, or
/// arrays and objects nested deeper than `JSONWriter::maximumDepth`).
class JSONEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace JSONWriter {

enum class Style { pretty, compact };

/// The deepest nesting of arrays and objects the writer encodes (the
/// top-level value is level one). It bounds the writer's recursion and the
/// pretty layout's indentation, which grows with the square of the depth.
inline constexpr int maximumDepth = 512;

/// The encoded text. Throws `JSONEncodingError` for a non-finite double and
/// for a value nested deeper than `maximumDepth`; nothing is written then.
std::string write(const JSONValue& value, Style style = Style::pretty);

/// The JSON string literal for `text`, quotes included.
std::string quoted(std::string_view text);

/// The shortest text that reads back as `value` (throws for non-finite values).
std::string number(double value);

} // namespace JSONWriter
} // namespace duvi
