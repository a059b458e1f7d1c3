#pragma once
// Watches folder trees for file writes and keeps, per directory, how many
// allocated bytes its files gained or lost since monitoring began and how many
// bytes were written into it during the last five minutes. A ranked list of
// the most active directories (the hot paths) goes to one callback, at most
// once every 0.75 s, with a trailing report so that the last activity is
// reported too.
//
// Events come from inotify (recursive watches, added as folders appear) or,
// when selected explicitly, from fanotify (whole file systems, filtered to the
// watched paths; needs CAP_SYS_ADMIN). Either way they are turned into batches
// of (path, flags) events and handled by `handleEvents`, which tests call
// directly.
//
// Threads: one monitor thread per running session reads the event source and
// runs the trailing report; reports from batches and trailing reports arrive
// on it. The empty report of `resetCounters` arrives on the caller's thread.
// `stop` joins the monitor thread, so a receiver must hand each report off
// (post it to its own thread) and never wait for the thread that stops the
// monitor.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace duvi {

/// One directory with live write activity.
struct LiveHotPath {
    /// Absolute path of the directory that holds the changed files.
    std::string directoryPath;
    /// Net change of the allocated bytes of its files since the start or the
    /// last reset; negative when files shrank or were deleted.
    std::int64_t bytesDeltaSession = 0;
    /// Positive growth written in the five minutes that end at the snapshot.
    std::int64_t bytesWrittenLast5Minutes = 0;
    /// `bytesDeltaSession` per minute since the directory's first event.
    double bytesPerMinute = 0;
    std::int64_t eventCount = 0;
    /// Seconds since 1970 of the latest accepted event.
    double lastEventDate = 0;
    /// Name of the file of the latest accepted event.
    std::string sampleFileName;

    const std::string& id() const { return directoryPath; }
    bool operator==(const LiveHotPath&) const = default;
};

/// Event flag bits of a file-system event, as the handler understands them.
namespace LiveWriteEventFlags {
inline constexpr std::uint32_t itemCreated = 0x100;
inline constexpr std::uint32_t itemRemoved = 0x200;
inline constexpr std::uint32_t inodeMetaModified = 0x400;
inline constexpr std::uint32_t itemRenamed = 0x800;
inline constexpr std::uint32_t itemModified = 0x1000;
inline constexpr std::uint32_t itemIsDirectory = 0x20000;
/// An event counts when it carries one of these bits and is no directory's.
inline constexpr std::uint32_t acceptedMask = 0x1F00;
} // namespace LiveWriteEventFlags

/// One file-system event of a batch.
struct LiveWriteEvent {
    std::string path;
    std::uint32_t flags = 0;
    /// For a rename whose both halves were seen: the path the item left. The
    /// tracked size then moves from the old path's folder to the new one.
    std::optional<std::string> movedFromPath;
};

/// The event source of a monitoring session.
enum class LiveWriteBackend { inotify, fanotify };

/// How the event source is doing; problems are reported here, not dropped.
struct LiveWriteMonitorState {
    bool isRunning = false;
    LiveWriteBackend backend = LiveWriteBackend::inotify;
    /// The per-user inotify watch limit was reached: some folders are not watched.
    bool watchLimitReached = false;
    /// Folders that could not be watched (limit reached, permission, vanished).
    std::int64_t unwatchedFolderCount = 0;
    /// Times the kernel's event queue overflowed and events were lost.
    std::int64_t queueOverflowCount = 0;
    /// Why the event source could not be started; empty when it runs.
    std::string startError;

    bool operator==(const LiveWriteMonitorState&) const = default;
};

class LiveWriteMonitor final {
public:
    using Callback = std::function<void(const std::vector<LiveHotPath>&)>;

    static constexpr double reportInterval = 0.75;
    static constexpr double minimumTrailingDelay = 0.05;
    static constexpr int hotPathsPerReport = 50;
    static constexpr std::size_t fileMapCap = 20'000;
    static constexpr std::size_t fileMapTrim = 5'000;
    static constexpr std::size_t directoryMapCap = 2'000;
    static constexpr std::size_t directoryMapKeep = 1'500;
    static constexpr std::int64_t bucketSeconds = 20;
    static constexpr std::int64_t windowBuckets = 15;

