#include "SafeOps/BatchRenameEngine.h"

#include <linux/fs.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <sstream>

#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "SafeOps/FileTransfer.h"
#include "SafeOps/RenameJournal.h"
#include "SafeOps/SafeFileError.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SafeOps/TrashFolders.h"
#include "ScanEngine/VolumeInfo.h"

namespace duvi {

namespace {

constexpr std::array<std::string_view, 5> transformRawValues{"lowercase", "UPPERCASE", "Title Case", "kebab-case",
                                                             "snake_case"};
constexpr const char* protectedReason = "Protected system or Sacred path";
// Work budget of one regular-expression match, in ICU's time-limit units.
constexpr int32_t regexTimeLimit = 200;

std::pair<std::string, std::string> splitName(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// A stretch of a name: well-formed UTF-8, or bytes that are not.
struct NameRun {
    std::string_view bytes;
    bool valid;
};

// The name cut into its longest runs of well-formed UTF-8 and the bytes
// between them. Rules work on the valid runs only and put every other byte
// back where it was: a name on Linux is bytes, and one that is not UTF-8 must
// not lose them to U+FFFD.
std::vector<NameRun> nameRuns(std::string_view name) {
    std::vector<NameRun> runs;
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    const auto length = static_cast<int32_t>(name.size());
    int32_t runStart = 0;
    bool runValid = true;
    for (int32_t at = 0; at < length;) {
        const int32_t start = at;
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        const bool valid = c >= 0;
        if (valid == runValid) continue;
        if (start > runStart) runs.push_back({name.substr(runStart, start - runStart), runValid});
        runStart = start;
        runValid = valid;
    }
    // An empty name is one empty valid run, so "^$" still finds it.
    if (length > runStart || runs.empty()) runs.push_back({name.substr(runStart), runValid});
    return runs;
}

// The name with `change` applied to each of its valid runs on its own; an
// invalid byte separates two runs as the end of the name would.
template <class Change>
std::string changedRuns(const std::string& name, const Change& change) {
    std::string out;
    for (const NameRun& run : nameRuns(name)) out += run.valid ? change(std::string(run.bytes)) : std::string(run.bytes);
    return out;
}

// Every match of `matcher` replaced, searched for in each valid run of the
// name: a match never spans an invalid byte, `^` and `$` still hold only at
// the name's own ends, and the invalid bytes stay as they are. The name
// unchanged when the expression fails or runs out of time.
std::string replacedInRuns(icu::RegexMatcher& matcher, const std::string& name, const icu::UnicodeString& replacement) {
    const std::vector<NameRun> runs = nameRuns(name);
    // The whole name in UTF-16, each stretch of invalid bytes standing as one
    // U+FFFD that no match may reach; the span of each run within it.
    icu::UnicodeString input;
    std::vector<std::pair<int32_t, int32_t>> spans;
    for (const NameRun& run : runs) {
        const int32_t begin = input.length();
        if (run.valid)
            input.append(icu::UnicodeString::fromUTF8(icu::StringPiece(run.bytes.data(), static_cast<int32_t>(run.bytes.size()))));
        else
            input.append(static_cast<UChar32>(0xFFFD));
        spans.emplace_back(begin, input.length());
    }
    UErrorCode status = U_ZERO_ERROR;
    matcher.reset(input);
    matcher.useAnchoringBounds(false);
    std::string out;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (!runs[i].valid) {
            out += runs[i].bytes;
            continue;
        }
        const auto [begin, end] = spans[i];
        matcher.region(begin, end, status);
        // appendReplacement copies the input from its append position (the
        // input's start after region(), then the last match's end) to the
        // match, then the replacement: only the replacement is kept.
        int32_t appendedFrom = 0;
        int32_t copied = begin;
        icu::UnicodeString piece;
        while (matcher.find(status)) {
            icu::UnicodeString appended;
            matcher.appendReplacement(appended, replacement, status);
            const int32_t start = matcher.start(status);
            if (U_FAILURE(status)) return name;
            piece.append(input, copied, start - copied);
            piece.append(appended, start - appendedFrom, INT32_MAX);
            appendedFrom = copied = matcher.end(status);
        }
        if (U_FAILURE(status)) return name;
        piece.append(input, copied, end - copied);
        out += toUTF8(piece);
    }
    return out;
}

std::string titleCased(const std::string& text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    u.toTitle(nullptr, icu::Locale::getRoot());
    return toUTF8(u);
}

// The text of one valid run in the new case.
std::string transformedRun(RenameCaseTransform transform, const std::string& text) {
    switch (transform) {
    case RenameCaseTransform::lowercase: return UnicodeText::lowercased(text);
    case RenameCaseTransform::uppercase: return UnicodeText::uppercased(text);
    case RenameCaseTransform::titleCase: return titleCased(text);
    case RenameCaseTransform::kebabCase: return replaceAll(replaceAll(UnicodeText::lowercased(text), "_", "-"), " ", "-");
    case RenameCaseTransform::snakeCase: return replaceAll(replaceAll(UnicodeText::lowercased(text), "-", "_"), " ", "_");
    }
    return text;
}

// An invalid byte ends a word for Title Case, as a space would.
std::string transformed(RenameCaseTransform transform, const std::string& text) {
    return changedRuns(text, [transform](const std::string& run) { return transformedRun(transform, run); });
}

std::string findReplaced(const std::string& name, const std::string& find, const std::string& replace, bool caseSensitive) {
    if (find.empty()) return name;
    // Byte for byte: a find text of valid UTF-8 matches only inside the valid
    // runs of a name, and one that is not UTF-8 names the very bytes it
    // replaces (they have no case to fold).
    if (caseSensitive || !UnicodeText::isValidUTF8(find)) return replaceAll(name, find, replace);
    // Case-insensitive literal matching through ICU, so letters beyond ASCII fold too.
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(find), UREGEX_LITERAL | UREGEX_CASE_INSENSITIVE, status);
    if (U_FAILURE(status)) return name;
    icu::UnicodeString literal = icu::UnicodeString::fromUTF8(replace);
    literal.findAndReplace("\\", "\\\\");
    literal.findAndReplace("$", "\\$");
    return replacedInRuns(matcher, name, literal);
}

std::string regexReplaced(const std::string& name, const std::string& pattern, const std::string& replacement) {
    if (pattern.empty()) return name;
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(pattern), 0, status);
    if (U_FAILURE(status)) return name;
    matcher.setTimeLimit(regexTimeLimit, status);
    return replacedInRuns(matcher, name, icu::UnicodeString::fromUTF8(replacement));
}

