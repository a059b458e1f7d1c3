#pragma once
// Helpers of the relocation suites: a scanned fixture whose model also sees a
// second writable volume (a folder of the test's home), a folder chooser the
// test answers, a copy of `sleep` named "ollama", and readers of links and
// folder contents.
#include <spawn.h>

#include <filesystem>

#include "CleanupTestSupport.h"
#include "SafeOps/OllamaStoreGuard.h"

extern char** environ;

namespace orvanta::test {

/// The scanned fixture "<home>/fixture", with the volumes "/" (system) and
/// "<home>/Backup" ("Backup", writable), and a chooser that answers `chosenFolder`.
struct RelocationFixture : ScannedFixture {
    RelocationFixture() : drive(env.home.root().path() + "/Backup") {
        std::filesystem::create_directories(drive);
        volumes.set(listing(200'000'000'000, false));
        WorkspaceServices services = env.services();
        services.volumes = volumes.discovery();
        services.chooseFolder = [this](const FolderChooserRequest& request) {
            chooserRequests.push_back(request);
            return chosenFolder;
        };
        model = env.makeModel(std::move(services));
        waitUntil([&] { return model->volumes().size() == 2; });
    }
    /// Lists the drive with `freeBytes` (and read-only when asked) and waits until the model has it.
    void setDriveFree(std::int64_t freeBytes, bool readOnly = false) {
        volumes.set(listing(freeBytes, readOnly));
        model->refreshVolumes();
        waitUntil([&] {
            return model->volumes().size() == 2 && model->volumes()[1].freeCapacity == freeBytes &&
                   model->volumes()[1].isReadOnly == readOnly;
        });
    }
    std::vector<duvi::VolumeInfo> listing(std::int64_t freeBytes, bool readOnly) const {
        duvi::VolumeInfo backup = volume(drive, "Backup", freeBytes);
        backup.isReadOnly = readOnly;
        return {volume("/", "System", 50'000'000'000, true), backup};
    }
    /// The drive's relocation folder, made as a chip click makes it.
    std::string relocationFolder() const {
        const std::string folder = drive + "/" + WorkspaceViewModel::relocationFolderName;
        std::filesystem::create_directories(folder);
        return folder;
    }
    /// "photos" with three files (two photos and a raw file in "raw"), and a file beside it.
    void writePhotos() {
        write("photos/a.jpg", 40'000);
        write("photos/b.jpg", 30'000);
        write("photos/raw/c.dng", 20'000);
        write("notes.txt", 1'000);
    }
    /// A copy of a fixture folder taken now, to compare with later; returns its path.
    std::string copyAside(const std::string& relative) const {
        const std::string copy = env.home.root().path() + "/before-" + std::filesystem::path(relative).filename().string();
        std::filesystem::copy(path(relative), copy, std::filesystem::copy_options::recursive);
        return copy;
    }
    duvi::NodeID node(const std::string& relative) const { return *model->arena()->nodeIDForPath(path(relative)); }
    /// Relocates through the model and waits for the outcome.
    OptionalText relocate(const std::string& source, const std::string& destination) {
        bool done = false;
        OptionalText failure;
        model->executeRelocateWithSymlink(source, destination, [&](const OptionalText& text) {
            failure = text;
            done = true;
        });
        EXPECT_TRUE(settled([&] { return done; }));
        return failure;
    }

    FakeVolumes volumes;
    std::string drive;
    std::optional<std::string> chosenFolder;
    std::vector<FolderChooserRequest> chooserRequests;
};

inline std::string linkText(const std::string& path) {
    std::error_code error;
    return std::filesystem::read_symlink(path, error).string();
}

/// `diff -r` of two folders is clean.
inline bool sameTrees(const std::string& a, const std::string& b) {
    return duvi::test::runShell("diff -r '" + a + "' '" + b + "' >/dev/null 2>&1") == 0;
}

/// A copy of `sleep` named "ollama" in `folder`, running, so the process list shows Ollama.
class FakeOllama {
public:
    explicit FakeOllama(const std::string& folder) {
        const std::string binary = folder + "/ollama";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file("/bin/sleep", binary, std::filesystem::copy_options::overwrite_existing);
        char seconds[] = "60";
        char* argv[] = {const_cast<char*>(binary.c_str()), seconds, nullptr};
        if (::posix_spawn(&pid_, binary.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = 0;
        for (int i = 0; pid_ != 0 && i < 250; ++i) {
            std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == "ollama") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~FakeOllama() {
        if (pid_ == 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    FakeOllama(const FakeOllama&) = delete;
    FakeOllama& operator=(const FakeOllama&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

/// Waits (a few seconds at most) until no process named "ollama" runs, such
/// as the stand-in of a test running alongside.
inline bool ollamaQuits() {
    for (int i = 0; i < 250; ++i) {
        if (duvi::AIModelInspector::detectBlockingOllamaProcesses("/nonexistent", std::nullopt, std::nullopt, false).empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

/// A Hugging Face model "acme/<name>" in the cache `hub`, one weights file of `bytes`; returns its folder.
inline std::string writeHuggingFaceModel(const std::string& hub, const std::string& name, std::size_t bytes) {
    const std::string folder = hub + "/models--acme--" + name;
    std::filesystem::create_directories(folder + "/refs");
    std::filesystem::create_directories(folder + "/snapshots/abc");
    std::ofstream(folder + "/refs/main") << "abc";
    std::ofstream(folder + "/snapshots/abc/model.safetensors") << std::string(bytes, name[0]);
    return folder;
}

} // namespace orvanta::test
