#pragma once
// Helpers of the cleanup suites: a model over a real folder in the test's own
// home (whose Trash is $XDG_DATA_HOME/Trash), child processes that hold files
// open or run from a folder, and readers of what the Trash and the ledger hold.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "CallGate.h"
#include "ScanEngine/BulkDuviScanner.h"
#include "ShellTestSupport.h"
#include "native/orv_native.h"

namespace orvanta::test {

inline std::string ownExecutable() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

inline nlohmann::json readJSON(const std::string& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

/// The SHA-256 (hex) of the regular file at `path` (not through a link), or "" when there is none.
inline std::string fileHash(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) return {};
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) text += {hex[digest[i] >> 4], hex[digest[i] & 15]};
    return text;
}

/// The SHA-256 of every regular file below `root`, by path; links are not followed.
inline std::map<std::string, std::string> fileHashes(const std::string& root) {
    std::map<std::string, std::string> hashes;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (std::string hash = fileHash(it->path().string()); !hash.empty()) hashes[it->path().string()] = hash;
    }
    return hashes;
}

/// The files of `before` (from fileHashes) found with their bytes neither at
/// their place nor in the files folder of one of the Trash folders `trashes`
/// (an item moved there keeps its name and what lies below it).
inline std::vector<std::string> filesLost(const std::map<std::string, std::string>& before,
                                          const std::vector<std::string>& trashes) {
    std::vector<std::string> lost;
    for (const auto& [path, hash] : before) {
        bool found = fileHash(path) == hash;
        // Every tail of the path is where the file lies when the folder that
        // starts the tail was trashed.
        for (std::size_t slash = path.find('/', 1); !found && slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            for (const std::string& trash : trashes) {
                found = found || fileHash(trash + "/files" + path.substr(slash)) == hash;
            }
        }
        if (!found) lost.push_back(path);
    }
    return lost;
}

/// Makes `mount` (a local folder) a network share named "Share" that takes
/// no Trash: the moves to its Trash fail, the delete guard sees it remote.
inline ShareGateway shareWithoutTrash(const std::string& mount) {
    const auto onShare = [mount](const std::string& path) {
        return path == mount || path.rfind(mount + "/", 0) == 0;
    };
    ShareGateway gateway;
    gateway.isOnShare = onShare;
    gateway.shareInfo = [mount](const std::string&) {
        return duvi::SafeFileOperations::NetworkVolumeInfo{true, "Share", mount};
    };
    gateway.isRemote = onShare;
    gateway.takesTrash = [onShare](const std::string& path) { return !onShare(path); };
    gateway.moveToTrash = [](const std::vector<std::string>&, const duvi::ProtectedPathsStore&) {
        return duvi::SafeFileOperations::PartialBatchResult{{}, std::string("Operation not supported")};
    };
    return gateway;
}

/// Rewrites the file at `path` with `size` bytes "y" and dates it 100 s
/// ahead, as an editor that saves over it would; false when the date failed.
inline bool rewriteLater(const std::string& path, std::size_t size) {
    std::ofstream(path, std::ios::trunc) << std::string(size, 'y');
    const timespec later[2] = {{UTIME_OMIT, 0}, {::time(nullptr) + 100, 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), later, 0) == 0;
}

/// Processes events until `predicate` holds and no cleanup of `model` runs any more.
inline bool cleanupSettled(const WorkspaceViewModel& model, const std::function<bool()>& predicate) {
    return waitUntil([&] { return model.cleanupOperationsInFlight() == 0 && predicate(); });
}

/// With ORV_TEST_PICTURE_DIR set, a picture of the whole screen, "<name>.png" there.
inline void photographScreen(const std::string& name) {
    const char* folder = std::getenv("ORV_TEST_PICTURE_DIR");
    if (folder == nullptr) return;
    QTest::qWait(300);
    EXPECT_EQ(duvi::test::runShell("import -window root '" + std::string(folder) + "/" + name + ".png'"), 0);
}

/// The path the Trash folder `trash` records for its entry `name`
/// (percent-decoded): absolute in the home Trash, relative to the top of
/// the mount in a Trash at a mount's top.
inline std::string recordedTrashPath(const std::string& trash, const std::string& name) {
    std::ifstream in(trash + "/info/" + name + ".trashinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Path=", 0) != 0) continue;
        std::string decoded;
        for (std::size_t i = 5; i < line.size(); ++i) {
            if (line[i] == '%' && i + 2 < line.size()) {
                decoded += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += line[i];
            }
        }
        return decoded;
    }
    return {};
}

