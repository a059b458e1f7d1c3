// The parallel scanner: totals against an independent count by find, the
// plain reader against the bulk reader, entry rules, errors, cancellation,
// reading failures part-way through a folder, folders read twice, and hard
// links on two mounts.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "BindfsMount.h"
#include "LoopVolume.h"
#include "Platform/StandardPath.h"
#include "PrivateMount.h"
#include "ScanEngine/BulkDuviScanner.h"
#include "ScanEngine/UTF8StringPool.h"
#include "TestSupport.h"

using namespace duvi;
using duvi::test::TempDir;

namespace {

BulkDuviScanner::Options defaultOptions(bool plain = false) {
    return BulkDuviScanner::Options{8, false, false, false, plain};
}

// The read-ahead as it runs on a cold disk: it hands every listing it reads
// to the workers from the first directory on.
BulkDuviScanner::Options listingReadAhead(int threads = 24) {
    BulkDuviScanner::Options options = defaultOptions();
    options.readAheadThreads = threads;
    options.readAheadWarmWindow = 0;
    return options;
}

// Restores the real directory readers when a test that replaced them ends.
struct ReaderOverride {
    explicit ReaderOverride(const BulkDuviScanner::Readers& readers) { BulkDuviScanner::setReadersForTesting(readers); }
    ~ReaderOverride() { BulkDuviScanner::setReadersForTesting({}); }
};

// A tree with nested folders, hard links within and across folders, a
// symbolic link, a sparse file, an empty folder and a wide folder.
void buildMixedTree(const TempDir& dir) {
    dir.writeFile("top.txt", "top");
    dir.writeFileOfSize("a/b/c/deep.bin", 12345);
    dir.writeFileOfSize("a/b/mid.bin", 5000);
    dir.writeFile("a/.hidden", "h");
    dir.makeDir("empty");
    dir.writeFile("links/one", "linked content");
    EXPECT_EQ(::link((dir / "links/one").c_str(), (dir / "links/two").c_str()), 0);
    EXPECT_EQ(::link((dir / "links/one").c_str(), (dir / "a/three").c_str()), 0);
    EXPECT_EQ(::symlink("../top.txt", (dir / "a/link").c_str()), 0);
    const int fd = ::open((dir / "sparse.img").c_str(), O_WRONLY | O_CREAT, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, 10 << 20), 0);
    EXPECT_EQ(::pwrite(fd, "x", 1, 5 << 20), 1);
    ::close(fd);
    for (int i = 0; i < 300; ++i) dir.writeFile("wide/f" + std::to_string(i), std::string(i, 'w'));
}

struct FindCount {
    std::int64_t files = 0, folders = 0, logical = 0, physical = 0;
};

// The count a reviewer makes with find: every non-directory occurrence,
// physical bytes of a multiply linked file (device and inode) once, and the
// blocks of every folder, the root's included.
FindCount countWithFind(const std::string& root) {
    std::istringstream lines(duvi::test::captureShell("find '" + root + "' -printf '%y %s %b %D:%i %n\\n'"));
    FindCount count;
    std::set<std::string> seen;
    std::string type, size, blocks, file, links;
    while (lines >> type >> size >> blocks >> file >> links) {
        if (type == "d") {
            ++count.folders;
            count.physical += std::stoll(blocks) * 512;
            continue;
        }
        ++count.files;
        count.logical += std::stoll(size);
        if (std::stoll(links) < 2 || seen.insert(file).second) count.physical += std::stoll(blocks) * 512;
    }
    count.folders -= 1; // the root
    return count;
}

/// The allocated bytes `du -s -B1` gives for a path.
std::int64_t duBytes(const std::string& path) { return std::stoll(duvi::test::captureShell("du -s -B1 '" + path + "'")); }

/// The blocks allocated to a path itself, in bytes.
std::int64_t ownBytes(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return static_cast<std::int64_t>(info.st_blocks) * 512;
}

// Every node by relative path, with the fields both readers must agree on.
std::map<std::string, std::string> describe(const FileTreeArena& tree, bool includeStatxOnly) {
    std::map<std::string, std::string> out;
    for (NodeID id = 0; id < tree.nodeCount(); ++id) {
        const FileNode& n = tree.node(id);
        std::ostringstream text;
        NodeFlags flags = n.flags;
        if (!includeStatxOnly) flags = flags - NodeFlags{NodeFlags::isCompressed};
        text << flags.rawValue << ' ' << n.logicalSize << ' ' << n.physicalSize << ' ' << n.fileID << ' ' << n.modTime
             << ' ' << n.mode << ' ' << n.uid << ' ' << n.linkCount << ' ' << n.kindID << ' '
             << n.descendantFileCount << ' ' << n.descendantDirCount;
        if (includeStatxOnly) text << ' ' << n.crTime << ' ' << n.reclaimableSize;
        EXPECT_TRUE(out.emplace(tree.relativePath(id), text.str()).second) << "twice: " << tree.relativePath(id);
    }
    return out;
}

