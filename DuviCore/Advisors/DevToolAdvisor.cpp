// The developer-tool inspectors: the records, tool lookup, the read-only child
// processes and the five sources.
#include "Advisors/DevToolAdvisor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <nlohmann/json.hpp>

#include "Platform/BoundedSubprocessRunner.h"
#include "Platform/StandardPath.h"
#include "SafeOps/TrashFolders.h"

namespace duvi {

namespace {

// Finds disk space that developer tools could give back and returns each find as a
// DevToolOpportunity, without running any cleanup itself. inspectOpportunities calls the sources
// one after another; each looks up its tool, measures folders or parses the output of a child
// process, and yields one record or nothing. The pnpm and uv sources share inspectStore, while the
// simulator and Docker sources share runBoundedProcess. The sources keep no common state, and a
// requested stop discards what was found so far. Records that can be run carry the executable and
// arguments for a later caller.
constexpr std::array<std::pair<DevToolActionKind, std::string_view>, 5> kindNames{{
    {DevToolActionKind::xcodeUnavailableSimulators, "xcodeUnavailableSimulators"},
    {DevToolActionKind::homebrewCacheCleanup, "homebrewCacheCleanup"},
    {DevToolActionKind::dockerReclaimAdvisory, "dockerReclaimAdvisory"},
    {DevToolActionKind::pnpmStorePrune, "pnpmStorePrune"},
    {DevToolActionKind::uvCachePrune, "uvCachePrune"},
}};

// The shifted copies of the seed make the result depend on order: mixing a and then b normally
// differs from mixing b and then a.
void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

} // namespace

// A kind without a row in kindNames gives an empty view. The views point at string literals, so
// they stay valid after the call.
std::string_view rawValue(DevToolActionKind kind) {
    for (const auto& [k, name] : kindNames) {
        if (k == kind) return name;
    }
    return {};
}

// Reads the same table as rawValue, so a name and its kind convert both ways as long as each row
// stays unique. Case counts, and unknown text gives nothing.
std::optional<DevToolActionKind> devToolActionKindFromRawValue(std::string_view text) {
    for (const auto& [k, name] : kindNames) {
        if (name == text) return k;
    }
    return std::nullopt;
}

// Brings storePath and storePaths into line, so that callers may pass either one. Given only
// storePath "/a", the list becomes {"/a"}; given only the list {"", "/a"}, the blank is dropped
// and storePath becomes "/a".
DevToolOpportunity::DevToolOpportunity(DevToolActionKind kind_, std::string title_, std::string subtitle_,
                                       std::int64_t estimatedBytes_, std::int64_t itemCount_,
                                       std::string commandPreview_, bool canExecuteInApp_,
                                       std::optional<std::string> executablePath_,
                                       std::vector<std::string> executableArguments_,
                                       std::optional<std::string> storePath_,
                                       std::optional<std::vector<std::string>> storePaths_)
    : kind(kind_),
      title(std::move(title_)),
      subtitle(std::move(subtitle_)),
      estimatedBytes(estimatedBytes_),
      itemCount(itemCount_),
      commandPreview(std::move(commandPreview_)),
      canExecuteInApp(canExecuteInApp_),
      executablePath(std::move(executablePath_)),
      executableArguments(std::move(executableArguments_)),
      storePath(std::move(storePath_)) {
    std::vector<std::string> list;
    // A given list wins over the single path even when it is empty, which is how the simulator and
    // Docker records state that they have no store.
    if (storePaths_) {
        list = std::move(*storePaths_);
    } else if (storePath) {
        // Reads the member, because the parameter storePath_ has already been moved from.
        list.push_back(*storePath);
    }
    std::erase_if(list, [](const std::string& entry) { return entry.empty(); });
    storePaths = std::move(list);
    // Runs after the blanks are erased, so the path taken from the list is never empty. A
    // storePath given by the caller stays as it is, even when the list does not hold it.
    if (!storePath && !storePaths.empty()) storePath = storePaths.front();
}

namespace DevToolAdvisor {

namespace {

constexpr const char* simulatorTitle = "Unavailable Xcode Simulators";
constexpr const char* homebrewTitle = "Homebrew Download Cache";
constexpr const char* pnpmTitle = "pnpm Package Store";
constexpr const char* uvTitle = "uv Python Package Cache";
constexpr const char* dockerTitle = "Docker Unused Images / Build Cache";

// Text made of blanks alone gives an empty string, which parseHumanByteString relies on to spot a
// suffix without a number.
std::string trimmed(std::string_view text) {
    const char* blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string inHome(const std::string& home, std::string_view relative) {
    return StandardPath::standardize(StandardPath::join(home, relative));
}

// Also rejects a process that could not be run, since runBoundedProcess reports an exception as
// exit code -1.
bool usable(const ProcessResult& result) { return !result.timedOut && result.exitCode == 0; }

/// A JSON value that may be absent: null counts as absent, any other type than
/// the expected one makes the document unreadable.
template <class Check>
bool optionalOfType(const nlohmann::json& object, const char* key, Check isExpectedType) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    return isExpectedType(*it);
}

/// The udids of the unavailable devices of a simulator listing; nothing when
/// the document does not read as expected.
std::optional<std::vector<std::string>> unavailableDeviceIDs(const std::string& text) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value
    // that the next line tests.
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    const auto devices = document.find("devices");
    if (devices == document.end() || devices->is_null() || !devices->is_object()) return std::nullopt;
    std::vector<std::string> found;
    for (const auto& [runtime, list] : devices->items()) {
        (void)runtime;
        // One entry of the wrong shape rejects the whole listing, so the count and size shown are
        // never based on a half-understood document.
        if (!list.is_array()) return std::nullopt;
        for (const auto& device : list) {
            if (!device.is_object()) return std::nullopt;
            const auto isString = [](const nlohmann::json& v) { return v.is_string(); };
            const auto isBool = [](const nlohmann::json& v) { return v.is_boolean(); };
            // These checks must come before the reads below: get<bool> and get<std::string> throw
            // when the value has another type.
            if (!optionalOfType(device, "udid", isString) || !optionalOfType(device, "name", isString) ||
                !optionalOfType(device, "isAvailable", isBool)) {
                return std::nullopt;
            }
            const auto available = device.find("isAvailable");
            // Only an explicit false counts as unavailable. A device with isAvailable missing or
            // null is passed over, although the command asked for unavailable devices.
            if (available == device.end() || available->is_null() || available->get<bool>()) continue;
            const auto udid = device.find("udid");
            if (udid == device.end() || udid->is_null()) continue;
            std::string id = udid->get<std::string>();
            // An empty udid names no device folder to measure, so it is neither counted nor
            // measured.
            if (!id.empty()) found.push_back(std::move(id));
        }
    }
    return found;
}

/// The opportunity of a measured pnpm or uv store, runnable when its tool exists.
DevToolOpportunity storeOpportunity(DevToolActionKind kind, const StoreMeasurement& stores,
                                    const std::optional<std::string>& executable) {
    // Every kind other than pnpmStorePrune gets the uv texts and arguments, so a third store kind
    // needs its own branch here.
    const bool pnpm = kind == DevToolActionKind::pnpmStorePrune;
    const std::string preview = pnpm ? "pnpm store prune" : "uv cache prune";
    std::string subtitle;
    if (executable) {
        subtitle = pnpm ? "Prunes unreferenced packages from the pnpm content-addressable store safely via pnpm CLI."
                        : "Prunes unreachable Python wheels and build artifacts from the uv cache via uv CLI.";
    } else {
        // A store without its tool is still reported, with the command to type in Terminal in
        // place of an action.
        subtitle = pnpm ? "pnpm store detected, but pnpm CLI was not found. Run 'pnpm store prune' in Terminal."
                        : "uv cache detected, but uv CLI was not found. Run 'uv cache prune' in Terminal.";
    }
    std::vector<std::string> arguments;
    if (executable) {
        arguments = pnpm ? std::vector<std::string>{"store", "prune"} : std::vector<std::string>{"cache", "prune"};
    }
    // canExecuteInApp, executablePath and the arguments all follow from the same optional, so a
    // record marked runnable has both a path and arguments.
    return DevToolOpportunity(kind, pnpm ? pnpmTitle : uvTitle, subtitle, stores.totalBytes, stores.storeCount,
                              preview, executable.has_value(), executable, std::move(arguments), stores.primaryPath,
                              stores.storePaths);
}

// Filters the candidates, measures what remains as one total, applies the threshold, and looks up
// the tool last. A missing tool therefore changes the record but does not suppress it, unlike in
// inspectHomebrewCache.
std::optional<DevToolOpportunity> inspectStore(DevToolActionKind kind, const std::string& toolName,
                                               const std::vector<std::string>& candidates,
                                               const std::string& homeDirectory, std::int64_t minStoreBytes,
                                               const std::optional<ExecutableOverrides>& executableOverrides,
                                               std::stop_token cancel) {
    // A store in the Trash (or led there by a link) is no opportunity.
    const TrashFolders trash;
    std::vector<std::string> outsideTrash;
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(outsideTrash),
                 [&](const std::string& store) { return !trash.leadsInto(store); });
    const auto stores = measureUniqueStores(outsideTrash, cancel);
    // The limit is inclusive: a total of exactly minStoreBytes is reported, one byte less is not.
    if (!stores || stores->totalBytes < minStoreBytes) return std::nullopt;
    const auto executable =
        resolveExecutable(toolName, defaultExecutableCandidates(toolName, homeDirectory), executableOverrides);
    return storeOpportunity(kind, *stores, executable);
}

} // namespace

