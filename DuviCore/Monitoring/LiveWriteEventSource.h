#pragma once
// The kernel event sources of the live write monitor, turned into batches of
// (path, flags) events.
//
// inotify: a watch on every folder of the watched trees, added as folders
// appear; a new or moved-in folder is listed and the files already inside are
// fed as created, a renamed folder's watches take the new path, and a rename
// whose two halves arrive together becomes one event carrying the old path.
//
// fanotify: one mark per file system of the watched paths (directory file
// handles with names), events outside the watched paths dropped. Needs
// CAP_SYS_ADMIN and Linux 5.9.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Monitoring/LiveWriteMonitor.h"

namespace duvi {

class LiveWriteEventSource {
public:
    virtual ~LiveWriteEventSource();

    /// Opens the source and watches `roots` (standardised absolute paths).
    /// Returns nothing and fills `error` when the kernel refuses the source.
    static std::unique_ptr<LiveWriteEventSource> open(LiveWriteBackend backend, const std::vector<std::string>& roots,
                                                      std::string& error);

    /// For tests only: the errno with which the kernel is to refuse a
    /// backend's instance (0: not refused), so a suite can have both refused
    /// without taking every descriptor of its process. Set it while no source
    /// opens; returns the previous one (none: nothing is refused).
    using Refusal = int (*)(LiveWriteBackend backend);
    static Refusal replaceRefusalForTesting(Refusal refusal);

    /// The descriptor to poll for readability.
    int fd() const { return fd_; }

    /// Reads the events that are ready (without blocking) as one batch.
    virtual std::vector<LiveWriteEvent> readBatch() = 0;

    bool watchLimitReached() const { return watchLimitReached_.load(); }
    std::int64_t unwatchedFolderCount() const { return unwatchedFolders_.load(); }
    std::int64_t queueOverflowCount() const { return queueOverflows_.load(); }

protected:
    explicit LiveWriteEventSource(int fd, std::vector<std::string> roots) : fd_(fd), roots_(std::move(roots)) {}

    int fd_ = -1;
    std::vector<std::string> roots_;
    std::atomic<bool> watchLimitReached_{false};
    std::atomic<std::int64_t> unwatchedFolders_{0};
    std::atomic<std::int64_t> queueOverflows_{0};
};

} // namespace duvi
