// The AI model inventory: the default folders of each runtime, the six
// file-based scanners, and the ordered, de-duplicated list of models.
#include "Advisors/AIModelInspector.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <unordered_set>

#include "Advisors/AIModelInspectorInternal.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "SafeOps/PathResolution.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SafeOps/TrashFolders.h"
#include "TreeLayout/FinderNameOrder.h"
#include "native/orv_native.h"

namespace duvi::AIModelInspector {

using namespace detail;

namespace {

// Handed to inspectCandidateItem by the Whisper, ComfyUI and Jan / GPT4All scans; the Hugging
// Face, LM Studio and MLX scans pass 1 in its place.
constexpr std::int64_t oneMiB = 1024 * 1024;

// The Linux system service's store: listed read-only (its models are removed
// with `ollama rm`, never trashed or moved from here).
constexpr std::string_view systemServiceOllamaStore = "/usr/share/ollama/.ollama/models";

// Extensions that make a regular file a model and that are cut from display names. Lookups come in
// lower-cased and without the dot, so new entries must be written that way.
const std::unordered_set<std::string>& weightExtensions() {
    static const std::unordered_set<std::string> set{"safetensors", "ckpt", "pt", "pth", "onnx", "gguf", "bin", "ggml"};
    return set;
}

// Works as a deny list for links: an extension missing here, or no extension at all, lets the link
// through.
const std::unordered_set<std::string>& nonModelMetadataExtensions() {
    static const std::unordered_set<std::string> set{"txt",  "md", "json",  "yaml", "yml",  "py",   "sh",
                                                     "html", "css", "js", "plist", "log", "lock", "csv"};
    return set;
}

// Compared with the lower-cased name of folders directly under a ComfyUI root, so entries must be
// lower case. A match is walked as a category even if it holds a config.json.
const std::unordered_set<std::string>& comfyCategoryDirNames() {
    static const std::unordered_set<std::string> set{
        "checkpoints",   "loras",          "lora",        "vae",        "vae_approx",
        "controlnet",    "unet",           "diffusion_models", "text_encoders", "clip",
        "clip_vision",   "upscale_models", "embeddings",  "hypernetworks", "style_models",
        "gligen",        "photomaker",     "ipadapter",   "animatediff_models", "animatediff_motion_lora",
        "sams",          "mmdets",         "ultralytics", "onnx",       "gguf",
        "configs",       "diffusers",      "stable-diffusion", "esrgan", "gfpgan",
        "realesrgan",    "codeformer",     "karlo",       "deepbooru",  "main",
        "sd-1",          "sd-2",           "sdxl",        "flux"};
    return set;
}

/// The text after the last "." of a name, lower-cased; empty when there is
/// none or the name only starts with a dot.
std::string lowercasedExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    // A trailing dot gives nothing either. "model.Q4.GGUF" yields "gguf", while ".gguf" and
    // "model." both yield an empty string.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    return UnicodeText::lowercased(name.substr(dot + 1));
}

bool hasWeightExtension(std::string_view name) { return weightExtensions().count(lowercasedExtension(name)) != 0; }

std::string strippedName(std::string_view name) {
    // Only a weight extension is cut, so "llama.Q4.gguf" becomes "llama.Q4" but "model-v1.5" keeps
    // its ".5".
    if (!hasWeightExtension(name)) return std::string(name);
    return std::string(name.substr(0, name.rfind('.')));
}

/// A link counts as a model when a relocation names it, or when its own
/// extension is not one of plain notes, scripts and metadata.
bool passesLinkRule(const std::string& path, const RelocationLookup& relocations) {
    // Asked first so that a recorded relocation wins over the extension: a recorded link named
    // "notes.txt" still counts. The lookup is keyed by the identity path, not by the raw path.
    if (relocations.count(SafeFileOperations::canonicalSymlinkIdentityPath(path)) != 0) return true;
    return nonModelMetadataExtensions().count(lowercasedExtension(StandardPath::lastComponent(path))) == 0;
}

// A link to a folder counts as a folder here; a link whose target is gone makes stat fail and
// gives false.
bool isFolderFollowingLinks(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Looks at the name itself, so a link with a missing target still counts as existing.
bool existsNoFollow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

/// Entries shared by the six file scanners.
AIModelEntry fileEntry(AIModelRuntime runtime, std::string modelName, std::string tag,
                       std::optional<std::string> format, const CandidateMeasurement& candidate, std::string path,
                       std::string guidance) {
    AIModelEntry entry;
    entry.runtime = runtime;
    entry.modelName = std::move(modelName);
    entry.tagOrRevision = std::move(tag);
    entry.quantizationOrFormat = std::move(format);
    entry.sizeBytes = candidate.measurement.bytes;
    entry.lastModified = candidate.measurement.lastModified;
    entry.modelPath = std::move(path);
    // Holds because the Ollama scan does not build its entries here; for that runtime
    // supportsDirectTrash() is false. The remove specifier and the blobs likewise stay empty.
    entry.supportsDirectTrash = true;
    entry.safetyGuidance = std::move(guidance);
    entry.offloadState = candidate.offloadState;
    return entry;
}

/// The first name of the model folder's "refs" listing, in the file system's order.
std::optional<std::string> latestRefName(const std::string& modelFolder) {
    const auto entries = readDirectory(StandardPath::join(modelFolder, "refs"), true);
    // A missing or unreadable listing and an empty one look the same to the caller, which then
    // falls back to the tag "cached".
    if (!entries || entries->empty()) return std::nullopt;
    return entries->front().name;
}

/// The roots that exist as a folder or a link, each place once.
std::vector<std::string> deduplicateExistingOrSymlinkDirs(const std::vector<std::string>& urls) {
    std::vector<std::string> kept;
    std::set<std::string> keys;
    for (const auto& url : urls) {
        const std::string path = StandardPath::standardize(url);
        struct stat st {};
        // lstat keeps a root that is a link even when its target is away, so a store moved to an
        // unmounted drive is still handed to its scanner.
        if (::lstat(path.c_str(), &st) != 0) continue;
        std::string key;
        if (S_ISLNK(st.st_mode)) {
            key = SafeFileOperations::canonicalSymlinkIdentityPath(path);
        } else if (S_ISDIR(st.st_mode)) {
            // A real folder is resolved first, so two spellings that reach it through different
            // linked parents share one key. A root that is itself a link goes in unresolved above.
            key = SafeFileOperations::canonicalSymlinkIdentityPath(PathResolution::resolvingSymlinks(path));
        } else {
            continue;
        }
        // The first spelling wins and the order is kept, so the order of the lists in Roots
        // decides which path an entry shows.
        if (keys.insert(key).second) kept.push_back(path);
    }
    return kept;
}

// What one inspection shares among its scanners. It borrows the lookup and the output list from
// inspectModels, so it must not outlive that call. Scanners append to the list and just return on
// cancellation; inspectModels throws the partial list away.
struct ScanContext {
    const RelocationLookup& relocations;
    std::stop_token cancel;
    std::vector<AIModelEntry>& out;
};

// Lists each "models--" folder or link of a hub as one model, with the name decoded from the
// folder name and the tag read from its refs.
void scanHuggingFaceHub(const std::string& root, ScanContext& context) {
    static const std::string defaultText =
        "Self-contained model repo cache — safe to relocate to external SSD or Trash (re-downloadable).";
    for (const auto& child : nonHiddenChildren(root)) {
        if (context.cancel.stop_requested()) return;
        // Searching back from position 0 can match only at the start, so this is a prefix test;
        // "datasets--a--b" is skipped.
        if (child.statusFailed || child.name.rfind("models--", 0) != 0) continue;
        if (child.type != ORV_TYPE_DIRECTORY && child.type != ORV_TYPE_SYMLINK) continue;
        const std::string path = StandardPath::join(root, child.name);
        const auto candidate = inspectCandidateItem(path, context.relocations, 1, context.cancel);
        if (!candidate) continue;

        // 8 is the length of "models--", which the test above has guaranteed to be there.
        const std::string rest = child.name.substr(8);
        std::vector<std::string> parts;
        // Cuts at each "--" and runs at least once, so there is one part even without a separator.
        // "org--my--model" gives "org", "my" and "model".
        for (std::size_t start = 0;;) {
            const auto end = rest.find("--", start);
            parts.push_back(rest.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 2;
        }
        std::string name = rest;
        if (parts.size() >= 2) {
            name = parts[0] + "/";
            // Only the first separator turns into a slash and later ones are put back:
            // "org--my--model" becomes "org/my--model". A single part such as "gpt2" stays as it
            // is.
            for (std::size_t i = 1; i < parts.size(); ++i) name += (i > 1 ? "--" : "") + parts[i];
        }
        std::string tag;
        // With the target away there is no refs folder to read, so the tag is fixed instead of
        // falling through to "cached".
        if (candidate->offloadState.kind() == AIModelOffloadState::Kind::offloadedDisconnected) {
            tag = "offloaded";
        } else {
            // The link is resolved first so that refs is read inside the folder holding the model,
            // wherever that lies.
            tag = latestRefName(PathResolution::resolvingSymlinks(path)).value_or("cached");
        }
        context.out.push_back(fileEntry(AIModelRuntime::huggingFace, name, tag, candidate->measurement.formatHint,
                                        *candidate, path, guidanceText(defaultText, candidate->offloadState)));
    }
}

// Expects two levels, publisher and then model, and names the entry from both, as in
// "publisher/model". Loose files at either level are not listed.
void scanLMStudioModels(const std::string& root, ScanContext& context) {
    static const std::string defaultText = "LM Studio local weights — safe to relocate to external drive or Trash if unused.";
    for (const auto& publisher : nonHiddenChildren(root)) {
        if (publisher.statusFailed) continue;
        const std::string publisherPath = StandardPath::join(root, publisher.name);
        // The listed type of a linked publisher is only "link", so stat has to tell whether a
        // folder is behind it.
        if (!isFolderFollowingLinks(publisherPath)) continue;
        for (const auto& model : nonHiddenChildren(publisherPath)) {
            // Checked for each model, because measuring a model is the long step; the outer loop
            // has no check of its own.
            if (context.cancel.stop_requested()) return;
            if (model.statusFailed || (model.type != ORV_TYPE_DIRECTORY && model.type != ORV_TYPE_SYMLINK)) continue;
            const std::string path = StandardPath::join(publisherPath, model.name);
            const auto candidate = inspectCandidateItem(path, context.relocations, 1, context.cancel);
            if (!candidate) continue;
            context.out.push_back(fileEntry(AIModelRuntime::lmStudio, publisher.name + "/" + model.name, "local",
                                            candidate->measurement.formatHint, *candidate, path,
                                            guidanceText(defaultText, candidate->offloadState)));
        }
    }
}

// Takes each direct child folder or link as one model without looking for weights by name; loose
// files in the root are passed over.
void scanMLXModels(const std::string& root, ScanContext& context) {
    static const std::string defaultText = "Apple MLX local weight cache — safe to relocate or Trash.";
    for (const auto& child : nonHiddenChildren(root)) {
        if (context.cancel.stop_requested()) return;
        if (child.statusFailed || (child.type != ORV_TYPE_DIRECTORY && child.type != ORV_TYPE_SYMLINK)) continue;
        const std::string path = StandardPath::join(root, child.name);
        const auto candidate = inspectCandidateItem(path, context.relocations, 1, context.cancel);
        if (!candidate) continue;
        context.out.push_back(fileEntry(AIModelRuntime::appleMLX, child.name, "cached",
                                        candidate->measurement.formatHint.value_or("MLX"), *candidate, path,
                                        guidanceText(defaultText, candidate->offloadState)));
    }
}

void scanWhisperModels(const std::string& root, ScanContext& context) {
    static const std::string defaultText =
        "Whisper / MacWhisper speech transcription weights — safe to offload to external SSD or Trash.";
    for (const auto& child : nonHiddenChildren(root)) {
        if (context.cancel.stop_requested()) return;
        if (child.statusFailed) continue;
        const std::string path = StandardPath::join(root, child.name);
        // Links go by the link rule and regular files need a weight extension, while a folder is
        // accepted under any name and left to inspectCandidateItem to judge.
        const bool isCandidate = (child.type == ORV_TYPE_SYMLINK && passesLinkRule(path, context.relocations)) ||
                                 (child.type == ORV_TYPE_REGULAR && hasWeightExtension(child.name)) ||
                                 child.type == ORV_TYPE_DIRECTORY;
        if (!isCandidate) continue;
        const auto candidate = inspectCandidateItem(path, context.relocations, oneMiB, context.cancel);
        if (!candidate) continue;
        context.out.push_back(fileEntry(AIModelRuntime::whisper, strippedName(child.name), "local",
                                        candidate->measurement.formatHint.value_or("Whisper Weights"), *candidate,
                                        path, guidanceText(defaultText, candidate->offloadState)));
    }
}

// Walks a ComfyUI root, depth 0, and up to two folder levels below it. The label is the name of
// the first folder entered and becomes the tag of what is found beneath it. For
// "loras/styles/x.safetensors" the file is read at depth 2 and tagged "loras"; one folder deeper
// it would not be reached.
void walkComfyDirectory(const std::string& folder, const std::optional<std::string>& categoryLabel, int depth,
                        ScanContext& context) {
    static const std::string weightsText =
        "ComfyUI / Stable Diffusion weights — safe to offload to external SSD via symlink or move to Trash.";
    static const std::string bundleText =
        "ComfyUI / Stable Diffusion model directory — safe to offload to external SSD via symlink or move to Trash.";
    for (const auto& child : nonHiddenChildren(folder)) {
        if (context.cancel.stop_requested()) return;
        if (child.statusFailed) continue;
        const std::string path = StandardPath::join(folder, child.name);
        // A link is one candidate and is not walked into, even when it leads to a folder, so the
        // recursion cannot go round in a loop of links.
        if (child.type == ORV_TYPE_SYMLINK) {
            if (!passesLinkRule(path, context.relocations)) continue;
            const auto candidate = inspectCandidateItem(path, context.relocations, oneMiB, context.cancel);
            if (!candidate) continue;
            std::optional<std::string> format = candidate->measurement.formatHint;
            // When the measurement gives no format, the link's own name is tried before the
            // general label is used.
            if (!format) format = extractFormatHint(child.name);
            context.out.push_back(fileEntry(AIModelRuntime::comfyUIOrSD, strippedName(child.name),
                                            categoryLabel.value_or("local"), format.value_or("Diffusion Weights"),
                                            *candidate, path, guidanceText(weightsText, candidate->offloadState)));
        } else if (child.type == ORV_TYPE_REGULAR) {
            if (!hasWeightExtension(child.name)) continue;
            const auto candidate = inspectCandidateItem(path, context.relocations, oneMiB, context.cancel);
            if (!candidate) continue;
            context.out.push_back(fileEntry(AIModelRuntime::comfyUIOrSD, strippedName(child.name),
                                            categoryLabel.value_or("local"),
                                            candidate->measurement.formatHint.value_or("Diffusion Weights"), *candidate,
                                            path, weightsText));
        } else if (child.type == ORV_TYPE_DIRECTORY) {
            if (depth == 0 && comfyCategoryDirNames().count(UnicodeText::lowercased(child.name)) != 0) {
                // The label keeps the folder's own letter case; lower-casing serves only the
                // comparison.
                walkComfyDirectory(path, child.name, 1, context);
            } else if (existsNoFollow(StandardPath::join(path, "model_index.json")) ||
                       existsNoFollow(StandardPath::join(path, "config.json"))) {
                const auto candidate = inspectCandidateItem(path, context.relocations, oneMiB, context.cancel);
                if (!candidate) continue;
                context.out.push_back(fileEntry(AIModelRuntime::comfyUIOrSD, child.name,
                                                categoryLabel.value_or("bundle"),
                                                candidate->measurement.formatHint.value_or("Diffusers Bundle"),
                                                *candidate, path, bundleText));
            } else if (depth <= 1) {
                // An existing label is passed on unchanged, so the topmost folder names the tag
                // rather than the nearest one.
                walkComfyDirectory(path, categoryLabel ? categoryLabel : std::optional<std::string>(child.name),
                                   depth + 1, context);
            }
        }
    }
}

/// A folder holding a weight file or a model description directly.
bool directoryDirectlyContainsWeightOrModelSpec(const std::string& folder) {
    for (const auto& child : nonHiddenChildren(folder)) {
        if (hasWeightExtension(child.name)) return true;
        const std::string lower = UnicodeText::lowercased(child.name);
        if (lower == "model.json" || lower == "model.yml" || lower == "model.yaml") return true;
    }
    return false;
}

// Walks a Jan / GPT4All root and gathers the names of the folders entered as a prefix for the
// model name. A folder that holds weights or a model description is listed whole; others are
// entered until depth 2, where a folder is taken as a model without that test.
void walkJanDirectory(const std::string& folder, const std::vector<std::string>& prefixComponents, int depth,
                      ScanContext& context) {
    static const std::string weightsText =
        "Jan / GPT4All local LLM weights — safe to offload to external SSD via symlink or move to Trash.";
    static const std::string folderText =
        "Jan / GPT4All model folder — safe to offload to external SSD via symlink or move to Trash.";
    // With the prefix "org" the name "model" becomes "org/model"; in the root the prefix is empty
    // and the name stands alone.
    const auto nameWith = [&](const std::string& last) {
        std::string name;
        for (const auto& component : prefixComponents) name += component + "/";
        return name + last;
    };
    for (const auto& child : nonHiddenChildren(folder)) {
        if (context.cancel.stop_requested()) return;
        if (child.statusFailed) continue;
        const std::string path = StandardPath::join(folder, child.name);
        if (child.type == ORV_TYPE_SYMLINK) {
            if (!passesLinkRule(path, context.relocations)) continue;
            const auto candidate = inspectCandidateItem(path, context.relocations, oneMiB, context.cancel);
            if (!candidate) continue;
            std::optional<std::string> format = candidate->measurement.formatHint;
            if (!format) format = extractFormatHint(child.name);
            context.out.push_back(fileEntry(AIModelRuntime::janOrGPT4All, nameWith(strippedName(child.name)), "local",
                                            format.value_or("GGUF"), *candidate, path,
                                            guidanceText(weightsText, candidate->offloadState)));
        } else if (child.type == ORV_TYPE_REGULAR) {
            // Loose weight files are listed one by one only in the root: a subfolder with such a
            // file directly in it has already been taken whole by the test below.
            if (!hasWeightExtension(child.name)) continue;
            const auto candidate = inspectCandidateItem(path, context.relocations, oneMiB, context.cancel);
            if (!candidate) continue;
            context.out.push_back(fileEntry(AIModelRuntime::janOrGPT4All, nameWith(strippedName(child.name)), "local",
                                            candidate->measurement.formatHint.value_or("GGUF"), *candidate, path,
                                            weightsText));
        } else if (child.type == ORV_TYPE_DIRECTORY) {
            // The depth test comes first and ends the recursion. In "a/b/c", where neither a nor b
            // holds weights, c is met at depth 2 and listed as "a/b/c".
            if (depth > 1 || directoryDirectlyContainsWeightOrModelSpec(path)) {
                const auto candidate = inspectCandidateItem(path, context.relocations, oneMiB, context.cancel);
                if (!candidate) continue;
                context.out.push_back(fileEntry(AIModelRuntime::janOrGPT4All, nameWith(child.name), "local",
                                                candidate->measurement.formatHint.value_or("GGUF"), *candidate, path,
                                                folderText));
            } else {
                // Each subfolder gets its own copy of the prefix, so one name does not leak into
                // the siblings that follow.
                auto prefix = prefixComponents;
                prefix.push_back(child.name);
                walkJanDirectory(path, prefix, depth + 1, context);
            }
        }
    }
}

// Starts without a label, so files directly in the root are tagged "local" and bundles there
// "bundle".
void scanComfyUIModels(const std::string& root, ScanContext& context) { walkComfyDirectory(root, std::nullopt, 0, context); }

void scanJanOrGPT4AllModels(const std::string& root, ScanContext& context) { walkJanDirectory(root, {}, 0, context); }

// Adapts the separate Ollama scan, which returns its own list, to the signature that the scanner
// table needs.
void scanOllamaRoot(const std::string& root, ScanContext& context) {
    auto entries = scanOllamaModels(root, context.relocations, context.cancel);
    std::move(entries.begin(), entries.end(), std::back_inserter(context.out));
}

/// `value` as a folder path, when set and not empty.
std::optional<std::string> environmentFolder(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so it adds no root.
    if (value == nullptr || value[0] == '\0') return std::nullopt;
    return std::string(value);
}

// Compares the standardized text only and does not look at the disk. Two paths that meet through a
// link both stay here and are sorted out later by deduplicateExistingOrSymlinkDirs.
void appendIfDifferent(std::vector<std::string>& list, const std::string& path) {
    const std::string standardized = StandardPath::standardize(path);
    if (std::find(list.begin(), list.end(), standardized) == list.end()) list.push_back(standardized);
}

} // namespace

// Builds the candidate folders without checking that they exist; the inspection drops missing
// ones. Environment variables add to the default folders and do not replace them.
Roots Roots::standard() {
    const std::string home = PlatformPaths::homeDirectory();
    const std::string support = PlatformPaths::applicationSupportDirectory();
    const auto under = [](const std::string& base, std::string_view relative) {
        return StandardPath::standardize(StandardPath::join(base, relative));
    };
    // The stores that runtimes keep in the user's cache folder: Hugging Face
    // and whisper follow $XDG_CACHE_HOME, so its folder comes first; ~/.cache
    // stays when it differs, for tools that write there whatever it says.
    std::vector<std::string> cacheFolders{StandardPath::standardize(PlatformPaths::cachesDirectory())};
    appendIfDifferent(cacheFolders, under(home, ".cache"));
    const auto appendCached = [&](std::vector<std::string>& list, std::string_view relative) {
        for (const std::string& folder : cacheFolders) appendIfDifferent(list, under(folder, relative));
    };
    Roots roots;
    appendCached(roots.huggingFaceHubDirs, "huggingface/hub");
    // HF_HOME names the parent, so "hub" is added to it, while HF_HUB_CACHE below names the hub
    // folder itself and is taken as given.
    if (auto hfHome = environmentFolder("HF_HOME")) appendIfDifferent(roots.huggingFaceHubDirs, under(*hfHome, "hub"));
    if (auto hubCache = environmentFolder("HF_HUB_CACHE")) appendIfDifferent(roots.huggingFaceHubDirs, *hubCache);
    roots.ollamaModelsDirs = {under(home, ".ollama/models")};
    if (auto store = environmentFolder("OLLAMA_MODELS")) appendIfDifferent(roots.ollamaModelsDirs, *store);
    appendIfDifferent(roots.ollamaModelsDirs, std::string(systemServiceOllamaStore));
    roots.lmStudioModelsDirs = {under(home, ".lmstudio/models")};
    appendCached(roots.lmStudioModelsDirs, "lm-studio/models");
    appendCached(roots.mlxCacheDirs, "mlx");
    roots.comfyUIDirs = {under(home, "ComfyUI/models"), under(home, "stable-diffusion-webui/models")};
    appendCached(roots.comfyUIDirs, "comfyui");
    roots.comfyUIDirs.push_back(under(home, ".invokeai/models"));
    roots.whisperDirs = {
        under(home, "Library/Application Support/MacWhisper/models"),
        under(home, "Library/Containers/com.goodsnooze.MacWhisper/Data/Library/Application Support/MacWhisper/models")};
    appendCached(roots.whisperDirs, "whisper");
    roots.janOrGPT4AllDirs = {under(home, "jan/models"), under(support, "Jan/data/models"),
                              under(support, "nomic.ai/GPT4All")};
    return roots;
}

// Joins the lists in a fixed order, without removing duplicates or folders that do not exist.
std::vector<std::string> Roots::allFolders() const {
    std::vector<std::string> folders;
    for (const auto* list : {&huggingFaceHubDirs, &ollamaModelsDirs, &lmStudioModelsDirs, &mlxCacheDirs, &comfyUIDirs,
                             &whisperDirs, &janOrGPT4AllDirs}) {
        folders.insert(folders.end(), list->begin(), list->end());
    }
    return folders;
}

// Scans the roots of each runtime into one list, drops repeated places, and sorts what is left. A
// cancelled run returns an empty list, which looks the same as finding no models, so a caller that
// must tell them apart has to ask its stop token.
std::vector<AIModelEntry> inspectModels(const Roots& roots, const std::vector<RelocatedItemRecord>& knownRelocations,
                                        std::stop_token cancel) {
    const RelocationLookup relocations = buildRelocationLookup(knownRelocations);
    std::vector<AIModelEntry> collected;
    ScanContext context{relocations, cancel, collected};
    using Scanner = void (*)(const std::string&, ScanContext&);
    // Pairs each list of roots with its scanner, so a new runtime needs a row here. The row order
    // is also the order in which entries that tie in the final sort appear.
    const std::pair<const std::vector<std::string>*, Scanner> runtimes[] = {
        {&roots.huggingFaceHubDirs, scanHuggingFaceHub}, {&roots.ollamaModelsDirs, scanOllamaRoot},
        {&roots.lmStudioModelsDirs, scanLMStudioModels}, {&roots.mlxCacheDirs, scanMLXModels},
        {&roots.comfyUIDirs, scanComfyUIModels},         {&roots.whisperDirs, scanWhisperModels},
        {&roots.janOrGPT4AllDirs, scanJanOrGPT4AllModels},
    };
    // A store that lies in the Trash (or leads there) holds nothing local.
    const TrashFolders trash;
    for (const auto& [dirs, scanner] : runtimes) {
        // Roots are compared within one runtime only; a folder listed for two runtimes is scanned
        // once for each.
        for (const auto& root : deduplicateExistingOrSymlinkDirs(*dirs)) {
            if (cancel.stop_requested()) return {};
            if (trash.leadsInto(root)) continue;
            scanner(root, context);
        }
    }
    // A scanner that stopped early returns normally, so this check keeps a half-filled list from
    // passing for a full one.
    if (cancel.stop_requested()) return {};

    // One entry per runtime and place (and, for Ollama, per specifier).
    std::vector<AIModelEntry> entries;
    std::set<std::string> keys;
    for (auto& entry : collected) {
        // The runtime is part of the key, so one path found by two runtimes stays as two entries.
        std::string key = std::string(rawValue(entry.runtime)) + "::" +
                          SafeFileOperations::canonicalSymlinkIdentityPath(entry.modelPath);
        // Here the specifier joins the key, so two entries with the same manifest path but
        // different "name:tag" values are both kept.
        if (entry.runtime == AIModelRuntime::ollama)
            key += "::" + entry.ollamaRemoveSpecifier.value_or(entry.modelName);
        // The first entry found for a key wins; it is moved out only when the key is new.
        if (keys.insert(key).second) entries.push_back(std::move(entry));
    }

    const FinderNameOrder order;
    std::vector<std::pair<std::string, AIModelEntry>> keyed;
    keyed.reserve(entries.size());
    // The sort key is worked out once per entry instead of at each comparison. Reading the name
    // beside std::move is fine, since the entry is moved only inside emplace_back, after both
    // arguments are ready.
    for (auto& entry : entries) keyed.emplace_back(order.sortKey(entry.modelName), std::move(entry));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        // Largest first, then by name; the stable sort leaves full ties in scan order. Sizes 4
        // "b", 4 "a" and 7 "c" come out as c, a, b.
        if (a.second.sizeBytes != b.second.sizeBytes) return a.second.sizeBytes > b.second.sizeBytes;
        return a.first < b.first;
    });
    // The list still holds the moved-from entries, so it must be emptied before it is refilled in
    // sorted order.
    entries.clear();
    for (auto& [key, entry] : keyed) entries.push_back(std::move(entry));
    return entries;
}

} // namespace duvi::AIModelInspector
