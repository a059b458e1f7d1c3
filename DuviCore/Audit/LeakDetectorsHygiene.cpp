// The storage-hygiene scan: one pass over a subtree that reports installers,
// caches, build folders, virtual disks and other commonly reclaimable items.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "Audit/LeakDetectors.h"
#include "Audit/LeakDetectorsTestSeam.h"
#include "Monitoring/PropertyList.h"
#include "Platform/CountText.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SafeOps/TrashFolders.h"
#include "ScanEngine/BulkDuviScanner.h"
#include "ScanEngine/FileTreeArena.h"

namespace duvi {

std::string_view rawValue(HygieneCategory category) {
    switch (category) {
    case HygieneCategory::oldInstallers: return "Old Installers & Dova Images";
    case HygieneCategory::creativeRenderCaches: return "Creative Render & Proxy Caches";
    case HygieneCategory::deviceBackups: return "iOS / Device Backups";
    case HygieneCategory::aiModelsAndCaches: return "AI & LLM Model Caches";
    case HygieneCategory::containersAndVMs: return "Containers & Virtual Disks";
    case HygieneCategory::devBuildArtifact: return "Developer Build / Dependencies";
    case HygieneCategory::xcodeAndSimulators: return "Xcode & Simulators";
    case HygieneCategory::appCache: return "Application Caches";
    case HygieneCategory::browserAndMessagingMedia: return "Browser & Messaging Media";
    case HygieneCategory::systemAndAppLogs: return "Logs & Diagnostics";
    case HygieneCategory::orphanAppResidual: return "Suspected Uninstalled App Residual";
    case HygieneCategory::smallFileStorm: return "Small-File / Block-Slack Storm";
    case HygieneCategory::brokenOrEmptyItems: return "Broken Symlinks & Empty Folders";
    }
    return {};
}

std::optional<HygieneCategory> hygieneCategoryFromRawValue(std::string_view text) {
    for (const HygieneCategory c : allHygieneCategories) {
        if (rawValue(c) == text) return c;
    }
    return std::nullopt;
}

namespace LeakDetectors {

namespace {

using Names = std::unordered_set<std::string_view>;

constexpr std::int64_t MiB = 1024 * 1024;
constexpr std::int64_t installerMinBytes = 5 * MiB;
constexpr std::int64_t screenRecordingMinBytes = 50 * MiB;
constexpr std::int64_t virtualDiskMinBytes = 256 * MiB;
constexpr std::int64_t deviceBackupMinBytes = 50 * MiB;
constexpr std::int64_t stormSlackBytes = 20 * MiB;
constexpr std::uint32_t stormFileCount = 10'000;
constexpr double oldItemDays = 14;
constexpr double activeProjectDays = 14;
constexpr double staleProjectDays = 30;
/// Broken links and empty folders are noise beyond this many per scan.
constexpr int brokenOrEmptyLimit = 50;
constexpr std::size_t projectSiblingLimit = 256;
constexpr std::size_t cancellationPollInterval = 4096;

const Names packageCacheNames{".pnpm-store", ".npm", ".yarn", ".cargo", ".m2", ".nuget", ".uv"};
const Names devArtifactNames{".pnpm-store", ".npm", ".yarn",   ".cargo",      ".m2",    ".nuget", ".uv",
                             "node_modules", ".build", "target", ".venv",       "venv",   "__pycache__",
                             ".next",        ".nuxt",  ".gradle", ".turbo",     "Pods",   ".parcel-cache"};
const Names xcodeNames{"DerivedData", "CoreSimulator", "iOS DeviceSupport", "watchOS DeviceSupport", "Archives"};
const Names containerNames{"OrbStack", ".colima", ".lima"};
const Names creativeCacheNames{"Media Cache Files", "Media Cache", "Peak Files", "CacheClip", "ProxyMedia"};
const Names browserCacheNames{"Code Cache", "GPUCache", "cache2", "ShaderCache"};
const Names vmBundleExtensions{"utm", "pvm", "vmwarevm"};
const Names installerExtensions{"dmg", "pkg", "mpkg", "iso", "xip", "msi", "msix"};

const Names protectedAppTokens{
    "clouddocs", "mobilesync", "addressbook", "callhistorydb", "callhistorytransactions", "knowledge", "fileprovider",
    "syncservices", "crashreporter", "icdd", "cef", "dock", "spotlight", "icloud", "coreparuet", "coreduet",
    "differentialprivacy", "facecore", "homekit", "mail", "messages", "notes", "photos", "safari", "siri", "google",
    "bravesoftware", "mozilla", "firefox", "microsoft", "thebrowsercompany", "arc", "slack", "discord", "spotify",
    "code", "cursor", "jetbrains", "docker", "homebrew", "caches", "kestrune", "kestrunedisk", "orvanta",
    "antigravity"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string wholeDays(double days) { return std::to_string(static_cast<std::int64_t>(days)); }

/// The first `count` user-perceived characters of the text.
std::string characterPrefix(const std::string& text, int count) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return text;
    it->setText(u);
    std::int32_t end = it->first();
    for (int i = 0; i < count; ++i) {
        const std::int32_t next = it->next();
        if (next == icu::BreakIterator::DONE) break;
        end = next;
    }
    std::string out;
    u.tempSubString(0, end).toUTF8String(out);
    return out;
}

std::int32_t activityTime(const FileNode& n) { return std::max(n.modTime, n.crTime); }

/// Days since the node's last modification or creation; absent when that
/// time is unknown or not in the past.
std::optional<double> ageInDays(const FileNode& n, std::int32_t now) {
    const std::int32_t t = activityTime(n);
    if (t < 1 || t >= now) return std::nullopt;
    return static_cast<double>(static_cast<std::int64_t>(now) - t) / 86400.0;
}

bool isStorm(const FileNode& n) {
    return n.physicalSize - n.logicalSize >= stormSlackBytes && n.descendantFileCount >= stormFileCount;
}

/// The target of a symbolic link is known not to exist (a missing component
/// or a loop); a target that merely cannot be reached is not called broken.
bool statSaysTargetIsMissing(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return false;
    return errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
}

LinkTargetProbe& linkTargetProbe() {
    static LinkTargetProbe probe;
    return probe;
}

bool linkTargetIsMissing(const std::string& path) {
    const LinkTargetProbe& probe = linkTargetProbe();
    return probe ? probe(path) : statSaysTargetIsMissing(path);
}

std::optional<std::string> bundleIdentifier(const std::string& bundlePath) {
    for (const char* relative : {"/Contents/Info.plist", "/Info.plist"}) {
        const std::string path = bundlePath + relative;
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) continue;
        // Read through the checked reader: only a regular file of sane size
        // (a FIFO or a link to a device in its place is neither waited on nor
        // read), and a string holding a NUL character (libplist aborts on
        // reading it) makes the list unreadable.
        const auto plist = PropertyList::readFile(path);
        if (!plist) return std::nullopt;
        if (plist->type != PropertyListValue::Type::dictionary) return std::nullopt;
        const PropertyListValue* item = plist->find("CFBundleIdentifier");
        if (!item || item->type != PropertyListValue::Type::string) return std::nullopt;
        return item->stringValue;
    }
    return std::nullopt;
}

/// A finding of the walk, or a candidate that needs work which is not done
/// under the tree's lock: a stat, Unicode case mapping or locale formatting.
/// The walk keeps them in its own order and they are settled afterwards in
/// that order, so the limit on broken links and empty folders and the order
/// of equal-sized findings come out as if everything were decided on the spot.
struct Pending {
    enum class Check {
        none,        ///< the finding stands
        unprotected, ///< stands unless its path is a protected system path
        brokenLink,  ///< unprotected, within the limit, and the link's target is missing
        emptyFolder, ///< unprotected and within the limit
        orphan,      ///< the folder's name matches no installed application
        backupTitle, ///< titled with the first characters of `name`
        stormTitle,  ///< titled with `name` and the grouped file count
    };
    Check check = Check::none;
    HygieneFinding finding;
    /// The node's name, for the texts made when the record is settled.
    std::string name;
    /// Set for an installer package: when it is reported, every item after it
    /// up to this index (the package's other rules and its subtree) is dropped,
    /// since the walk would not have gone on into the package.
    std::size_t skipTo = 0;
};

struct Scan {
    const FileTreeArena& arena;
    NodeID under;
    std::int64_t minSize;
    std::int32_t now;
    std::string home;
    const std::unordered_set<std::string>& installedTokens;
    /// What lies in a Trash is already on its way out: no finding there.
    const TrashFolders& trash;
    std::vector<Pending> pending;