std::vector<std::string> childNames(const FileTreeArena& tree, NodeID id) {
    std::vector<std::string> names;
    for (const NodeID c : tree.children(id, true)) names.push_back(tree.name(c));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(BulkDuviScanner, TotalsAgreeWithFindAndDu) {
    TempDir dir;
    buildMixedTree(dir);
    const FindCount expected = countWithFind(dir.path());
    EXPECT_EQ(expected.physical, duBytes(dir.path()));
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain reader" : "bulk reader");
        const auto tree = BulkDuviScanner().scan(dir.path(), defaultOptions(plain));
        const ScanSummary& s = tree->summary();
        EXPECT_EQ(s.totalFiles, expected.files);
        EXPECT_EQ(s.totalDirectories, expected.folders);
        EXPECT_EQ(s.totalLogicalBytes, expected.logical);
        EXPECT_EQ(s.totalPhysicalBytes, expected.physical);
        EXPECT_EQ(tree->node(FileTreeArena::rootID).physicalSize, expected.physical);
        // A folder's own blocks are physical bytes only: an empty folder has
        // them and nothing else, a folder of files adds them to its files'.
        const FileNode& empty = tree->node(tree->nodeIDForPath(dir / "empty").value_or(0));
        EXPECT_EQ(empty.physicalSize, ownBytes(dir / "empty"));
        EXPECT_EQ(empty.logicalSize, 0);
        EXPECT_EQ(empty.reclaimableSize, 0);
        const NodeID wide = tree->nodeIDForPath(dir / "wide").value_or(0);
        std::int64_t files = 0;
        for (const NodeID child : tree->children(wide, true)) files += tree->node(child).physicalSize;
        EXPECT_EQ(tree->node(wide).physicalSize, ownBytes(dir / "wide") + files);
        EXPECT_EQ(tree->node(wide).reclaimableSize, files);
        EXPECT_EQ(s.permissionDeniedCount, 0);
        EXPECT_EQ(tree->rootPath(), dir.path());
        EXPECT_EQ(tree->name(0), StandardPath::lastComponent(dir.path()));
    }
}

TEST(BulkDuviScanner, PlainReaderBuildsTheSameTree) {
    TempDir dir;
    buildMixedTree(dir);
    const auto bulk = BulkDuviScanner().scan(dir.path(), defaultOptions(false));
    const auto plain = BulkDuviScanner().scan(dir.path(), defaultOptions(true));
    EXPECT_EQ(describe(*bulk, false), describe(*plain, false));
}

TEST(BulkDuviScanner, ReadAheadChangesNothingInTheTree) {
    TempDir dir;
    buildMixedTree(dir);
    // Several of the read-ahead's batches, and folders below it.
    for (int i = 0; i < 1500; ++i) dir.writeFile("wide/entry_" + std::to_string(i), "");
    dir.writeFile("wide/sub/deeper/file", "x");
    // Old enough for the walkers to hand their listings out.
    duvi::test::waitForChangeTimesToAge(2);
    BulkDuviScanner::Options without = defaultOptions();
    without.readAheadThreads = 0;
    const auto expected = describe(*BulkDuviScanner().scan(dir.path(), without), true);
    BulkDuviScanner::Options probing = defaultOptions();
    probing.readAheadThreads = 24;
    struct Case {
        const char* name;
        BulkDuviScanner::Options options;
    };
    // A budget too small for any listing sends the walkers back to probing
    // while workers wait for folders left to them.
    BulkDuviScanner::Options spent = listingReadAhead();
    spent.readAheadListingBudgetBytes = 1;
    for (const Case& c : {Case{"probing only", probing}, Case{"listings", listingReadAhead()},
                          Case{"listings from one walker", listingReadAhead(1)},
                          Case{"listings, then probing once the budget is spent", spent}}) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 3; ++round) EXPECT_EQ(describe(*BulkDuviScanner().scan(dir.path(), c.options), true), expected);
    }
}

// The nice level of each thread that listed a folder in the last scan.
std::mutex listingThreadsMutex;
std::map<pid_t, int> listingThreadNice;

int bulkReadRecordingPriority(int fd, void* attrBuffer, size_t attrBufferSize, orv_raw_entry* entries, uint32_t capacity,
                              char* names, size_t namesSize, uint32_t* namesUsed, int* error) {
    {
        std::lock_guard lock(listingThreadsMutex);
        listingThreadNice[::gettid()] = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    }
    return orv_read_dir_bulk(fd, attrBuffer, attrBufferSize, entries, capacity, names, namesSize, namesUsed, error);
}

TEST(BulkDuviScanner, ThreadsRunThePriorityDropBelowTheCaller) {
    TempDir dir;
    buildMixedTree(dir);
    const auto niceOfThisThread = [] { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); };
    const int callerNice = niceOfThisThread();
    ASSERT_LE(callerNice, 14) << "the test needs room below its own priority";
    for (const int drop : {0, 5}) {
        listingThreadNice.clear();
        BulkDuviScanner::Readers recording;
        recording.bulk = &bulkReadRecordingPriority;
        ReaderOverride readers(recording);
        BulkDuviScanner::Options options = defaultOptions();
        options.priorityDrop = drop;
        ASSERT_TRUE(BulkDuviScanner().scan(dir.path(), options));
        ASSERT_FALSE(listingThreadNice.empty());
        for (const auto& [thread, nice] : listingThreadNice) EXPECT_EQ(nice, callerNice + drop) << "thread " << thread;
        EXPECT_EQ(niceOfThisThread(), callerNice) << "the caller's own priority changed";
    }
}

