// The Ollama model store: models from its manifests, the store's status, the
// removal of one model through `ollama rm`, and the guard before the store
// is moved or restored.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "Advisors/AIModelInspector.h"
#include "Advisors/AIModelInspectorInternal.h"
#include "Platform/BoundedSubprocessRunner.h"
#include "Platform/ClockTime.h"
#include "Platform/JSONNesting.h"
#include "Platform/StandardPath.h"
#include "SafeOps/PathResolution.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SafeOps/SafeFileOperationsVolumes.h"
#include "native/orv_native.h"

namespace duvi::AIModelInspector {

using namespace detail;

namespace {

constexpr long long removeCaptureBytes = 1024 * 1024;

const std::string& ollamaGuidance() {
    static const std::string text =
        "Uses deduplicated SHA256 blobs in ~/.ollama/models/blobs — remove via 'ollama rm' or offload the whole "
        "Ollama store when Ollama is quit.";
    return text;
}

bool isTextOrAbsent(const nlohmann::json& object, const char* key) {
    // A missing key and a null both pass; only a value of another type makes the manifest invalid.
    const auto found = object.find(key);
    return found == object.end() || found->is_null() || found->is_string();
}

/// The "size" of one blob description: nothing when absent; false in `valid`
/// when the description or one of its fields has the wrong type.
std::optional<std::int64_t> blobSize(const nlohmann::json& blob, bool& valid) {
    // `valid` is only ever set to false here, so a single malformed blob stays noted while
    // declaredBlobs goes through the rest, and the whole manifest is then rejected.
    if (!blob.is_object() || !isTextOrAbsent(blob, "mediaType") || !isTextOrAbsent(blob, "digest")) {
        valid = false;
        return std::nullopt;
    }
    const auto size = blob.find("size");
    if (size == blob.end() || size->is_null()) return std::nullopt;
    // The unsigned case is tested first because the JSON library's is_number_integer is true for
    // unsigned numbers too. A size above the int64 maximum would otherwise turn negative on
    // conversion instead of being refused.
    if (size->is_number_unsigned()) {
        const auto value = size->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            valid = false;
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    // Only negative integers still reach this test. They are returned as they are and left out by
    // the caller, without making the manifest invalid; a fraction such as 12.5 goes on to the
    // lines below and does.
    if (size->is_number_integer()) return size->get<std::int64_t>();
    valid = false;
    return std::nullopt;
}

// Adds without overflow and stops at the int64 maximum. `a` must not be negative, or the
// subtraction could itself overflow; the callers here keep to that by starting their totals at 0.
std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
    return b > std::numeric_limits<std::int64_t>::max() - a ? std::numeric_limits<std::int64_t>::max() : a + b;
}

/// The file of the blob with `digest` ("sha256:<hex>") in the store at
/// `root`: "<root>/blobs/sha256-<hex>". Empty for a digest that names no file.
std::string blobPath(const std::string& root, const nlohmann::json& blob) {
    const auto digest = blob.find("digest");
    if (digest == blob.end() || !digest->is_string()) return {};
    std::string name = digest->get<std::string>();
    // Only one colon is allowed, with text on both sides, and it becomes a dash: "sha256:ab12"
    // gives "<root>/blobs/sha256-ab12". Any slash is refused, so that a digest such as
    // "sha256:../x" cannot lead out of the blobs folder.
    const auto colon = name.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == name.size() ||
        name.find_first_of("/:", colon + 1) != std::string::npos || name.find('/') != std::string::npos)
        return {};
    name[colon] = '-';
    return StandardPath::join(root, "blobs/" + name);
}

/// What a manifest declares: its config and layer blobs with their sizes
/// (negative and absent sizes left out) and their sum.
struct DeclaredBlobs {
    std::int64_t bytes = 0;
    std::vector<AIModelBlob> blobs;
};

/// Nothing when the document does not decode.
std::optional<DeclaredBlobs> declaredBlobs(const std::string& text, const std::string& root) {
    // The nesting depth is checked on the raw text, so a manifest nested beyond the limit is
    // turned away before the parser builds anything from it.
    if (JSONNesting::deeperThan(text, JSONNesting::storeLimit)) return std::nullopt;
    // With the last argument false a syntax error gives a discarded value instead of an exception,
    // which the next line turns into "nothing".
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    bool valid = true;
    DeclaredBlobs declared;
    const auto add = [&](const nlohmann::json& blob) {
        const std::optional<std::int64_t> size = blobSize(blob, valid);
        if (!size || *size < 0) return;
        declared.bytes = saturatingSum(declared.bytes, *size);
        // A blob whose digest names no file is still kept, with an empty path, so its size is not
        // lost from the sum; localBytes has a case of its own for it.
        declared.blobs.push_back(AIModelBlob{blobPath(root, blob), *size});
    };
    // A null counts as absent for the config and the layers alike. A manifest with neither
    // declares 0 bytes and is later skipped by scanOllamaModels.
    if (const auto config = document.find("config"); config != document.end() && !config->is_null()) add(*config);
    if (const auto layers = document.find("layers"); layers != document.end() && !layers->is_null()) {
        if (!layers->is_array()) return std::nullopt;
        for (const auto& layer : *layers) add(layer);
    }
    // Checked only after every blob was seen: a partly valid manifest gives nothing at all rather
    // than a size that is too small.
    if (!valid) return std::nullopt;
    return declared;
}

/// Display name and removal specifier of a manifest filed under
/// host/namespace/model.../tag.
std::pair<std::string, std::string> nameAndSpecifier(const std::vector<std::string>& components) {
    // Needs at least four components, which scanOllamaModels makes sure of. On the default host,
    // "library/llama3/8b" gives the name "llama3" and the specifier "llama3:8b", and "team/phi/v1"
    // gives "team/phi" and "team/phi:v1". On another host the host name stays in front.
    const std::string& host = components[0];
    const std::string& space = components[1];
    const std::string& tag = components.back();
    std::string model;
    // Everything between the namespace and the tag belongs to the model, so with five components
    // the third and fourth are joined by a slash.
    for (std::size_t i = 2; i + 1 < components.size(); ++i) model += (i > 2 ? "/" : "") + components[i];
    std::string name;
    if (host == defaultOllamaRegistryHost) {
        name = space == "library" ? model : space + "/" + model;
    } else {
        name = host + "/" + space + "/" + model;
    }
    return {name, name + ":" + tag};
}

std::string joinedLabels(const std::vector<std::string>& labels) {
    std::string joined;
    for (const auto& label : labels) joined += (joined.empty() ? "" : ", ") + label;
    return joined;
}

SafeFileError failed(const std::string& message) { return SafeFileError::operationFailed(message); }

} // namespace

