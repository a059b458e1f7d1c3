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

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "SafeOps/FileTransfer.h"
#include "SafeOps/SafeFileOperationsProtection.h"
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

std::string titleCased(const std::string& text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(UnicodeText::repairUTF8(text));
    u.toTitle(nullptr, icu::Locale::getRoot());
    return toUTF8(u);
}

std::string transformed(RenameCaseTransform transform, const std::string& text) {
    switch (transform) {
    case RenameCaseTransform::lowercase: return UnicodeText::lowercased(text);
    case RenameCaseTransform::uppercase: return UnicodeText::uppercased(text);
    case RenameCaseTransform::titleCase: return titleCased(text);
    case RenameCaseTransform::kebabCase: return replaceAll(replaceAll(UnicodeText::lowercased(text), "_", "-"), " ", "-");
    case RenameCaseTransform::snakeCase: return replaceAll(replaceAll(UnicodeText::lowercased(text), "-", "_"), " ", "_");
    }
    return text;
}

std::string findReplaced(const std::string& name, const std::string& find, const std::string& replace, bool caseSensitive) {
    if (find.empty()) return name;
    if (caseSensitive) return replaceAll(name, find, replace);
    // Case-insensitive literal matching through ICU, so letters beyond ASCII fold too.
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(find), UREGEX_LITERAL | UREGEX_CASE_INSENSITIVE, status);
    if (U_FAILURE(status)) return name;
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(name);
    matcher.reset(input);
    icu::UnicodeString literal = icu::UnicodeString::fromUTF8(replace);
    literal.findAndReplace("\\", "\\\\");
    literal.findAndReplace("$", "\\$");
    const icu::UnicodeString result = matcher.replaceAll(literal, status);
    return U_FAILURE(status) ? name : toUTF8(result);
}

std::string regexReplaced(const std::string& name, const std::string& pattern, const std::string& replacement) {
    if (pattern.empty()) return name;
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(pattern), 0, status);
    if (U_FAILURE(status)) return name;
    matcher.setTimeLimit(regexTimeLimit, status);
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(name);
    matcher.reset(input);
    const icu::UnicodeString result = matcher.replaceAll(icu::UnicodeString::fromUTF8(replacement), status);
    return U_FAILURE(status) ? name : toUTF8(result);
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

bool isProtectedItem(const std::string& path) {
    return SafeFileOperations::isProtectedSystemPath(path) || ProtectedPathsStore::shared().failClosedMessage() ||
           ProtectedPathsStore::shared().protectedPathConflict(path);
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
                                       std::chrono::system_clock::time_point referenceDate) {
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
    for (auto& item : items) {
        if (isProtectedItem(item.sourceURL) || isProtectedItem(StandardPath::standardize(item.destinationURL)))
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

BatchRenameReceipt execute(const std::vector<RenamePreviewItem>& previewItems) {
    struct Staged {
        std::string source, temporary, destination;
    };
    BatchRenameReceipt receipt;
    const std::string prefix = FileTransfer::newUUIDPrefix();
    std::vector<Staged> staged;
    std::size_t position = 0;
    for (const auto& item : previewItems) {
        if (!item.hasChange() || item.conflictReason) continue;
        const std::string temporary =
            StandardPath::join(StandardPath::parentPath(item.sourceURL), ".orv_rename_" + prefix + "_" + std::to_string(position++));
        try {
            FileTransfer::moveItem(item.sourceURL, temporary);
            staged.push_back({item.sourceURL, temporary, item.destinationURL});
        } catch (const std::exception& error) {
            receipt.errors.emplace_back(item.sourceURL, error.what());
        }
    }
    for (std::size_t i = 0; i < staged.size(); ++i) {
        try {
            FileTransfer::moveItem(staged[i].temporary, staged[i].destination);
        } catch (const std::exception& error) {
            receipt.errors.emplace_back(staged[i].source, error.what());
            // Put everything back, newest first; whatever cannot go back is
            // reported with the place where it now lies.
            std::vector<bool> atTemporary(staged.size(), true);
            for (std::size_t j = i; j-- > 0;) {
                try {
                    FileTransfer::moveItem(staged[j].destination, staged[j].temporary);
                } catch (const std::exception& back) {
                    atTemporary[j] = false;
                    receipt.errors.emplace_back(staged[j].source, "Could not roll back; the item remains at " +
                                                                       staged[j].destination + ": " + back.what());
                }
            }
            for (std::size_t j = staged.size(); j-- > 0;) {
                if (!atTemporary[j]) continue;
                try {
                    FileTransfer::moveItem(staged[j].temporary, staged[j].source);
                } catch (const std::exception& back) {
                    receipt.errors.emplace_back(staged[j].source, "Could not roll back; the item remains at " +
                                                                       staged[j].temporary + ": " + back.what());
                }
            }
            receipt.undoPairs.clear();
            receipt.renamedCount = 0;
            return receipt;
        }
        receipt.undoPairs.emplace_back(staged[i].destination, staged[i].source);
    }
    receipt.renamedCount = static_cast<int>(receipt.undoPairs.size());
    return receipt;
}

BatchRenameReceipt undo(const BatchRenameReceipt& receipt) {
    std::vector<RenamePreviewItem> items;
    for (const auto& [current, original] : receipt.undoPairs) {
        RenamePreviewItem item;
        item.sourceURL = current;
        item.originalName = StandardPath::lastComponent(current);
        item.proposedName = StandardPath::lastComponent(original);
        item.destinationURL = original;
        if (isProtectedItem(StandardPath::standardize(current))) item.conflictReason = protectedReason;
        items.push_back(std::move(item));
    }
    return execute(items);
}

} // namespace BatchRenameEngine
} // namespace duvi
