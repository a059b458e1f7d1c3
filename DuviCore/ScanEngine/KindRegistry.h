#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace duvi {

/// Four single-precision components, each 0 to 1.
struct RGBAColor {
    float red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const RGBAColor&) const = default;
};

enum class KindCategory { folder, video, audio, image, archive, application, code, document, database, cacheAndLog, virtualSpace, other };

inline constexpr std::array<KindCategory, 12> allKindCategories{
    KindCategory::folder,   KindCategory::video,    KindCategory::audio,       KindCategory::image,
    KindCategory::archive,  KindCategory::application, KindCategory::code,     KindCategory::document,
    KindCategory::database, KindCategory::cacheAndLog, KindCategory::virtualSpace, KindCategory::other};

/// The category's raw value, which is also its display name.
std::string_view rawValue(KindCategory category);
std::optional<KindCategory> kindCategoryFromRawValue(std::string_view text);
/// The hue offset that keeps the categories' colours apart.
double hueOffset(KindCategory category);

struct FileKindInfo {
    std::uint16_t id = 0;
    std::string key;
    std::string displayName;
    KindCategory category = KindCategory::other;
    RGBAColor color;
};

struct KindStat {
    std::uint16_t kindID = 0;
    std::string displayName;
    KindCategory category = KindCategory::other;
    RGBAColor color;
    std::int64_t fileCount = 0;
    std::int64_t totalSize = 0;
    double percentage = 0;
};

/// The file kinds of one tree, found by lower-case extension. Kinds 0 to 3 are
/// reserved; every other kind is created on first use and never changes.
class KindRegistry {
public:
    static constexpr std::uint16_t folderKindID = 0;
    static constexpr std::uint16_t freeSpaceKindID = 1;
    static constexpr std::uint16_t otherSpaceKindID = 2;
    static constexpr std::uint16_t unknownFileKindID = 3;

    KindRegistry();

    /// The kind of an entry, registering it on first use. `extension` is the
    /// name's extension as the name pool gives it (ASCII already lowered).
    std::uint16_t kindID(std::string_view extension, bool isDirectory, bool isPackage);

    /// The kind with that id; the generic file kind for an id past the end.
    const FileKindInfo& info(std::uint16_t id) const;

    const std::vector<FileKindInfo>& kinds() const { return kinds_; }

    /// The id already registered for a lower-case key, if any.
    std::optional<std::uint16_t> existingKindID(const std::string& key) const;

    static RGBAColor perceptualColor(std::uint32_t index, KindCategory category);

    /// The index a key's colour is computed from. It depends on the key alone,
    /// so a kind has the same colour in every scan; the order in which a
    /// parallel scan registers kinds changes from one scan to the next.
    static std::uint32_t colorIndex(std::string_view key) noexcept;

private:
    std::uint16_t registerKind(const std::string& key, std::string displayName, KindCategory category);
    std::uint16_t registerKind(const std::string& key, std::string displayName, KindCategory category, RGBAColor fixedColor);

    std::vector<FileKindInfo> kinds_;
    std::unordered_map<std::string, std::uint16_t> keyToID_;
};

} // namespace duvi
