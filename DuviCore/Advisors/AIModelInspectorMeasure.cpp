// Folder reading and measuring for the AI model inventory: getdents64 with one
// statx per entry (allocated bytes are blocks x 512), links never followed
// inside a walk, which stays on its device and never enters a pseudo file
// system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "Advisors/AIModelInspectorInternal.h"
#include "Platform/AtomicFile.h"
#include "Platform/ClockTime.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "SafeOps/FolderDescriptor.h"
#include "SafeOps/RelocatedLink.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SafeOps/SafeFileOperationsVolumes.h"
#include "ScanEngine/FolderListing.h"
#include "ScanEngine/FolderTreeWalk.h"
#include "native/orv_native.h"

namespace duvi::AIModelInspector::detail {

namespace {

// A file's time, clamped to what the clock holds: a model dated after 2262
// stays the newest instead of wrapping round to before 1970.
std::optional<TimePoint> timeFromSeconds(std::int64_t seconds) { return ClockTime::fromSeconds(seconds); }

// The length test has to come first: for a text shorter than the suffix the subtraction would wrap
// round and substr would throw.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

std::optional<std::vector<DirectoryEntry>> readDirectory(const std::string& path, bool followLink) {
    int error = 0;
    const UniqueFD fd(orv_open_dir(path.c_str(), followLink ? 1 : 0, &error));
    // The file system is tested on the open descriptor, so the answer concerns the very folder
    // that is about to be read, even if the path changes meaning in between.
    if (!fd || FolderTreeWalk::isOnPseudoFileSystem(fd.get())) return std::nullopt;
    // One listing per thread, reused by every folder read.
    thread_local FolderListing listing;
    listing.read(fd.get());
    std::vector<DirectoryEntry> entries;
    entries.reserve(listing.size());
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const FolderListing::Entry item = listing[i];
        DirectoryEntry entry;
        // The name is copied into its own string because the listing is overwritten by the next
        // folder read on this thread, while the returned entries live on.
        entry.name = std::string(item.name);
        entry.type = item.record.obj_type;
        entry.statusFailed = item.record.entry_error != 0;
        entry.allocatedBytes = std::max<std::int64_t>(item.record.physical_size, 0);
        entry.modifiedSeconds = item.record.modtime_sec;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<DirectoryEntry> nonHiddenChildren(const std::string& folder) {
    auto entries = readDirectory(folder, true);
    if (!entries) return {};
    std::vector<DirectoryEntry> visible;
    for (auto& entry : *entries) {
        if (!entry.name.empty() && entry.name.front() != '.') visible.push_back(std::move(entry));
    }
    // The file system returns names in no useful order, so sorting makes the result repeatable.
    // std::string compares raw bytes, so "B" comes before "a".
    std::sort(visible.begin(), visible.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return visible;
}

RelocationLookup buildRelocationLookup(const std::vector<RelocatedItemRecord>& records) {
    RelocationLookup lookup;
    for (const auto& record : records) {
        // emplace leaves an existing key alone, which is what lets the first record win. A lookup
        // must pass its path through the same canonicalSymlinkIdentityPath, or the keys will not
        // match.
        lookup.emplace(SafeFileOperations::canonicalSymlinkIdentityPath(record.symlinkPath), record);
    }
    return lookup;
}

// The callback adds up files as the walk meets them, and its return value tells the walk whether
// to descend. A cancelled walk still returns the partial sum gathered so far, with nothing in the
// result to mark it, so a caller that passes a token has to check it before using the figures.
Measurement measureRegularTree(const std::string& folder, std::stop_token cancel) {
    Measurement result;
    std::int64_t latest = 0;
    bool hasDate = false;
    // Depth first, each folder's entries in the order they were read, a
    // sub-folder walked as soon as it is met: the first hint found stays.
    FolderTreeWalk::walk(
        folder, false,
        [&](const FolderTreeWalk::Entry& entry) {
            if (entry.record.entry_error != 0) return false;
            // The hint is taken before the type test, so the name of a folder or a link can supply
            // it too, although only regular files add bytes.
            if (!result.formatHint) result.formatHint = extractFormatHint(entry.name);
            // Only a folder answers true and is entered; links, sockets and devices answer false
            // and add nothing.
            if (entry.record.obj_type != ORV_TYPE_REGULAR) return entry.record.obj_type == ORV_TYPE_DIRECTORY;
            const std::int64_t bytes = std::max<std::int64_t>(entry.record.physical_size, 0);
            // The sum stops at INT64_MAX instead of overflowing. The test subtracts rather than
            // adds, and since neither value is negative, the subtraction itself cannot overflow.
            result.bytes = bytes > INT64_MAX - result.bytes ? INT64_MAX : result.bytes + bytes;
            // hasDate marks the first file, not a zero in `latest`, so a folder holding only files
            // dated before 1970 (negative seconds) still reports a date.
            if (!hasDate || entry.record.modtime_sec > latest) {
                latest = entry.record.modtime_sec;
                hasDate = true;
            }
            return false;
        },
        [&] { return cancel.stop_requested(); });
    if (hasDate) result.lastModified = timeFromSeconds(latest);
    return result;
}

Measurement measureSingleRegularFile(const std::string& path) {
    Measurement result;
    struct statx sx {};
    // AT_SYMLINK_NOFOLLOW measures a final link itself, not its target. AT_STATX_DONT_SYNC accepts
    // cached attributes, so a network file system need not be asked again.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                STATX_TYPE | STATX_SIZE | STATX_BLOCKS | STATX_MTIME, &sx) == 0) {
        // Blocks come first because they show the space really taken: a sparse file of 1 GiB with
        // 8 blocks counts as 8 x 512 = 4096 bytes. The nominal size serves only when the file
        // system reports no blocks.
        if (sx.stx_mask & STATX_BLOCKS) {
            result.bytes = static_cast<std::int64_t>(sx.stx_blocks) * 512;
        } else if (sx.stx_mask & STATX_SIZE) {
            result.bytes = static_cast<std::int64_t>(sx.stx_size);
        }
        result.bytes = std::max<std::int64_t>(result.bytes, 0);
        if (sx.stx_mask & STATX_MTIME) result.lastModified = timeFromSeconds(sx.stx_mtime.tv_sec);
    }
    // The hint needs only the name, so it is filled in even when statx failed; such a file then
    // has 0 bytes and no date.
    result.formatHint = extractFormatHint(StandardPath::lastComponent(path));
    return result;
}

std::optional<std::string> readLinkText(const std::string& path) {
    std::string buffer(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        // readlink cuts a long text silently and adds no terminator, so a result that fills the
        // buffer may be incomplete. Only a shorter one is accepted; otherwise the buffer doubles
        // (4096, 8192 ...) and the link is read again.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<CandidateMeasurement> inspectCandidateItem(const std::string& path, const RelocationLookup& relocations,
                                                         std::int64_t minLocalBytes, std::stop_token cancel) {
    struct stat st {};
    // lstat looks at the link itself, so an offloaded model is recognised as a link before
    // anything follows it to its target.
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    const std::string name = StandardPath::lastComponent(path);
    if (S_ISLNK(st.st_mode)) {
        const auto text = readLinkText(path);
        if (!text) return std::nullopt;
        const auto record = relocations.find(SafeFileOperations::canonicalSymlinkIdentityPath(path));
        const bool recorded = record != relocations.end();
        // Only a link to a file or folder on another drive, or one a
        // relocation made, is an offloaded model; a dangling link is one whose
        // drive is away. Loops, devices, "/" and pseudo file systems never are.
        const RelocatedLink::Judgement judged = RelocatedLink::judge(path);
        using RelocatedLink::Verdict;
        // A relocation record lifts both refusals. A recorded link judged unusable then ends in
        // the disconnected branch below, and one on the same device is measured like a relocated
        // one.
        if (judged.verdict == Verdict::unusable && !recorded) return std::nullopt;
        if (judged.verdict == Verdict::sameDevice && !recorded) return std::nullopt;
        // The parent folder goes along because a relative link text counts from the folder that
        // holds the link, not from the working directory.
        const std::string target = StandardPath::standardize(*text, StandardPath::parentPath(path));
        const std::string volumeName = SafeFileOperations::externalVolumeReachability(target).volumeName;
        const std::int64_t knownBytes = recorded ? record->second.bytesMoved : 0;
        CandidateMeasurement candidate;
        if (judged.verdict == Verdict::relocated || judged.verdict == Verdict::sameDevice) {
            const Measurement measured = judged.targetIsFolder ? measureRegularTree(judged.resolvedTarget, cancel)
                                                               : measureSingleRegularFile(judged.resolvedTarget);
            // A target that measures 0 bytes, for instance because it cannot be read, falls back
            // to the bytes recorded when it was moved. Without a record the result stays 0.
            // minLocalBytes is not applied to links, so the model is still listed.
            candidate.measurement.bytes = measured.bytes >= 1 ? measured.bytes : knownBytes;
            candidate.measurement.lastModified = measured.lastModified;
            candidate.measurement.formatHint = measured.formatHint ? measured.formatHint : extractFormatHint(name);
            candidate.offloadState = AIModelOffloadState::offloadedConnected(target, volumeName);
        } else {
            candidate.measurement.bytes = knownBytes;
            candidate.measurement.formatHint = extractFormatHint(name);
            // The link's own name has priority; the target's name is tried only when the first
            // gives no hint, since the target's contents cannot be read here.
            if (!candidate.measurement.formatHint)
                candidate.measurement.formatHint = extractFormatHint(StandardPath::lastComponent(target));
            candidate.offloadState = AIModelOffloadState::offloadedDisconnected(target, volumeName);
        }
        return candidate;
    }
    Measurement measured;
    if (S_ISDIR(st.st_mode)) {
        measured = measureRegularTree(path, cancel);
    } else if (S_ISREG(st.st_mode)) {
        measured = measureSingleRegularFile(path);
    } else {
        return std::nullopt;
    }
    // A candidate of exactly minLocalBytes is kept. A cancelled walk may fall below the limit and
    // give nothing, another reason why results after a cancel are dropped.
    if (measured.bytes < minLocalBytes) return std::nullopt;
    return CandidateMeasurement{std::move(measured), AIModelOffloadState::local()};
}

std::optional<std::string> extractFormatHint(std::string_view fileName) {
    const std::string lower = UnicodeText::lowercased(fileName);
    if (endsWith(lower, ".gguf")) {
        // The name without its last extension, split at "-": the last part
        // that names a quantisation wins.
        std::string_view stem = fileName;
        // The test dot > 0 keeps a name that is nothing but an extension, such as ".gguf", from
        // becoming an empty stem.
        if (const auto dot = stem.rfind('.'); dot != std::string_view::npos && dot > 0) stem = stem.substr(0, dot);
        std::vector<std::string_view> parts;
        // `start` ends one past the size of the stem, which stops the loop after the last part.
        // Empty parts, as between two dashes in a row, are left out.
        for (std::size_t start = 0; start <= stem.size();) {
            std::size_t end = stem.find('-', start);
            if (end == std::string_view::npos) end = stem.size();
            if (end > start) parts.push_back(stem.substr(start, end - start));
            start = end + 1;
        }
        // Searching from the end matters because model names can start with Q as well:
        // "Qwen2-7B-Q4_K_M.gguf" splits into "Qwen2", "7B" and "Q4_K_M", and the last one matches
        // first, giving "GGUF Q4_K_M". The part is returned in its original case; only the
        // comparison uses capitals.
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
            const std::string upper = UnicodeText::uppercased(*it);
            if (upper.rfind('Q', 0) == 0 || upper.find("BF16") != std::string::npos ||
                upper.find("F16") != std::string::npos) {
                return "GGUF " + std::string(*it);
            }
        }
        return std::string("GGUF");
    }
    if (endsWith(lower, ".safetensors")) return std::string("Safetensors");
    if (endsWith(lower, ".mlx")) return std::string("MLX");
    // This test must stay ahead of the general ".bin" rule below: "ggml-base.bin" is GGML, while
    // "model.bin" falls through to PyTorch.
    if (endsWith(lower, ".ggml") || (lower.rfind("ggml", 0) == 0 && endsWith(lower, ".bin"))) return std::string("GGML");
    if (endsWith(lower, ".ckpt")) return std::string("Checkpoint");
    if (endsWith(lower, ".onnx")) return std::string("ONNX");
    if (endsWith(lower, ".bin") || endsWith(lower, ".pt") || endsWith(lower, ".pth")) return std::string("PyTorch");
    return std::nullopt;
}

std::string guidanceText(const std::string& defaultText, const AIModelOffloadState& state) {
    const std::string volume = state.volumeName().value_or("");
    const std::string target = state.targetPath().value_or("");
    switch (state.kind()) {
    case AIModelOffloadState::Kind::offloadedConnected:
        return "Offloaded via symlink to external drive '" + volume + "' (" + target +
               "). Use 1-Click Restore to move back to internal SSD.";
    case AIModelOffloadState::Kind::offloadedDisconnected:
        return "External drive '" + volume + "' is disconnected (" + target + "). Connect '" + volume +
               "' to run this model or restore it.";
    case AIModelOffloadState::Kind::local: break;
    }
    return defaultText;
}

std::optional<std::string> readManifestText(const std::string& path) {
    // No final link is followed and a FIFO or device never blocks the open.
    return AtomicFile::readRegularFile(path, static_cast<std::size_t>(maxOllamaManifestBytes), false);
}

} // namespace duvi::AIModelInspector::detail
