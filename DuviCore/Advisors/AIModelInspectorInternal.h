#pragma once
// Pieces shared by the inventory, the Ollama store and the offload, and open
// to the tests: folder reading, measuring, format hints and guidance texts.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Advisors/AIModelEntry.h"
#include "SafeOps/OperationLedgerEntry.h"

namespace duvi::AIModelInspector::detail {

using TimePoint = std::chrono::system_clock::time_point;

/// The registry host under which models pulled from Ollama's public registry are filed.
inline constexpr std::string_view defaultOllamaRegistryHost = "registry.ollama.ai";
/// Larger manifest files are skipped as unreadable.
inline constexpr std::int64_t maxOllamaManifestBytes = 1024 * 1024;

/// One entry of a folder, with its own status (a final link is not followed).
struct DirectoryEntry {
    std::string name;
    std::uint8_t type = 0;   ///< ORV_TYPE_*
    bool statusFailed = false;
    std::int64_t allocatedBytes = 0; ///< blocks x 512
    std::int64_t modifiedSeconds = 0;
};

/// The entries of a folder in the order the file system returns them ("."
/// and ".." left out), or nothing when it cannot be opened. A final link of
/// `path` is followed only with `followLink`. A folder on a pseudo file system
/// (proc, sysfs ...) reads as nothing.
std::optional<std::vector<DirectoryEntry>> readDirectory(const std::string& path, bool followLink);

/// The entries whose names do not start with ".", in plain byte order (the
/// folder's link followed); empty when the folder cannot be read.
std::vector<DirectoryEntry> nonHiddenChildren(const std::string& folder);

struct Measurement {
    std::int64_t bytes = 0;
    std::optional<TimePoint> lastModified;
    std::optional<std::string> formatHint;
    bool operator==(const Measurement&) const = default;
};

struct CandidateMeasurement {
    Measurement measurement;
    AIModelOffloadState offloadState;
};

/// Identity path of a record's link -> the record; the first record of a key wins.
using RelocationLookup = std::unordered_map<std::string, RelocatedItemRecord>;
RelocationLookup buildRelocationLookup(const std::vector<RelocatedItemRecord>& records);

/// Allocated bytes of every regular file below `folder` at any depth (links
/// not followed, hidden names included, the walk kept on the folder's device),
/// the latest modification among them, and the first format hint among all
/// names in walk order. An unreadable folder gives 0.
Measurement measureRegularTree(const std::string& folder, std::stop_token cancel);
/// Allocated bytes and modification of one file, and the hint of its name.
Measurement measureSingleRegularFile(const std::string& path);

/// The measurement of a model candidate: a link is judged by its target (the
/// known relocation's bytes when the target is away); a folder or regular
/// file below `minLocalBytes` gives nothing, and so does anything else.
std::optional<CandidateMeasurement> inspectCandidateItem(const std::string& path, const RelocationLookup& relocations,
                                                         std::int64_t minLocalBytes, std::stop_token cancel);

/// "GGUF Q4_K_M", "Safetensors", "MLX", "GGML", "Checkpoint", "ONNX",
/// "PyTorch" or nothing, from a file name.
std::optional<std::string> extractFormatHint(std::string_view fileName);

/// The default text for a local model, else where the offloaded model is.
std::string guidanceText(const std::string& defaultText, const AIModelOffloadState& state);

/// The text of the link at `path`, or nothing.
std::optional<std::string> readLinkText(const std::string& path);

/// The content of a manifest file: opened without following a final link and
/// without blocking, only when it is a regular file, and only when it holds
/// at most maxOllamaManifestBytes bytes; otherwise nothing.
std::optional<std::string> readManifestText(const std::string& path);

/// "Blocked while Ollama is active (<labels>). Quit Ollama.app and stop ..."
std::string blockedWhileActiveMessage(const std::vector<std::string>& labels);

/// The Ollama entries of one store root, in walk order.
std::vector<AIModelEntry> scanOllamaModels(const std::string& root, const RelocationLookup& relocations,
                                           std::stop_token cancel);

} // namespace duvi::AIModelInspector::detail
