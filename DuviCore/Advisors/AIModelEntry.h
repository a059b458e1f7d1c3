#pragma once
// One locally stored AI model as the model inventory lists it: the runtime
// whose folder holds it, its name and tag, its size and where its files are
// (in place, or offloaded to another drive behind a symbolic link).
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duvi {

enum class AIModelRuntime { huggingFace, ollama, lmStudio, appleMLX, comfyUIOrSD, whisper, janOrGPT4All };

inline constexpr std::array<AIModelRuntime, 7> allAIModelRuntimes{
    AIModelRuntime::huggingFace, AIModelRuntime::ollama,  AIModelRuntime::lmStudio,    AIModelRuntime::appleMLX,
    AIModelRuntime::comfyUIOrSD, AIModelRuntime::whisper, AIModelRuntime::janOrGPT4All};

/// The runtime's display name ("Hugging Face", "Ollama" ...).
std::string_view rawValue(AIModelRuntime runtime);
/// The runtime whose display name is exactly `text` (letter case counts), or nothing.
std::optional<AIModelRuntime> aiModelRuntimeFromRawValue(std::string_view text);
/// Whether a model of this runtime may go to the Trash as one item. Ollama
/// models share their layer blobs, so only `ollama rm` may remove them.
bool supportsDirectTrash(AIModelRuntime runtime);
/// Whether a single model may be moved to another drive (not Ollama's, for the same reason).
bool supportsPerModelOffload(AIModelRuntime runtime);
/// The runtime's folder name under the offload folder on the destination drive.
std::string_view offloadDirectorySlug(AIModelRuntime runtime);

/// Where a model's files are.
class AIModelOffloadState {
public:
    enum class Kind { local, offloadedConnected, offloadedDisconnected };

    AIModelOffloadState() = default;
    static AIModelOffloadState local() { return {}; }
    /// The model's path is a symbolic link whose target can be reached.
    static AIModelOffloadState offloadedConnected(std::string targetPath, std::string volumeName) {
        return {Kind::offloadedConnected, std::move(targetPath), std::move(volumeName)};
    }
    /// The model's path is a symbolic link whose target is away (drive not mounted).
    static AIModelOffloadState offloadedDisconnected(std::string targetPath, std::string volumeName) {
        return {Kind::offloadedDisconnected, std::move(targetPath), std::move(volumeName)};
    }

    Kind kind() const { return kind_; }
    bool isOffloaded() const { return kind_ != Kind::local; }
    /// False only while the drive is away; a local model counts as connected.
    bool isConnected() const { return kind_ != Kind::offloadedDisconnected; }
    std::optional<std::string> targetPath() const;
    std::optional<std::string> volumeName() const;
    /// "Connected (<volume>)" or "Disconnected (<volume>)"; nothing when local.
    std::optional<std::string> volumeBadgeText() const;

    bool operator==(const AIModelOffloadState&) const = default;

private:
    AIModelOffloadState(Kind kind, std::string targetPath, std::string volumeName)
        : kind_(kind), targetPath_(std::move(targetPath)), volumeName_(std::move(volumeName)) {}

    Kind kind_ = Kind::local;
    std::string targetPath_;
    std::string volumeName_;
};

/// One content blob an Ollama manifest names. Tags of one store that name the
/// same blob share its file.
struct AIModelBlob {
    /// <store>/blobs/sha256-<hex>; empty when the manifest gives no usable digest.
    std::string path;
    /// The bytes the manifest declares for it.
    std::int64_t sizeBytes = 0;

    bool operator==(const AIModelBlob&) const = default;
};

struct AIModelEntry {
    AIModelRuntime runtime = AIModelRuntime::huggingFace;
    std::string modelName;
    std::string tagOrRevision;
    std::optional<std::string> quantizationOrFormat;
    /// Allocated bytes (Ollama: the bytes its manifest declares).
    std::int64_t sizeBytes = 0;
    std::optional<std::chrono::system_clock::time_point> lastModified;
    /// The file, folder or symbolic link holding the model (Ollama: its manifest), not resolved.
    std::string modelPath;
    /// Ollama only: "name:tag" as `ollama rm` takes it.
    std::optional<std::string> ollamaRemoveSpecifier;
    bool supportsDirectTrash = true;
    std::string safetyGuidance;
    AIModelOffloadState offloadState;
    /// Ollama only: the blobs its manifest names, whose sizes make `sizeBytes`.
    std::vector<AIModelBlob> blobs;

    /// Runtime display name, model name, tag and path, joined with "::".
    std::string id() const;
    bool supportsPerModelOffload() const { return duvi::supportsPerModelOffload(runtime); }

    bool operator==(const AIModelEntry&) const = default;
};

} // namespace duvi

template <>
struct std::hash<duvi::AIModelOffloadState> {
    std::size_t operator()(const duvi::AIModelOffloadState& state) const noexcept;
};

template <>
struct std::hash<duvi::AIModelEntry> {
    std::size_t operator()(const duvi::AIModelEntry& entry) const noexcept;
};