std::string dateText(const std::string& format, std::chrono::system_clock::time_point date) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat formatter(icu::UnicodeString::fromUTF8(format.empty() ? "yyyy-MM-dd" : format),
                                    icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) return "";
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString out;
    formatter.format(static_cast<UDate>(millis), out);
    return toUTF8(out);
}

// Case sensitivity of the volume holding `folder`; a failed read counts as
// insensitive.
bool isCaseSensitiveFolder(const std::string& folder) {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) return false;
    constexpr long vfatMagic = 0x4d44, exfatMagic = 0x2011BAB0;
    if (fs.f_type == vfatMagic || fs.f_type == exfatMagic) return false;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    const bool casefold = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & 0x40000000) != 0; // FS_CASEFOLD_FL
    ::close(fd);
    if (casefold) return false;
    std::ifstream mountInfo("/proc/self/mountinfo");
    std::stringstream text;
    text << mountInfo.rdbuf();
    const auto entries = VolumeInfo::parseMountInfo(text.str());
    if (const MountEntry* entry = VolumeInfo::mountEntryContaining(entries, folder)) {
        const std::string type = entry->fileSystemType;
        const std::string options = "," + entry->mountOptions + "," + entry->superOptions + ",";
        if (type == "vfat" || type == "exfat" || type == "msdos") return false;
        if ((type == "cifs" || type == "smb3" || type == "ntfs3") && options.find(",nocase,") != std::string::npos)
            return false;
    }
    return true;
}

class KeyMaker {
public:
    std::string key(const std::string& path) {
        const std::string parent = StandardPath::parentPath(path);
        auto found = cache_.find(parent);
        if (found == cache_.end()) found = cache_.emplace(parent, isCaseSensitiveFolder(parent)).first;
        return found->second ? path : UnicodeText::lowercased(path);
    }

private:
    std::map<std::string, bool> cache_;
};

bool isProtectedItem(const std::string& path, const ProtectedPathsStore& store) {
    return SafeFileOperations::isProtectedSystemPath(path) || store.failClosedMessage() ||
           store.protectedPathConflict(path);
}