namespace detail {

std::string blockedWhileActiveMessage(const std::vector<std::string>& labels) {
    return "Blocked while Ollama is active (" + joinedLabels(labels) +
           "). Quit Ollama.app and stop 'ollama serve' before moving or restoring the Ollama model store.";
}

// Reads manifests only and never measures blob files. A size is therefore what the manifest
// declares, and a layer shared by two tags is counted in full in both entries; localBytes takes
// that duplication out again.
std::vector<AIModelEntry> scanOllamaModels(const std::string& rootText, const RelocationLookup&,
                                           std::stop_token cancel) {
    const std::string root = StandardPath::standardize(rootText);
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) return {};
    AIModelOffloadState state;
    if (S_ISLNK(st.st_mode)) {
        const std::string target =
            StandardPath::standardize(readLinkText(root).value_or(""), StandardPath::parentPath(root));
        const auto reach = SafeFileOperations::externalVolumeReachability(target);
        // With the drive away there are no manifests to read, so the list is empty;
        // inspectOllamaStore reports the disconnected store itself.
        if (!reach.isReachable) return {};
        state = AIModelOffloadState::offloadedConnected(target, reach.volumeName);
    }
    const std::string manifestsLexical = StandardPath::join(root, "manifests");
    struct stat ms {};
    if (::stat(manifestsLexical.c_str(), &ms) != 0) return {};
    // Links are resolved once here because the folder reads below refuse to follow a final link,
    // which would make a linked "manifests" folder look unreadable. The entries' paths are still
    // built from `root`, so they keep the store's own location.
    const std::string manifests = StandardPath::standardize(PathResolution::resolvingSymlinks(manifestsLexical));