    /// Index of the newly recorded item.
    std::size_t add(Pending::Check check, NodeID id, HygieneCategory category, std::string title, const std::string& path,
                    std::int64_t bytes, std::int64_t files, std::string note, bool safe,
                    std::optional<double> days = std::nullopt, bool active = false, std::string name = {}) {
        pending.push_back(Pending{check,
                                  HygieneFinding{id, category, std::move(title), path, bytes, files, std::move(note), safe, days, active},
                                  std::move(name)});
        return pending.size() - 1;
    }

    bool isOrphanToken(const std::string& token) const {
        if (token.empty() || isProtectedAppSupportToken(token) || installedTokens.count(token)) return false;
        if (UnicodeText::characterCount(token) < 5) return true;
        for (const std::string& installed : installedTokens) {
            if (UnicodeText::characterCount(installed) < 5) continue;
            if (contains(installed, token) || contains(token, installed)) return false;
        }
        return true;
    }

    /// Rule 1: an installer or disk image left in Downloads, recorded to stand
    /// unless its path is protected. The index of the record, if any.
    std::optional<std::size_t> oldInstaller(NodeID id, const FileNode& n, const std::string& name, const std::string& path,
                                            const std::string& ext) {
        if (!installerExtensions.count(ext) || n.physicalSize < installerMinBytes) return std::nullopt;
        if (!contains(path, "/Downloads/") || contains(path, ".app/")) return std::nullopt;
        const auto age = ageInDays(n, now);
        if (!age || *age < oldItemDays) return std::nullopt;
        const std::int64_t files = n.isPackage() ? std::max<std::int64_t>(1, n.descendantFileCount) : 1;
        return add(Pending::Check::unprotected, id, HygieneCategory::oldInstallers, name + " (" + wholeDays(*age) + "d old)",
                   path, n.reclaimableSize, files,
                   "Old installer from Downloads — installed apps live in /Applications; review before trashing.", false, age);
    }

