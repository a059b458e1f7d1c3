/*
 * Builds file trees in memory and feeds them to a workspace model through its ordinary scan path,
 * with the test deciding when each scan ends. makeModel places the scripted scan function in the
 * model's services; startScan then runs it on another thread, where it records the call and waits
 * until an outcome is released for its root path. The test thread releases a tree and processes
 * events until the model holds it, which is the sequence installTree carries out. The scan
 * function keeps a plain pointer to its scanner, so the scanner must outlive the scans, while the
 * volume listings share ownership of their state and may outlive the object that made them.
 */
#include "ShellTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

#include "Platform/StandardPath.h"

namespace orvanta::test {

using namespace duvi;

// The root is appended first and so becomes node 0, the id that callers pass as the parent of
// top-level entries.
TreeBuilder::TreeBuilder(std::string rootPath) : arena(std::make_shared<FileTreeArena>(rootPath, 64)) {
    arena->appendNode(NewNode{.name = StandardPath::lastComponent(rootPath), .flags = NodeFlags::isDirectory, .linkCount = 1});
}

NodeID TreeBuilder::dir(NodeID parent, std::string_view name, NodeFlags extra) {
    return arena->appendNode(NewNode{.parentID = parent, .name = name, .flags = NodeFlags::isDirectory | extra, .linkCount = 1});
}

// With all three sizes equal, a test gets the same order and totals whichever size is used. The
// counter is raised before use, so file ids start at 1 and do not repeat within a builder; with a
// link count of 1, no two files pose as hard links of each other.
NodeID TreeBuilder::file(NodeID parent, std::string_view name, std::int64_t size, NodeFlags flags) {
    return arena->appendNode(NewNode{.parentID = parent, .name = name, .flags = flags, .logicalSize = size, .physicalSize = size,
                                     .reclaimableSize = size, .fileID = ++nextFileID, .linkCount = 1});
}

// Hands out the builder's own arena, not a copy, so all entries should be added before this call.
std::shared_ptr<FileTreeArena> TreeBuilder::finish() {
    arena->finalizeHierarchy();
    return arena;
}

ScanFunction ScriptedScanner::function() {
    return [this](const std::string& rootPath, const BulkDuviScanner::Options& options,
                  const BulkDuviScanner::ProgressHandler& onProgress, std::stop_token stop) -> std::shared_ptr<FileTreeArena> {
        std::unique_lock<std::mutex> lock(mutex_);
        calls_.push_back(Call{rootPath, options});
        changed_.notify_all();
        const auto isReleased = [&] { return released_.count(rootPath) > 0; };
        // Looked up once, when the scan starts, so a root has to be marked before its scan begins.
        // This wait takes no stop token and therefore sleeps through a cancellation.
        if (ignoringCancellation_.count(rootPath) > 0) {
            changed_.wait(lock, isReleased);
        } else if (!changed_.wait(lock, stop, isReleased)) {
            // The wait returns false only if a stop was requested while no outcome was stored. A
            // scan that has been both released and stopped still delivers its outcome.
            ++ended_;
            changed_.notify_all();
            throw DuviScanError::cancelled();
        }
        ScanOutcome outcome = released_[rootPath];
        // An outcome is used up by one scan, so a second scan of the same root waits for a release
        // of its own. A release made before the scan starts is kept and lets that scan pass
        // straight through.
        released_.erase(rootPath);
        // Progress is reported without the mutex, so a handler that takes its time or calls back
        // into this scanner cannot deadlock.
        lock.unlock();
        for (const ScanProgress& progress : outcome.progress) {
            if (onProgress) onProgress(progress);
        }
        lock.lock();
        ++ended_;
        changed_.notify_all();
        // An error takes precedence over a tree. An outcome with neither makes the scan return a
        // null tree.
        if (outcome.error) throw *outcome.error;
        return outcome.tree;
    };
}

void ScriptedScanner::ignoreCancellation(const std::string& rootPath) {
    std::lock_guard<std::mutex> guard(mutex_);
    ignoringCancellation_.insert(rootPath);
}

void ScriptedScanner::release(const std::string& rootPath, ScanOutcome outcome) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Replaces an outcome for the same root that no scan has picked up yet. Every waiting scan is
    // woken, but each checks only its own root path.
    released_[rootPath] = std::move(outcome);
    changed_.notify_all();
}

bool ScriptedScanner::waitForCalls(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts all calls since the scanner was created, so a caller waiting for one more scan has to
    // add to the earlier count. The calling thread handles no events meanwhile.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= count; });
}

std::vector<ScriptedScanner::Call> ScriptedScanner::calls() {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
}

