/*
 * Builds JSON trees and turns them into text. The two mutators grow a tree from null, and the
 * writer walks it recursively, appending each piece to one output string passed down by reference.
 * The depth argument counts the containers around the current value and drives both the nesting
 * limit and the indentation. Single strings and numbers go through the same helpers as whole
 * trees, so both give identical text. Failures surface as exceptions, and the partial text is
 * dropped with the local string.
 */
#include "Platform/JSONWriter.h"

#include <charconv>
#include <cmath>
#include <string>

#include "Platform/DisplayName.h"
#include "Platform/UnicodeText.h"

namespace duvi {

JSONValue& JSONValue::operator[](const std::string& key) {
    // Only null converts: std::get throws std::bad_variant_access when another type is held.
    // Reading a missing key also inserts it, with a null value.
    if (isNull()) value_ = Object{};
    return std::get<Object>(value_)[key];
}

void JSONValue::push_back(JSONValue value) {
    if (isNull()) value_ = Array{};
    std::get<Array>(value_).push_back(std::move(value));
}

namespace JSONWriter {

namespace {

void appendEscaped(std::string& out, std::string_view raw) {
    // A byte that is not UTF-8 is written "\xFF", as every view shows it; a
    // replacement mark would name no real file.
    const std::string repaired = UnicodeText::isValidUTF8(raw) ? std::string() : DisplayName::invalidBytesVisible(raw);
    // An empty repaired string stands for valid input, whose bytes are used directly. Otherwise
    // the view points into the repaired string, which has to outlive the loop.
    const std::string_view text = repaired.empty() ? raw : std::string_view(repaired);
    out += '"';
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up would compare below 0x20 and be escaped as
        // control characters.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                static const char* hex = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void appendNumber(std::string& out, double value) {
    // std::to_chars would write inf or nan here, which JSON has no form for.
    if (!std::isfinite(value)) throw JSONEncodingError("Unable to encode a non-finite number in JSON.");
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

template <class T>
void appendInteger(std::string& out, T value) {
    // The longest 64-bit integer takes 20 characters, so the buffer cannot run out.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

JSONEncodingError tooDeep() {
    return JSONEncodingError("Unable to encode arrays and objects nested more than " + std::to_string(maximumDepth) +
                             " levels deep in JSON.");
}

void newline(std::string& out, int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void writeValue(std::string& out, const JSONValue& value, bool pretty, int depth) {
    const auto& v = value.storage();
    if (std::holds_alternative<std::monostate>(v)) {
        out += "null";
    } else if (const bool* b = std::get_if<bool>(&v)) {
        out += *b ? "true" : "false";
    } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
        appendInteger(out, *i);
    } else if (const auto* u = std::get_if<std::uint64_t>(&v)) {
        appendInteger(out, *u);
    } else if (const auto* d = std::get_if<double>(&v)) {
        appendNumber(out, *d);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
        appendEscaped(out, *s);
    } else if (const auto* array = std::get_if<JSONValue::Array>(&v)) {
        // A depth of 511 is level 512 and still allowed; 512 throws. Testing before the empty case
        // makes an empty array at level 513 fail too.
        if (depth >= maximumDepth) throw tooDeep();
        if (array->empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& element : *array) {
            if (!first) out += ',';
            first = false;
            if (pretty) newline(out, depth + 1);
            writeValue(out, element, pretty, depth + 1);
        }
        if (pretty) newline(out, depth);
        out += ']';
    } else if (const auto* object = std::get_if<JSONValue::Object>(&v)) {
        if (depth >= maximumDepth) throw tooDeep();
        if (object->empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (const auto& [key, member] : *object) {
            if (!first) out += ',';
            first = false;
            if (pretty) newline(out, depth + 1);
            appendEscaped(out, key);
            out += pretty ? " : " : ":";
            writeValue(out, member, pretty, depth + 1);
        }
        if (pretty) newline(out, depth);
        out += '}';
    }
}

} // namespace

std::string write(const JSONValue& value, Style style) {
    std::string out;
    writeValue(out, value, style == Style::pretty, 0);
    return out;
}

std::string quoted(std::string_view text) {
    std::string out;
    appendEscaped(out, text);
    return out;
}

std::string number(double value) {
    std::string out;
    appendNumber(out, value);
    return out;
}

} // namespace JSONWriter
} // namespace duvi
