// The cloud inspector's kinds and records: raw values, guidance texts, the
// category of a file name and the records' defaults.
#include <algorithm>

#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "SpaceFinders/CloudStorageInspector.h"

namespace duvi {

namespace {

// Supplies the texts and defaults the cloud inspector's records rely on. The enum kinds are turned
// into display names and advice by plain switches, and a provider can be read back from its name.
// A file name is sorted into a category by its lowercased extension, looked up in three fixed
// lists. The record constructors fill in whatever the caller left out, partly from those same
// texts: an item without a provider name takes the kind's raw value, and a failure without
// guidance takes the provider's manual advice.
constexpr std::array<std::string_view, 30> mediaExtensions{
    "mp4", "mov", "mkv", "avi", "m4v", "webm", "prores", "mxf", "mp3", "m4a",  "wav",  "flac", "aac", "aiff", "jpg",
    "jpeg", "png", "heic", "heif", "raw", "dng", "cr2", "cr3", "nef", "arw", "psd", "tiff", "tif", "gif", "webp"};
// The declared length must match the number of entries: too many do not compile, and too few leave
// empty strings at the end.
constexpr std::array<std::string_view, 13> archiveExtensions{"zip", "tar", "gz",  "tgz", "bz2", "xz", "7z",
                                                             "rar", "dmg", "iso", "pkg", "xip", "img"};
constexpr std::array<std::string_view, 19> documentExtensions{"pdf",  "doc",  "docx", "xls",  "xlsx", "ppt", "pptx",
                                                              "pages", "numbers", "key", "txt", "md",  "rtf",  "csv",
                                                              "json", "xml",  "yaml", "yml",  "epub"};

// Compares exactly, case included, so the entries must be lowercase and the value lowercased
// beforehand. The size is a template parameter because the three lists differ in length.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The extension a file URL gives: the text after the last dot of the last
// component, when that dot is not its first character.
std::string lowerCasedExtension(std::string_view text) {
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    // Trailing slashes are already gone here, so "Photos.zip/" gives the name "Photos.zip".
    const std::size_t slash = text.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension, so ".zip" gives nothing.
    // "backup.tar.gz" gives "gz", and "name." gives an empty text.
    if (dot == std::string_view::npos || dot == 0) return {};
    return UnicodeText::lowercased(name.substr(dot + 1));
}

} // namespace

// These texts are also what cloudProviderKindFromRawValue matches, so changing one stops names
// stored in the old form from being recognized. They must differ from each other for the reverse
// lookup to work.
std::string_view rawValue(CloudProviderKind kind) {
    switch (kind) {
    case CloudProviderKind::iCloudDrive: return "iCloud Drive";
    case CloudProviderKind::dropbox: return "Dropbox";
    case CloudProviderKind::oneDrive: return "OneDrive";
    case CloudProviderKind::googleDrive: return "Google Drive";
    case CloudProviderKind::box: return "Box";
    case CloudProviderKind::otherFileProvider: return "Cloud FileProvider";
    }
    // Reached only for a value that no case names. The empty view is then the answer.
    return {};
}

// Goes through allCloudProviderKinds and compares rawValue exactly, so "dropbox" in lowercase is
// not found. A kind absent from that list could not be read back.
std::optional<CloudProviderKind> cloudProviderKindFromRawValue(std::string_view text) {
    for (const CloudProviderKind kind : allCloudProviderKinds) {
        if (rawValue(kind) == text) return kind;
    }
    return std::nullopt;
}

// The advice for doing by hand what the evictor could not. CloudEvictionFailure uses it when no
// more specific guidance is passed. The returned views point to string literals and stay valid for
// the whole run.
std::string_view manualEvictionGuidance(CloudProviderKind kind) {
    switch (kind) {
    case CloudProviderKind::iCloudDrive:
        return "In Finder, right-click the file in iCloud Drive and choose \"Remove Download\" to free local SSD space "
               "while keeping the iCloud copy.";
    case CloudProviderKind::dropbox:
        return "In Finder, right-click the file in Dropbox and choose \"Make online-only\" to free local SSD space while "
               "keeping the Dropbox copy.";
    case CloudProviderKind::oneDrive:
        return "In Finder, right-click the file in OneDrive and choose \"Free Up Space\" to free local SSD space while "
               "keeping the OneDrive copy.";
    case CloudProviderKind::googleDrive:
        return "In Finder, right-click the file in Google Drive and choose \"Offline access -> Online only\" to free "
               "local SSD space.";
    case CloudProviderKind::box:
        return "In Finder, right-click the file in Box and choose \"Make Available Online Only\" to free local SSD space.";
    case CloudProviderKind::otherFileProvider:
        return "In Finder, right-click the file and choose \"Remove Download\" (or your cloud provider's online-only "
               "option) to free local SSD space.";
    }
    return {};
}

// Display names of the categories. Here "Images" in the kind's name means disk images: picture
// extensions such as "png" belong to the media category.
std::string_view rawValue(CloudFileCategoryKind kind) {
    switch (kind) {
    case CloudFileCategoryKind::videoAndMedia: return "Video & Media";
    case CloudFileCategoryKind::archivesAndImages: return "Archives & DMGs";
    case CloudFileCategoryKind::documents: return "Documents";
    case CloudFileCategoryKind::other: return "Other";
    }
    return {};
}

// Judges by the name alone and never looks at content. "Report.PDF" becomes "pdf" and lands in
// documents. The lists are tried in order, so an extension added to two of them would count for
// the earlier one.
CloudFileCategoryKind classifyCloudFile(std::string_view fileName) {
    const std::string extension = lowerCasedExtension(fileName);
    // Covers names without a dot, hidden names like ".profile" and names that end in a dot.
    if (extension.empty()) return CloudFileCategoryKind::other;
    if (listed(mediaExtensions, extension)) return CloudFileCategoryKind::videoAndMedia;
    if (listed(archiveExtensions, extension)) return CloudFileCategoryKind::archivesAndImages;
    if (listed(documentExtensions, extension)) return CloudFileCategoryKind::documents;
    return CloudFileCategoryKind::other;
}

// The id defaults to the full path, the display path to the file name, and the logical size to the
// allocated size. Members are initialized in the order the class declares them, not in the order
// written here. So id and fileName must be declared before fullPath, which moves fullPath_ away,
// and fileName before displayRelativePath, which may copy it. An optional that holds an empty
// string counts as given and is kept.
CloudHydratedFileItem::CloudHydratedFileItem(std::string fullPath_, CloudProviderKind provider_,
                                             std::int64_t localAllocatedBytes_, std::optional<Date> lastOpenedOrModified_,
                                             double daysUnopened_, CloudSyncSafetyState safetyState_,
                                             std::optional<std::string> id_,
                                             std::optional<std::string> providerDisplayName_,
                                             std::optional<std::string> fileName_,
                                             std::optional<std::string> displayRelativePath_,
                                             std::optional<std::int64_t> logicalBytes_,
                                             std::optional<std::string> rootPath_)
    : id(id_ ? std::move(*id_) : fullPath_),
      provider(provider_),
      providerDisplayName(providerDisplayName_ ? std::move(*providerDisplayName_) : std::string(rawValue(provider_))),
      rootPath(rootPath_ ? std::move(*rootPath_) : std::string()),
      fileName(fileName_ ? std::move(*fileName_) : StandardPath::lastComponent(fullPath_)),
      displayRelativePath(displayRelativePath_ ? std::move(*displayRelativePath_) : fileName),
      fullPath(std::move(fullPath_)),
      localAllocatedBytes(localAllocatedBytes_),
      logicalBytes(logicalBytes_ ? *logicalBytes_ : localAllocatedBytes_),
      lastOpenedOrModified(lastOpenedOrModified_),
      daysUnopened(daysUnopened_),
      safetyState(std::move(safetyState_)) {}

// The id defaults to the root path, and the protected total to the number of protected items
// passed. A caller that passes only part of those items must give the total itself. As declaration
// order governs initialization, id must be declared before rootPath and totalProtectedCount before
// protectedItems, since the later ones move their sources away.
CloudProviderSummary::CloudProviderSummary(std::optional<std::string> id_, CloudProviderKind provider_,
                                           std::string displayName_, std::string rootPath_,
                                           std::int64_t localHydratedBytes_, std::int64_t cloudOnlyBytes_,
                                           std::int64_t cloudOnlyFileCount_, std::int64_t evictableCandidateBytes_,
                                           std::int64_t evictableCandidateCount_, std::int64_t skippedUnsyncedCount_,
                                           std::optional<std::int64_t> totalProtectedCount_,
                                           std::vector<CloudHydratedFileItem> protectedItems_,
                                           std::vector<CloudFileCategorySummary> categoryBreakdown_)
    : id(id_ ? std::move(*id_) : rootPath_),
      provider(provider_),
      displayName(std::move(displayName_)),
      rootPath(std::move(rootPath_)),
      localHydratedBytes(localHydratedBytes_),
      cloudOnlyBytes(cloudOnlyBytes_),
      cloudOnlyFileCount(cloudOnlyFileCount_),
      evictableCandidateBytes(evictableCandidateBytes_),
      evictableCandidateCount(evictableCandidateCount_),
      skippedUnsyncedCount(skippedUnsyncedCount_),
      totalProtectedCount(totalProtectedCount_ ? *totalProtectedCount_
                                               : static_cast<std::int64_t>(protectedItems_.size())),
      protectedItems(std::move(protectedItems_)),
      categoryBreakdown(std::move(categoryBreakdown_)) {}

// Only a missing guidance is replaced by the provider's manual advice. An empty string passed on
// purpose stays empty.
CloudEvictionFailure::CloudEvictionFailure(std::string path_, CloudProviderKind provider_, std::string underlyingError_,
                                           std::optional<std::string> guidance_)
    : path(std::move(path_)),
      provider(provider_),
      underlyingError(std::move(underlyingError_)),
      guidance(guidance_ ? std::move(*guidance_) : std::string(manualEvictionGuidance(provider_))) {}

} // namespace duvi
