/*
 * Compares the visible form of names with expected texts and then feeds in all byte values at
 * once. Control and direction characters become "<U+XXXX>" marks, bytes that are not valid UTF-8
 * become "\xNN", and other text passes unchanged.
 */
#include <gtest/gtest.h>

#include "Platform/DisplayName.h"

using namespace duvi;

TEST(DisplayName, MarksWhatChangesHowANameReadsAndKeepsTheRest) {
    using namespace std::string_literals;
    // The input is a std::string because one name holds a NUL, at which a plain C string would
    // end.
    struct Case {
        std::string input;
        std::string expected;
    };
    // C0 AF is an overlong form and ED A0 80 an encoded surrogate; UTF-8 forbids both, so each of
    // their bytes is escaped singly.
    const Case cases[] = {
        {"", ""},
        {"plain name.txt", "plain name.txt"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", // accents, emoji, Hebrew
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
        {"back\\slash", "back\\slash"},
        // Right-to-left override: "evil<RLO>gnp.exe" would read "evilexe.png".
        {"evil\xE2\x80\xAEgnp.exe", "evil<U+202E>gnp.exe"},
        {"\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F", "<U+061C><U+200E><U+200F>"},
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "<U+202A><U+202B><U+202C><U+202D>"},
        {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "<U+2066><U+2067><U+2068><U+2069>"},
        // Line breaks, tabs and other controls stay on one line.
        {"two\nlines\r\tx", "two<U+000A>lines<U+000D><U+0009>x"},
        {"nul\0\x7F"s, "nul<U+0000><U+007F>"},
        {"a\xC2\x85z\xE2\x80\xA8\xE2\x80\xA9", "a<U+0085>z<U+2028><U+2029>"},
        {"\xC2\xA0", "\xC2\xA0"}, // no-break space is printable
        // Bytes that are not UTF-8: one escape each, the valid rest kept.
        {"bad\xFF\xFEname.bin", "bad\\xFF\\xFEname.bin"},
        {"a\xC3", "a\\xC3"},
        {"\xC0\xAF", "\\xC0\\xAF"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(DisplayName::visible(c.input), c.expected);
        // needsMarking() must be true exactly when visible() alters the name.
        EXPECT_EQ(DisplayName::needsMarking(c.input), c.input != c.expected);
    }
}

TEST(DisplayName, NoByteValueLeavesAControlOrInvalidByte) {
    std::string every;
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    const std::string shown = DisplayName::visible(every);
    for (const char c : shown) {
        // char may be signed, so the cast brings the value to 0 to 255 before the range checks.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_FALSE(byte < 0x20 || byte == 0x7F || byte >= 0x80) << "byte " << int(byte);
    }
}
