// The exact-duplicate search: candidates by logical size (copied out of the
// tree under its lock), a partial hash over at most three windows, a full
// SHA-256, and clusters built from the tree's state at the end.
//
// Both hashing passes use a bounded pool of readers. Each result lands in its
// entry's slot and the groups are formed afterwards in entry order, so the
// clusters do not depend on the number of readers.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "Platform/Processors.h"
#include "SafeOps/CloudUploadSafetyState.h"
#include "SafeOps/TrashFolders.h"
#include "ScanEngine/FileTreeArena.h"
#include "SpaceFinders/DuplicateEngine.h"
#include "SpaceFinders/DuplicateEngineSupport.h"
#include "SpaceFinders/DuplicateEngineTestSeam.h"
#include "native/orv_native.h"

namespace duvi::DuplicateEngine {

namespace {

constexpr std::int64_t windowBytes = 4096;
constexpr std::size_t chunkBytes = 262144;
constexpr std::size_t pathBatch = 4096;
constexpr std::size_t copyBatch = 65536;
constexpr std::int64_t partialReportEvery = 64;
constexpr std::int64_t fullReportEvery = 8;

using Digest = std::array<unsigned char, 32>;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The observer of the test seam. The flag keeps the common path to one load.
std::mutex& observerMutex() {
    static std::mutex m;
    return m;
}
FileAccessObserver& observerSlot() {
    static FileAccessObserver o;
    return o;
}
std::atomic<bool> observerSet{false};

void notify(FileAccessKind kind, const std::string& path, std::int64_t offset = 0, std::int64_t length = 0) {
    if (!observerSet.load(std::memory_order_acquire)) return;
    const FileAccessObserver& observer = observerSlot();
    if (observer) observer(FileAccess{kind, path, offset, length});
}

// The dataless test of the cloud platform, taken once per search (reading
// the platform takes a process-wide lock).
using DatalessTest = std::function<bool(const std::string&)>;

DatalessTest currentDatalessTest() {
    return CloudPlatform::current().isDataless;
}

// Opens for reading without following a link. O_NONBLOCK: a FIFO put in the
// file's place after the lstat must not block the open (fstat refuses it
// next). O_NOATIME: hashing is no use of the file, so its access time stays;
// the kernel allows it to the owner and to root only, so the open is repeated
// without it when refused.
int openForReading(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    return fd;
}

// Whether an open file is still the one a caller recorded: same device,
// inode and size, and content on the disk when it has any.
bool isExpectedFile(const struct stat& st, const HashedFile& expected) {
    if (!expected.expectedIdentity) return true;
    return orv_encode_dev(major(st.st_dev), minor(st.st_dev)) == expected.expectedIdentity->first &&
           static_cast<std::uint64_t>(st.st_ino) == expected.expectedIdentity->second && st.st_size == expected.size &&
           (st.st_size == 0 || st.st_blocks >= 1);
}

// lstat, open, fstat: a descriptor of a regular, non-dataless file (that is
// still `expected`, when given), or -1.
int openChecked(const std::string& path, const Probe& probe, const DatalessTest& isDataless, struct stat* out,
                const HashedFile* expected = nullptr) {
    if (probe && probe(path)) return -1;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (isDataless && isDataless(path))) return -1;
    if (expected != nullptr && !isExpectedFile(st, *expected)) return -1;
    notify(FileAccessKind::aboutToOpen, path);
    const int fd = openForReading(path);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (isDataless && isDataless(path)) ||
        (expected != nullptr && !isExpectedFile(st, *expected))) {
        ::close(fd);
        return -1;
    }
    notify(FileAccessKind::opened, path);
    if (out != nullptr) *out = st;
    return fd;
}

struct FDCloser {
    int fd;
    ~FDCloser() {
        if (fd >= 0) ::close(fd);
    }
};

const EVP_MD* sha256() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md != nullptr ? md : EVP_sha256();
}

// The state one reader keeps between files.
struct Reader {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    std::vector<unsigned char> buffer = std::vector<unsigned char>(chunkBytes);
    std::int64_t bytesRead = 0;

