#pragma once
// Fakes and helpers for the workspace model's suites: trees built in memory,
// a scanner whose scans wait at a gate until the test lets them end, a
// launch-at-login manager that reports a fixed status, and a model factory
// that points every store into a temporary home.
#include <QTest>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Shell/WorkspaceViewModel.h"
#include "TestSupport.h"

namespace orvanta::test {

/// A tree filled the way the scanner fills it, handed out as the model holds it.
struct TreeBuilder {
    explicit TreeBuilder(std::string rootPath = "/data");
    duvi::NodeID dir(duvi::NodeID parent, std::string_view name, duvi::NodeFlags extra = {});
    /// A file whose three sizes are `size`.
    duvi::NodeID file(duvi::NodeID parent, std::string_view name, std::int64_t size, duvi::NodeFlags flags = {});
    /// Finalises the tree and hands it out.
    std::shared_ptr<duvi::FileTreeArena> finish();

    std::shared_ptr<duvi::FileTreeArena> arena;
    std::uint64_t nextFileID = 0;
};

/// What a held scan does once the test lets it go.
struct ScanOutcome {
    std::shared_ptr<duvi::FileTreeArena> tree;
    std::optional<duvi::DuviScanError> error;
    /// Reported (from the scan thread) before the scan ends.
    std::vector<duvi::ScanProgress> progress;
};

/// A scan function whose every scan waits until `release` is called for its
/// root path. A waiting scan ends with `cancelled` when its stop token is
/// stopped, unless its root was marked with `ignoreCancellation` (a scanner
/// that finishes anyway and returns its tree late).
class ScriptedScanner {
public:
    struct Call {
        std::string rootPath;
        duvi::BulkDuviScanner::Options options;
    };

    ScanFunction function();
    void ignoreCancellation(const std::string& rootPath);
    void release(const std::string& rootPath, ScanOutcome outcome);
    /// Blocks until `count` scans have started (at most 10 s).
    bool waitForCalls(std::size_t count);
    std::vector<Call> calls();
    /// Scans that have returned or thrown.
    int endedScans();

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::map<std::string, ScanOutcome> released_;
    std::set<std::string> ignoringCancellation_;
    std::vector<Call> calls_;
    int ended_ = 0;
};

/// Volume listings the test controls: every listing returns the current
/// list; with the gate closed a listing waits until it opens. The listing
/// thread may outlive the model, so it shares the state; going out of scope
/// opens the gate.
class FakeVolumes {
public:
    FakeVolumes() = default;
    ~FakeVolumes() { openGate(); }
    VolumeDiscovery discovery();
    void set(std::vector<duvi::VolumeInfo> volumes);
    void closeGate();
    void openGate();
    /// Listings started so far (waiting ones included).
    int listings() const;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<duvi::VolumeInfo> volumes;
        bool gateOpen = true;
        int listings = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// A volume as discovery lists it.
duvi::VolumeInfo volume(const std::string& mountPath, const std::string& name, std::int64_t freeBytes,
                        bool isRootFileSystem = false);

/// Keeps every alert it is handed.
class RecordingDeliverer final : public duvi::UserNotificationDelivering {
public:
    void deliver(const duvi::StorageWatchAlert& alert) override { alerts.push_back(alert); }
    std::vector<duvi::StorageWatchAlert> alerts;
};

class FakeLaunchAtLogin final : public duvi::LaunchAtLoginManaging {
public:
    explicit FakeLaunchAtLogin(duvi::LaunchAtLoginStatus reported) : reported(reported) {}
    duvi::LaunchAtLoginStatus status() override { return reported; }
    duvi::LaunchAtLoginStatus setEnabled(bool) override { return reported; }
    duvi::LaunchAtLoginStatus reported;
};

/// A temporary home (HOME, XDG_*, TMPDIR) with a protected-folder store of its own.
struct ModelEnvironment {
    ModelEnvironment();
    /// The services a model gets in these suites: the given scan function
    /// (the real scanner when empty), local volumes only, a fixed clock, an
    /// environment without ORV_INITIAL_SCAN_PATH unless `environment` says otherwise.
    WorkspaceServices services(ScanFunction scan = {}) const;
    std::unique_ptr<WorkspaceViewModel> makeModel(ScanFunction scan = {}) const;
    std::unique_ptr<WorkspaceViewModel> makeModel(WorkspaceServices services) const;

    duvi::test::IsolatedHome home;
    std::shared_ptr<duvi::ProtectedPathsStore> protectedPaths;
    std::map<std::string, std::string> environment;
    std::shared_ptr<FakeLaunchAtLogin> launchAtLogin;
    /// Handed to the model as its login-item manager when set (else `launchAtLogin`).
    std::shared_ptr<duvi::LaunchAtLoginManaging> launchAtLoginManager;
    std::shared_ptr<RecordingDeliverer> deliverer = std::make_shared<RecordingDeliverer>();
};

/// How long the suites wait for a result before they give up: generous,
/// because they run side by side with every other suite on a busy machine.
inline constexpr int patientWaitMilliseconds = 30'000;

/// Processes events until `predicate` holds (at most patientWaitMilliseconds).
bool waitUntil(const std::function<bool()>& predicate);

/// Installs `tree` as the model's tree through a scan of its root.
void installTree(WorkspaceViewModel& model, ScriptedScanner& scanner, std::shared_ptr<duvi::FileTreeArena> tree);

} // namespace orvanta::test
