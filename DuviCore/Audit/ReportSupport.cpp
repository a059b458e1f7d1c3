/*
 * Turns tree nodes, dates and numbers into the text that reports print, and guards and performs
 * the write of a finished report. Names, paths and kind names come out of the tree as raw bytes
 * and pass through one of two display filters, the lighter one for JSON and the fuller one for
 * reports a person reads. Nothing is cached here, so each call reads the tree or the environment
 * afresh. The destination checks throw before anything is written, and the write itself relies on
 * the caller having run the matching one.
 */
#include "Audit/ReportSupport.h"

#include <charconv>
#include <cstdlib>
#include <cmath>
#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "Platform/AtomicFile.h"
#include "Platform/CountText.h"
#include "Platform/DisplayName.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "SafeOps/NodeSafetyTier.h"
#include "SafeOps/SafeFileError.h"
#include "SafeOps/SafeFileOperationsProtection.h"

namespace duvi::ReportSupport {

FileNode nodeOrEmpty(const FileTreeArena& arena, NodeID id) {
    return arena.contains(id) ? arena.node(id) : FileNode{};
}

std::string printablePath(const FileTreeArena& arena, NodeID id) {
    return DisplayName::invalidBytesVisible(arena.fullPath(id));
}

std::string printableName(const FileTreeArena& arena, NodeID id) {
    return arena.contains(id) ? DisplayName::invalidBytesVisible(arena.rawName(id)) : std::string();
}

std::string shownPath(const FileTreeArena& arena, NodeID id) {
    return DisplayName::visible(arena.fullPath(id));
}

std::string shownName(const FileTreeArena& arena, NodeID id) { return DisplayName::visible(arena.rawName(id)); }

namespace {

/// Kinds without a fixed name are named after the extension, so they may hold any bytes of a name.
const std::string& storedKindName(const FileTreeArena& arena, NodeID id) {
    // An id outside the tree takes the unknown-file kind, so the registry lookup below still has a
    // valid kind to resolve.
    const std::uint16_t kind = arena.contains(id) ? arena.node(id).kindID : KindRegistry::unknownFileKindID;
    return arena.kindRegistry().info(kind).displayName;
}

} // namespace

std::string kindName(const FileTreeArena& arena, NodeID id) {
    return DisplayName::invalidBytesVisible(storedKindName(arena, id));
}

std::string shownKindName(const FileTreeArena& arena, NodeID id) { return DisplayName::visible(storedKindName(arena, id)); }

std::string safetyTierLabel(const FileTreeArena& arena, NodeID id, std::chrono::system_clock::time_point now) {
    return std::string(label(safetyTier(arena, id, ProtectedPathsStore::shared(), now)));
}

namespace {

/// The user's locale for one category, the way POSIX picks it: the first
/// non-empty of LC_ALL, the category's variable and LANG ("C" and "POSIX" are
/// the plain locale without grouping); ICU's default when none is set.
icu::Locale userLocale(const char* categoryVariable) {
    for (const char* variable : {"LC_ALL", categoryVariable, "LANG"}) {
        const char* value = std::getenv(variable);
        // A variable that is set but empty counts as unset, so the search moves on to the next
        // one.
        if (value == nullptr || *value == '\0') continue;
        std::string name(value);
        // ICU is given only the language and region: "de_DE.UTF-8" becomes "de_DE" and "C.UTF-8"
        // becomes "C", which the next line then recognises. A name without either mark is kept
        // whole, because substr accepts npos as its length.
        name = name.substr(0, name.find_first_of(".@"));
        if (name == "C" || name == "POSIX" || name.empty()) return icu::Locale("en_US_POSIX");
        return icu::Locale(name.c_str());
    }
    return icu::Locale::getDefault();
}

} // namespace

std::string localeDateTime(std::chrono::system_clock::time_point when) {
    // ICU's UDate counts milliseconds since 1970.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, userLocale("LC_TIME")));
    // ICU can fail to create a format; the date is then empty text.
    if (!format) return {};
    icu::UnicodeString text;
    format->format(static_cast<UDate>(millis), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string topConsumersHeading(std::size_t count) {
    return "Top " + countText(static_cast<std::int64_t>(count), "Space Consumer", "Space Consumers");
}

std::string fixed(double value, int decimals) {
    // to_chars never consults the C locale, unlike printf, which a GUI
    // process may have switched to a comma decimal separator.
    char buffer[400];
    // The largest double has 309 digits before the point, so with a sign and the point the buffer
    // holds any finite value with up to 89 decimals.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    // to_chars writes no terminating NUL, so the end of the text comes from the returned pointer.
    return std::string(buffer, result.ptr);
}

std::string padLeft(const std::string& text, std::size_t width) {
    const std::size_t count = UnicodeText::characterCount(text);
    // The comparison comes first because the unsigned subtraction would wrap for longer text,
    // which is returned uncut. "42" at width 5 gets three spaces.
    return count >= width ? text : std::string(width - count, ' ') + text;
}

namespace {

[[noreturn]] void refuse(const std::string& destination) {
    throw SafeFileError::protectedSystemPath(destination);
}

std::string parentFolder(const std::string& destination) {
    return StandardPath::parentPath(StandardPath::standardize(destination));
}

} // namespace

void checkAuditDestination(const std::string& destination) {
    if (SafeFileOperations::isProtectedSystemPath(parentFolder(destination))) refuse(destination);
}

void checkDiffDestination(const std::string& destination) {
    if (SafeFileOperations::isProtectedSystemPath(destination)) refuse(destination);
    checkAuditDestination(destination);
}

void writeReport(const std::string& destination, std::string_view bytes) {
    // Tests no protected places itself, so the audit or diff check has to run before this call.
    AtomicFile::write(destination, bytes);
}

} // namespace duvi::ReportSupport