// An empty or relative XDG_CACHE_HOME is ignored and ~/.cache is used. An absolute value wins over
// homeDirectory, so a caller passing another home still gets the folder from the environment when
// it is set.
std::string cacheDirectory(const std::string& homeDirectory) {
    const char* value = std::getenv("XDG_CACHE_HOME");
    if (value != nullptr && value[0] == '/') return StandardPath::standardize(value);
    return inHome(homeDirectory, ".cache");
}

// Turns a printed size into bytes, with 0 for anything it cannot read. For "1.2GB (50%)" the piece
// is "1.2GB", the suffix "GB" leaves "1.2", and 1.2 x 1e9 gives 1200000000. A size written with a
// space, as in "1.2 GB", keeps only "1.2", matches no suffix and reads as 0.
std::int64_t parseHumanByteString(std::string_view text) {
    // The first blank-separated piece ("1.2GB" of "1.2GB (50%)").
    std::string_view piece = text;
    std::size_t start = text.find_first_not_of(' ');
    if (start != std::string_view::npos) {
        const std::size_t end = text.find(' ', start);
        piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    }
    std::string upper(piece);
    // toupper is undefined for negative values other than EOF, and a plain char above 127 may be
    // negative, hence the cast to unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper = trimmed(upper);

    // Plain units are powers of 1000 and the "IB" ones powers of 1024, so "1GB" is 1000000000 and
    // "1GiB" is 1073741824. The names are in upper case because the text has been raised by now;
    // "kB" matches "KB".
    static constexpr std::array<std::pair<std::string_view, double>, 9> suffixes{{
        {"TB", 1e12}, {"TIB", 1099511627776.0}, {"GB", 1e9}, {"GIB", 1073741824.0}, {"MB", 1e6},
        {"MIB", 1048576.0}, {"KB", 1e3}, {"KIB", 1024.0}, {"B", 1.0},
    }};
    for (const auto& [suffix, multiplier] : suffixes) {
        if (upper.size() < suffix.size() || upper.compare(upper.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        const std::string number = trimmed(std::string_view(upper).substr(0, upper.size() - suffix.size()));
        if (number.empty()) continue;
        double value = 0;
        // from_chars reads in the C locale whatever the process locale is.
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (error == std::errc::result_out_of_range) return 0;  // "1e999": not a finite size
        // The number must use up all the text before the suffix. "12XB" matches "B" but leaves
        // "12X", where reading stops at the X, so no suffix fits and the result is 0.
        if (error != std::errc() || end != number.data() + number.size()) continue;
        // from_chars also accepts "inf" and "nan", which would otherwise reach the multiplication.
        if (!std::isfinite(value)) return 0;
        if (value < 0) continue;
        const double product = value * multiplier;
        // Beyond the 64-bit range (a corrupt line): no size at all.
        if (!(product < 9223372036854775808.0)) return 0;
        // The conversion drops the fraction: "1.5B" gives 1 and "0.5B" gives 0.
        return static_cast<std::int64_t>(product);
    }
    return 0;
}

// stat follows links, so a link to a program counts. The regular-file test is needed because
// folders usually carry the execute permission too.
bool isExecutableFile(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

// Fixed places listed in order of preference, since resolveExecutable takes the first that can be
// run; PATH is not searched. An unknown name gives an empty list and so is never found by default.
std::vector<std::string> defaultExecutableCandidates(const std::string& name, const std::string& homeDirectory) {
    if (name == "xcrun") return {"/usr/bin/xcrun"};
    if (name == "brew") {
        return {"/opt/homebrew/bin/brew", "/usr/local/bin/brew", "/home/linuxbrew/.linuxbrew/bin/brew",
                inHome(homeDirectory, ".linuxbrew/bin/brew")};
    }
    if (name == "pnpm") {
        return {"/opt/homebrew/bin/pnpm", "/usr/local/bin/pnpm", "/usr/bin/pnpm",
                inHome(homeDirectory, ".local/share/pnpm/pnpm"), inHome(homeDirectory, "Library/pnpm/pnpm")};
    }
    if (name == "uv") {
        return {"/opt/homebrew/bin/uv", "/usr/local/bin/uv", "/usr/bin/uv", inHome(homeDirectory, ".local/bin/uv"),
                inHome(homeDirectory, ".cargo/bin/uv")};
    }
    if (name == "docker") {
        return {"/opt/homebrew/bin/docker", "/usr/local/bin/docker", "/usr/bin/docker",
                "/Applications/Docker.app/Contents/Resources/bin/docker"};
    }
    return {};
}

std::optional<std::string> resolveExecutable(const std::string& name, const std::vector<std::string>& defaultCandidates,
                                             const std::optional<ExecutableOverrides>& executableOverrides) {
    // Overrides replace the default places altogether. A tool that is missing from the map, or
    // whose path cannot be run, counts as not installed, so an empty map hides every tool.
    if (executableOverrides) {
        const auto it = executableOverrides->find(name);
        if (it == executableOverrides->end() || it->second.empty() || !isExecutableFile(it->second)) {
            return std::nullopt;
        }
        return it->second;
    }
    for (const auto& candidate : defaultCandidates) {
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

// Turns standard exceptions from the runner into a result with exit code -1 and the message in
// detail, so the inspectors need only ask usable.
ProcessResult runBoundedProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                double timeoutSeconds, std::stop_token cancel) {
    ProcessResult result;
    try {
        const auto run = BoundedSubprocessRunner::runCancellable(executable, arguments, timeoutSeconds,
                                                                 maxCaptureBytes, std::nullopt, cancel);
        result.stdout = run.stdout;
        result.exitCode = run.exitCode;
        result.timedOut = run.timedOut;
        result.detail = run.timedOut ? "Timed out" : run.combinedOutput();
    } catch (const std::exception& error) {
        result.detail = error.what();
        result.exitCode = -1;
        result.timedOut = false;
    }
    return result;
}

// Asks simctl for the unavailable devices, then adds up the device folders on disk. There is no
// minimum size: devices that measure 0 bytes are still reported, because the count matters as
// well.
std::optional<DevToolOpportunity> inspectUnavailableSimulators(double timeoutSeconds, const std::string& homeDirectory,
                                                               const std::optional<ExecutableOverrides>& executableOverrides,
                                                               std::stop_token cancel) {
    const auto xcrun =
        resolveExecutable("xcrun", defaultExecutableCandidates("xcrun", homeDirectory), executableOverrides);
    if (!xcrun) return std::nullopt;
    const auto run = runBoundedProcess(*xcrun, {"simctl", "list", "devices", "unavailable", "-j"}, timeoutSeconds, cancel);
    if (!usable(run)) return std::nullopt;
    const auto udids = unavailableDeviceIDs(run.stdout);
    // A listing that cannot be read and one without unavailable devices end the same way, with no
    // record.
    if (!udids || udids->empty()) return std::nullopt;

    const std::string devicesFolder = inHome(homeDirectory, "Library/Developer/CoreSimulator/Devices");
    std::int64_t bytes = 0;
    for (const auto& udid : *udids) {
        // A stop between two devices drops the record instead of returning a sum over only some of
        // them.
        if (cancel.stop_requested()) return std::nullopt;
        bytes += measureDirectoryBytes(StandardPath::join(devicesFolder, udid), std::nullopt, cancel);
    }
    const auto count = static_cast<std::int64_t>(udids->size());
    std::string subtitle = std::to_string(count) + " old runtime simulator device" + (count == 1 ? "" : "s") +
                           " can be pruned cleanly by Apple simctl.";
    // The delete command takes no udids: simctl picks the unavailable devices again when it runs,
    // so the set may differ from the one counted here.
    return DevToolOpportunity(DevToolActionKind::xcodeUnavailableSimulators, simulatorTitle, std::move(subtitle), bytes,
                              count, "xcrun simctl delete unavailable", true, xcrun,
                              {"simctl", "delete", "unavailable"}, std::nullopt, std::vector<std::string>{});
}

// Needs brew itself, since the record is always runnable; a cache left behind without the tool is
// not reported. Looking up the tool first also spares measuring the folder for nothing.
std::optional<DevToolOpportunity> inspectHomebrewCache(const std::string& homeDirectory, std::int64_t minStoreBytes,
                                                       const std::optional<ExecutableOverrides>& executableOverrides,
                                                       std::stop_token cancel) {
    const auto brew =
        resolveExecutable("brew", defaultExecutableCandidates("brew", homeDirectory), executableOverrides);
    if (!brew) return std::nullopt;
    const std::string cache = StandardPath::join(cacheDirectory(homeDirectory), "Homebrew");
    const std::int64_t bytes = measureDirectoryBytes(cache, std::nullopt, cancel);
    if (bytes < minStoreBytes) return std::nullopt;
    // The item count is 1 because the cache is one folder. Only storePath is passed, and the
    // constructor fills storePaths from it.
    return DevToolOpportunity(DevToolActionKind::homebrewCacheCleanup, homebrewTitle,
                              "Cached installers & bottles from past brew installs/upgrades.", bytes, 1,
                              "brew cleanup -s", true, brew, {"cleanup", "-s"}, cache);
}

// The three places are alternatives for different setups; inspectStore combines those that count
// into one record with a single total.
std::optional<DevToolOpportunity> inspectPnpmStore(const std::string& homeDirectory, std::int64_t minStoreBytes,
                                                   const std::optional<ExecutableOverrides>& executableOverrides,
                                                   std::stop_token cancel) {
    const std::vector<std::string> candidates{inHome(homeDirectory, "Library/pnpm/store"),
                                              inHome(homeDirectory, ".local/share/pnpm/store"),
                                              inHome(homeDirectory, ".pnpm-store")};
    return inspectStore(DevToolActionKind::pnpmStorePrune, "pnpm", candidates, homeDirectory, minStoreBytes,
                        executableOverrides, cancel);
}

// With XDG_CACHE_HOME set to "/data/cache", the candidates are ~/.cache/uv and /data/cache/uv, and
// both can add to the total.
std::optional<DevToolOpportunity> inspectUvCache(const std::string& homeDirectory, std::int64_t minStoreBytes,
                                                 const std::optional<ExecutableOverrides>& executableOverrides,
                                                 std::stop_token cancel) {
    // The second place is the user's cache folder, which on Linux is usually
    // ~/.cache itself: the store check then counts the folder once.
    const std::vector<std::string> candidates{inHome(homeDirectory, ".cache/uv"),
                                              StandardPath::join(cacheDirectory(homeDirectory), "uv")};
    return inspectStore(DevToolActionKind::uvCachePrune, "uv", candidates, homeDirectory, minStoreBytes,
                        executableOverrides, cancel);
}

std::optional<DevToolOpportunity> inspectDockerSystemDF(double timeoutSeconds,
                                                        const std::optional<ExecutableOverrides>& executableOverrides,
                                                        std::stop_token cancel) {
    // The Docker places do not depend on the home folder, so "/" merely fills the parameter.
    const auto docker = resolveExecutable("docker", defaultExecutableCandidates("docker", "/"), executableOverrides);
    if (!docker) return std::nullopt;
    // This format makes Docker print one JSON object per line, which is why the output is split
    // into lines before parsing.
    const auto run = runBoundedProcess(*docker, {"system", "df", "--format", "{{json .}}"}, timeoutSeconds, cancel);
    if (!usable(run)) return std::nullopt;

    std::int64_t total = 0, rows = 0;
    std::size_t position = 0;
    const std::string& out = run.stdout;
    while (position <= out.size()) {
        // Without a final newline, find gives npos and min turns it into the end of the text, so
        // the last line is still read. position then passes out.size() and the loop ends, for
        // empty output too.
        const std::size_t end = std::min(out.find('\n', position), out.size());
        const std::string_view line(out.data() + position, end - position);
        position = end + 1;
        if (line.empty()) continue;
        const auto row = nlohmann::json::parse(line, nullptr, false);
        // Rows stand on their own, so an unreadable one is skipped while the others still count,
        // unlike in the simulator listing.
        if (row.is_discarded() || !row.is_object()) continue;
        const auto isString = [](const nlohmann::json& v) { return v.is_string(); };
        if (!optionalOfType(row, "Type", isString) || !optionalOfType(row, "Reclaimable", isString)) continue;
        const auto reclaimable = row.find("Reclaimable");
        if (reclaimable == row.end() || reclaimable->is_null()) continue;
        const std::int64_t bytes = parseHumanByteString(reclaimable->get<std::string>());
        // Rows with nothing to reclaim are left out of the item count. Rows of "1.2GB (50%)" and
        // "0B" give a total of 1200000000 and a count of 1.
        if (bytes < 1) continue;
        // A corrupt report cannot wrap the total around.
        total = bytes > INT64_MAX - total ? INT64_MAX : total + bytes;
        ++rows;
    }
    if (total <= 0) return std::nullopt;
    // No executable or arguments are stored although Docker was found, so this record can only be
    // shown, not run.
    return DevToolOpportunity(DevToolActionKind::dockerReclaimAdvisory, dockerTitle,
                              "Read-only advisory from 'docker system df'. Prune from Docker Desktop or Terminal when safe.",
                              total, rows, "docker system df (run 'docker image prune' in Terminal)", false,
                              std::nullopt, {}, std::nullopt, std::vector<std::string>{});
}

// Runs the sources in sequence on the calling thread, so the waiting times add up. An empty result
// can mean that nothing was found or that a stop was requested.
std::vector<DevToolOpportunity> inspectOpportunities(double timeoutSeconds, const std::string& homeDirectory,
                                                     bool includeDockerAdvisory,
                                                     const std::optional<ExecutableOverrides>& executableOverrides,
                                                     std::stop_token cancel) {
    std::vector<DevToolOpportunity> found;
    const auto keep = [&found](std::optional<DevToolOpportunity> opportunity) {
        if (opportunity) found.push_back(std::move(*opportunity));
    };
    keep(inspectUnavailableSimulators(timeoutSeconds, homeDirectory, executableOverrides, cancel));
    // Tested after each source because a source may have ended early on the stop and returned a
    // size that is too small.
    if (cancel.stop_requested()) return {};
    keep(inspectHomebrewCache(homeDirectory, defaultMinStoreBytes, executableOverrides, cancel));
    if (cancel.stop_requested()) return {};
    keep(inspectPnpmStore(homeDirectory, defaultMinStoreBytes, executableOverrides, cancel));
    if (cancel.stop_requested()) return {};
    keep(inspectUvCache(homeDirectory, defaultMinStoreBytes, executableOverrides, cancel));
    if (cancel.stop_requested()) return {};
    if (includeDockerAdvisory) {
        // Docker gets at most 3 seconds: a timeout of 10 becomes 3, while one of 2 stays 2.
        keep(inspectDockerSystemDF(std::min(timeoutSeconds, 3.0), executableOverrides, cancel));
        if (cancel.stop_requested()) return {};
    }
    // Largest first; the stable sort keeps equal sizes in the order of inspection, so repeated
    // runs with the same sizes list them alike.
    std::stable_sort(found.begin(), found.end(), [](const DevToolOpportunity& a, const DevToolOpportunity& b) {
        return a.estimatedBytes > b.estimatedBytes;
    });
    return found;
}

} // namespace DevToolAdvisor
} // namespace duvi

// Mixes the fields in a fixed order, so records with equal fields get equal hashes. A field that
// takes part here must also take part in equality, or equal records could land in different
// buckets.
std::size_t std::hash<duvi::DevToolOpportunity>::operator()(const duvi::DevToolOpportunity& value) const noexcept {
    std::size_t seed = 0;
    const std::hash<std::string> text;
    duvi::hashCombine(seed, static_cast<std::size_t>(value.kind));
    duvi::hashCombine(seed, text(value.title));
    duvi::hashCombine(seed, text(value.subtitle));
    duvi::hashCombine(seed, std::hash<std::int64_t>{}(value.estimatedBytes));
    duvi::hashCombine(seed, std::hash<std::int64_t>{}(value.itemCount));
    duvi::hashCombine(seed, text(value.commandPreview));
    duvi::hashCombine(seed, value.canExecuteInApp ? 1 : 2);
    // An absent path mixes in a fixed number instead of being skipped, so absence also leaves its
    // mark on the seed.
    duvi::hashCombine(seed, value.executablePath ? text(*value.executablePath) : 3);
    // The order of the arguments counts: "store", "prune" and "prune", "store" normally hash
    // differently.
    for (const auto& argument : value.executableArguments) duvi::hashCombine(seed, text(argument));
    duvi::hashCombine(seed, value.storePath ? text(*value.storePath) : 5);
    for (const auto& path : value.storePaths) duvi::hashCombine(seed, text(path));
    return seed;
}
