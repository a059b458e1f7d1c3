/*
 * Rewrites text so that invalid UTF-8 bytes, and on request code points that disturb the layout,
 * appear as plain ASCII marks. Each public conversion first runs a cheap test and copies the text
 * as it is when nothing needs changing; otherwise both share one decoding loop. The test for marks
 * and that loop rely on the same code point predicate, so they agree on what gets marked.
 */
#include "Platform/DisplayName.h"

#include <unicode/utf8.h>

#include <cstdint>

#include "Platform/UnicodeText.h"

namespace duvi::DisplayName {

namespace {

constexpr char upperHex[] = "0123456789ABCDEF";

// Writes exactly four hex digits, enough because each code point `isMarked` accepts lies below
// U+10000; a larger one would lose its upper bits.
void appendMark(std::string& out, UChar32 c) {
    out += "<U+";
    for (int shift = 12; shift >= 0; shift -= 4) out += upperHex[(c >> shift) & 0xF];
    out += '>';
}

void appendByteEscape(std::string& out, std::uint8_t byte) {
    out += "\\x";
    out += upperHex[byte >> 4];
    out += upperHex[byte & 0xF];
}

} // namespace

bool isMarked(char32_t c) noexcept {
    if (c < 0x20 || c == 0x7F) return true;           // C0 controls and DEL
    if (c >= 0x80 && c <= 0x9F) return true;          // C1 controls
    if (c == 0x061C || c == 0x200E || c == 0x200F) return true;
    if (c >= 0x202A && c <= 0x202E) return true;
    if (c >= 0x2066 && c <= 0x2069) return true;
    return c == 0x2028 || c == 0x2029;
}

bool needsMarking(std::string_view bytes) noexcept {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t i = 0;
    while (i < length) {
        // Printable ASCII is never marked, so it skips the decoder.
        if (s[i] >= 0x20 && s[i] < 0x7F) {
            ++i;
            continue;
        }
        UChar32 c;
        // `U8_NEXT` moves `i` past the sequence it read and sets `c` negative when that sequence
        // is ill-formed.
        U8_NEXT(s, i, length, c);
        if (c < 0 || isMarked(static_cast<char32_t>(c))) return true;
    }
    return false;
}

namespace {

/// The bytes with each one that is not part of well-formed UTF-8 escaped and,
/// when `markControls`, each code point of `isMarked` written as a mark.
std::string withMarks(std::string_view bytes, bool markControls) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::string out;
    out.reserve(bytes.size() + 16);
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            // One ill-formed sequence can span several bytes, so each byte from `start` up to the
            // new `i` is escaped by itself.
            for (std::int32_t b = start; b < i; ++b) appendByteEscape(out, s[b]);
        } else if (markControls && isMarked(static_cast<char32_t>(c))) {
            appendMark(out, c);
        } else {
            out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

} // namespace

std::string visible(std::string_view bytes) {
    if (!needsMarking(bytes)) return std::string(bytes);
    return withMarks(bytes, true);
}

std::string invalidBytesVisible(std::string_view bytes) {
    // `needsMarking` would not do here, since it also reports valid controls, which this function
    // keeps.
    if (UnicodeText::isValidUTF8(bytes)) return std::string(bytes);
    return withMarks(bytes, false);
}

} // namespace duvi::DisplayName
