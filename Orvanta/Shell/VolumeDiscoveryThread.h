#pragma once
// The one thread on which the workspace model lists the mounted volumes.
// Listing reads the capacity of every mount, and a dead network share can
// keep that read waiting for minutes; on this thread such a wait holds up
// nothing but later listings. Requests queue by kind: a newer request
// replaces a queued one of the same kind, so a hung mount never piles up
// work, and passes run in the order of their numbers.
//
// Each finished pass is handed to `deliver` on the receiver's thread (a
// queued call). Once the owner is destroyed nothing more is delivered; a
// thread still waiting on a mount then ends by itself when the mount answers.
#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "ScanEngine/VolumeInfo.h"

namespace orvanta {

class VolumeDiscoveryThread {
public:
    struct Pass {
        std::uint64_t number = 0;
        bool includeSnapshots = false;
        /// A stopped pass is still listed (the listing cannot be interrupted); its owner drops it.
        std::stop_token stop;
    };
    using Discover = std::function<std::vector<duvi::VolumeInfo>(bool includeSnapshots)>;
    using Deliver = std::function<void(const Pass& pass, std::vector<duvi::VolumeInfo> volumes)>;

    /// `deliver` runs on `receiver`'s thread.
    VolumeDiscoveryThread(Discover discover, QObject* receiver, Deliver deliver);
    ~VolumeDiscoveryThread();

    VolumeDiscoveryThread(const VolumeDiscoveryThread&) = delete;
    VolumeDiscoveryThread& operator=(const VolumeDiscoveryThread&) = delete;

    /// Queues a pass, replacing a queued (not yet started) pass of the same kind.
    void request(Pass pass);
    /// A pass is being listed or waits to be.
    bool isBusy() const;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::optional<Pass> queuedPlain;
        std::optional<Pass> queuedWithSnapshots;
        bool listing = false;
        bool ownerGone = false;
        QObject* receiver = nullptr;
        Discover discover;
        Deliver deliver;
    };
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace orvanta
