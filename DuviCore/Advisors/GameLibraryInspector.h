#pragma once
// The games installed by Steam and the Heroic launcher, with the space each
// one takes and whether it already lives on another drive behind a symbolic
// link. Read-only: Steam's library list and application manifests, folder
// listings and file sizes.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace duvi {

/// Where a game came from; the raw value is its display label.
enum class GameStorefront : std::uint8_t { steam, epic, heroicOrWine, macAppStore };

inline constexpr std::array<GameStorefront, 4> allGameStorefronts{GameStorefront::steam, GameStorefront::epic,
                                                                  GameStorefront::heroicOrWine,
                                                                  GameStorefront::macAppStore};
std::string_view rawValue(GameStorefront storefront);
/// Exact match of a raw value.
std::optional<GameStorefront> gameStorefrontFromRawValue(std::string_view text);

/// One installed game.
struct InstalledGameEntry {
    GameStorefront storefront = GameStorefront::steam;
    std::string appID;       ///< Steam: the manifest's "appid"; Heroic: the folder's name
    std::string name;        ///< Steam: the manifest's "name"; Heroic: the folder's name
    std::string installPath; ///< absolute standardised path (of the link itself when relocated)
    std::int64_t sizeBytes = 0;
    std::optional<std::chrono::system_clock::time_point> lastPlayed;
    bool isAlreadyRelocatedSymlink = false;
    std::string safetyNote;

    /// storefront raw value "::" appID "::" installPath
    std::string id() const;
    bool operator==(const InstalledGameEntry&) const = default;
};

namespace GameLibraryInspector {

/// Where to look for games.
struct Roots {
    std::vector<std::string> steamAppsDirs; ///< each a Steam library's "steamapps" folder
    std::vector<std::string> heroicRoots;   ///< folders whose subfolders are games

    /// The current user's libraries: Steam's default library (and the Flatpak
    /// Steam's when it exists) with the libraries their "libraryfolders.vdf"
    /// names, each folder once however it is reached; ~/Games/Heroic.
    static Roots standard();
    bool operator==(const Roots&) const = default;
};

/// Every game of the roots, largest first (equal sizes keep the order found:
/// Steam before Heroic). Never fails. A stop requested through `cancel` ends
/// the walks early and the result is empty.
std::vector<InstalledGameEntry> inspectGames(const Roots& roots, std::stop_token cancel = {});

/// The "path" values of a "libraryfolders.vdf" text, in file order, each
/// once; empty when `cancel` stops it.
std::vector<std::string> parseLibraryFoldersVDF(std::string_view text, std::stop_token cancel = {});

/// The game that one application manifest describes, or nothing when the
/// manifest is incomplete, names a folder outside "common", or its folder is
/// gone or a link that leads nowhere a game could be moved to (a loop, a
/// device, a folder holding the link, a pseudo file system, the same drive).
/// A "SizeOnDisk" larger than the library's drive is ignored and the folder
/// measured.
std::optional<InstalledGameEntry> parseSteamAppManifest(std::string_view contents, const std::string& steamAppsDir,
                                                        std::stop_token cancel = {});

/// Every quoted pair of the text under its lower-cased key; a later key wins.
std::unordered_map<std::string, std::string> parseKeyValuePairs(std::string_view text);

/// The first two quoted tokens of one line, or nothing.
std::optional<std::pair<std::string, std::string>> extractQuotedPair(std::string_view line);

/// The allocated bytes of every regular file below the folder, hidden ones
/// included, links never followed.
std::int64_t measureTreeBytes(const std::string& path, std::stop_token cancel = {});

} // namespace GameLibraryInspector
} // namespace duvi
