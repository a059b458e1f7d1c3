/*
 * Gives each entry of a tree a small numeric kind that carries a display name, a category and a
 * colour. `kindID` settles folders, missing extensions and machine-made extensions first, then
 * looks the extension up in `keyToID_`, and only for a new one consults the tables here and
 * registers the result. An id is the position of its kind in `kinds_`, so kinds may only ever be
 * appended.
 */
#include "ScanEngine/KindRegistry.h"

#include <cmath>

#include "Platform/UnicodeText.h"

namespace duvi {

namespace {

struct CategoryInfo {
    KindCategory category;
    std::string_view raw;
    double hue;
};

// Rows are found by category, so their order is free. The texts are also what
// `kindCategoryFromRawValue` matches, so a changed text no longer finds its category under the old
// spelling.
constexpr CategoryInfo categoryTable[] = {
    {KindCategory::folder, "Folder", 0.57},
    {KindCategory::video, "Video", 0.96},
    {KindCategory::audio, "Audio", 0.78},
    {KindCategory::image, "Image", 0.52},
    {KindCategory::archive, "Archive & Dova Image", 0.08},
    {KindCategory::application, "Application & Package", 0.58},
    {KindCategory::code, "Source Code", 0.36},
    {KindCategory::document, "Document", 0.14},
    {KindCategory::database, "Database & VM", 0.85},
    {KindCategory::cacheAndLog, "Cache & Logs", 0.03},
    {KindCategory::virtualSpace, "Volume Space", 0.42},
    {KindCategory::other, "Other", 0.25},
};

// The prefix stops inside an open parenthesis that `classifyFile` closes: "Video (." with "mp4"
// becomes "Video (.mp4)".
struct ExtensionGroup {
    KindCategory category;
    std::string_view prefix;
    std::initializer_list<std::string_view> extensions;
};

// Extensions must be written in lower case, because they are compared with the lowered one. One
// that `isHashedArtifactExtension` accepts would never be reached here.
const ExtensionGroup fileGroups[] = {
    {KindCategory::video, "Video (.", {"mp4", "mov", "mkv", "avi", "webm", "m4v", "prores", "mts", "flv"}},
    {KindCategory::audio, "Audio (.", {"mp3", "wav", "flac", "aac", "m4a", "ogg", "aiff", "opus"}},
    {KindCategory::image, "Image (.", {"png", "jpg", "jpeg", "heic", "webp", "gif", "tiff", "dng", "cr2", "nef", "psd", "svg"}},
    {KindCategory::archive, "Archive / Image (.",
     {"zip", "tar", "gz", "tgz", "bz2", "xz", "7z", "rar", "zst", "dmg", "iso", "pkg", "xip", "ipsw"}},
    {KindCategory::code, "Code (.",
     {"swift", "c", "h", "cpp", "hpp", "m", "mm", "rs", "go", "py", "js", "ts", "tsx", "jsx", "java", "kt", "rb", "sh",
      "zsh", "json", "yaml", "yml", "toml", "xml", "html", "css", "metal"}},
    {KindCategory::document, "Document (.", {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "md", "txt", "rtf", "csv", "epub"}},
    {KindCategory::database, "Database / Dova Image (.",
     {"sqlite", "sqlite3", "db", "realm", "parquet", "vmdk", "qcow2", "raw", "img", "sparseimage", "sparsebundle", "vdi"}},
    {KindCategory::cacheAndLog, "Log / Build / Cache (.", {"log", "crash", "ips", "diag", "tmp", "cache", "bak", "o", "a", "dylib", "dsym"}},
    // Linux's shared libraries; a versioned name ("libz.so.1.2") has the extension "so" too.
    {KindCategory::application, "Shared Library (.", {"so"}},
};

std::pair<std::string, KindCategory> classifyPackage(const std::string& ext) {
    if (ext == "app") return {"Application (.app)", KindCategory::application};
    if (ext == "photoslibrary") return {"Photos Library", KindCategory::image};
    if (ext == "framework" || ext == "xcframework") return {"Framework", KindCategory::application};
    if (ext == "xcodeproj" || ext == "xcworkspace") return {"Xcode Project", KindCategory::code};
    if (ext == "vmwarevm" || ext == "utm" || ext == "pvm") return {"Virtual Machine Bundle", KindCategory::database};
    return {"Package (." + ext + ")", KindCategory::application};
}

// A linear search is enough because `kindID` asks the map first, so an extension already
// registered does not come here again.
std::pair<std::string, KindCategory> classifyFile(const std::string& ext) {
    for (const auto& group : fileGroups) {
        for (const auto candidate : group.extensions) {
            if (candidate == ext) return {std::string(group.prefix) + ext + ")", group.category};
        }
    }
    // Linux has no uniform-type database, so unknown extensions go straight to
    // the generic ".EXT File" name.
    return {"." + UnicodeText::uppercased(ext) + " File", KindCategory::other};
}

bool isHashedArtifactExtension(const std::string& ext) {
    if (ext.find('-') != std::string::npos) return true;
    // The limit lies just above the longest extension in `fileGroups`: "sparsebundle" has 12
    // characters and still gets its own kind.
    if (UnicodeText::characterCount(ext) >= 13) return true;
    return UnicodeText::isAllNumeric(ext);
}

} // namespace

std::string_view rawValue(KindCategory category) {
    for (const auto& entry : categoryTable) {
        if (entry.category == category) return entry.raw;
    }
    return "Other";
}

// The match is exact, including case; any other text gives no category rather than `other`.
std::optional<KindCategory> kindCategoryFromRawValue(std::string_view text) {
    for (const auto& entry : categoryTable) {
        if (entry.raw == text) return entry.category;
    }
    return std::nullopt;
}

double hueOffset(KindCategory category) {
    for (const auto& entry : categoryTable) {
        if (entry.category == category) return entry.hue;
    }
    return 0.25;
}

// The order matters: ids are handed out from 0 upwards, so these four calls must match
// `folderKindID` to `unknownFileKindID`.
KindRegistry::KindRegistry() {
    registerKind("__folder__", "Folder", KindCategory::folder, {0.34f, 0.56f, 0.84f, 1});
    registerKind("__free__", "Free Dova Space", KindCategory::virtualSpace, {0.22f, 0.72f, 0.48f, 1});
    registerKind("__other__", "Purgeable / Other Space", KindCategory::virtualSpace, {0.42f, 0.45f, 0.50f, 1});
    registerKind("__unknown__", "Generic File", KindCategory::other, {0.58f, 0.60f, 0.65f, 1});
}

std::optional<std::uint16_t> KindRegistry::existingKindID(const std::string& key) const {
    const auto it = keyToID_.find(key);
    if (it == keyToID_.end()) return std::nullopt;
    return it->second;
}

std::uint16_t KindRegistry::kindID(std::string_view extension, bool isDirectory, bool isPackage) {
    // Comes before the extension is looked at, so a plain folder named "backup.zip" stays a
    // folder.
    if (isDirectory && !isPackage) return folderKindID;
    const std::string ext = UnicodeText::lowercased(extension);
    if (ext.empty()) {
        if (isPackage) return registerKind("pkg", "Bundle / Package", KindCategory::application);
        return unknownFileKindID;
    }
    // Packages are exempt because their known extensions can be long: "photoslibrary" has 13
    // characters and would be taken for an artifact. All the extensions caught here share one kind
    // instead of using up an id each.
    if (!isPackage && isHashedArtifactExtension(ext)) {
        return registerKind("__hashed_artifact__", "Build / Index Artifact", KindCategory::cacheAndLog);
    }
    if (const auto it = keyToID_.find(ext); it != keyToID_.end()) return it->second;
    auto [name, category] = isPackage ? classifyPackage(ext) : classifyFile(ext);
    return registerKind(ext, std::move(name), category);
}

// The constructor's kinds make the fallback index valid. The reference points into `kinds_`, so a
// later registration that moves the vector's storage invalidates it.
const FileKindInfo& KindRegistry::info(std::uint16_t id) const {
    if (id >= kinds_.size()) return kinds_[unknownFileKindID];
    return kinds_[id];
}

std::uint32_t KindRegistry::colorIndex(std::string_view key) noexcept {
    // FNV-1a over the key's bytes: the same key gives the same index in every
    // scan, whatever order the scanner's threads meet the extensions in.
    std::uint32_t hash = 2166136261u;
    for (const char c : key) {
        // Without the cast, a platform with signed `char` would extend the sign of bytes from 0x80
        // up and change the upper bits of the hash as well.
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

std::uint16_t KindRegistry::registerKind(const std::string& key, std::string displayName, KindCategory category) {
    return registerKind(key, std::move(displayName), category, perceptualColor(colorIndex(key), category));
}

std::uint16_t KindRegistry::registerKind(const std::string& key, std::string displayName, KindCategory category, RGBAColor color) {
    // The first registration wins: for a known key the name, category and colour passed in are
    // ignored.
    if (const auto it = keyToID_.find(key); it != keyToID_.end()) return it->second;
    // Ids run up to 0xFFFE. Once 65,535 kinds exist, a new key gets the generic file kind and is
    // not stored.
    if (kinds_.size() > 0xFFFE) return unknownFileKindID;
    const auto id = static_cast<std::uint16_t>(kinds_.size());
    kinds_.push_back(FileKindInfo{id, key, std::move(displayName), category, color});
    keyToID_.emplace(key, id);
    return id;
}

// Spreads hues by multiplying the index by the golden ratio's fraction and keeping the fractional
// part, then converts from HSV to RGB. Index 1 in `video` gives 0.618 + 0.96 = 1.578, so hue
// 0.578, saturation 0.66 and value 0.88; that is sector 3 and about (0.30, 0.61, 0.88).
RGBAColor KindRegistry::perceptualColor(std::uint32_t index, KindCategory category) {
    const double i = static_cast<double>(index);
    const double raw = i * 0.6180339887498949 + hueOffset(category);
    const double hue = raw - std::floor(raw);
    // Widened to 64 bits because a large hash times 7 would wrap in 32 bits and change the
    // remainder. The results are 0.56, 0.66 or 0.76.
    const double saturation = static_cast<double>((static_cast<std::uint64_t>(index) * 7) % 3) * 0.1 + 0.56;
    const double value = static_cast<double>((static_cast<std::uint64_t>(index) * 5) % 3) * 0.08 + 0.72;

    const float h = static_cast<float>(hue), s = static_cast<float>(saturation), v = static_cast<float>(value);
    const float scaled = h * 6.0f;
    // A hue just below 1 can round to 1.0 as a float, which makes `scaled` 6; the remainder brings
    // it back to sector 0, the same red as hue 0.
    const int sector = static_cast<int>(std::floor(scaled)) % 6;
    const float f = scaled - std::floor(scaled);
    const float p = v * (1 - s);
    const float q = v * (1 - s * f);
    const float t = v * (1 - s * (1 - f));
    switch (sector) {
    case 0: return {v, t, p, 1};
    case 1: return {q, v, p, 1};
    case 2: return {p, v, t, 1};
    case 3: return {p, q, v, 1};
    case 4: return {t, p, v, 1};
    default: return {v, p, q, 1};
    }
}

} // namespace duvi