    // Walk below "manifests" without following links or entering hidden
    // folders; every regular file four or more levels down is a manifest.
    struct Frame {
        // The folder's path below "manifests", one name per level. Together with `next`, the index
        // of the entry to visit next, it lets the walk resume a folder after its sub-folders,
        // without recursion.
        std::vector<std::string> components;
        std::vector<DirectoryEntry> entries;
        std::size_t next = 0;
    };
    auto top = readDirectory(manifests, false);
    if (!top) return {};
    std::vector<AIModelEntry> entries;
    std::vector<Frame> stack;
    stack.push_back({{}, std::move(*top), 0});
    while (!stack.empty()) {
        // The entries found so far are returned as they are, so the caller has to check the token
        // before it uses the list.
        if (cancel.stop_requested()) return entries;
        Frame& frame = stack.back();
        if (frame.next >= frame.entries.size()) {
            stack.pop_back();
            continue;
        }
        const DirectoryEntry item = std::move(frame.entries[frame.next++]);
        if (item.statusFailed || item.name.front() == '.') continue;
        // This copy is the last use of `frame`: the push_back further down may reallocate the
        // stack and leave the reference dangling, so nothing after this line may touch it.
        std::vector<std::string> components = frame.components;
        components.push_back(item.name);
        std::string relative;
        for (const auto& component : components) relative += (relative.empty() ? "" : "/") + component;
        if (item.type == ORV_TYPE_DIRECTORY) {
            // A folder that cannot be opened is passed over, and the walk goes on with its
            // siblings.
            if (auto children = readDirectory(StandardPath::join(manifests, relative), false))
                stack.push_back({std::move(components), std::move(*children), 0});
            continue;
        }
        if (item.type != ORV_TYPE_REGULAR || components.size() < 4) continue;
        const auto text = readManifestText(StandardPath::join(manifests, relative));
        if (!text) continue;
        auto declared = declaredBlobs(*text, root);
        // A manifest that does not decode, or declares no bytes, is no model to show.
        if (!declared || declared->bytes <= 0) continue;
        auto [name, specifier] = nameAndSpecifier(components);

        AIModelEntry entry;
        entry.runtime = AIModelRuntime::ollama;
        entry.modelName = name;
        entry.tagOrRevision = components.back();
        entry.quantizationOrFormat = "OCI Blobs";
        entry.sizeBytes = declared->bytes;
        entry.blobs = std::move(declared->blobs);
        // This is the date of the manifest file, not of the blobs, which may be older and shared
        // with other tags.
        entry.lastModified = ClockTime::fromSeconds(item.modifiedSeconds);
        entry.modelPath = StandardPath::join(root, "manifests/" + relative);
        // A name with characters outside the allowed set is still listed but gets no specifier, so
        // no removal command can be formed from the entry.
        if (isValidOllamaSpecifier(specifier)) entry.ollamaRemoveSpecifier = specifier;
        // modelPath is only the small manifest. Moving it to the Trash would leave the large blobs
        // in place, so removal goes through `ollama rm`, which knows what other tags still use.
        entry.supportsDirectTrash = false;
        entry.safetyGuidance = ollamaGuidance();
        entry.offloadState = state;
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace detail

std::int64_t localBytes(const std::vector<AIModelEntry>& models) {
    // Holds the blob paths already added. Two tags of 4000 + 10 and 4000 + 20 bytes that share the
    // 4000-byte blob come to 4030, not 8030. The path includes the store's root, so equal digests
    // in two stores count separately.
    std::unordered_set<std::string> counted;
    std::int64_t total = 0;
    for (const AIModelEntry& model : models) {
        if (model.offloadState.isOffloaded()) continue;
        if (model.blobs.empty()) {
            // A model without a blob list counts with its own size. Negative sizes are raised to
            // 0, which keeps the running total fit for saturatingSum.
            total = saturatingSum(total, std::max<std::int64_t>(model.sizeBytes, 0));
            continue;
        }
        for (const AIModelBlob& blob : model.blobs) {
            // A blob without a path cannot be compared with others, so it is counted each time;
            // for the rest, insert reports true only on the first occurrence.
            if (blob.path.empty() || counted.insert(blob.path).second) total = saturatingSum(total, blob.sizeBytes);
        }
    }
    return total;
}

OllamaStoreStatus inspectOllamaStore(const std::optional<std::string>& storeURL,
                                     const std::vector<RelocatedItemRecord>& knownRelocations,
                                     const std::optional<std::vector<std::string>>& runningProcessNames,
                                     const std::optional<std::vector<std::string>>& runningBundleIDs,
                                     std::stop_token cancel) {
    OllamaStoreStatus status;
    status.storeURL = StandardPath::standardize(storeURL ? *storeURL : defaultOllamaStoreURL());
    const std::string& store = status.storeURL;
    const RelocationLookup relocations = buildRelocationLookup(knownRelocations);

    struct stat st {};
    if (::lstat(store.c_str(), &st) != 0) {
        // There is no store whose files could be held open, so that check is turned off. The
        // status keeps its defaults apart from the path and the list of running processes.
        status.blockingProcesses = detectBlockingOllamaProcesses(store, runningProcessNames, runningBundleIDs, false);
        return status;
    }
    bool mayChange = true;
    if (S_ISLNK(st.st_mode)) {
        const std::string target =
            StandardPath::standardize(readLinkText(store).value_or(""), StandardPath::parentPath(store));
        const auto reach = SafeFileOperations::externalVolumeReachability(target);
        std::int64_t knownBytes = 0;
        if (auto found = relocations.find(SafeFileOperations::canonicalSymlinkIdentityPath(store));
            found != relocations.end()) {
            knownBytes = found->second.bytesMoved;
        }
        if (reach.isReachable) {
            // The target may itself lead through further links, and the walk follows none, so it
            // is resolved before it is measured.
            const std::int64_t measured = measureRegularTree(PathResolution::resolvingSymlinks(target), cancel).bytes;
            // As with single models, a measurement of 0 falls back to the bytes recorded at the
            // move, or to 0 when no record names this link.
            status.totalBytes = measured >= 1 ? measured : knownBytes;
            status.modelCount = static_cast<int>(scanOllamaModels(store, relocations, cancel).size());
            status.offloadState = AIModelOffloadState::offloadedConnected(target, reach.volumeName);
        } else {
            status.totalBytes = knownBytes;
            status.offloadState = AIModelOffloadState::offloadedDisconnected(target, reach.volumeName);
            // With its drive away the store cannot be changed, even when no Ollama process is
            // running.
            mayChange = false;
        }
    } else if (S_ISDIR(st.st_mode)) {
        status.totalBytes = measureRegularTree(store, cancel).bytes;
        status.modelCount = static_cast<int>(scanOllamaModels(store, relocations, cancel).size());
    } else {
        status.totalBytes = std::max<std::int64_t>(st.st_size, 0);
    }
    // Reached by whatever lstat found, a link whose drive is away included, so an offloaded store
    // does not look missing.
    status.existsOrIsSymlink = true;
    status.blockingProcesses = detectBlockingOllamaProcesses(store, runningProcessNames, runningBundleIDs, true);
    status.canMutateStore = mayChange && status.blockingProcesses.empty();
    return status;
}

bool isValidOllamaSpecifier(std::string_view specifier) {
    // The empty test must precede front(), which is undefined on an empty text. A leading dash is
    // refused because the command would read the specifier as an option.
    if (specifier.empty() || specifier.size() > 250 || specifier.front() == '-') return false;
    for (const char c : specifier) {
        // The ranges are spelled out because the character functions of the C library depend on
        // the locale and could let other letters through.
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == ':' || c == '/' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

std::optional<std::string> resolveOllamaBinary(const std::optional<std::string>& customPath) {
    std::vector<std::string> candidates;
    // The custom path is only the first candidate: if it is empty or not executable, the search
    // goes on with the usual places instead of failing.
    if (customPath) candidates.push_back(*customPath);
    for (const char* path : {"/opt/homebrew/bin/ollama", "/usr/local/bin/ollama", "/usr/bin/ollama",
                             "/Applications/Ollama.app/Contents/Resources/ollama"}) {
        candidates.emplace_back(path);
    }
    for (const auto& candidate : candidates) {
        if (candidate.empty()) continue;
        struct stat st {};
        // stat follows links, so a linked command is accepted when its target fits. The
        // regular-file test is needed because a folder can pass the X_OK check as well.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return StandardPath::standardize(candidate);
    }
    return std::nullopt;
}

std::string removeOllamaModel(const std::string& specifier, const std::optional<std::string>& executablePath,
                              double timeoutSeconds, std::stop_token cancel, const std::optional<std::string>& storeURL,
                              const ProtectedPathsStore& protectedStore) {
    // The checks run in a fixed order, specifier, store, then binary, and each one throws, so no
    // process starts unless all three have passed.
    if (!isValidOllamaSpecifier(specifier)) throw failed("Invalid Ollama model identifier '" + specifier + "'.");
    // The command deletes files of the store: a store that is, or lies in, a
    // protected place (where its link leads included) is refused as the Trash
    // refuses it.
    SafeFileOperations::validateWritablePath(
        StandardPath::standardize(storeURL ? *storeURL : defaultOllamaStoreURL()), std::nullopt, protectedStore);
    const auto executable = resolveOllamaBinary(executablePath);
    if (!executable)
        throw failed("Ollama CLI binary not found. Open Ollama or install it to remove shared-blob models safely.");
    BoundedSubprocessResult result;
    try {
        result = BoundedSubprocessRunner::runCancellable(*executable, {"rm", specifier}, timeoutSeconds,
                                                         removeCaptureBytes, std::nullopt, cancel);
    } catch (const BoundedSubprocessError& error) {
        // A launch error is turned into SafeFileError, the type callers expect with a text they
        // can show.
        throw failed(std::string("Failed to launch ollama: ") + error.what());
    }
    // Tested before the exit code, so a command stopped by the time limit is reported as timed
    // out, whatever status or output it left behind.
    if (result.timedOut) {
        // Only for the message: 30.9 shows as "30s", while NaN, infinity and negative values show
        // as 0. The cap of 9.0e18 lies below the long long maximum, because converting a larger
        // double would be undefined.
        const double whole = std::isfinite(timeoutSeconds) && timeoutSeconds > 0 ? std::floor(timeoutSeconds) : 0;
        throw failed("ollama rm " + specifier + " timed out after " +
                     std::to_string(static_cast<long long>(std::min(whole, 9.0e18))) + "s.");
    }
    const std::string output = result.combinedOutput();
    // The command's own output is preferred in both outcomes; the fixed sentences fill in only
    // when it printed nothing.
    if (result.exitCode == 0) return output.empty() ? "Removed Ollama model " + specifier : output;
    throw failed(output.empty() ? "ollama rm failed with status " + std::to_string(result.exitCode) + "." : output);
}

void preflightOllamaStoreMutation(const std::optional<std::string>& storeURL,
                                  const std::optional<std::vector<std::string>>& runningProcessNames,
                                  const std::optional<std::vector<std::string>>& runningBundleIDs, bool checkOpenFiles) {
    const std::string store = StandardPath::standardize(storeURL ? *storeURL : defaultOllamaStoreURL());
    // Detection runs afresh instead of relying on an earlier OllamaStoreStatus, since Ollama may
    // have been started after that was taken. Every label found appears in the error text.
    const auto labels = detectBlockingOllamaProcesses(store, runningProcessNames, runningBundleIDs, checkOpenFiles);
    if (!labels.empty()) throw failed(blockedWhileActiveMessage(labels));
}

} // namespace duvi::AIModelInspector
