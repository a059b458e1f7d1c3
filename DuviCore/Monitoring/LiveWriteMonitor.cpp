/*
 * Measures the files named by kernel events, adds up the changes per parent folder and reports the
 * busiest folders through a callback at a limited rate. start() opens a source and a thread;
 * sessionLoop() polls, handleEvents() updates the maps, and a report goes out at once or is left
 * for runTrailingReportIfDue(). lifecycleLock_ serialises start and stop and is taken before
 * lock_, which guards the maps, the callback and the pending report. Callbacks run with lock_
 * released, so they can query the monitor.
 */
#include "Monitoring/LiveWriteMonitor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "Monitoring/LiveWriteEventSource.h"
#include "Platform/StandardPath.h"

namespace duvi {

namespace {

namespace Flags = LiveWriteEventFlags;

struct FileMeasure {
    std::int64_t size = 0;                   // allocated bytes of a regular file, else 0
    std::optional<std::int64_t> birthEpoch;  // absent when the file system keeps no birth time
};

// A missing path, a failed call and anything but a regular file measure as 0, which is how a
// deletion turns into a negative change. Links are not followed.
FileMeasure measureFile(const std::string& path) {
    struct statx stx {};
    FileMeasure m;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BLOCKS | STATX_BTIME, &stx) != 0) {
        return m;
    }
    if (!S_ISREG(stx.stx_mode)) return m;
    // statx counts in units of 512 bytes whatever the file system's block size: 8 blocks are 4096
    // bytes. A sparse file therefore counts what it occupies, not its length.
    m.size = static_cast<std::int64_t>(stx.stx_blocks) * 512;
    // The returned mask tells whether the file system supplied a birth time.
    if (stx.stx_mask & STATX_BTIME) m.birthEpoch = stx.stx_btime.tv_sec;
    return m;
}

// floor keeps buckets equally wide around zero: a quotient of -0.5 falls in bucket -1, where a
// plain cast would give 0.
std::int64_t bucketIndexOf(double seconds) {
    return static_cast<std::int64_t>(std::floor(seconds / static_cast<double>(LiveWriteMonitor::bucketSeconds)));
}

} // namespace

// What one run shares between the monitor and its thread. Both hold it by shared_ptr, so it
// outlives whichever lets go first.
struct LiveWriteMonitor::Session {
    std::unique_ptr<LiveWriteEventSource> source; // absent when the kernel refused it
    LiveWriteBackend backend = LiveWriteBackend::inotify;
    std::string startError;
    int wakeFd = -1;
    // Set once and not cleared; a restart makes a new session, so an old thread cannot mistake the
    // new run for its own.
    std::atomic<bool> stopped{false};
    std::thread thread;

    ~Session() {
        if (wakeFd >= 0) ::close(wakeFd);
    }
    // Wakes add up in the eventfd counter, and a single read clears them. The result may be
    // ignored: a write refused because the counter is full still leaves it readable.
    void wake() const {
        if (wakeFd < 0) return;
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
    }
};

// Event times and buckets use this clock, while the spacing of reports uses the steady clock and
// is not disturbed when the system time is set.
double LiveWriteMonitor::wallClockNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

LiveWriteMonitor::LiveWriteMonitor() = default;

LiveWriteMonitor::~LiveWriteMonitor() {
    stop();
}

// Any earlier run is stopped first, even when no usable path is given and nothing new starts.
void LiveWriteMonitor::start(const std::vector<std::string>& paths, Callback onUpdate, LiveWriteBackend backend) {
    std::lock_guard lifecycle(lifecycleLock_);
    stopLocked();

    std::vector<std::string> kept;
    for (const auto& path : paths) {
        if (!path.empty()) kept.push_back(path);
    }
    if (kept.empty()) return;

    std::vector<std::string> roots;
    for (const auto& path : kept) roots.push_back(StandardPath::standardize(path));

    auto session = std::make_shared<Session>();
    session->backend = backend;
    // Opened before lock_ is taken, because walking large trees can take long and state() and
    // isRunning() would wait for it.
    session->source = LiveWriteEventSource::open(backend, roots, session->startError);
    if (session->source) session->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

    {
        std::lock_guard guard(lock_);
        // The earlier run's thread has ended or been told to stop, so its figures can be cleared
        // and the new run's state set as one step.
        watchedPaths_ = kept;
        onUpdate_ = std::move(onUpdate);
        lastEmit_.reset();
        fileLastSize_.clear();
        fileOrder_.clear();
        dirStats_.clear();
        // Rounded down because birth times are compared in whole seconds. For a start at 100.7, a
        // file born at 100.9 has birth second 100 and still counts as new.
        monitorStartEpoch_ = static_cast<std::int64_t>(std::floor(wallClockNow()));
        pendingFlushToken_ = 0;
        // Stored even without a source, so that state() can return startError.
        session_ = session;
    }
    // Started last, once the state it uses is in place. A stop() from an early report waits on
    // lifecycleLock_ until this assignment is finished.
    if (session->source) session->thread = std::thread(&LiveWriteMonitor::sessionLoop, this, session);
}