    bool start() { return ctx && EVP_DigestInit_ex(ctx.get(), sha256(), nullptr) == 1; }
    void feed(const unsigned char* data, std::size_t n) { EVP_DigestUpdate(ctx.get(), data, n); }
    Digest finish() {
        Digest d{};
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx.get(), d.data(), &len);
        return d;
    }
};

// The partial key: a 128-bit multiply-mix hash of the windows. It only
// narrows the candidates (the full SHA-256 decides), so it needs to be
// deterministic and well spread, not cryptographic, and it costs a fraction
// of a SHA-256 of the same bytes.
class WindowKey {
public:
    void feed(const unsigned char* p, std::size_t n) {
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            std::uint64_t w1, w2;
            std::memcpy(&w1, p + i, 8);
            std::memcpy(&w2, p + i + 8, 8);
            step(w1, w2);
        }
        std::uint64_t tail[2] = {0, 0};
        std::memcpy(tail, p + i, n - i);
        step(tail[0] ^ (static_cast<std::uint64_t>(n) << 40), tail[1] ^ n);
    }
    Digest finish() const {
        const std::uint64_t out[2] = {mix(h1_ ^ 0x243F6A8885A308D3ull, h2_ ^ 0x13198A2E03707344ull),
                                      mix(h2_ ^ 0xA4093822299F31D0ull, h1_ ^ 0x082EFA98EC4E6C89ull)};
        Digest d{};
        std::memcpy(d.data(), out, sizeof out);
        return d;
    }

private:
    static std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
        const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
        return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
    }
    void step(std::uint64_t w1, std::uint64_t w2) {
        const std::uint64_t a = mix(w1 ^ h1_ ^ 0xA0761D6478BD642Full, w2 ^ 0xE7037ED1A0B428DBull);
        const std::uint64_t b = mix(w2 ^ h2_ ^ 0x8EBC6AF09C88C6E3ull, w1 ^ 0x589965CC75374CC3ull);
        h1_ = a;
        h2_ = b ^ (a >> 29);
    }
    std::uint64_t h1_ = 0x9E3779B97F4A7C15ull, h2_ = 0xC2B2AE3D27D4EB4Full;
};

// Reads up to `length` bytes at `offset`; the count read (short at the end of
// the file), or -1 on failure.
std::int64_t readWindow(int fd, unsigned char* buffer, std::int64_t length, std::int64_t offset) {
    std::int64_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, buffer + done, static_cast<std::size_t>(length - done), offset + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

std::optional<Digest> partialHash(const HashedFile& file, const Probe& probe, const DatalessTest& isDataless,
                                  Reader& reader) {
    const std::string& path = file.path;
    const std::int64_t fileSize = file.size;
    const int fd = openChecked(path, probe, isDataless, nullptr, &file);
    if (fd < 0) return std::nullopt;
    FDCloser closer{fd};
    WindowKey key;
    std::int64_t offsets[3];
    int count = 0;
    offsets[count++] = 0;
    if (fileSize > 2 * windowBytes) offsets[count++] = fileSize / 2;
    if (fileSize > windowBytes) offsets[count++] = fileSize - windowBytes;
    for (int i = 0; i < count; ++i) {
        notify(FileAccessKind::windowRead, path, offsets[i], windowBytes);
        const std::int64_t n = readWindow(fd, reader.buffer.data(), windowBytes, offsets[i]);
        if (n < 0) return std::nullopt;
        reader.bytesRead += n;
        key.feed(reader.buffer.data(), static_cast<std::size_t>(n));
    }
    return key.finish();
}

struct FullResult {
    Digest digest{};
    std::uint32_t device = 0;
    std::uint64_t inode = 0;
    bool mayShareBlocks = false;
    FileStamp stamp;
};

// File systems whose files can share extents (reflinks, de-duplication). On
// any other a file has no clone id, and asking for its extent map (which
// flushes the file first) is skipped.
bool fileSystemMayShareBlocks(int fd) {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x58465342: // XFS
    case 0x9123683E: // btrfs
    case 0xca451a4e: // bcachefs
    case 0x7461636f: // OCFS2
    case 0x2fc12fc1: // ZFS
    case 0x6969:     // NFS (server-side clones)
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x65735546: // FUSE
        return true;
    default:
        return false;
    }
}

