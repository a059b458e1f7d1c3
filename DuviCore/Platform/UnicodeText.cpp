/*
 * Normalizes, case-maps, measures and checks UTF-8 text. Normalization, case mapping and character
 * counting answer pure ASCII straight from the bytes and send other text through UTF-16 and ICU.
 * Validation, repair, trimming and the numeric test walk the bytes with ICU's decoding macros, so
 * they build no UTF-16 copy. The only state kept between calls is the cached normalizer, so no
 * call depends on an earlier one.
 */
#include "Platform/UnicodeText.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace duvi::UnicodeText {

namespace {

icu::UnicodeString toUnicode(std::string_view text) {
    // fromUTF8 replaces ill-formed sequences with U+FFFD.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The first call decides the result for the whole process: a failed load stays null, and nfc then
// falls back to repaired but uncomposed text.
const icu::Normalizer2* nfcInstance() {
    UErrorCode status = U_ZERO_ERROR;
    static const icu::Normalizer2* instance = icu::Normalizer2::getNFCInstance(status);
    return instance;
}

} // namespace

bool isASCII(std::string_view text) noexcept {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

bool isValidUTF8(std::string_view bytes) noexcept {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const int32_t length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        // U8_NEXT moves i past the sequence and sets c negative when it is ill-formed, which
        // includes a sequence cut off by the end of the text.
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string repairUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const int32_t length = static_cast<int32_t>(bytes.size());
    std::string out;
    // A lone bad byte grows from one byte to three, so the 8 spare bytes cover four of them before
    // the string must reallocate.
    out.reserve(bytes.size() + 8);
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            // Copying the source bytes keeps valid sequences exactly as they were: "a\xFFb"
            // becomes "a", the three bytes of U+FFFD, then "b".
            out.append(bytes.data() + start, static_cast<std::size_t>(i - start));
        }
    }
    return out;
}

std::string nfc(std::string_view text) {
    if (isASCII(text)) return std::string(text);
    const icu::UnicodeString u = toUnicode(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = nfcInstance();
    if (normalizer == nullptr) return repairUTF8(text);
    if (normalizer->isNormalized(u, status) && U_SUCCESS(status)) return repairUTF8(text);
    // ICU calls do nothing when handed a failed status, so an error from the isNormalized check
    // must be cleared before normalize runs.
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = normalizer->normalize(u, status);
    if (U_FAILURE(status)) return repairUTF8(text);
    return toUTF8(normalized);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Both sides must be ASCII for this shortcut. A single ASCII side proves nothing, since the
    // Kelvin sign U+212A normalizes to a plain "K".
    if (isASCII(a) && isASCII(b)) return false;
    return nfc(a) == nfc(b);
}

std::string lowercased(std::string_view text) {
    if (isASCII(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    icu::UnicodeString u = toUnicode(text);
    u.toLower(icu::Locale::getRoot());
    return toUTF8(u);
}

std::string uppercased(std::string_view text) {
    if (isASCII(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    }
    icu::UnicodeString u = toUnicode(text);
    // The result can differ in length from the input, as sharp s becomes "SS".
    u.toUpper(icu::Locale::getRoot());
    return toUTF8(u);
}

std::size_t characterCount(std::string_view text) {
    if (isASCII(text)) {
        // CR LF is one grapheme cluster; every other ASCII byte is one.
        std::size_t count = text.size();
        // "a\r\nb" starts at 4 and loses one for the CR LF pair, giving 3.
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (text[i - 1] == '\r' && text[i] == '\n') --count;
        }
        return count;
    }
    const icu::UnicodeString u = toUnicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without an iterator the count falls back to code points, so "e" followed by U+0301 counts as
    // 2 instead of 1.
    if (U_FAILURE(status) || !it) return static_cast<std::size_t>(u.countChar32());
    it->setText(u);
    std::size_t count = 0;
    // Each boundary after the start closes one cluster, so counting boundaries counts characters.
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
    return count;
}

std::string trimmed(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        // An ill-formed byte ends the trimming and stays in the result, which is cut from the
        // original bytes without repair.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    int32_t end = length;
    // Stopping at start keeps the length from going negative, so text that is all white space
    // comes back empty.
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, 0, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

bool isAllNumeric(std::string_view text) {
    if (text.empty()) return false;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
        const int8_t type = u_charType(c);
        // Signs and separators fail the test, so "-1" and "1.5" are false, while "½" is true.
        if (type != U_DECIMAL_DIGIT_NUMBER && type != U_LETTER_NUMBER && type != U_OTHER_NUMBER) return false;
    }
    return true;
}

} // namespace duvi::UnicodeText