TEST(BulkDuviScanner, EntryRules) {
    TempDir dir;
    dir.writeFile(".SMBDeleteA1", "gone");
    dir.writeFile(".smbdelete00", "gone");
    dir.writeFile(".profile", "p");
    dir.makeDir("home/.cache/torch");
    dir.makeDir("home/.cache/kagglehub");
    dir.makeDir("home/.cache/mlc_llm");
    dir.makeDir("elsewhere/torch");
    dir.makeDir("proj/node_modules/x");
    dir.makeDir("Tool.APP/Contents");
    dir.makeDir("models/huggingface");
    dir.writeFile("twin", "t");
    ASSERT_EQ(::link((dir / "twin").c_str(), (dir / "twin2").c_str()), 0);
    const std::string future = dir.writeFile("future.txt", "f");
    ASSERT_EQ(duvi::test::runShell("touch -d '+2 days' '" + future + "'"), 0);

    const auto before = std::chrono::system_clock::now();
    const auto tree = BulkDuviScanner().scan(dir.path(), defaultOptions());
    const auto at = [&](const std::string& relative) {
        const auto id = tree->nodeIDForPath(dir / relative);
        EXPECT_TRUE(id.has_value()) << relative;
        return tree->node(id.value_or(0));
    };
    EXPECT_FALSE(tree->nodeIDForPath(dir / ".SMBDeleteA1"));
    EXPECT_FALSE(tree->nodeIDForPath(dir / ".smbdelete00"));

    struct FlagCase {
        const char* path;
        NodeFlags flag;
        bool expected;
    };
    const FlagCase cases[] = {
        {".profile", NodeFlags::isHidden, true},
        {"home/.cache/torch", NodeFlags::isAICache, true},
        {"home/.cache/kagglehub", NodeFlags::isAICache, true},
        {"home/.cache/mlc_llm", NodeFlags::isAICache, true},
        {"elsewhere/torch", NodeFlags::isAICache, false},
        {"models/huggingface", NodeFlags::isAICache, true},
        {"proj/node_modules", NodeFlags::isDevArtifact, true},
        {"Tool.APP", NodeFlags::isPackage, true},
        {"proj", NodeFlags::isPackage, false},
        {"twin", NodeFlags::isHardlinked, true},
        {"home", NodeFlags::isHardlinked, false},
    };
    for (const FlagCase& c : cases) EXPECT_EQ(at(c.path).flags.contains(c.flag), c.expected) << c.path;
    EXPECT_EQ(at("twin").reclaimableSize, 0);
    EXPECT_GT(at("future.txt").reclaimableSize, 0);
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count() + 86400;
    EXPECT_GE(at("future.txt").modTime, limit);
    EXPECT_LE(at("future.txt").modTime, limit + 60);
    EXPECT_EQ(tree->kindRegistry().info(at("Tool.APP").kindID).category, KindCategory::application);
}

// Every worker remembers the kinds it has met. Whatever an extension's case
// or length, and however many a worker meets, each entry gets the kind of its
// own lowered extension.
TEST(BulkDuviScanner, KindsFollowTheLoweredExtension) {
    TempDir dir;
    std::vector<std::string> names{"a.JPG",      "b.jpg", "c.Jpg",        "d.torrent", "e.markdown",
                                   "f.MarkDown", "g.app", "h.tar.gz",     "libz.so.1", "libz.so.1.2.13",
                                   "libc.so",    "log.1", "archive.2023"};
    for (int i = 0; i < 150; ++i) names.push_back("many." + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i));
    for (const std::string& name : names) dir.writeFile("files/" + name, "");
    dir.writeFile("Tool.APP/inside.txt", "");
    const auto tree = BulkDuviScanner().scan(dir.path(), defaultOptions());
    KindRegistry& kinds = tree->kindRegistry();
    for (const std::string& name : names) {
        const FileNode& n = tree->node(tree->nodeIDForPath(dir / ("files/" + name)).value());
        EXPECT_EQ(n.kindID, kinds.kindID(lowercaseExtensionOfName(name), false, false)) << name;
    }
    EXPECT_EQ(tree->node(tree->nodeIDForPath(dir / "Tool.APP").value()).kindID, kinds.kindID("app", true, true));
    EXPECT_NE(tree->node(tree->nodeIDForPath(dir / "files/a.JPG").value()).kindID,
              tree->node(tree->nodeIDForPath(dir / "files/d.torrent").value()).kindID);
    // Versioned shared libraries are libraries, not numbered artefacts; a
    // number after anything else still is one.
    const auto kindName = [&](const std::string& name) {
        return kinds.info(tree->node(tree->nodeIDForPath(dir / ("files/" + name)).value()).kindID).displayName;
    };
    for (const char* library : {"libz.so.1", "libz.so.1.2.13", "libc.so"}) EXPECT_EQ(kindName(library), "Shared Library (.so)");
    EXPECT_EQ(kindName("log.1"), "Build / Index Artifact");
}

TEST(BulkDuviScanner, FileRootGivesOneNodeAndNoProgress) {
    TempDir dir;
    const std::string file = dir.writeFile("only.txt", "12345");
    int reports = 0;
    const auto tree = BulkDuviScanner().scan(file, defaultOptions(), [&](const ScanProgress&) { ++reports; });
    EXPECT_EQ(tree->nodeCount(), 1u);
    EXPECT_EQ(tree->summary().totalFiles, 1);
    EXPECT_EQ(tree->summary().totalLogicalBytes, 5);
    EXPECT_EQ(reports, 0);
}

