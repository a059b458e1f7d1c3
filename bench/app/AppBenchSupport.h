#pragma once
// What the application's benchmarks share: a temporary home, a model whose
// volume listing is empty (one that scans a tree built in memory), and running
// the event loop until a condition holds.
#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shell/WorkspaceViewModel.h"

namespace orvanta::bench {

/// Makes "/tmp/<tag>-XXXXXX" and points HOME, the XDG folders and TMPDIR
/// into it, so the model's stores, the Trash and the ledger stay out of the
/// user's folders; its path, or nothing when the folder cannot be made.
inline std::optional<std::string> makeScratchHome(const std::string& tag) {
    std::string pattern = "/tmp/" + tag + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    const std::string& home = pattern;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    ::setenv("TMPDIR", home.c_str(), 1);
    return pattern;
}

/// No volumes, no network mounts: the machine's own mounts stay out of the figures.
inline void listNoVolumes(WorkspaceServices& services) {
    services.volumes.discoverVolumes = [](bool) { return std::vector<duvi::VolumeInfo>{}; };
    services.volumes.isNetworkMount = [](const std::string&) { return false; };
    services.volumes.fileSystemTypeName = [](const std::string&) { return std::string(); };
}

/// A model whose every scan hands out `tree` at once and that lists no volumes.
inline std::unique_ptr<WorkspaceViewModel> makeModelScanning(std::shared_ptr<duvi::FileTreeArena> tree) {
    WorkspaceServices services;
    services.scan = [tree](const std::string&, const duvi::BulkDuviScanner::Options&,
                           const duvi::BulkDuviScanner::ProgressHandler&, std::stop_token) { return tree; };
    listNoVolumes(services);
    return std::make_unique<WorkspaceViewModel>(nullptr, nullptr, nullptr, services);
}

/// Runs this thread's events until `done` holds or `timeout` passes; whether it holds.
inline bool spinUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(600)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return done();
}

} // namespace orvanta::bench