std::optional<FullResult> fullHash(const HashedFile& file, const Probe& probe, const DatalessTest& isDataless,
                                   Reader& reader, const std::stop_token& stop) {
    const std::string& path = file.path;
    std::int64_t fileSize = file.size;
    struct stat st;
    const int fd = openChecked(path, probe, isDataless, &st, &file);
    if (fd < 0) return std::nullopt;
    FDCloser closer{fd};
    // A negative size: whatever the opened file holds.
    if (fileSize < 0) fileSize = st.st_size;
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (!reader.start()) return std::nullopt;
    std::int64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, reader.buffer.data(), chunkBytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        if (stop.stop_requested()) return std::nullopt;
        notify(FileAccessKind::chunkRead, path, total, n);
        reader.bytesRead += n;
        total += n;
        // A file that grew since the scan is dropped; no need to read on.
        if (total > fileSize) return std::nullopt;
        reader.feed(reader.buffer.data(), static_cast<std::size_t>(n));
    }
    if (total != fileSize) return std::nullopt;
    FullResult result;
    result.digest = reader.finish();
    result.device = orv_encode_dev(major(st.st_dev), minor(st.st_dev));
    result.inode = st.st_ino;
    result.mayShareBlocks = fileSystemMayShareBlocks(fd);
    // Taken before the read: a change during the read changes the inode
    // change time, so the file no longer matches when it is acted on.
    result.stamp = FileStamp::of(st);
    return result;
}

std::string hexText(const Digest& d) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(64, '0');
    for (std::size_t i = 0; i < d.size(); ++i) {
        out[2 * i] = digits[d[i] >> 4];
        out[2 * i + 1] = digits[d[i] & 0xf];
    }
    return out;
}

// Progress of one pass: finished entries are counted under a mutex and every
// `every`-th is reported, so reports come in order and never overlap.
class PassProgress {
public:
    PassProgress(const ProgressCallback& callback, const char* stage, std::int64_t total, std::int64_t every)
        : callback_(callback), stage_(stage), total_(total), every_(every) {
        if (callback_) callback_(DuplicateScanProgress{stage_, 0, total_});
    }
    void finishedOne() {
        std::lock_guard<std::mutex> guard(mutex_);
        ++done_;
        if (callback_ && done_ % every_ == 0) callback_(DuplicateScanProgress{stage_, done_, total_});
    }

private:
    const ProgressCallback& callback_;
    std::string stage_;
    std::int64_t total_, every_, done_ = 0;
    std::mutex mutex_;
};

// Runs work(index, reader) for every index below `count` on up to `workers`
// threads (the calling thread alone for one). A stopped token ends the taking
// of new work. Returns the bytes the readers read.
template <class Work>
std::int64_t runPool(std::size_t count, unsigned workers, const std::stop_token& stop, const Work& work) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::int64_t> bytes{0};
    auto body = [&] {
        Reader reader;
        for (;;) {
            if (stop.stop_requested()) break;
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) break;
            work(i, reader);
        }
        bytes.fetch_add(reader.bytesRead, std::memory_order_relaxed);
    };
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(workers, count));
    if (threads <= 1) {
        body();
    } else {
        std::vector<std::jthread> pool;
        pool.reserve(threads - 1);
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(body);
        body();
    }
    return bytes.load();
}

struct Candidate {
    NodeID id;
    NodeFlags flags;
    bool removed;
    std::uint16_t linkCount;
    std::int64_t logicalSize;
    std::int64_t physicalSize;
    FileIdentity identity;
};

struct DigestKeyHash {
    std::size_t operator()(const Digest& d) const noexcept {
        std::size_t h;
        std::memcpy(&h, d.data(), sizeof h);
        return h;
    }
};

struct PartialKey {
    std::int64_t size;
    Digest digest;
    bool operator==(const PartialKey&) const = default;
};
struct PartialKeyHash {
    std::size_t operator()(const PartialKey& k) const noexcept {
        return DigestKeyHash()(k.digest) ^ static_cast<std::size_t>(k.size * 0x9E3779B97F4A7C15ull);
    }
};