TEST(BulkDuviScanner, FinalProgressCarriesTheTotals) {
    TempDir dir;
    buildMixedTree(dir);
    std::mutex lock;
    std::vector<ScanProgress> reports;
    const auto tree = BulkDuviScanner().scan(dir.path(), defaultOptions(), [&](const ScanProgress& p) {
        std::lock_guard<std::mutex> guard(lock);
        reports.push_back(p);
    });
    ASSERT_FALSE(reports.empty());
    const ScanProgress& last = reports.back();
    EXPECT_EQ(last.filesScanned, tree->summary().totalFiles);
    EXPECT_EQ(last.directoriesScanned, tree->summary().totalDirectories);
    EXPECT_EQ(last.bytesScanned, tree->summary().totalPhysicalBytes);
    EXPECT_EQ(last.currentPath, dir.path());
}

TEST(BulkDuviScanner, MissingRootFailsWithItsPath) {
    try {
        BulkDuviScanner().scan("/nope", defaultOptions());
        FAIL() << "no error";
    } catch (const DuviScanError& e) {
        EXPECT_EQ(e.kind(), DuviScanError::Kind::invalidPath);
        EXPECT_STREQ(e.what(), "Path does not exist or cannot be inspected: /nope");
    }
}

// Runs `body` as the unprivileged user when the tests run as root (as in CI),
// in a child process; returns the child's exit status (0 = all checks held).
int runUnprivileged(const std::function<int()>& body) {
    if (::geteuid() != 0) return body();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(90);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(BulkDuviScanner, UnreadableFolderIsMarkedAndCounted) {
    duvi::test::TempDir dir(duvi::test::TempDir::reachableByOthers);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    dir.writeFile("open/file", "x");
    dir.writeFile("locked/secret", "x");
    dir.writeFile("listonly/inner", "x");
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0000), 0);
    ASSERT_EQ(::chmod((dir / "listonly").c_str(), 0444), 0); // names readable, entries not
    const int status = runUnprivileged([&]() -> int {
        try {
            const auto tree = BulkDuviScanner().scan(dir.path(), defaultOptions());
            const auto locked = tree->nodeIDForPath(dir / "locked");
            const auto inner = tree->nodeIDForPath(dir / "listonly/inner");
            if (!locked || !tree->node(*locked).flags.contains(NodeFlags::permissionDenied)) return 1;
            if (!tree->children(*locked, true).empty()) return 2;
            if (!inner || !tree->node(*inner).flags.contains(NodeFlags::permissionDenied)) return 3;
            if (tree->summary().permissionDeniedCount != 2) return 4;
            if (!tree->nodeIDForPath(dir / "open/file")) return 5;
            if (tree->summary().readFailureCount != 0 || !tree->readFailures().empty()) return 7;
            return 0;
        } catch (...) {
            return 6;
        }
    });
    ::chmod((dir / "locked").c_str(), 0755);
    ::chmod((dir / "listonly").c_str(), 0755);
    EXPECT_EQ(status, 0);
}

TEST(BulkDuviScanner, UnreadableRootIsAccessDenied) {
    duvi::test::TempDir dir(duvi::test::TempDir::reachableByOthers);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string inner = dir.makeDir("closed") + "/inner";
    ::mkdir(inner.c_str(), 0755);
    ASSERT_EQ(::chmod((dir / "closed").c_str(), 0000), 0);
    const int status = runUnprivileged([&]() -> int {
        try {
            BulkDuviScanner().scan(inner, defaultOptions());
        } catch (const DuviScanError& e) {
            return std::string(e.what()) ==
                           "Permission denied accessing " + inner + ". Grant Full Dova Access in System Settings."
                       ? 0
                       : 1;
        }
        return 2;
    });
    ::chmod((dir / "closed").c_str(), 0755);
    EXPECT_EQ(status, 0);
}

