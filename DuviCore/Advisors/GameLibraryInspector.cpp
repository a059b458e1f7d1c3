// The game library inspector: Steam manifests and Heroic game folders.
#include "Advisors/GameLibraryInspector.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <unordered_set>

#include "Advisors/AppUninstallerEngineWalk.h"
#include "Platform/AtomicFile.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "SafeOps/RelocatedLink.h"
#include "SafeOps/SafeFileOperationsProtection.h"

namespace duvi {

std::string_view rawValue(GameStorefront storefront) {
    switch (storefront) {
    case GameStorefront::steam: return "Steam";
    case GameStorefront::epic: return "Epic Games";
    case GameStorefront::heroicOrWine: return "CrossOver / Heroic";
    case GameStorefront::macAppStore: return "App Bundle";
    }
    // Reached only by a value outside the enumerators.
    return "Steam";
}

std::optional<GameStorefront> gameStorefrontFromRawValue(std::string_view text) {
    // The comparison is exact, so "Steam" is found while "steam" gives nothing.
    for (const auto storefront : allGameStorefronts) {
        if (rawValue(storefront) == text) return storefront;
    }
    return std::nullopt;
}

std::string InstalledGameEntry::id() const {
    // The install path keeps one app ID found in two libraries apart, as in
    // "Steam::42::/a/common/X" and "Steam::42::/b/common/X". Changing a storefront's raw value
    // changes these ids too.
    return std::string(rawValue(storefront)) + "::" + appID + "::" + installPath;
}

namespace GameLibraryInspector {

namespace {

constexpr std::string_view relocatedSteamNote =
    "Already relocated via symlink — game assets live on another drive while Steam stays happy.";
constexpr std::string_view steamNote =
    "Steam game install — quit Steam first, then offload to external SSD with Safe Relocate (Symlink).";
constexpr std::string_view offloadedHeroicNote = "Already offloaded via symlink to external storage.";
constexpr std::string_view heroicNote = "Heroic/CrossOver game folder — safe to offload to external SSD via Symlink.";

// Heroic folders smaller than this are left out (prefixes, tools, leftovers).
constexpr std::int64_t kMinimumHeroicGameBytes = 256LL * 1024 * 1024;
// Manifests and library lists are small; anything larger is not one.
constexpr std::size_t kMaxSteamTextBytes = 16 * 1024 * 1024;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The text's lines: split at LF, VT, FF, CR (CR LF as one), U+0085, U+2028 and
// U+2029; empty lines dropped. White space around a line is not trimmed: it
// lies outside every quoted token, so it cannot change a line's pair.
std::vector<std::string_view> lines(std::string_view text) {
    // The views point into the caller's text, which must outlive them.
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    const auto emit = [&](std::size_t end) {
        if (end > start) out.push_back(text.substr(start, end - start));
    };
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t breakLength = 0;
        if (c == '\n' || c == '\v' || c == '\f') {
            breakLength = 1;
        } else if (c == '\r') {
            // Taking CR LF as one break moves past both bytes. In "a\r\nb" the break at index 1
            // emits "a" and the next line starts at index 3.
            breakLength = i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            breakLength = 2;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            breakLength = 3;
        }
        if (breakLength == 0) {
            ++i;
            continue;
        }
        emit(i);
        i += breakLength;
        start = i;
    }
    // The last line may have no break after it, so it is emitted here.
    emit(text.size());
    return out;
}

// A decimal integer as a whole text ("+" or "-" allowed in front), in the C locale.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    // from_chars reads a leading minus but refuses a plus, so the plus is removed by hand. The
    // digit check after it keeps "+-5" from being read as -5.
    if (startsWith(text, "+")) {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Reading must stop exactly at the end of the text: "12a" is refused, and so is a figure that
    // doesn't fit in 64 bits.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// A decimal number as a whole text, in the C locale.
std::optional<double> parseNumber(std::string_view text) {
    // Only a second sign is refused after the plus, so "+.5" still reads as 0.5. from_chars also
    // accepts "inf" and "nan"; lastPlayedDate turns those away.
    if (startsWith(text, "+")) {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Seconds since 1970 as a wall-clock time point, when plausible: after
// 1,000,000 and safely within what the clock can hold (nanoseconds in 64
// bits reach the year 2262; a larger figure would overflow the conversion).
std::optional<std::chrono::system_clock::time_point> lastPlayedDate(double seconds) {
    using Clock = std::chrono::system_clock;
    constexpr double maxSeconds = 9.0e9;
    // The finite test is needed for NaN, which would pass both range comparisons because each of
    // them is false. A stored 0 falls under the lower bound and gives no date. The upper bound of
    // 9.0e9 seconds is 9.0e18 nanoseconds, just below the 64-bit limit of about 9.22e18.
    if (!std::isfinite(seconds) || seconds <= 1'000'000 || seconds >= maxSeconds) return std::nullopt;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

// An "installdir" names one folder directly inside "common": never the folder
// itself ("."), never a path that leaves it.
bool isSafeInstallDir(std::string_view installDir) {
    // Two dots are refused anywhere in the name, so "Foo..Bar" is turned away as well as "..". An
    // empty name would pass, so the caller must reject it first.
    return installDir != "." && installDir.find("..") == std::string_view::npos &&
           installDir.find('/') == std::string_view::npos && installDir.find('\\') == std::string_view::npos &&
           installDir.find('\0') == std::string_view::npos;
}

bool isDirectory(const std::string& path) {
    struct stat status {};
    // stat follows links, so a link leading to a folder counts as a folder here.
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<std::string> resolvedExistingPath(const std::string& path) {
    // With a null buffer realpath allocates the result itself, and it has to be released with
    // free. It fails when any part of the path is missing.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

std::optional<std::string> readUTF8Text(const std::string& path) {
    auto text = AtomicFile::readRegularFile(path, kMaxSteamTextBytes);
    // A file that isn't valid UTF-8 is refused whole, so names and paths taken from the text are
    // valid too. Callers skip the file.
    if (!text || !UnicodeText::isValidUTF8(*text)) return std::nullopt;
    return text;
}

// A game folder that is a link counts as moved to another drive only when
// the link leads to a folder there, or nowhere (the drive is away; its
// target is then empty). A loop, a device, "/", a folder holding the link, a
// pseudo file system or a folder on the same drive is no game at all.
std::optional<RelocatedLink::Judgement> relocatedFolder(const std::string& link) {
    RelocatedLink::Judgement judged = RelocatedLink::judge(link);
    switch (judged.verdict) {
    case RelocatedLink::Verdict::relocated:
        // A link to a file on another drive is refused, since a game has to be a folder.
        if (!judged.targetIsFolder) return std::nullopt;
        return judged;
    // The judgement is passed on although there is nothing to measure; callers see the empty
    // target and list the game with size 0.
    case RelocatedLink::Verdict::targetMissing: return judged;
    case RelocatedLink::Verdict::sameDevice:
    case RelocatedLink::Verdict::unusable: break;
    }
    return std::nullopt;
}

// The capacity of the drive holding `folder`; the largest figure when it
// cannot be read.
std::int64_t volumeCapacity(const std::string& folder) {
    struct statvfs info {};
    // Returning the largest figure makes the manifest check accept any positive size, so an
    // unreadable drive doesn't force a measurement.
    if (::statvfs(folder.c_str(), &info) != 0 || info.f_frsize == 0) return INT64_MAX;
    // The product is formed in 128 bits because block count times fragment size could exceed 64
    // bits before the clamp below is applied.
    const auto blocks = static_cast<unsigned __int128>(info.f_blocks) * info.f_frsize;
    return blocks > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(blocks);
}

std::string extensionLowercased(std::string_view name) {
    const auto dot = name.rfind('.');
    // A leading dot starts a hidden name and not an extension, so ".acf" gives an empty text while
    // "x.ACF" gives "acf".
    if (dot == std::string_view::npos || dot == 0) return {};
    return UnicodeText::lowercased(name.substr(dot + 1));
}

} // namespace

Roots Roots::standard() {
    const std::string home = PlatformPaths::homeDirectory();
    std::vector<std::string> defaults{
        StandardPath::join(PlatformPaths::applicationSupportDirectory(), "Steam/steamapps")};
    // The Flatpak library is added only when it exists. The first default is added unchecked, and
    // inspectGames skips it if it is no folder.
    const std::string flatpak = StandardPath::join(home, ".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps");
    if (isDirectory(flatpak)) defaults.push_back(flatpak);

    // One Steam library is reached through links too (~/.steam/steam): folders
    // compare by their resolved path, so none is listed twice.
    Roots roots;
    std::unordered_set<std::string> listed;
    const auto add = [&](const std::string& folder) {
        const std::string standardized = StandardPath::standardize(folder);
        // The resolved path serves only as the key; the list keeps the unresolved spelling. A
        // folder that doesn't exist can't be resolved and is compared by its standardised path.
        if (listed.insert(resolvedExistingPath(standardized).value_or(standardized)).second)
            roots.steamAppsDirs.push_back(standardized);
    };
    // The defaults go in first so that they keep their place ahead of the extra libraries, which
    // usually name the default library again.
    for (const auto& folder : defaults) add(folder);
    for (const auto& folder : defaults) {
        const auto text = readUTF8Text(StandardPath::join(folder, "libraryfolders.vdf"));
        if (!text) continue;
        // Each listed path is a library's root, so "/mnt/games" becomes "/mnt/games/steamapps".
        // Only the defaults' lists are read; a library found this way is not searched for further
        // lists.
        for (const auto& library : parseLibraryFoldersVDF(*text)) add(StandardPath::join(library, "steamapps"));
    }
    roots.heroicRoots = {StandardPath::join(home, "Games/Heroic")};
    return roots;
}

std::optional<std::pair<std::string, std::string>> extractQuotedPair(std::string_view line) {
    std::string tokens[2];
    int closed = 0;
    bool inToken = false;
    std::string current;
    // Scans for the first two quoted tokens and ignores whatever lies outside the quotes. The loop
    // stops once the second token closes, so a third one or a trailing comment has no effect.
    for (std::size_t i = 0; i < line.size() && closed < 2; ++i) {
        const char c = line[i];
        if (!inToken) {
            if (c == '"') {
                inToken = true;
                current.clear();
            }
            continue;
        }
        if (c == '\\') {
            // The backslash is dropped and the next character is kept as it stands: an escaped
            // quote stays inside the token, a doubled backslash becomes one, and "\n" becomes a
            // plain "n". A backslash ending the line adds nothing.
            if (i + 1 < line.size()) current += line[++i];
            continue;
        }
        if (c == '"') {
            tokens[closed++] = std::move(current);
            // A moved-from string has an unspecified value, so it is cleared before it is used
            // again.
            current.clear();
            inToken = false;
            continue;
        }
        current += c;
    }
    // A line with a brace, a lone section name or an unclosed second quote ends here without a
    // pair.
    if (closed != 2) return std::nullopt;
    return std::make_pair(std::move(tokens[0]), std::move(tokens[1]));
}

std::vector<std::string> parseLibraryFoldersVDF(std::string_view text, std::stop_token cancel) {
    std::vector<std::string> paths;
    std::unordered_set<std::string> seen;
    for (const auto line : lines(text)) {
        // A cancelled parse returns an empty list and not the paths found so far.
        if (cancel.stop_requested()) return {};
        auto pair = extractQuotedPair(line);
        // The section nesting is not tracked: a "path" key counts at any depth and in any letter
        // case.
        if (!pair || pair->second.empty() || UnicodeText::lowercased(pair->first) != "path") continue;
        // Duplicates are matched here by their exact text; Roots::standard later merges different
        // spellings of one folder.
        if (seen.insert(pair->second).second) paths.push_back(std::move(pair->second));
    }
    return paths;
}

std::unordered_map<std::string, std::string> parseKeyValuePairs(std::string_view text) {
    std::unordered_map<std::string, std::string> pairs;
    for (const auto line : lines(text)) {
        // All sections share one flat map, and the last value wins when a key appears twice. Keys
        // are stored in lower case, so lookups have to use lower-case names such as "sizeondisk".
        if (auto pair = extractQuotedPair(line)) pairs[UnicodeText::lowercased(pair->first)] = std::move(pair->second);
    }
    return pairs;
}

std::optional<InstalledGameEntry> parseSteamAppManifest(std::string_view contents, const std::string& steamAppsDir,
                                                        std::stop_token cancel) {
    const auto pairs = parseKeyValuePairs(contents);
    const auto value = [&](const char* key) -> std::string {
        const auto found = pairs.find(key);
        // A missing key reads like an empty value. That rejects the manifest for the three
        // required keys, and gives no number for the size and the last-played time.
        return found == pairs.end() ? std::string() : found->second;
    };
    const std::string appID = value("appid"), name = value("name"), installDir = value("installdir");
    if (appID.empty() || name.empty() || installDir.empty()) return std::nullopt;
    // This has to come before the path is built, because standardising the joined path would
    // resolve a ".." and lead out of "common".
    if (!isSafeInstallDir(installDir)) return std::nullopt;

    const std::string gameFolder =
        StandardPath::standardize(StandardPath::join(StandardPath::join(steamAppsDir, "common"), installDir));
    struct stat status {};
    // lstat looks at the folder entry itself, so a link is recognised and judged by
    // relocatedFolder instead of being silently followed.
    const bool relocated = ::lstat(gameFolder.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    std::optional<RelocatedLink::Judgement> link;
    if (relocated) {
        link = relocatedFolder(gameFolder);
        if (!link) return std::nullopt;
    } else if (::stat(gameFolder.c_str(), &status) != 0) {
        return std::nullopt;
    }

    // A size no drive of the library could hold is a damaged figure: the
    // folder is measured instead.
    std::int64_t size = 0;
    // A missing, zero, negative or unreadable figure also falls through to measuring. On a 500 GB
    // drive a reported 40 GB is taken as it is, which saves walking the tree, while 900 GB is not
    // believed.
    if (const auto reported = parseInteger(value("sizeondisk"));
        reported && *reported > 0 && *reported <= volumeCapacity(steamAppsDir)) {
        size = *reported;
    } else if (relocated) {
        // With the target drive away there is nothing to walk, so the game stays listed with size
        // 0.
        if (!link->resolvedTarget.empty()) size = measureTreeBytes(link->resolvedTarget, cancel);
    } else {
        size = measureTreeBytes(gameFolder, cancel);
    }

    std::optional<std::chrono::system_clock::time_point> lastPlayed;
    if (const auto seconds = parseNumber(value("lastplayed"))) lastPlayed = lastPlayedDate(*seconds);

    return InstalledGameEntry{GameStorefront::steam,
                              appID,
                              name,
                              gameFolder,
                              size,
                              lastPlayed,
                              relocated,
                              std::string(relocated ? relocatedSteamNote : steamNote)};
}

std::int64_t measureTreeBytes(const std::string& path, std::stop_token cancel) {
    return AppUninstallerEngine::detail::allocatedTreeBytes(path, false, cancel);
}

std::vector<InstalledGameEntry> inspectGames(const Roots& roots, std::stop_token cancel) {
    std::vector<InstalledGameEntry> entries;
    // Install paths already listed, by the identity of the item itself: one
    // game reached through two library paths (links) is listed once.
    std::unordered_set<std::string> listed;
    const auto firstTime = [&](const std::string& installPath) {
        // Asking also records the path, so a second call for the same item answers false. Ask once
        // per item.
        return listed.insert(SafeFileOperations::canonicalSymlinkIdentityPath(installPath)).second;
    };

    for (const auto& steamApps : roots.steamAppsDirs) {
        const std::string folder = StandardPath::standardize(steamApps);
        if (!isDirectory(folder)) continue;
        const auto names = AppUninstallerEngine::detail::listFolder(folder, false);
        if (!names) continue;
        for (const auto& name : *names) {
            // Cancelling drops the whole list, so a caller never takes a partial one for the full
            // library.
            if (cancel.stop_requested()) return {};
            // The prefix must match in case, while the extension may be in any case:
            // "appmanifest_42.ACF" is accepted.
            if (!startsWith(name, "appmanifest_") || extensionLowercased(name) != "acf") continue;
            const auto text = readUTF8Text(StandardPath::join(folder, name));
            if (!text) continue;
            auto entry = parseSteamAppManifest(*text, folder, cancel);
            // The path is recorded only after the manifest has parsed, so a rejected manifest
            // doesn't block a valid one for the same folder.
            if (entry && firstTime(entry->installPath)) entries.push_back(std::move(*entry));
        }
    }

    for (const auto& heroicRoot : roots.heroicRoots) {
        const std::string folder = StandardPath::standardize(heroicRoot);
        if (!isDirectory(folder)) continue;
        const auto names = AppUninstallerEngine::detail::listFolder(folder, false);
        if (!names) continue;
        for (const auto& name : *names) {
            if (cancel.stop_requested()) return {};
            const std::string item = StandardPath::join(folder, name);
            struct stat status {};
            if (::lstat(item.c_str(), &status) != 0) continue;
            const bool isLink = S_ISLNK(status.st_mode);
            if (!isLink && !S_ISDIR(status.st_mode)) continue;
            // The set is shared with the Steam pass, so a folder already listed there is not
            // listed again. Asking before measuring also spares a second walk of the same tree.
            if (!firstTime(item)) continue;
            std::int64_t size = 0;
            if (isLink) {
                const auto link = relocatedFolder(item);
                if (!link) continue;
                if (!link->resolvedTarget.empty()) size = measureTreeBytes(link->resolvedTarget, cancel);
            } else {
                size = measureTreeBytes(item, cancel);
                // The minimum applies only to real folders. A link that passed relocatedFolder is
                // listed at any size, even 0 while its drive is away.
                if (size < kMinimumHeroicGameBytes) continue;
            }
            // No manifest is read for these folders, so the folder name serves as both app ID and
            // title, and there is no last-played time.
            entries.push_back({GameStorefront::heroicOrWine, name, name, item, size, std::nullopt, isLink,
                               std::string(isLink ? offloadedHeroicNote : heroicNote)});
        }
    }
    // A stop during the last measurement would otherwise go unseen by the loops and could leave an
    // entry with an incomplete size.
    if (cancel.stop_requested()) return {};

    // Largest first. The stable sort keeps entries of equal size in the order found, with Steam
    // games ahead of Heroic ones.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const InstalledGameEntry& a, const InstalledGameEntry& b) { return a.sizeBytes > b.sizeBytes; });
    return entries;
}

} // namespace GameLibraryInspector
} // namespace duvi