void LiveWriteMonitor::stop() {
    std::lock_guard lifecycle(lifecycleLock_);
    stopLocked();
}

// The caller holds lifecycleLock_. lock_ is released before the join, because the monitor thread
// may need it to finish its batch; holding it here would deadlock.
void LiveWriteMonitor::stopLocked() {
    std::shared_ptr<Session> session;
    {
        std::lock_guard guard(lock_);
        pendingFlushToken_ = 0;
        // Reports built after this point find no callback. One already copied out may still run
        // until the thread is joined.
        onUpdate_ = nullptr;
        session = std::move(session_);
        session_.reset();
    }
    if (!session) return;
    // Set before the wake, so the woken loop finds it.
    session->stopped = true;
    session->wake();
    if (session->thread.joinable()) {
        // Called from a report on the monitor thread: that thread ends by
        // itself once the report returns, and owns the session until then.
        if (session->thread.get_id() == std::this_thread::get_id()) session->thread.detach();
        else session->thread.join();
    }
}

// The running test and the state take `lock_` only: a report that asks for
// them must not wait for a stop that is joining the report's own thread.
bool LiveWriteMonitor::isRunning() const {
    std::lock_guard guard(lock_);
    return session_ && session_->source;
}

LiveWriteMonitorState LiveWriteMonitor::state() const {
    std::lock_guard guard(lock_);
    LiveWriteMonitorState state;
    // Before the first start and after a stop, the default state is returned.
    if (!session_) return state;
    state.backend = session_->backend;
    state.startError = session_->startError;
    if (const auto& source = session_->source) {
        state.isRunning = true;
        state.watchLimitReached = source->watchLimitReached();
        state.unwatchedFolderCount = source->unwatchedFolderCount();
        state.queueOverflowCount = source->queueOverflowCount();
    }
    return state;
}

// Static, with the session passed by value: after a detach the thread still owns what it reads,
// even if the monitor is gone.
void LiveWriteMonitor::sessionLoop(LiveWriteMonitor* monitor, std::shared_ptr<Session> session) {
    // After every call that may run the callback, `stopped` is checked before
    // the monitor is touched again: a stop from inside the callback may have
    // destroyed it.
    while (!session->stopped) {
        auto wait = monitor->runTrailingReportIfDue();
        if (session->stopped) break;
        pollfd fds[2] = {{session->source->fd(), POLLIN, 0}, {session->wakeFd, POLLIN, 0}};
        // Waits until the pending report is due, or without limit when there is none. The lower
        // bound of 1 ms keeps poll from returning at once.
        int timeout = wait ? static_cast<int>(std::max<std::int64_t>(wait->count(), 1)) : -1;
        int ready = ::poll(fds, 2, timeout);
        if (session->stopped) break;
        // A timeout or an interrupted wait goes round again, and the top of the loop sends a
        // report that has come due.
        if (ready <= 0) continue;
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            // Clears the counter; otherwise the descriptor would stay readable and the loop would
            // spin.
            [[maybe_unused]] auto got = ::read(session->wakeFd, &count, sizeof count);
        }
        if (fds[0].revents & POLLIN) {
            auto batch = session->source->readBatch();
            if (session->stopped) break;
            if (!batch.empty()) monitor->handleEvents(batch);
        }
    }
}

// MARK: Handling a batch