TEST(BulkDuviScanner, CancellationFailsTheScan) {
    TempDir dir;
    buildMixedTree(dir);
    {
        std::stop_source stop;
        stop.request_stop();
        try {
            BulkDuviScanner().scan(dir.path(), defaultOptions(), {}, stop.get_token());
            FAIL() << "no error";
        } catch (const DuviScanError& e) {
            EXPECT_EQ(e.kind(), DuviScanError::Kind::cancelled);
            EXPECT_STREQ(e.what(), "Scan was cancelled.");
        }
    }
    // Cancelled while a worker is inside a directory read.
    static std::atomic<bool> entered;
    static std::stop_source* source;
    entered = false;
    std::stop_source stop;
    source = &stop;
    ReaderOverride slow({[](int fd, void* a, size_t as, orv_raw_entry* e, uint32_t c, char* n, size_t ns, uint32_t* u,
                            int* err) {
                             entered = true;
                             while (!source->stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                             return orv_read_dir_bulk(fd, a, as, e, c, n, ns, u, err);
                         },
                         &orv_read_dir_posix_fallback});
    std::thread canceller([&] {
        while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop.request_stop();
    });
    EXPECT_THROW(BulkDuviScanner().scan(dir.path(), defaultOptions(), {}, stop.get_token()), DuviScanError);
    canceller.join();
}

// Cancelled while the workers wait for folders left to the read-ahead, whose
// walkers are inside their reads: the scan still ends.
TEST(BulkDuviScanner, CancellationEndsAScanWaitingForTheReadAhead) {
    TempDir dir;
    buildMixedTree(dir);
    struct stat root {};
    ASSERT_EQ(::stat(dir.path().c_str(), &root), 0);
    static ino_t rootInode;
    static std::atomic<bool> entered;
    static std::stop_source* source;
    rootInode = root.st_ino;
    entered = false;
    std::stop_source stop;
    source = &stop;
    ReaderOverride slowBelowTheRoot({[](int fd, void* a, size_t as, orv_raw_entry* e, uint32_t c, char* n, size_t ns,
                                        uint32_t* u, int* err) {
                                         struct stat folder {};
                                         if (::fstat(fd, &folder) == 0 && folder.st_ino != rootInode) {
                                             entered = true;
                                             while (!source->stop_requested()) {
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                             }
                                         }
                                         return orv_read_dir_bulk(fd, a, as, e, c, n, ns, u, err);
                                     },
                                     &orv_read_dir_posix_fallback});
    std::thread canceller([&] {
        while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the workers settle into waiting
        stop.request_stop();
    });
    EXPECT_THROW(BulkDuviScanner().scan(dir.path(), listingReadAhead(), {}, stop.get_token()), DuviScanError);
    canceller.join();
}

// Bulk reads that fail part-way through a folder (after its first batch):
// the folder is read again from the start with the plain reader, so nothing
// is recorded twice; when the plain reader fails too, what was read is kept
// and the folder is marked.
TEST(BulkDuviScanner, FolderReadAgainAfterABulkFailure) {
    TempDir dir;
    for (int i = 0; i < 12; ++i) dir.writeFile("sub/f" + std::to_string(i), "x");
    static const auto failAfterFirstBatch = [](int fd, void* a, size_t as, orv_raw_entry* e, uint32_t, char* n,
                                               size_t ns, uint32_t* u, int* err) {
        if (::lseek(fd, 0, SEEK_CUR) != 0) {
            *err = EIO;
            return -1;
        }
        return orv_read_dir_bulk(fd, a, as, e, 2, n, ns, u, err);
    };
    {
        ReaderOverride readers({failAfterFirstBatch, &orv_read_dir_posix_fallback});
        const auto tree = BulkDuviScanner().scan(dir.path(), defaultOptions());
        const NodeID sub = tree->nodeIDForPath(dir / "sub").value_or(0);
        EXPECT_EQ(childNames(*tree, sub).size(), 12u);
        EXPECT_EQ(tree->summary().totalFiles, 12);
        EXPECT_EQ(tree->summary().permissionDeniedCount, 0);
    }
    // When the plain reader fails too, what was read is kept, and the folder
    // is counted with its real cause: only a refused permission is
    // "permission denied".
    static int failure;
    for (const int error : {EIO, ESTALE, EACCES}) {
        SCOPED_TRACE(strerrorname_np(error));
        failure = error;
        ReaderOverride readers({failAfterFirstBatch, [](int, void**, orv_raw_entry*, uint32_t, char*, size_t,
                                                        uint32_t*, int* err) {
                                    *err = failure;
                                    return -1;
                                }});
        const auto tree = BulkDuviScanner().scan(dir.path(), defaultOptions());
        const NodeID sub = tree->nodeIDForPath(dir / "sub").value_or(0);
        ASSERT_NE(sub, 0u);
        EXPECT_EQ(childNames(*tree, sub).size(), 2u);
        EXPECT_EQ(tree->summary().totalFiles, 2);
        const bool refused = error == EACCES;
        // The root fails the same way.
        for (const NodeID id : {sub, FileTreeArena::rootID}) {
            EXPECT_EQ(tree->node(id).flags.contains(NodeFlags::permissionDenied), refused) << id;
        }
        EXPECT_EQ(tree->summary().permissionDeniedCount, refused ? 2 : 0);
        EXPECT_EQ(tree->summary().readFailureCount, refused ? 0 : 2);
        const std::vector<ReadFailure> expected{{FileTreeArena::rootID, error}, {sub, error}};
        EXPECT_EQ(tree->readFailures(), refused ? std::vector<ReadFailure>{} : expected);
    }
}

// Folders that cannot be opened for another reason than a refused permission
// (an I/O error, a stale network handle, a name too long, no descriptor left)
// stay in the tree as empty folders, are counted and carry their real cause;
// a folder gone since its parent was listed is none of that.
TEST(BulkDuviScanner, FoldersThatCannotBeOpenedAreCountedWithTheirCause) {
    TempDir dir;
    dir.writeFile("top", "x");
    dir.writeFile("a/inner", "x");
    dir.writeFile("b/inner", "x");
    static int failure;
    static const auto failsFor = [](const char* path, int* error) {
        const std::string_view p(path);
        if (p != "a" && !p.ends_with("/a")) return false;
        *error = failure;
        return true;
    };
    const ReaderOverride readers({&orv_read_dir_bulk, &orv_read_dir_posix_fallback,
                                  [](const char* path, int follow, int* error) {
                                      return failsFor(path, error) ? -1 : orv_open_dir(path, follow, error);
                                  },
                                  [](int at, const char* name, int follow, int* error) {
                                      return failsFor(name, error) ? -1 : orv_open_dir_at(at, name, follow, error);
                                  }});
    struct Case {
        int error;
        const char* description;
    };
    // The read-ahead opens with the same routine: a folder it cannot open
    // goes back to its worker, which records why.
    const Case cases[] = {{EIO, "Input/output error (EIO)"},
                          {ESTALE, "Stale file handle (ESTALE)"},
                          {ENAMETOOLONG, "File name too long (ENAMETOOLONG)"},
                          {EMFILE, "Too many open files (EMFILE)"},
                          {ENOENT, nullptr}};
    const std::pair<BulkDuviScanner::Options, const char*> readAheads[] = {{defaultOptions(), "probing read-ahead"},
                                                                           {listingReadAhead(), "listing read-ahead"}};
    for (const auto& [options, readAhead] : readAheads) {
        for (const Case c : cases) {
            SCOPED_TRACE(std::string(strerrorname_np(c.error)) + ", " + readAhead);
            failure = c.error;
            const auto tree = BulkDuviScanner().scan(dir.path(), options);
            const NodeID a = tree->nodeIDForPath(dir / "a").value_or(0);
            ASSERT_NE(a, 0u);
            EXPECT_TRUE(tree->children(a, true).empty());
            EXPECT_TRUE(tree->nodeIDForPath(dir / "b/inner"));
            EXPECT_EQ(tree->summary().totalFiles, 2);
            EXPECT_EQ(tree->summary().totalDirectories, 2);
            EXPECT_FALSE(tree->node(a).flags.contains(NodeFlags::permissionDenied));
            EXPECT_EQ(tree->summary().permissionDeniedCount, 0);
            if (c.description == nullptr) {
                EXPECT_EQ(tree->summary().readFailureCount, 0);
                EXPECT_TRUE(tree->readFailures().empty());
                continue;
            }
            EXPECT_EQ(tree->summary().readFailureCount, 1);
            ASSERT_EQ(tree->readFailures(), (std::vector<ReadFailure>{{a, c.error}}));
            EXPECT_EQ(tree->readFailures()[0].description(), c.description);
        }
    }
}

// Two fresh tmpfs mounts number their files alike, so a hard-linked pair on
// each has the inode number of the other: two files, each counted once.
TEST(BulkDuviScanner, HardLinkedPairsWithEqualInodesOnTwoMountsCountApart) {
    TempDir dir;
    const std::string one = dir.makeDir("one"), two = dir.makeDir("two");
    const duvi::test::PrivateMount mountOne("tmpfs", one, "tmpfs", "size=4m");
    const duvi::test::PrivateMount mountTwo("tmpfs", two, "tmpfs", "size=4m");
    if (!mountOne.ok() || !mountTwo.ok()) GTEST_SKIP() << "mounting a tmpfs is refused here (needs root and mount rights)";
    dir.writeFileOfSize("one/file", 10000);
    dir.writeFileOfSize("two/file", 30000);
    ASSERT_EQ(::link((dir / "one/file").c_str(), (dir / "one/link").c_str()), 0);
    ASSERT_EQ(::link((dir / "two/file").c_str(), (dir / "two/link").c_str()), 0);
    struct stat first, second;
    ASSERT_EQ(::stat((dir / "one/file").c_str(), &first), 0);
    ASSERT_EQ(::stat((dir / "two/file").c_str(), &second), 0);
    ASSERT_EQ(first.st_ino, second.st_ino) << "precondition: equal inode numbers";
    ASSERT_NE(first.st_dev, second.st_dev);
    const std::int64_t bytesOne = first.st_blocks * 512, bytesTwo = second.st_blocks * 512;
    ASSERT_NE(bytesOne, bytesTwo);

    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain reader" : "bulk reader");
        // Crossing volumes, so that both mounts are scanned.
        const auto tree = BulkDuviScanner().scan(dir.path(), BulkDuviScanner::Options{8, false, false, false, plain});
        const ScanSummary& s = tree->summary();
        EXPECT_EQ(s.totalFiles, 4);
        EXPECT_EQ(s.totalLogicalBytes, 2 * (10000 + 30000));
        const std::int64_t folders = ownBytes(dir.path()) + ownBytes(one) + ownBytes(two);
        EXPECT_EQ(s.totalPhysicalBytes, bytesOne + bytesTwo + folders);
        EXPECT_EQ(tree->node(FileTreeArena::rootID).physicalSize, bytesOne + bytesTwo + folders);
        EXPECT_EQ(tree->node(tree->nodeIDForPath(one).value_or(0)).physicalSize, bytesOne + ownBytes(one));
        EXPECT_EQ(tree->node(tree->nodeIDForPath(two).value_or(0)).physicalSize, bytesTwo + ownBytes(two));
        EXPECT_EQ(s.hardlinkDeduplicatedBytes, bytesOne + bytesTwo);
        EXPECT_EQ(tree->hardlinkOccurrences().size(), 2u);
    }
}

