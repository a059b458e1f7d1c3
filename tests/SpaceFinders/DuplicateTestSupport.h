#pragma once
// Helpers of the duplicate finder's suites: scanning a folder, reading files
// back, and a small reflink-capable XFS volume mounted in this test process's
// own mount namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "LoopVolume.h"
#include "ScanEngine/BulkDuviScanner.h"
#include "ScanEngine/FileTreeArena.h"
#include "SpaceFinders/DuplicateEngine.h"
#include "TestSupport.h"

namespace duvi::test {

inline std::shared_ptr<FileTreeArena> scanFolder(const std::string& path) {
    return BulkDuviScanner().scan(path, BulkDuviScanner::Options{});
}

inline std::vector<DuplicateCluster> findUnder(const FileTreeArena& tree, const std::string& folder,
                                               std::int64_t minimum = 1, unsigned workers = 0) {
    const auto node = tree.nodeIDForPath(folder);
    if (!node) return {};
    DuplicateEngine::SearchTuning tuning;
    tuning.workers = workers;
    return DuplicateEngine::findDuplicates(tree, *node, minimum, {}, {}, {}, tuning);
}

inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

inline void setTimes(const std::string& path, time_t accessed, time_t modified) {
    const struct timespec times[2] = {{accessed, 0}, {modified, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xf];
    }
    return out;
}

/// Deterministic bytes that differ from one seed to the next in every window.
inline std::string patternBytes(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::uint32_t x = 2463534242u ^ (seed * 2654435761u);
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

/// A 300 MB XFS image with reflinks, loop-attached and mounted in this test
/// process's mount namespace for one suite; its tests skip where the machine
/// refuses (no root, no xfsprogs, no loop devices).
class ReflinkVolumeSuite : public testing::Test {
protected:
    static void SetUpTestSuite() {
        volume_ = new LoopVolume("300M", "mkfs.xfs -q -m reflink=1", "xfs");
        mountPath_ = volume_->path();
    }
    static void TearDownTestSuite() {
        delete volume_;
        volume_ = nullptr;
    }
    void SetUp() override {
        if (!volume_->ok()) GTEST_SKIP() << "cannot make and mount an XFS image here (needs root, xfsprogs and a loop device)";
        folder_ = mountPath_ + "/" + testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
    }
    void TearDown() override {
        if (!folder_.empty()) runShell("rm -rf '" + folder_ + "'");
    }
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string path = folder_ + "/" + name;
        writeBytes(path, bytes);
        return path;
    }

    static inline LoopVolume* volume_ = nullptr;
    static inline std::string mountPath_;
    std::string folder_;
};

} // namespace duvi::test