    /// The file rules; none applies in a protected system path, which is
    /// checked when the records are settled.
    void file(NodeID id, const FileNode& n, const std::string& name, const std::string& path, const std::string& ext) {
        if ((ext == "mov" || ext == "mp4") && n.physicalSize >= screenRecordingMinBytes &&
            (contains(path, "/Desktop/") || contains(path, "/Movies/")) &&
            (startsWith(name, "Screen Recording") || startsWith(name, "Screenshot") || startsWith(name, "Screen Shot"))) {
            if (const auto age = ageInDays(n, now); age && *age >= oldItemDays) {
                add(Pending::Check::unprotected, id, HygieneCategory::creativeRenderCaches, name + " (" + wholeDays(*age) + "d old)",
                    path, n.reclaimableSize, 1,
                    "Old screen recording — review, relocate to external drive, or Trash if finished.", false, age);
                return;
            }
        }
        if ((name == "Docker.raw" || endsWith(name, ".vhdx") || endsWith(name, ".vdi") || endsWith(name, ".qcow2")) &&
            n.physicalSize >= std::max(minSize, virtualDiskMinBytes)) {
            add(Pending::Check::unprotected, id, HygieneCategory::containersAndVMs, name, path, n.reclaimableSize, 1,
                "Container/VM disk image — prune unused images or relocate with Symlink", false);
            return;
        }
        // Every link is a candidate until the limit is known to be reached,
        // so its record stays small: the texts are added once it is kept.
        if (n.flags.contains(NodeFlags::isSymlink) && !contains(path, "/Library/") && !contains(path, "/.git/")) {
            add(Pending::Check::brokenLink, id, HygieneCategory::brokenOrEmptyItems, {}, path, 0, 1, {}, true, std::nullopt, false,
                name);
        }
    }