void LiveWriteMonitor::handleEvents(const std::vector<LiveWriteEvent>& events, std::optional<double> nowOverride) {
    // One time is used for the whole batch, so its events fall into the same bucket.
    const double now = nowOverride.value_or(wallClockNow());
    std::optional<Report> report;
    {
        std::lock_guard guard(lock_);
        bool accepted = false;
        for (const auto& event : events) {
            // Folder events are left out because the totals are built from file sizes.
            if (!(event.flags & Flags::acceptedMask) || (event.flags & Flags::itemIsDirectory)) continue;
            accepted = true;
            if (event.movedFromPath) applyPairedMove(*event.movedFromPath, event.path, now);
            else applyFileEvent(event.path, event.flags, now);
        }
        // Done once per batch, so the maps may exceed their caps while the events are being
        // applied.
        applyCapsLocked();
        if (!accepted) return;
        report = emitOrScheduleTrailingFlushLocked(now);
    }
    // The report holds its own copies of the snapshot and the callback, so it can be delivered
    // without lock_.
    if (report && report->callback) report->callback(report->snapshot);
}

// A known file counts its change: 4096 to 12288 bytes gives +8192. An unknown file counts in full
// if it was created since the start; otherwise its size is just recorded as the baseline with a
// change of 0. A deleted file stays tracked at size 0, so one recreated there is counted from 0.
void LiveWriteMonitor::applyFileEvent(const std::string& path, std::uint32_t flags, double now) {
    FileMeasure m = measureFile(path);
    std::int64_t delta = 0;
    auto it = fileLastSize_.find(path);
    if (it != fileLastSize_.end()) {
        delta = m.size - it->second.size;
    } else if ((flags & Flags::itemCreated) && (!m.birthEpoch || *m.birthEpoch >= monitorStartEpoch_)) {
        // New since the start. Without a recorded birth time the creation
        // event itself says the file is new.
        delta = m.size;
    }
    setTrackedSize(path, m.size);
    // A shrinking file lowers the net change but adds nothing to the bytes written.
    noteFileEvent(path, delta, std::max<std::int64_t>(delta, 0), now);
}

// Moves the tracked size along with the file. If 4096 bytes were carried and the file now has
// 12288, the old folder gets -4096, the new one +12288, and 8192 count as written. Had the target
// replaced a file of 4096 bytes, the new folder would get +8192.
void LiveWriteMonitor::applyPairedMove(const std::string& from, const std::string& to, double now) {
    auto it = fileLastSize_.find(from);
    if (it == fileLastSize_.end()) {
        // Nothing known of the old path: an arrival under the usual rule.
        noteFileEvent(from, 0, 0, now);
        // The flags lack itemCreated, so a target not yet tracked becomes a baseline instead of
        // counting as written.
        applyFileEvent(to, Flags::itemRenamed, now);
        return;
    }
    // Read before forgetTrackedFile() erases the entry that `it` points to.
    const std::int64_t carried = it->second.size;
    forgetTrackedFile(from);
    FileMeasure m = measureFile(to);
    auto target = fileLastSize_.find(to);
    // The size of a tracked file overwritten by the move, whose bytes leave the target folder.
    const std::int64_t replaced = target != fileLastSize_.end() ? target->second.size : 0;
    setTrackedSize(to, m.size);
    // The moved bytes leave one folder and arrive in the other; only a change
    // of size since the last sighting counts as written.
    const std::int64_t grown = m.size - carried;
    noteFileEvent(from, -carried, 0, now);
    noteFileEvent(to, carried + grown - replaced, std::max<std::int64_t>(grown, 0), now);
}

// The order number is given on first sight and later updates keep it, so fileOrder_ runs from the
// longest tracked file to the newest.
void LiveWriteMonitor::setTrackedSize(const std::string& path, std::int64_t size) {
    auto [it, inserted] = fileLastSize_.try_emplace(path);
    it->second.size = size;
    if (inserted) {
        it->second.order = nextFileOrder_++;
        fileOrder_.emplace(it->second.order, path);
    }
}

void LiveWriteMonitor::forgetTrackedFile(const std::string& path) {
    auto it = fileLastSize_.find(path);
    if (it == fileLastSize_.end()) return;
    // Goes first, since the order number is stored in the entry erased next. Both maps must lose
    // the file, or trimming would meet a stale path.
    fileOrder_.erase(it->second.order);
    fileLastSize_.erase(it);
}