int ScriptedScanner::endedScans() {
    std::lock_guard<std::mutex> guard(mutex_);
    return ended_;
}

VolumeDiscovery FakeVolumes::discovery() {
    VolumeDiscovery discovery;
    discovery.discoverVolumes = [state = state_](bool) {
        std::unique_lock lock(state->mutex);
        // Counted before the wait at the gate, so a test can see that a listing has started while
        // it is still held.
        ++state->listings;
        state->changed.wait(lock, [&] { return state->gateOpen; });
        // Read after the wait, so a list set while the gate was closed is the one a held listing
        // returns.
        return state->volumes;
    };
    discovery.isNetworkMount = [](const std::string&) { return false; };
    discovery.fileSystemTypeName = [](const std::string&) { return std::string("ext4"); };
    return discovery;
}

void FakeVolumes::set(std::vector<VolumeInfo> volumes) {
    std::lock_guard guard(state_->mutex);
    state_->volumes = std::move(volumes);
}

void FakeVolumes::closeGate() {
    std::lock_guard guard(state_->mutex);
    state_->gateOpen = false;
}

void FakeVolumes::openGate() {
    {
        std::lock_guard guard(state_->mutex);
        state_->gateOpen = true;
    }
    state_->changed.notify_all();
}

int FakeVolumes::listings() const {
    std::lock_guard guard(state_->mutex);
    return state_->listings;
}

VolumeInfo volume(const std::string& mountPath, const std::string& name, std::int64_t freeBytes, bool isRootFileSystem) {
    VolumeInfo info;
    info.id = info.mountURL = mountPath;
    info.name = name;
    info.isRootFileSystem = isRootFileSystem;
    info.totalCapacity = 1'000'000'000'000;
    info.freeCapacity = freeBytes;
    // The capacity is fixed at 1,000,000,000,000 bytes, so 250,000,000,000 free gives
    // 750,000,000,000 used.
    info.usedBytes = info.totalCapacity - freeBytes;
    return info;
}

// The store's path is taken from `home`, which works because `home` is declared, and so
// constructed, before `protectedPaths`.
ModelEnvironment::ModelEnvironment()
    : protectedPaths(std::make_shared<ProtectedPathsStore>(home.dataHome() + "/KestruneDuvi/protected-paths.json")),
      launchAtLogin(std::make_shared<FakeLaunchAtLogin>(LaunchAtLoginStatus::disabled)) {}

WorkspaceServices ModelEnvironment::services(ScanFunction scan) const {
    WorkspaceServices services;
    services.scan = std::move(scan);
    services.volumes.discoverVolumes = [](bool) { return std::vector<VolumeInfo>{}; };
    services.volumes.isNetworkMount = [](const std::string&) { return false; };
    services.volumes.fileSystemTypeName = [](const std::string&) { return std::string("ext4"); };
    services.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
    // The variables are copied here, so changes to `environment` reach only the models made
    // afterwards. The protected-path store, in contrast, is shared by all models of this
    // environment.
    services.environment = [variables = environment](const std::string& name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
    services.processorCount = [] { return 8u; };
    services.protectedPaths = protectedPaths;
    return services;
}

std::unique_ptr<WorkspaceViewModel> ModelEnvironment::makeModel(ScanFunction scan) const {
    return makeModel(services(std::move(scan)));
}

std::unique_ptr<WorkspaceViewModel> ModelEnvironment::makeModel(WorkspaceServices services) const {
    std::shared_ptr<LaunchAtLoginManaging> manager = launchAtLoginManager;
    if (!manager) manager = launchAtLogin;
    return std::make_unique<WorkspaceViewModel>(manager, nullptr, deliverer, std::move(services));
}

bool waitUntil(const std::function<bool()>& predicate) {
    // A cleanup also waits for the post-scan readers the scan before it started.
    return QTest::qWaitFor(predicate, patientWaitMilliseconds);
}

void installTree(WorkspaceViewModel& model, ScriptedScanner& scanner, std::shared_ptr<FileTreeArena> tree) {
    const std::string root = tree->rootPath();
    // Taken before the scan starts, so the wait below is for this scan and not for an earlier one
    // of the same root.
    const std::size_t before = scanner.calls().size();
    model.startScan(root);
    // A failed ASSERT returns from this helper only; the calling test records the failure and
    // carries on.
    ASSERT_TRUE(scanner.waitForCalls(before + 1));
    scanner.release(root, ScanOutcome{.tree = tree});
    // Compares the pointer, not the contents, so installing a second tree that looks the same is
    // still waited for.
    ASSERT_TRUE(waitUntil([&] { return model.arena() == tree && !model.isScanning(); }));
}

} // namespace orvanta::test