    /// A folder below the floor with nothing in it. A mount point holds
    /// nothing in the tree only because the scan stays on its volume.
    void emptyFolder(NodeID id, const FileNode& n, const std::string& name, const std::string& path) {
        if (n.flags.containsAny(NodeFlags::permissionDenied | NodeFlags::isHidden) || arena.isMountPoint(id)) return;
        if (contains(path, "/Library/") || contains(path, "/.")) return;
        add(Pending::Check::emptyFolder, id, HygieneCategory::brokenOrEmptyItems, {}, path, 0, 0, {}, false, std::nullopt, false,
            name);
    }

    bool hasStormChild(const FileNode& n) const {
        const auto& nodes = arena.nodes();
        for (NodeID c = n.firstChildID; c != noNode && c < nodes.size(); c = nodes[c].nextSiblingID) {
            const FileNode& child = nodes[c];
            if (!child.isRemoved && child.isDirectory() && isStorm(child)) return true;
        }
        return false;
    }

    /// The folder rules at or above the floor. True when the folder yields a
    /// finding that ends the walk at it.
    bool largeFolder(NodeID id, const FileNode& n, const std::string& name, const std::string& path, const std::string& ext) {
        const std::string parentPath = StandardPath::parentPath(path);
        const std::string parentName = StandardPath::lastComponent(parentPath);
        const std::int64_t files = n.descendantFileCount;
        const auto report = [&](HygieneCategory category, std::string title, std::string note, bool safe,
                                std::int64_t bytes, Pending::Check check = Pending::Check::none) {
            add(check, id, category, std::move(title), path, bytes, files, std::move(note), safe, std::nullopt, false, name);
            return true;
        };

        if (n.flags.contains(NodeFlags::isAICache) || BulkDuviScanner::aiArtifactNames().count(name) ||
            (endsWith(parentPath, "/.cache") && BulkDuviScanner::cacheModelStoreNames().count(name))) {
            return report(HygieneCategory::aiModelsAndCaches, name,
                          "AI/LLM model cache — keep local fine-tunes or relocate to external SSD via Symlink", false,
                          n.reclaimableSize);
        }
        if (containerNames.count(name) || (n.isPackage() && vmBundleExtensions.count(ext))) {
            return report(HygieneCategory::containersAndVMs, name,
                          "Container/VM storage — prune unused images or relocate to external drive via Symlink", false,
                          n.reclaimableSize);
        }
        if (xcodeNames.count(name)) {
            return report(HygieneCategory::xcodeAndSimulators, name, "Rebuildable Xcode cache/simulator data", true,
                          n.physicalSize);
        }
        if (isCreativeCache(name, path)) {
            return report(HygieneCategory::creativeRenderCaches, parentName + "/" + name,
                          "Rebuildable creative render/proxy cache — source footage & catalogs stay untouched.", true,
                          n.reclaimableSize);
        }
        if (browserCacheNames.count(name)) {
            return report(HygieneCategory::browserAndMessagingMedia, parentName + "/" + name,
                          "Browser / Electron shader or bytecode cache — regenerated automatically.", true,
                          n.reclaimableSize);
        }
        if (const auto title = chatMediaTitle(name, path, parentPath)) {
            return report(HygieneCategory::browserAndMessagingMedia, *title,
                          "Downloaded chat/mail attachments & recordings — review or relocate before clearing.", false,
                          n.reclaimableSize);
        }
        if (endsWith(parentPath, "/MobileSync/Backup") && n.physicalSize >= deviceBackupMinBytes) {
            return report(HygieneCategory::deviceBackups, {},
                          "Local iPhone/iPad backup — relocate to an external SSD or review in Finder before deleting.",
                          false, n.reclaimableSize, Pending::Check::backupTitle);
        }
        if (devArtifactNames.count(name)) {
            developerArtifact(id, n, name, path, parentPath, parentName);
            return true;
        }
        if (endsWith(path, "/Library/Caches") || (contains(path, "/Library/Caches/") && endsWith(parentPath, "/Library/Caches"))) {
            return report(HygieneCategory::appCache, name, "Application cache — regenerated automatically", true,
                          n.reclaimableSize);
        }
        if (endsWith(path, "/Library/Logs") || (contains(path, "/Library/Logs/") && endsWith(parentPath, "/Library/Logs"))) {
            return report(HygieneCategory::systemAndAppLogs, name, "Application diagnostic logs", true, n.reclaimableSize);
        }
        if (isStorm(n) && !hasStormChild(n)) {
            return report(HygieneCategory::smallFileStorm, {}, "High APFS 4KB block slack overhead from tiny files", false,
                          n.physicalSize - n.logicalSize, Pending::Check::stormTitle);
        }

        // Data of an application that is no longer installed. The folder is
        // still walked, so caches and logs inside it are reported as well.
        if (endsWith(parentPath, "/Library/Application Support") || endsWith(parentPath, "/Library/Containers")) {
            add(Pending::Check::orphan, id, HygieneCategory::orphanAppResidual, name, path, n.reclaimableSize, files,
                "No matching app in /Applications — review before removing", false, std::nullopt, false, name);
        }
        return false;
    }

