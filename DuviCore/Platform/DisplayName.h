#pragma once
// Names as a person should see them. A file name is data, not layout: a
// right-to-left override can make "evil\u202Egnp.exe" read "evilexe.png", a line
// feed draws a name over the line below it, and bytes that are not UTF-8 become
// replacement marks that name no real file. Every list, label, sheet, banner
// and human-readable report shows names through this helper. JSON output
// escapes controls as JSON does and writes only the invalid bytes in the same
// visible form (`invalidBytesVisible`), so it stays UTF-8 and names the file
// as every view does.
#include <string>
#include <string_view>

namespace duvi::DisplayName {

/// The name with everything that would change how it reads written visibly:
///   - bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E,
///     U+2066 to U+2069) as "<U+202E>";
///   - line breaks, tabs and other C0 and C1 controls, DEL and the line and
///     paragraph separators (U+2028, U+2029) as "<U+000A>";
///   - each byte that is not part of well-formed UTF-8 as "\xFF".
/// Everything else is kept, so an ordinary name comes back unchanged.
std::string visible(std::string_view bytes);

/// The text with only each byte that is not part of well-formed UTF-8
/// written as "\xFF", as `visible` writes it; valid text, controls and
/// bidirectional controls included, is kept. Always valid UTF-8.
std::string invalidBytesVisible(std::string_view bytes);

/// True when `visible(bytes)` differs from `bytes`.
bool needsMarking(std::string_view bytes) noexcept;

/// True for the code points `visible` writes as a mark: controls, DEL,
/// bidirectional controls and the line and paragraph separators.
bool isMarked(char32_t c) noexcept;

} // namespace duvi::DisplayName
