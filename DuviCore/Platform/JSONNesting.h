#pragma once
// How deep arrays and objects nest in a JSON text, counted without parsing.
// The stores refuse a file nested deeper than they could ever write, before
// any recursive code (conversion, copying, the writer) walks the value.
#include <string>
#include <string_view>

namespace duvi::JSONNesting {

/// The deepest nesting a private store's file may hold: the top-level value
/// counts as one level. Every store's own layout stays far below it.
inline constexpr int storeLimit = 64;

/// True when arrays and objects in `text` nest more than `limit` levels deep.
/// Brackets inside strings do not count; the text need not be valid JSON.
bool deeperThan(std::string_view text, int limit);

/// Why a store file nested deeper than `storeLimit` is not used.
std::string tooDeepReason();

} // namespace duvi::JSONNesting