    static bool isCreativeCache(const std::string& name, const std::string& path) {
        if (name == "Original Media" || endsWith(name, ".lrcat")) return false;
        if (creativeCacheNames.count(name)) return true;
        if ((name == "Render Files" || name == "Transcoded Media") && (contains(path, ".fcpbundle/") || contains(path, "/Movies/")))
            return true;
        if (endsWith(name, " Previews.lrdata")) return true;
        return name == "Cache" && contains(path, "/CapCut/");
    }

    static std::optional<std::string> chatMediaTitle(const std::string& name, const std::string& path,
                                                     const std::string& parentPath) {
        const bool inMessages = endsWith(parentPath, "/Messages");
        const bool inMail = contains(path, "/Library/Mail/");
        const bool matches = name == "Telegram Desktop" || name == "WhatsApp" ||
                             (name == "Downloads" && contains(path, "/Slack/")) ||
                             (name == "Zoom" && endsWith(parentPath, "/Documents")) ||
                             (name == "Attachments" && (inMessages || inMail));
        if (!matches) return std::nullopt;
        if (inMessages) return std::string("Messages/Attachments");
        if (inMail) return std::string("Mail Attachments");
        return name;
    }

    void developerArtifact(NodeID id, const FileNode& n, const std::string& name, const std::string& path,
                           const std::string& parentPath, const std::string& parentName) {
        const std::string title = parentName + "/" + name;
        if (packageCacheNames.count(name) || parentPath == home || parentPath == home + "/.cache") {
            add(Pending::Check::none, id, HygieneCategory::devBuildArtifact, title, path, n.reclaimableSize, n.descendantFileCount,
                "Shared package cache — re-created on next package install", true);
            return;
        }
        static const std::unordered_set<std::string> devDirs = [] {
            std::unordered_set<std::string> names;
            for (const std::string_view n : devArtifactNames) names.emplace(n);
            return names;
        }();
        const double d = estimateProjectDaysUntouched(id, n.parentID, arena, devDirs, now);
        const std::string days = wholeDays(d);
        const std::string label = d >= activeProjectDays ? "Untouched " + days + "d" : "Active (" + days + "d)";
        std::string note;
        if (d < activeProjectDays) {
            note = "Active project (source touched " + days + "d ago) — protected from auto-staging";
        } else if (d < staleProjectDays) {
            note = "Recent project artifact (" + days + "d ago) — review before cleaning";
        } else {
            note = "Stale project artifact (untouched " + days + "d) — safe to rebuild via package manager";
        }
        add(Pending::Check::none, id, HygieneCategory::devBuildArtifact, title + " [" + label + "]", path, n.reclaimableSize,
            n.descendantFileCount, std::move(note), d >= staleProjectDays, d, d < activeProjectDays);
    }

