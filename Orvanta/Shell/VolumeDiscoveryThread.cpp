#include "Shell/VolumeDiscoveryThread.h"

#include <QMetaObject>

namespace orvanta {

VolumeDiscoveryThread::VolumeDiscoveryThread(Discover discover, QObject* receiver, Deliver deliver)
    : state_(std::make_shared<State>()) {
    state_->receiver = receiver;
    state_->discover = std::move(discover);
    state_->deliver = std::move(deliver);
    thread_ = std::thread([state = state_] { run(state); });
}

VolumeDiscoveryThread::~VolumeDiscoveryThread() {
    {
        std::lock_guard guard(state_->mutex);
        state_->ownerGone = true;
        state_->receiver = nullptr;
        state_->queuedPlain.reset();
        state_->queuedWithSnapshots.reset();
    }
    state_->wake.notify_all();
    // An idle thread ends at once; one waiting on a mount ends when the mount
    // answers. Neither may hold up the owner, so the thread is not joined.
    thread_.detach();
}

void VolumeDiscoveryThread::request(Pass pass) {
    {
        std::lock_guard guard(state_->mutex);
        (pass.includeSnapshots ? state_->queuedWithSnapshots : state_->queuedPlain) = std::move(pass);
    }
    state_->wake.notify_all();
}

bool VolumeDiscoveryThread::isBusy() const {
    std::lock_guard guard(state_->mutex);
    return state_->listing || state_->queuedPlain || state_->queuedWithSnapshots;
}

void VolumeDiscoveryThread::run(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->ownerGone || state->queuedPlain || state->queuedWithSnapshots; });
        if (state->ownerGone) return;
        // The older request first, so passes finish in the order they were asked for.
        std::optional<Pass>* next = &state->queuedPlain;
        if (!state->queuedPlain ||
            (state->queuedWithSnapshots && state->queuedWithSnapshots->number < state->queuedPlain->number)) {
            next = &state->queuedWithSnapshots;
        }
        Pass pass = std::move(**next);
        next->reset();
        state->listing = true;
        lock.unlock();

        std::vector<duvi::VolumeInfo> volumes;
        try {
            volumes = state->discover(pass.includeSnapshots);
        } catch (...) {
            // A listing that fails lists nothing; the owner shows no volumes.
        }

        lock.lock();
        state->listing = false;
        if (state->ownerGone) return;
        // Posted under the lock, so the owner cannot be destroyed meanwhile.
        QMetaObject::invokeMethod(
            state->receiver,
            [deliver = state->deliver, pass = std::move(pass), volumes = std::move(volumes)]() mutable {
                deliver(pass, std::move(volumes));
            },
            Qt::QueuedConnection);
    }
}

} // namespace orvanta