    LiveWriteMonitor();
    ~LiveWriteMonitor();
    LiveWriteMonitor(const LiveWriteMonitor&) = delete;
    LiveWriteMonitor& operator=(const LiveWriteMonitor&) = delete;

    /// Stops any running session, clears all counters and watches the
    /// non-empty paths from now on. With no non-empty path the monitor stays
    /// stopped and the callback is not kept.
    void start(const std::vector<std::string>& paths, Callback onUpdate,
               LiveWriteBackend backend = LiveWriteBackend::inotify);

    /// Ends the session: the callback, pending events and any scheduled
    /// trailing report are dropped and the monitor thread is joined (unless
    /// called on it). No report reaches the callback after this returns. The
    /// counters remain until the next start or reset.
    void stop();

    /// Forgets every file and directory counter and at once reports an empty
    /// list to the callback, on the calling thread.
    void resetCounters();

    /// The ranked snapshot a report would give, cut to `limit` entries, at
    /// `now` (seconds since 1970).
    std::vector<LiveHotPath> currentHotPaths(int limit, double now) const;

    /// Whether an event source is running.
    bool isRunning() const;

    LiveWriteMonitorState state() const;

    /// Handles one batch of events at `now` (seconds since 1970; the current
    /// time when absent), then reports or schedules a trailing report.
    void handleEvents(const std::vector<LiveWriteEvent>& events, std::optional<double> now = std::nullopt);

    /// Seconds since 1970 of the wall clock.
    static double wallClockNow();

private:
    struct WriteBucket {
        std::int64_t bucketIndex = 0;
        std::int64_t bytes = 0;
    };
    struct DirActivity {
        std::int64_t bytesDelta = 0;
        std::int64_t eventCount = 0;
        double firstEvent = 0;
        double lastEvent = 0;
        std::string sampleFile;
        std::vector<WriteBucket> buckets;
        void recordPositiveWrite(std::int64_t bytes, double at);
    };
    struct Session; // one running event source and its thread

    using SteadyTime = std::chrono::steady_clock::time_point;
    struct Report {
        std::vector<LiveHotPath> snapshot;
        Callback callback;
    };

    void stopLocked();
    void noteFileEvent(const std::string& path, std::int64_t netDelta, std::int64_t writtenBytes, double now);
    /// Applies one accepted event that is no paired move: the size change
    /// against the tracked size, or the first-sight rule.
    void applyFileEvent(const std::string& path, std::uint32_t flags, double now);
    void applyPairedMove(const std::string& from, const std::string& to, double now);
    void setTrackedSize(const std::string& path, std::int64_t size);
    void forgetTrackedFile(const std::string& path);
    std::vector<LiveHotPath> buildSnapshotLocked(int limit, double now) const;
    std::optional<Report> emitOrScheduleTrailingFlushLocked(double now);
    void applyCapsLocked();
    /// Runs the trailing report when it is due; returns the time until it is
    /// due (absent when none is scheduled).
    std::optional<std::chrono::milliseconds> runTrailingReportIfDue();
    static void sessionLoop(LiveWriteMonitor* monitor, std::shared_ptr<Session> session);

    mutable std::mutex lock_;          // every field below up to pendingFlushDue_
    mutable std::mutex lifecycleLock_; // start, stop and the running test; taken before lock_
    std::vector<std::string> watchedPaths_;
    struct TrackedFile {
        std::int64_t size = 0;
        std::uint64_t order = 0; // key of the path in fileOrder_
    };
    std::unordered_map<std::string, TrackedFile> fileLastSize_;
    std::map<std::uint64_t, std::string> fileOrder_; // paths in the order first seen
    std::uint64_t nextFileOrder_ = 0;
    std::unordered_map<std::string, DirActivity> dirStats_;
    Callback onUpdate_;
    std::optional<SteadyTime> lastEmit_; // absent: nothing reported since the start
    std::int64_t monitorStartEpoch_ = 0;
    std::uint64_t pendingFlushToken_ = 0; // 0: no trailing report scheduled
    std::uint64_t nextFlushToken_ = 0;
    SteadyTime pendingFlushDue_{};
    std::shared_ptr<Session> session_; // also guarded by lifecycleLock_ for start/stop
};

} // namespace duvi