// The refusal of a rename whose source or destination is protected now (a
// store that cannot be read refuses everything), or whose item lies in the
// Trash; nothing when it may go ahead.
std::optional<std::string> protectionRefusal(const std::string& source, const std::string& destination,
                                             const ProtectedPathsStore& store, const TrashFolders& trash) {
    try {
        refuseItemInTrash(source, "rename", trash);
        SafeFileOperations::validateWritablePath(StandardPath::standardize(source), std::nullopt, store);
        SafeFileOperations::validateWritablePath(StandardPath::standardize(destination), std::nullopt, store);
    } catch (const SafeFileError& error) {
        return error.what();
    }
    return std::nullopt;
}

// An item taken for renaming, with the file it names when the batch starts.
struct PlannedRename {
    std::string source;
    std::string destination;
    FileIdentity identity;
};

// The moves that carry out the batch, in an order in which no move needs a
// name that is still taken by another item of the batch: an item whose new
// name is another item's old one moves after it. Items that form a cycle (a
// swap, or a change of letter case only on a volume that ignores case, where
// an item's new name is its own) need one of them under a temporary name.
struct RenamePlan {
    std::vector<RenameJournal::Step> steps;
    /// The old names that another item of the batch takes as its new one.
    std::set<std::string> sourcesTaken;
};

RenamePlan planSteps(const std::vector<PlannedRename>& items, const std::string& batchPrefix) {
    KeyMaker keys;
    std::map<std::string, std::size_t> bySource;
    for (std::size_t i = 0; i < items.size(); ++i) bySource.emplace(keys.key(items[i].source), i);
    // The item whose old name item i takes, if any.
    std::vector<std::optional<std::size_t>> vacatedBy(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto found = bySource.find(keys.key(items[i].destination));
        if (found != bySource.end()) vacatedBy[i] = found->second;
    }
    RenamePlan plan;
    for (const auto& taken : vacatedBy) {
        if (taken) plan.sourcesTaken.insert(items[*taken].source);
    }
    enum class State { waiting, onPath, planned };
    std::vector<State> state(items.size(), State::waiting);
    auto step = [&](std::size_t i, const std::string& from, const std::string& to) {
        plan.steps.push_back({from, to, items[i].identity, items[i].source});
    };
    for (std::size_t first = 0; first < items.size(); ++first) {
        // Follow the items whose old names the previous one takes, until a
        // free name, an item already planned, or a cycle.
        std::vector<std::size_t> path;
        std::optional<std::size_t> next = first;
        while (next && state[*next] == State::waiting) {
            state[*next] = State::onPath;
            path.push_back(*next);
            next = vacatedBy[*next];
        }
        std::optional<std::size_t> cycleStart;
        if (next && state[*next] == State::onPath) cycleStart = next;
        std::string temporary;
        if (cycleStart) {
            temporary = RenameJournal::temporaryName(StandardPath::parentPath(items[*cycleStart].source), batchPrefix,
                                                     *cycleStart);
            step(*cycleStart, items[*cycleStart].source, temporary);
        }
        // The last item of the path takes a name that is free by now; each
        // one before it takes the name its successor has just left.
        for (std::size_t j = path.size(); j-- > 0;) {
            const std::size_t i = path[j];
            step(i, i == cycleStart ? temporary : items[i].source, items[i].destination);
            state[i] = State::planned;
        }
    }
    return plan;
}

// A failed move that leaves only its own item behind: the item's first move
// failed for a reason of its own (not an item found at the new name, which
// puts the batch back), and no other item waits for its old name.
bool dropsItemAlone(const RenameJournal::Step& step, int error, const RenamePlan& plan) {
    return step.from == step.original && error != EEXIST && error != ENOTEMPTY && !plan.sourcesTaken.contains(step.original);
}

bool isInvalidName(const std::string& name) {
    return name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/:\0", 3)) != std::string::npos;
}

} // namespace

std::string_view rawValue(RenameCaseTransform transform) { return transformRawValues[static_cast<std::size_t>(transform)]; }

std::optional<RenameCaseTransform> renameCaseTransformFromRawValue(std::string_view text) {
    for (auto transform : allRenameCaseTransforms)
        if (rawValue(transform) == text) return transform;
    return std::nullopt;
}