// A folder large enough to be read by several workers at once.
TEST(BulkDuviScanner, WideFolderIsReadCompletely) {
    TempDir dir;
    const int count = 8000; // several getdents64 batches
    for (int i = 0; i < count; ++i) dir.writeFile("wide/file_" + std::to_string(i) + ".dat", "");
    dir.writeFile("wide/sub/inner.txt", "abc");
    const auto tree = BulkDuviScanner().scan(dir.path(), defaultOptions());
    const NodeID wide = tree->nodeIDForPath(dir / "wide").value_or(0);
    const auto names = childNames(*tree, wide);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(count) + 1);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    EXPECT_EQ(tree->summary().totalFiles, count + 1);
    EXPECT_TRUE(tree->nodeIDForPath(dir / "wide/sub/inner.txt"));
    EXPECT_EQ(tree->kindRegistry().info(tree->node(tree->nodeIDForPath(dir / "wide/file_7.dat").value()).kindID).key,
              "dat");
}

TEST(BulkDuviScanner, BindMountedFolderIsReadOnce) {
    TempDir dir;
    dir.writeFile("data/a.bin", "aaaa");
    dir.writeFile("data/deeper/b.bin", "bb");
    dir.makeDir("mirror");
    if (::geteuid() != 0 ||
        duvi::test::runShell("mount --bind '" + dir / "data" + "' '" + dir / "mirror" + "' 2>/dev/null") != 0) {
        GTEST_SKIP() << "bind mounting is refused here (needs root and mount rights)";
    }
    TempDir other;
    const std::string alias = other / "alias";
    ASSERT_EQ(::symlink(dir.path().c_str(), alias.c_str()), 0);
    for (const std::string& root : {dir.path(), alias}) {
        for (const bool stayOnVolume : {false, true}) {
            SCOPED_TRACE(root + (stayOnVolume ? ", staying on one volume" : ", crossing volumes"));
            const auto tree = BulkDuviScanner().scan(root, BulkDuviScanner::Options{8, stayOnVolume, false, false, false});
            EXPECT_EQ(tree->summary().totalFiles, 2);
            EXPECT_EQ(tree->summary().totalLogicalBytes, 6);
        }
    }
    duvi::test::runShell("umount '" + dir / "mirror" + "'");
}

