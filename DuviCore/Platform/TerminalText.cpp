#include "Platform/TerminalText.h"

#include <cstdint>

#include "Platform/DisplayName.h"

namespace duvi::TerminalText {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

/// Length of the well-formed UTF-8 sequence of two or more bytes that starts
/// at `at`, or 0 when the bytes there do not form one (overlong forms,
/// surrogates and code points above U+10FFFF included).
std::size_t multiByteLength(std::string_view bytes, std::size_t at) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() - at < length) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

/// The code point of the well-formed sequence of `length` bytes at `at`.
char32_t codePoint(std::string_view bytes, std::size_t at, std::size_t length) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
    char32_t c = byte(0) & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(i) & 0x3F);
    return c;
}

void appendHexByte(std::string& out, std::uint8_t value) {
    out += "\\x";
    out += hexDigits[value >> 4];
    out += hexDigits[value & 0xF];
}

} // namespace

std::string escaped(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto c = static_cast<std::uint8_t>(bytes[at]);
        if (c < 0x80) {
            switch (c) {
            case 0x1B: out += "\\e"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    appendHexByte(out, c);
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++at;
            continue;
        }
        const std::size_t length = multiByteLength(bytes, at);
        if (length == 0) {
            appendHexByte(out, c);
            ++at;
        } else if (const char32_t code = codePoint(bytes, at, length); DisplayName::isMarked(code)) {
            // C1 controls, bidirectional controls and the line and paragraph
            // separators: every one the name display marks (all below U+10000).
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hexDigits[(code >> shift) & 0xF];
            at += length;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

} // namespace duvi::TerminalText