BatchRenameRule BatchRenameRule::findReplaceRule(std::string find, std::string replace, bool caseSensitive) {
    return {.kind = Kind::findReplace, .find = std::move(find), .replace = std::move(replace), .caseSensitive = caseSensitive};
}
BatchRenameRule BatchRenameRule::regexReplaceRule(std::string pattern, std::string replacement) {
    return {.kind = Kind::regexReplace, .pattern = std::move(pattern), .replacement = std::move(replacement)};
}
BatchRenameRule BatchRenameRule::addPrefixSuffixRule(std::string prefix, std::string suffix, bool applyBeforeExtension) {
    return {.kind = Kind::addPrefixSuffix, .prefix = std::move(prefix), .suffix = std::move(suffix),
            .applyBeforeExtension = applyBeforeExtension};
}
BatchRenameRule BatchRenameRule::changeCaseRule(RenameCaseTransform transform, bool includeExtension) {
    return {.kind = Kind::changeCase, .transform = transform, .includeExtension = includeExtension};
}
BatchRenameRule BatchRenameRule::sequenceNumberRule(int start, int padding, std::string separator, bool asPrefix) {
    return {.kind = Kind::sequenceNumber, .start = start, .padding = padding, .separator = std::move(separator),
            .asPrefix = asPrefix};
}
BatchRenameRule BatchRenameRule::dateStampRule(std::string format, std::string separator, bool asPrefix) {
    return {.kind = Kind::dateStamp, .separator = std::move(separator), .asPrefix = asPrefix, .format = std::move(format)};
}

namespace BatchRenameEngine {

std::string applyRule(const BatchRenameRule& rule, const std::string& name, std::size_t position,
                      std::chrono::system_clock::time_point referenceDate) {
    const auto [stem, extension] = splitName(name);
    using Kind = BatchRenameRule::Kind;
    switch (rule.kind) {
    case Kind::findReplace: return findReplaced(name, rule.find, rule.replace, rule.caseSensitive);
    case Kind::regexReplace: return regexReplaced(name, rule.pattern, rule.replacement);
    case Kind::addPrefixSuffix:
        return rule.applyBeforeExtension ? rule.prefix + stem + rule.suffix + extension : rule.prefix + name + rule.suffix;
    case Kind::changeCase:
        return transformed(rule.transform, stem) + (rule.includeExtension ? transformed(rule.transform, extension) : extension);
    case Kind::sequenceNumber: {
        const int padding = std::clamp(rule.padding, 0, 255);
        const long long number = static_cast<long long>(rule.start) + static_cast<long long>(position);
        char buffer[300];
        std::snprintf(buffer, sizeof buffer, "%0*lld", padding < 2 ? 1 : padding, number);
        return rule.asPrefix ? buffer + rule.separator + stem + extension : stem + rule.separator + buffer + extension;
    }
    case Kind::dateStamp: {
        const std::string date = dateText(rule.format, referenceDate);
        return rule.asPrefix ? date + rule.separator + stem + extension : stem + rule.separator + date + extension;
    }
    }
    return name;
}

std::vector<RenamePreviewItem> preview(const std::vector<std::string>& urls, const std::vector<BatchRenameRule>& rules,
                                       std::chrono::system_clock::time_point referenceDate, const ProtectedPathsStore& store) {
    KeyMaker keys;
    std::vector<RenamePreviewItem> items;
    std::map<std::string, int> destinationCounts;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        RenamePreviewItem item;
        item.sourceURL = StandardPath::standardize(urls[i]);
        item.originalName = StandardPath::lastComponent(item.sourceURL);
        item.proposedName = item.originalName;
        for (const auto& rule : rules) item.proposedName = applyRule(rule, item.proposedName, i, referenceDate);
        item.destinationURL = StandardPath::parentPath(item.sourceURL) + "/" + item.proposedName;
        if (StandardPath::parentPath(item.sourceURL) == "/") item.destinationURL = "/" + item.proposedName;
        destinationCounts[keys.key(item.destinationURL)] += 1;
        items.push_back(std::move(item));
    }
    // Renaming an item in the Trash would leave its restore record naming
    // nothing, so the Trash could no longer put it back.
    const TrashFolders trash;
    for (auto& item : items) {
        if (trash.holdsItem(item.sourceURL))
            item.conflictReason = inTrashRefusal(item.originalName, "rename");
        else if (isProtectedItem(item.sourceURL, store) ||
                 isProtectedItem(StandardPath::standardize(item.destinationURL), store))
            item.conflictReason = protectedReason;
        else if (isInvalidName(item.proposedName))
            item.conflictReason = "Invalid macOS filename";
        else if (item.proposedName.size() >= 256)
            item.conflictReason = "Filename exceeds 255-byte APFS limit";
    }
    for (auto& item : items) {
        if (!item.conflictReason && destinationCounts[keys.key(item.destinationURL)] > 1)
            item.conflictReason = "Duplicate target name in batch";
    }
    std::set<std::string> vacated;
    for (const auto& item : items)
        if (!item.conflictReason && item.hasChange()) vacated.insert(keys.key(item.sourceURL));
    for (auto& item : items) {
        if (item.conflictReason || !item.hasChange() || vacated.count(keys.key(item.destinationURL))) continue;
        struct stat target {}, source {};
        if (::stat(item.destinationURL.c_str(), &target) != 0) continue;
        const bool same = ::stat(item.sourceURL.c_str(), &source) == 0 && source.st_dev == target.st_dev &&
                          source.st_ino == target.st_ino;
        if (!same) item.conflictReason = "Target file already exists";
    }
    return items;
}

