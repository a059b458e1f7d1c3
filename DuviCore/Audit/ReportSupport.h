#pragma once
// Helpers shared by the report renderers: printable names and paths, row
// labels, locale-dependent and locale-independent number texts, dates, and the
// destination checks and atomic write of the report exports.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ScanEngine/FileTreeArena.h"

namespace duvi::ReportSupport {

/// A copy of the node, or a zeroed node for an id outside the tree, so a
/// stale id gives an empty row instead of reading past the node array.
FileNode nodeOrEmpty(const FileTreeArena& arena, NodeID id);

/// The node's full path with invalid UTF-8 repaired; raw bytes never reach a report.
std::string printablePath(const FileTreeArena& arena, NodeID id);
/// The node's name with invalid UTF-8 repaired; empty when it cannot be read.
std::string printableName(const FileTreeArena& arena, NodeID id);
/// The display name of the node's kind (the generic file kind for an unknown id).
std::string kindName(const FileTreeArena& arena, NodeID id);
/// The label of the node's cleanup safety tier at `now`, judged with the
/// process-wide protected-folder store.
std::string safetyTierLabel(const FileTreeArena& arena, NodeID id, std::chrono::system_clock::time_point now);

/// The count with the digit grouping of the user's locale (LC_ALL,
/// LC_NUMERIC or LANG; ICU's default when none is set).
std::string groupedCount(std::int64_t value);
/// The date and time in the user's locale (LC_ALL, LC_TIME or LANG; ICU's
/// default when none is set) and time zone: abbreviated date, short time
/// without seconds.
std::string localeDateTime(std::chrono::system_clock::time_point when);

/// `value` with `decimals` digits after the point, always with "." whatever
/// the process locale ("nan" and "inf" for values that are not finite).
std::string fixed(double value, int decimals);
/// `text` padded on the left with spaces to `width` user-perceived characters.
std::string padLeft(const std::string& text, std::size_t width);

/// Refuses a report destination that lies in a protected system place:
/// audits test the destination's parent folder, diffs the destination itself
/// and then its parent. Throws SafeFileError::protectedSystemPath carrying the
/// destination as given.
void checkAuditDestination(const std::string& destination);
void checkDiffDestination(const std::string& destination);
/// Replaces the destination atomically with the report's bytes.
void writeReport(const std::string& destination, std::string_view bytes);

} // namespace duvi::ReportSupport
