/*
 * Maps each model runtime to its display name and offload folder name through one table, and
 * answers which runtimes let a single model be trashed or moved. The offload state hides its
 * stored strings while a model is local, and the entry builds its id from the same table. The
 * hashes go through those accessors and that id, so a changed display name also changes ids and
 * hash values.
 */
#include "Advisors/AIModelEntry.h"

#include "Platform/DisplayName.h"

namespace duvi {

namespace {

struct RuntimeNames {
    AIModelRuntime runtime;
    std::string_view rawValue;
    std::string_view slug;
};

constexpr std::array<RuntimeNames, 7> runtimeNames{{
    {AIModelRuntime::huggingFace, "Hugging Face", "HuggingFace"},
    {AIModelRuntime::ollama, "Ollama", "Ollama"},
    {AIModelRuntime::lmStudio, "LM Studio", "LMStudio"},
    {AIModelRuntime::appleMLX, "Apple MLX", "AppleMLX"},
    {AIModelRuntime::comfyUIOrSD, "ComfyUI / Stable Diffusion", "ComfyUI"},
    {AIModelRuntime::whisper, "Whisper / MacWhisper", "Whisper"},
    {AIModelRuntime::janOrGPT4All, "Jan / GPT4All", "JanGPT4All"},
}};

const RuntimeNames& namesOf(AIModelRuntime runtime) {
    for (const auto& names : runtimeNames) {
        if (names.runtime == runtime) return names;
    }
    // Reached just for an enum value without a row in the table; it then passes for Hugging Face,
    // so a new runtime needs its row here.
    return runtimeNames.front();
}

// The old seed is shifted into the result, so the order of calls matters as well as the values.
void combine(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

} // namespace

std::string_view rawValue(AIModelRuntime runtime) { return namesOf(runtime).rawValue; }

std::optional<AIModelRuntime> aiModelRuntimeFromRawValue(std::string_view text) {
    for (const auto& names : runtimeNames) {
        if (names.rawValue == text) return names.runtime;
    }
    return std::nullopt;
}

bool supportsDirectTrash(AIModelRuntime runtime) { return runtime != AIModelRuntime::ollama; }

bool supportsPerModelOffload(AIModelRuntime runtime) { return runtime != AIModelRuntime::ollama; }

std::string_view offloadDirectorySlug(AIModelRuntime runtime) { return namesOf(runtime).slug; }

std::optional<std::string> AIModelOffloadState::targetPath() const {
    if (kind_ == Kind::local) return std::nullopt;
    return targetPath_;
}

std::optional<std::string> AIModelOffloadState::volumeName() const {
    if (kind_ == Kind::local) return std::nullopt;
    return volumeName_;
}

std::optional<std::string> AIModelOffloadState::volumeBadgeText() const {
    switch (kind_) {
    case Kind::offloadedConnected: return "Connected (" + DisplayName::visible(volumeName_) + ")";
    case Kind::offloadedDisconnected: return "Disconnected (" + DisplayName::visible(volumeName_) + ")";
    case Kind::local: break;
    }
    return std::nullopt;
}

std::string AIModelEntry::id() const {
    return std::string(rawValue(runtime)) + "::" + modelName + "::" + tagOrRevision + "::" + modelPath;
}

} // namespace duvi

std::size_t std::hash<duvi::AIModelOffloadState>::operator()(const duvi::AIModelOffloadState& state) const noexcept {
    std::size_t seed = static_cast<std::size_t>(state.kind());
    duvi::combine(seed, std::hash<std::string>{}(state.targetPath().value_or("")));
    duvi::combine(seed, std::hash<std::string>{}(state.volumeName().value_or("")));
    return seed;
}

std::size_t std::hash<duvi::AIModelEntry>::operator()(const duvi::AIModelEntry& entry) const noexcept {
    std::size_t seed = std::hash<std::string>{}(entry.id());
    // A missing value hashes as "\x01" so that it differs from a present but empty string.
    duvi::combine(seed, std::hash<std::string>{}(entry.quantizationOrFormat.value_or("\x01")));
    duvi::combine(seed, std::hash<std::int64_t>{}(entry.sizeBytes));
    duvi::combine(seed, entry.lastModified ? std::hash<std::int64_t>{}(entry.lastModified->time_since_epoch().count()) : 1);
    duvi::combine(seed, std::hash<std::string>{}(entry.ollamaRemoveSpecifier.value_or("\x01")));
    duvi::combine(seed, entry.supportsDirectTrash ? 1 : 2);
    duvi::combine(seed, std::hash<std::string>{}(entry.safetyGuidance));
    duvi::combine(seed, std::hash<duvi::AIModelOffloadState>{}(entry.offloadState));
    // The blobs are left out although equality compares them: entries that differ only there share
    // a hash, while equal entries still hash alike.
    return seed;
}
