#pragma once
// Helpers shared by the report renderers: names and paths as JSON carries them
// and as a person reads them, row labels, number texts, dates, and the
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

/// The node's full path as the JSON report writes it: each byte that is not
/// UTF-8 in the visible form the other reports use ("\xFF",
/// `DisplayName::invalidBytesVisible`), everything else as it is.
std::string printablePath(const FileTreeArena& arena, NodeID id);
/// The node's name in the same form; empty for an id outside the tree.
std::string printableName(const FileTreeArena& arena, NodeID id);
/// The node's full path and name as the text, Markdown, HTML and CSV reports
/// show them: bidirectional controls and line breaks marked, invalid bytes
/// escaped (`DisplayName::visible`), so the text names the real file on one line.
std::string shownPath(const FileTreeArena& arena, NodeID id);
std::string shownName(const FileTreeArena& arena, NodeID id);
/// The display name of the node's kind (the generic file kind for an unknown
/// id) with its invalid bytes written visibly, as JSON keeps it; `shownKindName` is the
/// same name as the human-readable reports show it, marked like a file name
/// because it quotes the name's extension.
std::string kindName(const FileTreeArena& arena, NodeID id);
std::string shownKindName(const FileTreeArena& arena, NodeID id);
/// The label of the node's cleanup safety tier at `now`, judged with the
/// process-wide protected-folder store.
std::string safetyTierLabel(const FileTreeArena& arena, NodeID id, std::chrono::system_clock::time_point now);

/// The date and time in the user's locale (LC_ALL, LC_TIME or LANG; ICU's
/// default when none is set) and time zone: abbreviated date, short time
/// without seconds.
std::string localeDateTime(std::chrono::system_clock::time_point when);

/// "Top 3 Space Consumers", "Top 1 Space Consumer".
std::string topConsumersHeading(std::size_t count);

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
