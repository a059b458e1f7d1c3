#include <gtest/gtest.h>

#include "Platform/TerminalText.h"

using namespace duvi;

TEST(TerminalText, EscapesControlsAndInvalidBytesAndKeepsTheRest) {
    using namespace std::string_literals;
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"plain /path/to x.txt", "plain /path/to x.txt"},
        {"\x1b]0;pwned\a", "\\e]0;pwned\\x07"},
        {"line one\nline two\r\n\tend", "line one\\nline two\\r\\n\\tend"},
        {"nul\0byte"s, "nul\\x00byte"},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
        {"back\\slash", "back\\\\slash"},
        // Well-formed UTF-8 stays as it is, up to four-byte sequences.
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        // C1 controls: U+009B is a one-character CSI for some terminals.
        {"a\xC2\x9B" "31mb\xC2\x85", "a\\u009b31mb\\u0085"},
        {"\xC2\xA0", "\xC2\xA0"}, // U+00A0 is printable
        // Bidirectional controls would reorder the rest of the line.
        {"evil\xE2\x80\xAEgnp.exe", "evil\\u202egnp.exe"},
        {"\xD8\x9C\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\xA8", "\\u061c\\u2066x\\u2069\\u2028"},
        // Invalid bytes: one escape each, the valid rest kept.
        {"\xff", "\\xff"},
        {"a\xC3", "a\\xc3"},                          // truncated sequence at the end
        {"\xC3(", "\\xc3("},                          // lead byte without continuation
        {"\xC0\xAF", "\\xc0\\xaf"},                   // overlong "/"
        {"\xE0\x80\xAF", "\\xe0\\x80\\xaf"},          // overlong three-byte form
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},          // UTF-16 surrogate
        {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // above U+10FFFF
        {"\x80\xE2\x82\xAC", "\\x80\xE2\x82\xAC"},    // stray continuation before a valid euro sign
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(TerminalText::escaped(c.input), c.expected);
    }
}

TEST(TerminalText, ResultNeverHoldsAControlByteForAnyByte) {
    std::string every;
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    const std::string shown = TerminalText::escaped(every);
    for (const char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_FALSE(byte < 0x20 || byte == 0x7F || byte >= 0x80) << "byte " << int(byte);
    }
}