BatchRenameReceipt execute(const std::vector<RenamePreviewItem>& previewItems, const ProtectedPathsStore& store) {
    BatchRenameReceipt receipt;
    // A batch that an ended process left half done goes back first: its
    // items may hold names this batch is about to use.
    RenameJournal::Recovery recovered = RenameJournal::recoverInterrupted();
    receipt.putBackCount = recovered.itemsRestored;
    receipt.putBackErrorCount = static_cast<int>(recovered.errors.size());
    receipt.errors = std::move(recovered.errors);
    receipt.putBackNames = std::move(recovered.changed);
    receipt.putBackJournals = std::move(recovered.journalsChanged);

    std::vector<PlannedRename> items;
    const TrashFolders trash;
    for (const auto& item : previewItems) {
        if (!item.hasChange() || item.conflictReason) continue;
        // A Sacred Folder may have been locked since the preview.
        if (auto refusal = protectionRefusal(item.sourceURL, item.destinationURL, store, trash)) {
            receipt.errors.emplace_back(item.sourceURL, std::move(*refusal));
            continue;
        }
        const auto identity = fileIdentityAt(item.sourceURL);
        if (!identity) {
            receipt.errors.emplace_back(item.sourceURL, "Cannot move " + item.sourceURL + ": " + std::strerror(errno));
            continue;
        }
        items.push_back({item.sourceURL, item.destinationURL, *identity});
    }
    if (items.empty()) return receipt;

    const RenamePlan plan = planSteps(items, FileTransfer::newUUIDPrefix());
    std::optional<RenameJournal::Lease> journal;
    try {
        journal.emplace(RenameJournal::begin(plan.steps));
    } catch (const std::exception& error) {
        // Without its record written first, no name changes.
        for (const auto& item : items) receipt.errors.emplace_back(item.source, error.what());
        return receipt;
    }
    std::set<std::string> keptNames;
    for (const auto& step : plan.steps) {
        try {
            FileTransfer::moveItem(step.from, step.to);
        } catch (const std::exception& error) {
            receipt.errors.emplace_back(step.original, error.what());
            const auto* failure = dynamic_cast<const std::system_error*>(&error);
            if (failure && dropsItemAlone(step, failure->code().value(), plan)) {
                keptNames.insert(step.original);
                continue;
            }
            // Everything goes back; whatever cannot is reported with the
            // place where it now lies.
            const RenameJournal::Rollback back = RenameJournal::rollBack(plan.steps);
            receipt.errors.insert(receipt.errors.end(), back.errors.begin(), back.errors.end());
            if (!back.leftHidden) journal->finish();
            return receipt;
        }
    }
    journal->finish();
    for (const auto& item : items) {
        if (keptNames.contains(item.source)) continue;
        receipt.undoPairs.emplace_back(item.destination, item.source);
        receipt.renamedItems[item.destination] = item.identity;
    }
    receipt.renamedCount = static_cast<int>(receipt.undoPairs.size());
    return receipt;
}

BatchRenameReceipt undo(const BatchRenameReceipt& receipt, const ProtectedPathsStore& store) {
    std::vector<RenamePreviewItem> items;
    for (const auto& [current, original] : receipt.undoPairs) {
        RenamePreviewItem item;
        item.sourceURL = current;
        item.originalName = StandardPath::lastComponent(current);
        item.proposedName = StandardPath::lastComponent(original);
        item.destinationURL = original;
        if (isProtectedItem(StandardPath::standardize(current), store)) item.conflictReason = protectedReason;
        items.push_back(std::move(item));
    }
    return execute(items, store);
}

RenameJournal::Recovery recoverInterruptedBatches() { return RenameJournal::recoverInterrupted(); }

} // namespace BatchRenameEngine
} // namespace duvi