/// Gives the model a scan that reads the disk with the real scanner and then
/// waits at `gate` before it ends, so a test can act between the two.
inline std::function<void(WorkspaceServices&)> scanEndingAt(std::shared_ptr<CallGate> gate) {
    return [gate = std::move(gate)](WorkspaceServices& services) {
        services.scan = [gate](const std::string& root, const duvi::BulkDuviScanner::Options& options,
                               const duvi::BulkDuviScanner::ProgressHandler& onProgress, std::stop_token stop) {
            auto tree = duvi::BulkDuviScanner().scan(root, options, onProgress, stop);
            gate->enter();
            return tree;
        };
    };
}

/// Holds the scanner's first read of `folder` that returns entries, once it
/// has read them, until `release`: a scan that read the folder before an edit
/// the test makes meanwhile. The scanner's readers are replaced while it lives.
class HeldFolderRead {
public:
    explicit HeldFolderRead(const std::string& folder) {
        struct stat info {};
        EXPECT_EQ(::stat(folder.c_str(), &info), 0) << folder;
        device_ = info.st_dev;
        inode_ = info.st_ino;
        gate_.gate();
        current().store(this);
        duvi::BulkDuviScanner::setReadersForTesting({&bulk, &plain});
    }
    ~HeldFolderRead() {
        gate_.releaseAll();
        duvi::BulkDuviScanner::setReadersForTesting({});
        current().store(nullptr);
    }
    HeldFolderRead(const HeldFolderRead&) = delete;
    HeldFolderRead& operator=(const HeldFolderRead&) = delete;
    /// Processes events until a scan has read the folder and waits; false when none did in time.
    bool waitUntilRead() {
        return waitUntil([this] { return gate_.calls() > 0; });
    }
    void release() { gate_.releaseAll(); }

private:
    static std::atomic<HeldFolderRead*>& current() {
        static std::atomic<HeldFolderRead*> held{nullptr};
        return held;
    }
    static void holdAfterRead(int fd, int count) {
        HeldFolderRead* held = current().load();
        struct stat info {};
        if (held == nullptr || count <= 0 || ::fstat(fd, &info) != 0 || info.st_dev != held->device_ ||
            info.st_ino != held->inode_ || held->taken_.exchange(true)) {
            return;
        }
        held->gate_.enter();
    }
    static int bulk(int fd, void* attributes, size_t attributesSize, orv_raw_entry* entries, uint32_t capacity,
                    char* names, size_t namesSize, uint32_t* namesUsed, int* error) {
        const int count =
            orv_read_dir_bulk(fd, attributes, attributesSize, entries, capacity, names, namesSize, namesUsed, error);
        holdAfterRead(fd, count);
        return count;
    }
    static int plain(int fd, void** slot, orv_raw_entry* entries, uint32_t capacity, char* names, size_t namesSize,
                     uint32_t* namesUsed, int* error) {
        const int count = orv_read_dir_posix_fallback(fd, slot, entries, capacity, names, namesSize, namesUsed, error);
        holdAfterRead(fd, count);
        return count;
    }

    CallGate gate_;
    std::atomic<bool> taken_{false};
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

/// Expects each of `folders` to hold in `tree` what a fresh scan of the
/// tree's root finds there: the same bytes, files and names.
inline void expectTreeMatchesDisk(const duvi::FileTreeArena& tree, const std::vector<std::string>& folders) {
    const auto fresh = duvi::BulkDuviScanner().scan(tree.rootPath(), WorkspaceViewModel::scanOptions(false, 2));
    const auto names = [](const duvi::FileTreeArena& arena, duvi::NodeID id) {
        std::set<std::string> all;
        for (const duvi::NodeID child : arena.children(id, true)) all.insert(arena.name(child));
        return all;
    };
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        const auto id = tree.nodeIDForPath(folder);
        const auto freshID = fresh->nodeIDForPath(folder);
        ASSERT_TRUE(id && freshID);
        EXPECT_EQ(tree.node(*id).logicalSize, fresh->node(*freshID).logicalSize);
        EXPECT_EQ(tree.node(*id).descendantFileCount, fresh->node(*freshID).descendantFileCount);
        EXPECT_EQ(names(tree, *id), names(*fresh, *freshID));
    }
}