    /// The walk over the tree, run under its lock: it copies out what the
    /// rules need and records findings and candidates in `pending`. False
    /// when it was cancelled.
    bool walk(const std::stop_token& cancel) {
        const auto& nodes = arena.nodes();
        if (under >= nodes.size() || nodes[under].isRemoved || trash.contains(arena, under)) return true;
        // One path is built in place. A pending node carries the length of
        // its parent's path, with which the path still starts when the node
        // comes off the stack: the walk goes depth first, so the parent's
        // subtree is walked before anything outside it. No string is made for
        // each node of a tree of millions.
        constexpr std::size_t walkRoot = std::string::npos;
        std::string path = arena.fullPath(under);
        std::vector<std::pair<NodeID, std::size_t>> stack;
        stack.emplace_back(under, walkRoot);
        // Installer packages whose subtree is still being walked: the index
        // of the record and the stack's size once the package was taken off.
        std::vector<std::pair<std::size_t, std::size_t>> openPackages;
        const auto closePackages = [&] {
            while (!openPackages.empty() && openPackages.back().second >= stack.size()) {
                pending[openPackages.back().first].skipTo = pending.size();
                openPackages.pop_back();
            }
        };
        std::size_t visits = 0;
        while (!stack.empty()) {
            closePackages();
            const auto [id, parentLength] = stack.back();
            stack.pop_back();
            if (++visits % cancellationPollInterval == 0 && cancel.stop_requested()) return false;
            if (id >= nodes.size() || nodes[id].isRemoved) continue;
            if (parentLength != walkRoot) {
                path.resize(parentLength);
                StandardPath::append(path, arena.rawName(id));
            }
            const FileNode& n = nodes[id];
            bool descend = false;
            if (id == under) {
                descend = n.isDirectory();
            } else if (trash.isTrashFolder(arena, id)) {
                continue;
            } else {
                std::optional<std::size_t> installer;
                descend = visit(id, n, path, installer);
                if (installer) openPackages.emplace_back(*installer, stack.size());
            }
            if (!descend) continue;
            for (NodeID c = n.firstChildID; c != noNode && c < nodes.size(); c = nodes[c].nextSiblingID) {
                if (!nodes[c].isRemoved) stack.emplace_back(c, path.size());
            }
        }
        closePackages();
        return true;
    }

    /// Applies the rules to one node below the walk's root; true when its
    /// children are to be walked. `installer` is set for a package recorded
    /// as an old installer: it is walked on in case its path is protected.
    bool visit(NodeID id, const FileNode& n, const std::string& path, std::optional<std::size_t>& installer) {
        // The name's own bytes: a title quotes it so that it names the real
        // file wherever it is shown (views and reports mark bytes that are not
        // UTF-8); the rules compare it with ASCII names and patterns, which
        // match the same either way.
        const std::string name(arena.rawName(id));
        const std::string ext = arena.fileExtension(id);
        const bool plainFolder = n.isDirectory() && !n.isPackage();
        if (!plainFolder) {
            const auto recorded = oldInstaller(id, n, name, path, ext);
            if (!n.isDirectory()) {
                // An installer in a protected path is no finding, and neither
                // is anything else there.
                if (!recorded) file(id, n, name, path, ext);
                return false;
            }
            installer = recorded;
        }
        if (n.physicalSize < minSize) {
            if (n.isPackage() || n.firstChildID != noNode) return true;
            emptyFolder(id, n, name, path);
            return false;
        }
        return !largeFolder(id, n, name, path, ext);
    }

