#pragma once
// Text meant for a terminal. A terminal acts on control characters (ESC starts
// sequences that move the cursor, retitle the window or rewrite the clipboard;
// a line feed splits one message into several), so names, notes and error
// descriptions that may hold arbitrary bytes are shown with those characters
// written as visible escapes before they reach it.
#include <string>
#include <string_view>

namespace duvi::TerminalText {

/// The bytes with every control character and every byte that is not part of
/// well-formed UTF-8 written as a visible escape; everything else is kept.
///   - ESC as "\e"; line feed, carriage return and tab as "\n", "\r", "\t";
///   - other C0 controls and DEL as "\x" + two lowercase hex digits ("\x07");
///   - C1 controls (U+0080 to U+009F), bidirectional controls (a right-to-left
///     override reorders what follows it) and the line and paragraph
///     separators as "\u" + four hex digits ("\u009b", "\u202e");
///   - a byte that does not belong to a well-formed UTF-8 sequence as "\x" +
///     its two hex digits ("\xff"), one escape per byte;
///   - the backslash itself as "\\", so the result reads back unambiguously.
/// The result is printable UTF-8 on one line.
std::string escaped(std::string_view bytes);

} // namespace duvi::TerminalText