// A folder the read-ahead listed and that was deleted before a worker came to
// it, while another folder was made at once and got its inode number (the ext
// family hands a freed number out again at once) and, where the file system
// keeps whole seconds, its change time too: the new folder shows what it
// holds, never the deleted one's entries, and the deleted folder is gone from
// its parent.
struct FolderReplacement {
    std::string root;
    ino_t lastFolder = 0; // the walker reads it last: below the folder deleted
    std::atomic<bool> walked{false};
    ino_t deletedInode = 0, newInode = 0;
    time_t copiedTime = 0; // when set, B gets it as its times, as a copy keeping times does
};
FolderReplacement replacement;

int bulkNotingTheWalkersLastFolder(int fd, void* a, size_t as, orv_raw_entry* e, uint32_t c, char* n, size_t ns,
                                   uint32_t* u, int* err) {
    const int count = orv_read_dir_bulk(fd, a, as, e, c, n, ns, u, err);
    struct stat folder {};
    if (count == 0 && ::fstat(fd, &folder) == 0 && folder.st_ino == replacement.lastFolder) replacement.walked = true;
    return count;
}

// The scanner opens its root following a link, which the walkers never do.
// Its workers start only then, so the walker has listed every folder by now.
int openReplacingAFolderBeforeTheWorkersStart(const char* path, int follow, int* error) {
    if (follow != 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!replacement.walked && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::filesystem::remove_all(replacement.root + "/P/A");
        EXPECT_EQ(::mkdir((replacement.root + "/B").c_str(), 0755), 0);
        std::ofstream(replacement.root + "/B/b1") << "bee";
        if (replacement.copiedTime != 0) {
            const struct timespec copied[2] = {{replacement.copiedTime, 0}, {replacement.copiedTime, 0}};
            EXPECT_EQ(::utimensat(AT_FDCWD, (replacement.root + "/B").c_str(), copied, 0), 0);
        }
        struct stat made {};
        EXPECT_EQ(::stat((replacement.root + "/B").c_str(), &made), 0);
        replacement.newInode = made.st_ino;
    }
    return orv_open_dir(path, follow, error);
}

// The walker comes to S last whether it reads listings (opening S relative
// to A, after it passed A's listing on) or only fills the caches (opening S
// by its path, after it read A).
int openAtNotingTheWalkersLastFolder(int dirfd, const char* name, int follow, int* error) {
    const int fd = orv_open_dir_at(dirfd, name, follow, error);
    if (std::string_view(name) == "S") replacement.walked = true;
    return fd;
}

int openReplacingAFolderOnceTheWalkerOpenedTheLast(const char* path, int follow, int* error) {
    if (follow != 0) return openReplacingAFolderBeforeTheWorkersStart(path, follow, error);
    const int fd = orv_open_dir(path, follow, error);
    if (std::string_view(path).ends_with("/P/A/S")) replacement.walked = true;
    return fd;
}

// The tree of `P/A` replaced by `B/b1` (3 bytes): the new folder as read
// itself, nothing of the deleted folder's listing.
void expectOnlyTheNewFolder(const FileTreeArena& tree) {
    std::set<std::string> paths;
    for (NodeID id = 1; id < tree.nodeCount(); ++id) paths.insert(tree.relativePath(id));
    EXPECT_EQ(paths, (std::set<std::string>{"B", "B/b1", "P"}));
    EXPECT_EQ(tree.summary().totalFiles, 1);
    EXPECT_EQ(tree.summary().totalLogicalBytes, 3);
}