    /// Settles the walk's records in walk order, without the tree's lock, and
    /// empties them. Nothing when cancelled.
    std::optional<std::vector<HygieneFinding>> settle(const std::stop_token& cancel) {
        std::vector<HygieneFinding> findings;
        int brokenOrEmpty = 0;
        const auto isProtected = [](const std::string& path) { return SafeFileOperations::isProtectedSystemPathLexical(path); };
        for (std::size_t i = 0; i < pending.size();) {
            if (cancel.stop_requested()) return std::nullopt;
            Pending& p = pending[i];
            std::size_t next = i + 1;
            bool keep = false;
            HygieneFinding& finding = p.finding;
            switch (p.check) {
            case Pending::Check::none: keep = true; break;
            case Pending::Check::unprotected:
                keep = !isProtected(finding.fullPath);
                if (keep && p.skipTo > next) next = p.skipTo;
                break;
            case Pending::Check::brokenLink:
                keep = brokenOrEmpty < brokenOrEmptyLimit && !isProtected(finding.fullPath) && linkTargetIsMissing(finding.fullPath);
                if (keep) {
                    ++brokenOrEmpty;
                    finding.title = "Broken symlink: " + p.name;
                    finding.safetyNote = "Dangling symlink whose target no longer exists — safe to Trash";
                    finding.premise = FindingPremise::brokenLink();
                }
                break;
            case Pending::Check::emptyFolder:
                keep = brokenOrEmpty < brokenOrEmptyLimit && !isProtected(finding.fullPath);
                if (keep) {
                    ++brokenOrEmpty;
                    finding.title = "Empty folder: " + p.name;
                    finding.safetyNote = "Empty user directory — review before removing";
                    finding.premise = FindingPremise::emptyFolder();
                }
                break;
            case Pending::Check::orphan: keep = isOrphanToken(normalizeAppToken(p.name)); break;
            case Pending::Check::backupTitle:
                finding.title = "iOS Backup (" + characterPrefix(p.name, 10) + "\u2026)";
                keep = true;
                break;
            case Pending::Check::stormTitle:
                finding.title = p.name + " (" + countText(finding.fileCount, "file", "files") + ")";
                keep = true;
                break;
            }
            if (keep) findings.push_back(std::move(finding));
            i = next;
        }
        pending.clear();
        return findings;
    }
};

std::int32_t clampedSeconds(std::chrono::system_clock::time_point when) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(seconds, INT32_MIN, INT32_MAX));
}

} // namespace

std::vector<HygieneFinding> scanHygieneOpportunities(const FileTreeArena& arena, NodeID under, std::int64_t minSizeBytes,
                                                     std::chrono::system_clock::time_point referenceDate,
                                                     std::stop_token cancel) {
    // Listing the application folders is file I/O: it happens before the
    // tree's lock is taken.
    const auto tokens = discoverInstalledAppIdentifiers();
    return scanHygieneOpportunities(arena, under, minSizeBytes, referenceDate, tokens, std::move(cancel));
}

std::vector<HygieneFinding> scanHygieneOpportunities(const FileTreeArena& arena, NodeID under, std::int64_t minSizeBytes,
                                                     std::chrono::system_clock::time_point referenceDate,
                                                     const std::unordered_set<std::string>& installedAppTokens,
                                                     std::stop_token cancel) {
    const TrashFolders trash;
    Scan scan{arena, under, minSizeBytes, clampedSeconds(referenceDate),
              StandardPath::standardize(PlatformPaths::homeDirectory()), installedAppTokens, trash, {}};
    // The lock covers the walk, which only reads the tree and copies out;
    // stats, case mapping and sorting happen after it is released.
    const bool finished = arena.withReadLock([&] { return scan.walk(cancel); });
    if (!finished) return {};
    std::optional<std::vector<HygieneFinding>> findings = scan.settle(cancel);
    if (!findings) return {};
    std::stable_sort(findings->begin(), findings->end(),
                     [](const HygieneFinding& a, const HygieneFinding& b) { return a.reclaimableBytes > b.reclaimableBytes; });
    return std::move(*findings);
}

LinkTargetProbe replaceLinkTargetProbeForTesting(LinkTargetProbe probe) {
    LinkTargetProbe previous = std::move(linkTargetProbe());
    linkTargetProbe() = std::move(probe);
    return previous;
}