// Groups `items` (indices into the entries) by key, groups in order of first
// appearance and items in their given order; keeps groups of two or more.
template <class Key, class Hash, class KeyOf>
std::vector<std::vector<std::uint32_t>> groupInOrder(const std::vector<std::uint32_t>& items, const KeyOf& keyOf) {
    std::unordered_map<Key, std::uint32_t, Hash> index;
    std::vector<std::vector<std::uint32_t>> groups;
    for (const std::uint32_t item : items) {
        const std::optional<Key> key = keyOf(item);
        if (!key) continue;
        const auto [it, inserted] = index.try_emplace(*key, static_cast<std::uint32_t>(groups.size()));
        if (inserted) groups.emplace_back();
        groups[it->second].push_back(item);
    }
    std::erase_if(groups, [](const auto& g) { return g.size() < 2; });
    return groups;
}

std::vector<DuplicateCluster> emptyResult(const ProgressCallback& onProgress, bool reportPartial, bool reportFull) {
    if (onProgress && reportPartial) onProgress(DuplicateScanProgress{partialStageText, 0, 0});
    if (onProgress && reportFull) onProgress(DuplicateScanProgress{fullStageText, 0, 0});
    return {};
}

} // namespace

FileAccessObserver replaceFileAccessObserverForTesting(FileAccessObserver observer) {
    std::lock_guard<std::mutex> guard(observerMutex());
    FileAccessObserver previous = std::move(observerSlot());
    observerSlot() = std::move(observer);
    observerSet.store(static_cast<bool>(observerSlot()), std::memory_order_release);
    return previous;
}

std::optional<int> openLocalRegularNonDatalessFD(const std::string& path, const Probe& isDatalessOrNonRegularProbe) {
    const int fd = openChecked(path, isDatalessOrNonRegularProbe, currentDatalessTest(), nullptr);
    if (fd < 0) return std::nullopt;
    return fd;
}

std::optional<std::vector<IdenticalFiles>> groupIdenticalFiles(const std::vector<HashedFile>& files,
                                                               const HashPassOptions& options, std::stop_token stop) {
    DuplicateSearchStatistics localStats;
    DuplicateSearchStatistics& stats = options.statistics != nullptr ? *options.statistics : localStats;
    const unsigned workers = options.workers != 0 ? options.workers : std::min(8u, availableProcessorCount());
    const DatalessTest isDataless = currentDatalessTest();
    const Probe& probe = options.probe;

    // Partial pass.
    const Clock::time_point partialStart = Clock::now();
    std::vector<std::optional<Digest>> partial(files.size());
    {
        PassProgress progress(options.onProgress, partialStageText, static_cast<std::int64_t>(files.size()),
                              partialReportEvery);
        stats.bytesRead += runPool(files.size(), workers, stop, [&](std::size_t i, Reader& reader) {
            partial[i] = partialHash(files[i], probe, isDataless, reader);
            progress.finishedOne();
        });
    }
    if (stop.stop_requested()) return std::nullopt;
    std::vector<std::uint32_t> order(files.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto partialGroups = groupInOrder<PartialKey, PartialKeyHash>(order, [&](std::uint32_t i) -> std::optional<PartialKey> {
        if (!partial[i]) return std::nullopt;
        return PartialKey{files[i].size, *partial[i]};
    });
    std::vector<std::optional<Digest>>().swap(partial);
    std::vector<std::uint32_t> fullItems;
    for (const auto& g : partialGroups) fullItems.insert(fullItems.end(), g.begin(), g.end());
    stats.partialCandidates = static_cast<std::int64_t>(fullItems.size());
    stats.partialSeconds = secondsSince(partialStart);

    // Full pass.
    const Clock::time_point fullStart = Clock::now();
    std::vector<std::optional<FullResult>> full(fullItems.size());
    {
        PassProgress progress(options.onProgress, fullStageText, static_cast<std::int64_t>(fullItems.size()),
                              fullReportEvery);
        stats.bytesRead += runPool(fullItems.size(), workers, stop, [&](std::size_t k, Reader& reader) {
            full[k] = fullHash(files[fullItems[k]], probe, isDataless, reader, stop);
            progress.finishedOne();
        });
    }
    if (stop.stop_requested()) return std::nullopt;
    std::vector<std::uint32_t> fullOrder(fullItems.size());
    for (std::uint32_t k = 0; k < fullOrder.size(); ++k) fullOrder[k] = k;
    const auto fullGroups = groupInOrder<Digest, DigestKeyHash>(fullOrder, [&](std::uint32_t k) -> std::optional<Digest> {
        if (!full[k]) return std::nullopt;
        return full[k]->digest;
    });
    std::vector<IdenticalFiles> groups;
    groups.reserve(fullGroups.size());
    for (const auto& group : fullGroups) {
        IdenticalFiles identical;
        identical.sha256Hex = hexText(full[group.front()]->digest);
        for (const std::uint32_t k : group) {
            identical.copies.push_back(IdenticalCopy{fullItems[k], full[k]->device, full[k]->inode, full[k]->mayShareBlocks, full[k]->stamp});
        }
        groups.push_back(std::move(identical));
    }
    stats.fullSeconds = secondsSince(fullStart);
    return groups;
}

std::optional<std::string> sha256HexOfFile(const std::string& path, const Probe& isDatalessOrNonRegularProbe,
                                           std::stop_token stop) {
    Reader reader;
    const auto result = fullHash(HashedFile{path, -1, std::nullopt}, isDatalessOrNonRegularProbe, currentDatalessTest(), reader, stop);
    if (!result) return std::nullopt;
    return hexText(result->digest);
}

std::string sha256HexOfText(std::string_view bytes) {
    Digest d{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), d.data(), &len, sha256(), nullptr);
    return hexText(d);
}