TEST(BulkDuviScanner, AFolderGivenADeletedFoldersInodeIsReadItself) {
    for (const duvi::test::ImageFileSystem& fileSystem : duvi::test::extFileSystems) {
        SCOPED_TRACE(fileSystem.name);
        const duvi::test::LoopVolume volume("16M", fileSystem);
        if (!volume.ok()) {
            GTEST_SKIP() << "cannot make and mount an " << fileSystem.name << " image here (needs root and a loop device)";
        }
        replacement.root = volume.path() + "/tree";
        replacement.walked = false;
        // The tree is made and scanned at the beginning of a second, so that
        // on a file system that keeps whole seconds B has A's change time.
        duvi::test::waitForANewSecond();
        // P/A holds two files and a folder S, which the walker reads after it
        // has listed A and let A go.
        for (const char* file : {"P/A/a1", "P/A/a2"}) {
            std::filesystem::create_directories(std::filesystem::path(replacement.root + "/" + file).parent_path());
            std::ofstream(replacement.root + "/" + file) << file;
        }
        ASSERT_TRUE(std::filesystem::create_directory(replacement.root + "/P/A/S"));
        struct stat folder {};
        ASSERT_EQ(::stat((replacement.root + "/P/A").c_str(), &folder), 0);
        replacement.deletedInode = folder.st_ino;
        ASSERT_EQ(::stat((replacement.root + "/P/A/S").c_str(), &folder), 0);
        replacement.lastFolder = folder.st_ino;

        const ReaderOverride readers({&bulkNotingTheWalkersLastFolder, &orv_read_dir_posix_fallback,
                                      &openReplacingAFolderBeforeTheWorkersStart, &orv_open_dir_at});
        const auto tree = BulkDuviScanner().scan(replacement.root, listingReadAhead(1));
        ASSERT_TRUE(replacement.walked) << "the walker did not list the tree first";
        ASSERT_EQ(replacement.newInode, replacement.deletedInode) << "the freed inode number was not handed out again";
        expectOnlyTheNewFolder(*tree);
    }
}

// Through a FUSE view whose change times are the modification times (bindfs
// `--ctime-from-mtime`), a folder copied with `cp -a`, `rsync -a` or `tar`
// gets an old change time: there the deleted folder's listing is not handed
// to the new folder that got its inode number and its time. The view lies on
// ext2 with 128-byte inodes, which hands a freed number out again at once.
TEST(BulkDuviScanner, AFolderGivenADeletedFoldersInodeAndTimeOnAFuseViewIsReadItself) {
    const duvi::test::ImageFileSystem& ext2 = duvi::test::extFileSystems[3];
    const duvi::test::LoopVolume volume("16M", ext2);
    if (!volume.ok()) GTEST_SKIP() << "cannot make and mount an " << ext2.name << " image here (needs root and a loop device)";
    TempDir dir;
    const std::string view = dir.makeDir("view");
    const duvi::test::BindfsMount mount(volume.path(), view, "--ctime-from-mtime");
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    replacement.root = view + "/tree";
    replacement.walked = false;
    for (const char* file : {"P/A/a1", "P/A/a2"}) {
        std::filesystem::create_directories(std::filesystem::path(replacement.root + "/" + file).parent_path());
        std::ofstream(replacement.root + "/" + file) << file;
    }
    ASSERT_TRUE(std::filesystem::create_directory(replacement.root + "/P/A/S"));
    // A copied folder's time, long before the walk.
    replacement.copiedTime = 1577836800; // 2020-01-01
    const struct timespec copied[2] = {{replacement.copiedTime, 0}, {replacement.copiedTime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (replacement.root + "/P/A").c_str(), copied, 0), 0);
    struct stat folder {};
    ASSERT_EQ(::stat((replacement.root + "/P/A").c_str(), &folder), 0);
    ASSERT_EQ(folder.st_ctime, replacement.copiedTime) << "the view does not report the modification time as the change time";
    replacement.deletedInode = folder.st_ino;

    const ReaderOverride readers({&orv_read_dir_bulk, &orv_read_dir_posix_fallback,
                                  &openReplacingAFolderOnceTheWalkerOpenedTheLast, &openAtNotingTheWalkersLastFolder});
    const auto tree = BulkDuviScanner().scan(replacement.root, listingReadAhead(1));
    replacement.copiedTime = 0;
    ASSERT_TRUE(replacement.walked) << "the walker did not come to the last folder first";
    ASSERT_EQ(replacement.newInode, replacement.deletedInode) << "the freed inode number was not handed out again";
    expectOnlyTheNewFolder(*tree);
}

TEST(BulkDuviScanner, WorkerCountsAndPackageNames) {
    struct Workers {
        std::int64_t requested;
        bool network;
        int used;
    };
    for (const Workers w : {Workers{0, false, 2}, Workers{1, false, 2}, Workers{5, false, 5}, Workers{16, false, 8},
                            Workers{16, true, 4}}) {
        EXPECT_EQ(BulkDuviScanner::workerCount(w.requested, w.network), w.used) << w.requested;
    }
    struct Name {
        const char* name;
        bool package;
    };
    for (const Name n : {Name{"Safari.app", true}, Name{"X.XCODEPROJ", true}, Name{"a.b.bundle", true},
                         Name{"app", false}, Name{"notes.txt", false}, Name{"trailing.", false}}) {
        EXPECT_EQ(BulkDuviScanner::isPackageName(n.name), n.package) << n.name;
    }
}

} // namespace
