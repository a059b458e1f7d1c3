#pragma once
// Renames many items in one operation from an ordered list of rules. preview
// computes every new name and marks the items that must keep theirs; execute
// checks protection again and renames the clean items, each straight to its
// new name in an order in which none needs a name still taken (only a cycle
// of names goes through a hidden temporary one), and never over an existing
// item. Every step is written to a journal first, so a batch cut short at any
// step is put back by the next start. A move that fails puts the batch back
// at once, unless it concerns only its own item: an item that cannot leave its
// name, and whose name no other item takes, keeps it while the rest goes on.
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <map>

#include "SafeOps/OperationLedgerEntry.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/RenameJournal.h"
#include "ScanEngine/FileIdentity.h"

namespace duvi {

enum class RenameCaseTransform { lowercase, uppercase, titleCase, kebabCase, snakeCase };

inline constexpr std::array<RenameCaseTransform, 5> allRenameCaseTransforms{
    RenameCaseTransform::lowercase, RenameCaseTransform::uppercase, RenameCaseTransform::titleCase,
    RenameCaseTransform::kebabCase, RenameCaseTransform::snakeCase};

/// "lowercase", "UPPERCASE", "Title Case", "kebab-case", "snake_case".
std::string_view rawValue(RenameCaseTransform transform);
std::optional<RenameCaseTransform> renameCaseTransformFromRawValue(std::string_view text);

struct BatchRenameRule {
    enum class Kind { findReplace, regexReplace, addPrefixSuffix, changeCase, sequenceNumber, dateStamp };

    LedgerUUID id = LedgerUUID::random();
    Kind kind = Kind::findReplace;
    std::string find;                   ///< findReplace
    std::string replace;                ///< findReplace
    bool caseSensitive = false;         ///< findReplace
    std::string pattern;                ///< regexReplace
    std::string replacement;            ///< regexReplace ("$1" refers to a group)
    std::string prefix;                 ///< addPrefixSuffix
    std::string suffix;                 ///< addPrefixSuffix
    bool applyBeforeExtension = false;  ///< addPrefixSuffix
    RenameCaseTransform transform = RenameCaseTransform::lowercase; ///< changeCase
    bool includeExtension = false;      ///< changeCase
    int start = 1;                      ///< sequenceNumber
    int padding = 0;                    ///< sequenceNumber (clamped to 0...255)
    std::string separator;              ///< sequenceNumber, dateStamp
    bool asPrefix = false;              ///< sequenceNumber, dateStamp
    std::string format;                 ///< dateStamp (ICU pattern; empty means "yyyy-MM-dd")

    static BatchRenameRule findReplaceRule(std::string find, std::string replace, bool caseSensitive);
    static BatchRenameRule regexReplaceRule(std::string pattern, std::string replacement);
    static BatchRenameRule addPrefixSuffixRule(std::string prefix, std::string suffix, bool applyBeforeExtension);
    static BatchRenameRule changeCaseRule(RenameCaseTransform transform, bool includeExtension);
    static BatchRenameRule sequenceNumberRule(int start, int padding, std::string separator, bool asPrefix);
    static BatchRenameRule dateStampRule(std::string format, std::string separator, bool asPrefix);

    bool operator==(const BatchRenameRule&) const = default;
};

struct RenamePreviewItem {
    std::string sourceURL;
    std::string originalName;
    std::string proposedName;
    std::string destinationURL;
    std::optional<std::string> conflictReason;

    bool hasChange() const { return originalName != proposedName; }
    bool operator==(const RenamePreviewItem&) const = default;
};

struct BatchRenameReceipt {
    /// (currentURL, originalURL) of each renamed item.
    std::vector<std::pair<std::string, std::string>> undoPairs;
    int renamedCount = 0;
    /// (URL, text) of each failed move, including items stranded under a
    /// temporary name when a move back failed.
    std::vector<std::pair<std::string, std::string>> errors;
    /// The device and inode of each renamed item, by its URL after the
    /// rename: an undo tells by them whether the item at the original name is
    /// the one renamed.
    std::map<std::string, FileIdentity> renamedItems;
    /// What putting back a batch an ended process left changed first, for a
    /// tree that holds those names to follow: every name its items left or
    /// took, and its journals removed or set aside with the names they were
    /// set aside under (`RenameJournal::Recovery`).
    std::vector<std::string> putBackNames;
    std::vector<std::string> putBackJournals;
    /// How many items that put-back moved back to their former names, and
    /// how many of `errors` (the first ones) it met, for the user to be told
    /// as the start tells of its own put-back.
    int putBackCount = 0;
    int putBackErrorCount = 0;
    bool operator==(const BatchRenameReceipt&) const = default;
};

namespace BatchRenameEngine {

/// The new name of every item; an item in the Trash keeps its name with the
/// reason "'<name>' is in the Trash. Restore it from the Trash before you
/// rename it." (renaming it there would orphan its restore record).
std::vector<RenamePreviewItem> preview(const std::vector<std::string>& urls, const std::vector<BatchRenameRule>& rules,
                                       std::chrono::system_clock::time_point referenceDate,
                                       const ProtectedPathsStore& store = ProtectedPathsStore::shared());
/// Renames the items that change and have no conflict. An item whose source
/// or destination is protected by now, or that lies in the Trash, is reported
/// with the refusal and keeps its name. Puts back first any batch an ended process
/// left unfinished (its errors lead the receipt's, and the receipt names what it changed).
BatchRenameReceipt execute(const std::vector<RenamePreviewItem>& previewItems,
                           const ProtectedPathsStore& store = ProtectedPathsStore::shared());
BatchRenameReceipt undo(const BatchRenameReceipt& receipt, const ProtectedPathsStore& store = ProtectedPathsStore::shared());
/// Puts every batch that an ended process left unfinished back to the names
/// before it. Programs call it as they start; execute calls it too.
RenameJournal::Recovery recoverInterruptedBatches();

/// The name after one rule, for the item at `position` of the batch. Bytes
/// that are not UTF-8 stay where they were: the rule works on the runs of
/// valid text between them, and no match spans one (a find text that is not
/// UTF-8 matches those very bytes).
std::string applyRule(const BatchRenameRule& rule, const std::string& name, std::size_t position,
                      std::chrono::system_clock::time_point referenceDate);

} // namespace BatchRenameEngine
} // namespace duvi