std::vector<DuplicateCluster> findDuplicates(const FileTreeArena& tree, NodeID under, std::int64_t minFileSizeBytes,
                                             const ProgressCallback& onProgress, std::stop_token stop) {
    return findDuplicates(tree, under, minFileSizeBytes, Probe{}, onProgress, std::move(stop));
}

std::vector<DuplicateCluster> findDuplicates(const FileTreeArena& tree, NodeID under, std::int64_t minFileSizeBytes,
                                             const Probe& probe, const ProgressCallback& onProgress,
                                             std::stop_token stop, const SearchTuning& tuning) {
    DuplicateSearchStatistics localStats;
    DuplicateSearchStatistics& stats = tuning.statistics != nullptr ? *tuning.statistics : localStats;
    stats = DuplicateSearchStatistics{};
    const unsigned workers = tuning.workers != 0 ? tuning.workers : std::min(8u, availableProcessorCount());
    stats.workers = static_cast<int>(workers);
    auto noteHold = [&](Clock::time_point start) { stats.lockHeldSeconds = std::max(stats.lockHeldSeconds, secondsSince(start)); };

    // Candidates: the walk, then the node fields copied out in walk order, each
    // in its own short hold of the lock; everything else happens without it.
    // A node removed between the holds is copied as removed and left out, as
    // the walk would have; ids are never reused, so each still names its node.
    // What lies in a Trash is no candidate.
    const Clock::time_point collectionStart = Clock::now();
    const TrashFolders trash;
    std::vector<NodeID> ids;
    {
        std::shared_lock<TreeLock> guard(tree.mutex());
        const Clock::time_point held = Clock::now();
        ids = trash.filesOutsideTrash(tree, under, true, stop);
        noteHold(held);
    }
    std::vector<Candidate> nodes;
    nodes.reserve(ids.size());
    for (std::size_t begin = 0; begin < ids.size(); begin += copyBatch) {
        if (stop.stop_requested()) return emptyResult(onProgress, true, true);
        std::shared_lock<TreeLock> guard(tree.mutex());
        const Clock::time_point held = Clock::now();
        const std::size_t end = std::min(ids.size(), begin + copyBatch);
        constexpr std::size_t ahead = 16;
        for (std::size_t i = begin; i < end; ++i) {
            // The walk order jumps around the node array: fetch a few nodes ahead.
            if (i + ahead < end) __builtin_prefetch(&tree.node(ids[i + ahead]));
            const NodeID id = ids[i];
            const FileNode& n = tree.node(id);
            FileIdentity identity{0, n.fileID};
            if (n.linkCount >= 2 && n.fileID != 0) identity = tree.fileIdentity(id);
            nodes.push_back(Candidate{id, n.flags, n.isRemoved, n.linkCount, n.logicalSize, n.physicalSize, identity});
        }
        noteHold(held);
    }
    std::vector<NodeID>().swap(ids);

    static constexpr NodeFlags skipped{NodeFlags::isDirectory, NodeFlags::isSymlink, NodeFlags::isDataless,
                                       NodeFlags::isDedupedHardlink};
    std::unordered_set<FileIdentity, FileIdentityHash> linkedSeen;
    std::unordered_map<std::int64_t, std::uint32_t> sizeGroupOf;
    std::vector<std::uint32_t> sizeGroupCount;
    std::vector<std::uint32_t> groupOfCandidate(nodes.size(), UINT32_MAX);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (stop.stop_requested()) return emptyResult(onProgress, true, true);
        const Candidate& c = nodes[i];
        if (c.removed || c.flags.containsAny(skipped)) continue;
        // One hard-linked file is read once: its later links are left out,
        // even when the first one fails the size test below.
        if (c.linkCount >= 2 && c.identity.fileID != 0 && !linkedSeen.insert(c.identity).second) continue;
        if (c.physicalSize <= 0 || c.logicalSize < minFileSizeBytes) continue;
        const auto [it, inserted] = sizeGroupOf.try_emplace(c.logicalSize, static_cast<std::uint32_t>(sizeGroupCount.size()));
        if (inserted) sizeGroupCount.push_back(0);
        ++sizeGroupCount[it->second];
        groupOfCandidate[i] = it->second;
    }
    // The entries of the size groups of two or more: groups in order of their
    // first member, members in walk order.
    std::vector<std::uint32_t> groupStart(sizeGroupCount.size() + 1, 0);
    for (std::size_t g = 0; g < sizeGroupCount.size(); ++g) {
        groupStart[g + 1] = groupStart[g] + (sizeGroupCount[g] >= 2 ? sizeGroupCount[g] : 0);
    }
    std::vector<HashedFile> entries(groupStart.back());
    std::vector<NodeID> entryIDs(groupStart.back());
    {
        std::vector<std::uint32_t> fill(groupStart.begin(), groupStart.end() - 1);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const std::uint32_t g = groupOfCandidate[i];
            if (g == UINT32_MAX || sizeGroupCount[g] < 2) continue;
            entryIDs[fill[g]] = nodes[i].id;
            entries[fill[g]++].size = nodes[i].logicalSize;
        }
    }
    std::vector<Candidate>().swap(nodes);
    std::vector<std::uint32_t>().swap(groupOfCandidate);
    stats.collectionSeconds = secondsSince(collectionStart);
    stats.candidates = static_cast<std::int64_t>(entries.size());

    // Paths, for the entries alone, in short holds of the lock.
    for (std::size_t begin = 0; begin < entries.size(); begin += pathBatch) {
        if (stop.stop_requested()) return emptyResult(onProgress, true, true);
        std::shared_lock<TreeLock> guard(tree.mutex());
        const Clock::time_point held = Clock::now();
        const std::size_t end = std::min(entries.size(), begin + pathBatch);
        for (std::size_t i = begin; i < end; ++i) entries[i].path = tree.fullPath(entryIDs[i]);
        noteHold(held);
    }

    // Both hashing passes.
    HashPassOptions passes;
    passes.workers = workers;
    passes.probe = probe;
    passes.onProgress = onProgress;
    passes.statistics = &stats;
    const std::optional<std::vector<IdenticalFiles>> fullGroups = groupIdenticalFiles(entries, passes, stop);
    if (!fullGroups) return {};
    // The full pass's time includes building the clusters.
    const Clock::time_point clustersStart = Clock::now();

    // Clusters, from the tree's state now.
    struct Pending {
        DuplicateCluster cluster;
        std::vector<std::uint64_t> inodes;
        std::vector<bool> mayShare;
    };
    std::vector<Pending> pending;
    pending.reserve(fullGroups->size());
    for (const IdenticalFiles& group : *fullGroups) {
        Pending p;
        {
            std::shared_lock<TreeLock> guard(tree.mutex());
            const Clock::time_point held = Clock::now();
            for (const IdenticalCopy& copy : group.copies) {
                const NodeID id = entryIDs[copy.index];
                if (!tree.contains(id)) continue;
                const FileNode& n = tree.node(id);
                if (n.isRemoved) continue;
                DuplicateFileMember m;
                m.nodeID = id;
                m.fullPath = entries[copy.index].path;
                m.physicalSize = n.physicalSize;
                m.reclaimableSize = n.reclaimableSize;
                m.fileID = n.fileID;
                m.cloneID = n.cloneID;
                m.modTime = std::chrono::system_clock::time_point(std::chrono::seconds(n.modTime));
                m.device = copy.device;
                m.stamp = copy.stamp;
                p.cluster.members.push_back(std::move(m));
                p.inodes.push_back(copy.inode);
                p.mayShare.push_back(copy.mayShareBlocks);
            }
            noteHold(held);
        }
        if (p.cluster.members.size() < 2) continue;
        p.cluster.fileSize = entries[group.copies.front().index].size;
        p.cluster.sha256Hex = group.sha256Hex;
        p.cluster.id = p.cluster.sha256Hex;
        pending.push_back(std::move(p));
    }

    // The scan records no clone ids on Linux: read the extents of members
    // without one, so copies that already share their blocks count as shared.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cloneReads;
    for (std::uint32_t c = 0; c < pending.size(); ++c) {
        for (std::uint32_t m = 0; m < pending[c].cluster.members.size(); ++m) {
            if (pending[c].cluster.members[m].cloneID == 0 && pending[c].mayShare[m]) cloneReads.emplace_back(c, m);
        }
    }
    runPool(cloneReads.size(), workers, stop, [&](std::size_t i, Reader&) {
        DuplicateFileMember& m = pending[cloneReads[i].first].cluster.members[cloneReads[i].second];
        m.cloneID = liveCloneID(m.fullPath);
    });
    if (stop.stop_requested()) return {};

    std::vector<DuplicateCluster> clusters;
    clusters.reserve(pending.size());
    for (Pending& p : pending) {
        // Newest first; equal times keep the walk order.
        std::vector<std::size_t> idx(p.cluster.members.size());
        for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
        std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
            return p.cluster.members[a].modTime > p.cluster.members[b].modTime;
        });
        DuplicateCluster cluster = std::move(p.cluster);
        std::vector<DuplicateFileMember> sorted;
        std::vector<std::uint64_t> inodes;
        sorted.reserve(idx.size());
        for (const std::size_t i : idx) {
            sorted.push_back(std::move(cluster.members[i]));
            inodes.push_back(p.inodes[i]);
        }
        cluster.members = std::move(sorted);
        countWaste(cluster, inodes);
        clusters.push_back(std::move(cluster));
    }
    std::stable_sort(clusters.begin(), clusters.end(), [](const DuplicateCluster& a, const DuplicateCluster& b) {
        if (a.wastedReclaimableBytes != b.wastedReclaimableBytes) return a.wastedReclaimableBytes > b.wastedReclaimableBytes;
        return a.fileSize > b.fileSize;
    });
    stats.fullSeconds += secondsSince(clustersStart);
    return clusters;
}

void countWaste(DuplicateCluster& cluster, const std::vector<std::uint64_t>& inodes) {
    // One identity per stored copy: the shared extents, else the inode, each
    // on its device (inode numbers and extent addresses repeat across file
    // systems).
    struct Identity {
        bool clone;
        std::uint32_t device;
        std::uint64_t number;
        bool operator==(const Identity&) const = default;
    };
    std::vector<Identity> seen;
    std::int64_t shared = 0;
    cluster.wastedReclaimableBytes = 0;
    for (std::size_t i = 0; i < cluster.members.size(); ++i) {
        const DuplicateFileMember& m = cluster.members[i];
        const std::uint64_t inode = i < inodes.size() ? inodes[i] : m.fileID;
        const Identity identity = m.cloneID != 0 ? Identity{true, m.device, m.cloneID} : Identity{false, m.device, inode};
        if (std::find(seen.begin(), seen.end(), identity) != seen.end()) {
            ++shared;
            continue;
        }
        if (!seen.empty()) cluster.wastedReclaimableBytes += m.physicalSize;
        seen.push_back(identity);
    }
    cluster.alreadySharedBytes = cluster.members.empty() ? 0 : shared * cluster.members.front().physicalSize;
}

} // namespace duvi::DuplicateEngine