bool isProtectedAppSupportToken(std::string_view token) {
    return startsWith(token, "comapple") || startsWith(token, "apple") || protectedAppTokens.count(token) > 0;
}

std::string normalizeAppToken(std::string_view text) {
    const std::string lower = UnicodeText::lowercased(text);
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(lower);
    icu::UnicodeString kept;
    for (std::int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        if (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) kept.append(c);
        i += U16_LENGTH(c);
    }
    std::string out;
    kept.toUTF8String(out);
    return out;
}

void collectAppTokens(const std::string& bundleURL, std::unordered_set<std::string>& into) {
    std::string stem = StandardPath::lastComponent(bundleURL);
    if (const auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
    if (std::string token = normalizeAppToken(stem); !token.empty()) into.insert(std::move(token));

    const auto identifier = bundleIdentifier(bundleURL);
    if (!identifier) return;
    if (std::string token = normalizeAppToken(*identifier); !token.empty()) into.insert(std::move(token));
    std::string_view rest = *identifier;
    while (true) {
        const auto dot = rest.find('.');
        const std::string_view component = rest.substr(0, dot);
        if (!component.empty()) {
            std::string token = normalizeAppToken(component);
            if (UnicodeText::characterCount(token) >= 4) into.insert(std::move(token));
        }
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
}

namespace {

/// The entry names of a folder, or nothing when it cannot be listed.
std::vector<std::pair<std::string, bool>> listFolder(const std::string& path) {
    std::vector<std::pair<std::string, bool>> out;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return out;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string full = StandardPath::join(path, name);
        struct stat st {};
        const bool isDir = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        out.emplace_back(name, isDir);
    }
    ::closedir(dir);
    return out;
}

} // namespace

std::unordered_set<std::string> discoverInstalledAppIdentifiers() {
    const std::string roots[] = {"/Applications",
                                 "/Applications/Utilities",
                                 "/System/Applications",
                                 "/System/Applications/Utilities",
                                 "/System/Cryptexes/App/System/Applications",
                                 StandardPath::join(PlatformPaths::homeDirectory(), "Applications"),
                                 "/opt/homebrew/Caskroom"};
    std::unordered_set<std::string> tokens;
    for (const std::string& root : roots) {
        for (const auto& [name, isDir] : listFolder(root)) {
            const std::string path = StandardPath::join(root, name);
            if (endsWith(name, ".app")) {
                collectAppTokens(path, tokens);
            } else if (isDir) {
                for (const auto& inner : listFolder(path)) {
                    if (endsWith(inner.first, ".app")) collectAppTokens(StandardPath::join(path, inner.first), tokens);
                }
            }
        }
    }
    return tokens;
}

double estimateProjectDaysUntouched(NodeID artifactID, NodeID parentID, const FileTreeArena& arena,
                                    const std::unordered_set<std::string>& devDirs, std::int32_t nowSec) {
    const auto& nodes = arena.nodes();
    const auto daysSince = [nowSec](std::int32_t t) {
        return std::max(0.0, static_cast<double>(static_cast<std::int64_t>(nowSec) - t) / 86400.0);
    };
    if (parentID != noNode && parentID < nodes.size()) {
        std::int32_t newest = 0;
        std::size_t looked = 0;
        for (NodeID c = nodes[parentID].firstChildID; c != noNode && c < nodes.size() && looked < projectSiblingLimit;
             c = nodes[c].nextSiblingID, ++looked) {
            const FileNode& sibling = nodes[c];
            if (sibling.isRemoved || c == artifactID) continue;
            const std::string name = arena.name(c);
            if (name == ".git" || devDirs.count(name)) continue;
            newest = std::max(newest, activityTime(sibling));
        }
        if (newest > 0) return daysSince(newest);
    }
    if (artifactID >= nodes.size()) return 365;
    const std::int32_t own = activityTime(nodes[artifactID]);
    if (own < 1) return 365;
    return daysSince(own);
}

} // namespace LeakDetectors
} // namespace duvi