/// A model with the real scanner over "<home>/fixture".
struct ScannedFixture {
    /// `share`: a folder of the fixture that behaves as a share without Trash;
    /// `adjust` changes the model's services before it is made.
    explicit ScannedFixture(const std::string& share = {}, const std::function<void(WorkspaceServices&)>& adjust = {})
        : root(env.home.root().path() + "/fixture") {
        std::filesystem::create_directories(root);
        WorkspaceServices services = env.services();
        if (!share.empty()) services.shares = shareWithoutTrash(path(share));
        if (adjust) adjust(services);
        model = env.makeModel(std::move(services));
    }
    std::string path(const std::string& relative) const { return root + "/" + relative; }
    /// A file of `size` bytes; returns its path.
    std::string write(const std::string& relative, std::size_t size) const {
        const std::string target = path(relative);
        std::filesystem::create_directories(std::filesystem::path(target).parent_path());
        std::ofstream(target) << std::string(size, 'x');
        return target;
    }
    /// Scans the fixture (or a folder in it) and waits for the new tree.
    void scan(const std::string& relative = {}) {
        const auto previous = model->arena();
        model->startScan(relative.empty() ? root : path(relative));
        ASSERT_TRUE(waitUntil([&] { return model->arena() != previous && !model->isScanning(); }));
    }
    /// Processes events until `predicate` holds and no cleanup runs any more.
    bool settled(const std::function<bool()>& predicate) const { return cleanupSettled(*model, predicate); }
    std::string trashFiles() const { return env.home.dataHome() + "/Trash/files"; }
    /// The original path a Trash entry records (percent-decoded).
    std::string trashInfoPath(const std::string& name) const {
        return recordedTrashPath(env.home.dataHome() + "/Trash", name);
    }

    ModelEnvironment env;
    std::string root;
    std::unique_ptr<WorkspaceViewModel> model;
};

/// Answers the model's save panel with `saveAnswer` (nothing: cancelled) and
/// records the requests and what the model revealed (from a worker thread).
struct RecordedPanels {
    std::optional<std::string> saveAnswer;
    std::vector<SaveChooserRequest> saveRequests;
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> revealed = std::make_shared<std::vector<std::string>>();

    /// Installs the panel and the reveal into `services`; the object must outlive the model.
    std::function<void(WorkspaceServices&)> install() {
        return [this](WorkspaceServices& services) {
            services.chooseSaveFile = [this](const SaveChooserRequest& request) {
                saveRequests.push_back(request);
                return saveAnswer;
            };
            services.revealInFileManager = [lock = lock, revealed = revealed](const std::vector<std::string>& paths) {
                std::lock_guard<std::mutex> guard(*lock);
                revealed->insert(revealed->end(), paths.begin(), paths.end());
            };
        };
    }
    std::vector<std::string> reveals() const {
        std::lock_guard<std::mutex> guard(*lock);
        return *revealed;
    }
};

/// Runs the test `filter` of this executable as the unprivileged user with
/// `variable` set to `value` and TMPDIR in `tmp`; returns its output.
inline std::string runUnprivilegedChild(const std::string& variable, const std::string& value, const std::string& tmp,
                                        const std::string& filter) {
    return duvi::test::captureShell("env " + variable + "='" + value + "' TMPDIR='" + tmp +
                                    "' setpriv --reuid=65534 --regid=65534 --clear-groups '" + ownExecutable() +
                                    "' --gtest_filter=" + filter + " 2>&1");
}

/// A child process, killed and reaped when the object goes away.
class RunningChild {
public:
    explicit RunningChild(const std::vector<std::string>& argv) {
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> args;
            for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~RunningChild() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;
    pid_t pid() const { return pid_; }

    /// Waits until the child runs `executable`.
    bool waitUntilRunning(const std::string& executable) const {
        return poll([&] { return link("/proc/" + std::to_string(pid_) + "/exe") == executable; });
    }
    /// Waits until the child, now running sleep, holds `path` open.
    bool waitUntilHolding(const std::string& path) const {
        return poll([&] {
            std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name != "sleep") return false;
            std::error_code error;
            for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
                if (link(fd.path().string()) == path) return true;
            }
            return false;
        });
    }

private:
    static std::string link(const std::string& path) {
        std::error_code error;
        return std::filesystem::read_symlink(path, error).string();
    }
    static bool poll(const std::function<bool()>& predicate) {
        for (int i = 0; i < 500; ++i) {
            if (predicate()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    pid_t pid_ = -1;
};

/// A folder on a disk file system for a file deleted while held open: the
/// home folder unless it is a tmpfs (where a deleted file keeps no disk
/// blocks, and which the detection skips), else the build folder; empty when
/// neither lies on a disk.
inline std::string diskFolderFor(const std::string& home) {
    for (const std::string& folder : {home, std::string(DUVI_BUILD_DIR)}) {
        struct statfs info {};
        if (::statfs(folder.c_str(), &info) == 0 && info.f_type != TMPFS_MAGIC) return folder;
    }
    return {};
}

/// The encoded device number of `path` (0 when it cannot be read).
inline std::uint32_t encodedDevice(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return orv_encode_dev(major(info.st_dev), minor(info.st_dev));
}

/// A child that writes 64 MiB to `path`, deletes it and then sleeps holding
/// it open (wait with `waitUntilHolding(path + " (deleted)")`).
inline std::vector<std::string> holdDeletedFileCommand(const std::string& path) {
    return {"/bin/sh", "-c", "exec 3>'" + path + "'; head -c 67108864 /dev/zero >&3; rm -f '" + path + "'; exec sleep 60"};
}

} // namespace orvanta::test