// Adds one event to the parent folder's totals. netDelta may be negative; writtenBytes feeds the
// time buckets.
void LiveWriteMonitor::noteFileEvent(const std::string& path, std::int64_t netDelta, std::int64_t writtenBytes,
                                     double now) {
    std::string directory = StandardPath::parentPath(path);
    std::string name = StandardPath::lastComponent(path);
    auto [it, inserted] = dirStats_.try_emplace(std::move(directory));
    DirActivity& activity = it->second;
    if (inserted) {
        activity.bytesDelta = netDelta;
        activity.eventCount = 1;
        activity.firstEvent = now;
        activity.lastEvent = now;
    } else {
        activity.bytesDelta += netDelta;
        activity.eventCount += 1;
        // The wall clock may be set back, so the earliest and latest times are kept by comparison,
        // not by arrival.
        if (now < activity.firstEvent) activity.firstEvent = now;
        if (now >= activity.lastEvent) activity.lastEvent = now;
    }
    activity.sampleFile = std::move(name);
    activity.recordPositiveWrite(writtenBytes, now);
}

// Keeps at most windowBuckets consecutive buckets, counted back from the newest index. Were the
// window 5 and the newest index 10, the cutoff would be 6 and buckets 5 and below would go.
void LiveWriteMonitor::DirActivity::recordPositiveWrite(std::int64_t bytes, double at) {
    if (bytes < 1) return;
    const std::int64_t index = bucketIndexOf(at);
    std::int64_t newest = index;
    for (const auto& bucket : buckets) newest = std::max(newest, bucket.bucketIndex);
    const std::int64_t cutoff = newest - (windowBuckets - 1);
    std::erase_if(buckets, [cutoff](const WriteBucket& bucket) { return bucket.bucketIndex < cutoff; });
    // A write stamped before the window, as after the clock was set back, is not recorded.
    if (index < cutoff) return;
    for (auto& bucket : buckets) {
        if (bucket.bucketIndex == index) {
            bucket.bytes += bytes;
            return;
        }
    }
    buckets.push_back({index, bytes});
}

// The caller holds lock_. Files are trimmed in one larger step, so that not every new file over
// the cap causes another trim. A trimmed file that is seen again counts as unknown.
void LiveWriteMonitor::applyCapsLocked() {
    if (fileLastSize_.size() > fileMapCap) {
        std::size_t drop = std::min(fileMapTrim, fileOrder_.size());
        auto it = fileOrder_.begin();
        for (std::size_t i = 0; i < drop; ++i) {
            // The path belongs to the fileOrder_ entry, so it is used before that entry is erased.
            fileLastSize_.erase(it->second);
            it = fileOrder_.erase(it);
        }
    }
    if (dirStats_.size() > directoryMapCap) {
        std::vector<std::pair<std::string, DirActivity>> entries(std::make_move_iterator(dirStats_.begin()),
                                                                 std::make_move_iterator(dirStats_.end()));
        // The folders with the latest events come first and survive the cut; the others lose their
        // totals.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.second.lastEvent > b.second.lastEvent; });
        entries.resize(directoryMapKeep);
        dirStats_.clear();
        for (auto& entry : entries) dirStats_.emplace(std::move(entry.first), std::move(entry.second));
    }
}

// MARK: Snapshots and reports

std::vector<LiveHotPath> LiveWriteMonitor::buildSnapshotLocked(int limit, double now) const {
    // Old buckets are removed only when the folder is written to again, so the window is applied
    // here once more, for the present time.
    const std::int64_t nowIndex = bucketIndexOf(now);
    std::vector<LiveHotPath> hot;
    hot.reserve(dirStats_.size());
    for (const auto& [directory, activity] : dirStats_) {
        std::int64_t recent = 0;
        for (const auto& bucket : activity.buckets) {
            // The upper bound leaves out buckets that lie in the future after the clock was set
            // back.
            if (bucket.bucketIndex >= nowIndex - (windowBuckets - 1) && bucket.bucketIndex <= nowIndex) {
                recent += bucket.bytes;
            }
        }
        // At least one second is assumed, which avoids dividing by zero and inflated rates: 1000
        // bytes after 0.2 s give 60000 per minute, not 300000.
        const double minutes = std::max((now - activity.firstEvent) / 60.0, 1.0 / 60.0);
        hot.push_back({directory, activity.bytesDelta, recent, static_cast<double>(activity.bytesDelta) / minutes,
                       activity.eventCount, activity.lastEvent, activity.sampleFile});
    }
    // Folder paths are unique, so the last comparison settles every tie and the order does not
    // depend on the map.
    std::sort(hot.begin(), hot.end(), [](const LiveHotPath& a, const LiveHotPath& b) {
        if (a.bytesWrittenLast5Minutes != b.bytesWrittenLast5Minutes) {
            return a.bytesWrittenLast5Minutes > b.bytesWrittenLast5Minutes;
        }
        if (a.bytesDeltaSession != b.bytesDeltaSession) return a.bytesDeltaSession > b.bytesDeltaSession;
        if (a.eventCount != b.eventCount) return a.eventCount > b.eventCount;
        return a.directoryPath < b.directoryPath;
    });
    // A negative limit is taken as 0 and gives an empty list.
    if (hot.size() > static_cast<std::size_t>(std::max(limit, 0))) hot.resize(static_cast<std::size_t>(std::max(limit, 0)));
    return hot;
}

