#pragma once
// Unicode helpers over ICU. Every function takes and returns UTF-8; invalid
// input sequences are repaired to U+FFFD before ICU sees them.
#include <cstddef>
#include <string>
#include <string_view>

namespace duvi::UnicodeText {

/// True when every byte is below 0x80.
bool isASCII(std::string_view text) noexcept;

/// True when the bytes form well-formed UTF-8.
bool isValidUTF8(std::string_view bytes) noexcept;

/// The bytes decoded as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string repairUTF8(std::string_view bytes);

/// Canonical composition (NFC). ASCII and text already in NFC come back unchanged.
std::string nfc(std::string_view text);

/// True when the two texts are canonically equivalent (byte equality first).
bool canonicallyEqual(std::string_view a, std::string_view b);

/// Full Unicode lower-casing in the root locale (no Turkish dotless-i rule).
std::string lowercased(std::string_view text);

/// Full Unicode upper-casing in the root locale.
std::string uppercased(std::string_view text);

/// Number of user-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view text);

/// The text without Unicode white space and line breaks at either end.
std::string trimmed(std::string_view text);

/// True when the text is non-empty and every code point has general category
/// N (Nd, Nl or No).
bool isAllNumeric(std::string_view text);

} // namespace duvi::UnicodeText