// The caller holds lock_. The first batch after a start reports at once, as does one that comes a
// full interval after the last report. Others share a single delayed report, so a burst's final
// state is still delivered.
std::optional<LiveWriteMonitor::Report> LiveWriteMonitor::emitOrScheduleTrailingFlushLocked(double now) {
    using namespace std::chrono;
    const SteadyTime t = steady_clock::now();
    const double elapsed = lastEmit_ ? duration<double>(t - *lastEmit_).count() : reportInterval;
    if (!lastEmit_ || elapsed >= reportInterval) {
        // This report carries the newest state, so a pending one is no longer needed.
        pendingFlushToken_ = 0;
        lastEmit_ = t;
        return Report{buildSnapshotLocked(hotPathsPerReport, now), onUpdate_};
    }
    if (pendingFlushToken_ != 0) return std::nullopt; // the scheduled report will carry this state
    // Without a callback or a running source there is nobody to deliver a delayed report.
    if (onUpdate_ && session_ && session_->source) {
        pendingFlushToken_ = ++nextFlushToken_;
        // With 0.4 s gone since the last report, the wait is reportInterval less 0.4 s, but not
        // below minimumTrailingDelay.
        const double delay = std::max(reportInterval - elapsed, minimumTrailingDelay);
        pendingFlushDue_ = t + duration_cast<steady_clock::duration>(duration<double>(delay));
        // Makes the loop work out its poll timeout anew from the due time just set.
        session_->wake();
    }
    return std::nullopt;
}

// Returns the time left when a report is pending but not yet due, and nothing when none is pending
// or one was just handled.
std::optional<std::chrono::milliseconds> LiveWriteMonitor::runTrailingReportIfDue() {
    using namespace std::chrono;
    std::vector<LiveHotPath> snapshot;
    Callback callback;
    {
        std::lock_guard guard(lock_);
        if (pendingFlushToken_ == 0) return std::nullopt;
        const SteadyTime t = steady_clock::now();
        // Rounded up, so that poll does not return a fraction of a millisecond early and loop
        // again for nothing.
        if (t < pendingFlushDue_) return ceil<milliseconds>(pendingFlushDue_ - t);
        lastEmit_ = t;
        // Built now, not when it was scheduled, so it includes the batches that arrived meanwhile.
        snapshot = buildSnapshotLocked(hotPathsPerReport, wallClockNow());
        pendingFlushToken_ = 0;
        callback = onUpdate_;
    }
    // The callback may stop and destroy the monitor, so no member is touched after it.
    if (callback) callback(snapshot);
    return std::nullopt;
}

// The session goes on. Files already present become unknown again, so their next change just sets
// a new baseline. The empty report is sent on the calling thread, outside the rate limit.
void LiveWriteMonitor::resetCounters() {
    Callback callback;
    {
        std::lock_guard guard(lock_);
        pendingFlushToken_ = 0;
        fileLastSize_.clear();
        fileOrder_.clear();
        dirStats_.clear();
        callback = onUpdate_;
    }
    if (callback) callback({});
}

// Builds a fresh list for `now` and leaves the report schedule untouched.
std::vector<LiveHotPath> LiveWriteMonitor::currentHotPaths(int limit, double now) const {
    std::lock_guard guard(lock_);
    return buildSnapshotLocked(limit, now);
}

} // namespace duvi
