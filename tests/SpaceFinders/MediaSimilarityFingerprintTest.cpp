// Photo fingerprints from fixture files, the similarity measures, and the
// refusal of files that are not plain local files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stop_token>
#include <thread>

#include "MediaSimilarityTestSupport.h"
#include "SafeOps/CloudUploadSafetyState.h"
#include "SpaceFinders/DuplicateEngineTestSeam.h"
#include "SpaceFinders/MediaSimilarityEngineSupport.h"

using namespace duvi;
using namespace duvi::test;
namespace MSE = duvi::MediaSimilarityEngine;

namespace {

const std::string mediaFixtures = std::string(DUVI_FIXTURES_DIR) + "/media/";

// The bytes this process has read through read(2) and its kin so far.
std::int64_t bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

// `head`, then a hole up to `size` bytes: the file takes no room on disk.
void writeSparse(const std::string& path, const std::string& head, off_t size) {
    writeBytes(path, head);
    ASSERT_EQ(::truncate(path.c_str(), size), 0) << path;
}

PhotoPerceptualFingerprint print(std::uint64_t hash, double r, double g, double b) {
    PhotoPerceptualFingerprint f;
    f.dHash = hash;
    f.meanRed = r;
    f.meanGreen = g;
    f.meanBlue = b;
    return f;
}

} // namespace

TEST(MediaSimilarityMeasures, HashColourAndDurationRules) {
    EXPECT_EQ(MSE::computeDHash64(MSE::RGBImage{40, 30, std::vector<std::uint8_t>(40 * 30 * 3, 77)}), 0u);
    EXPECT_EQ(MSE::computeDHash64(imageWithHash(0x8000'0000'1234'abcdull)), 0x8000'0000'1234'abcdull);
    EXPECT_EQ(MSE::hammingDistance(0, ~0ull), 64);
    EXPECT_EQ(MSE::dHashSimilarity(0b1011, 0), 1 - 3 / 64.0);

    // Equal hashes, colour difference 0.3: 0.7. Exactly 0.25 keeps the hash similarity.
    EXPECT_NEAR(MSE::photoSimilarity(print(5, 0.1, 0.5, 0.5), print(5, 0.4, 0.5, 0.5), 0.9, false), 0.7, 1e-12);
    EXPECT_EQ(MSE::photoSimilarity(print(5, 0.5, 0.5, 0.5), print(7, 0.5, 0.25, 0.5), 0.9, false), 1 - 1 / 64.0);
    // Two flat pictures of clearly different colour.
    EXPECT_NEAR(MSE::photoSimilarity(print(0, 0.2, 0.2, 0.2), print(0, 0.5, 0.2, 0.2), 0.9, false), 0.7, 1e-12);
    // Feature prints: distance 0 gives 1, 1.4 or more gives 0; strong hash and print agreement keeps h.
    PhotoPerceptualFingerprint a = print(0, 0.5, 0.5, 0.5), b = print(0b11, 0.6, 0.5, 0.5);
    a.featurePrint = ImageFeaturePrint{{0, 0}};
    b.featurePrint = ImageFeaturePrint{{0.21f, 0}}; // distance 0.21: v = 0.85
    EXPECT_EQ(MSE::photoSimilarity(a, b, 0.9, true), 62 / 64.0);
    EXPECT_EQ(MSE::photoSimilarity(a, b, 0.9, false), 62 / 64.0);
    b.dHash = ~0ull;
    b.featurePrint = ImageFeaturePrint{{0, 0}};
    EXPECT_EQ(MSE::photoSimilarity(a, b, 0.9, true), 1.0);
    b.featurePrint = ImageFeaturePrint{{1.5f, 0}};
    EXPECT_EQ(MSE::photoSimilarity(a, b, 0.9, true), 0.0);

    const struct {
        double d1, d2;
        bool compatible;
    } durations[] = {{10, 11.9, true}, {100, 104.9, true}, {100, 106, false}, {0, 0, true}, {0, 1, false}};
    for (const auto& d : durations) EXPECT_EQ(MSE::areVideoDurationsCompatible(d.d1, d.d2), d.compatible) << d.d1 << " " << d.d2;

    VideoPerceptualFingerprint wide{{1, 2, 3}, 10, 1920, 1080}, tall{{1, 2, 3}, 10, 1080, 1920};
    EXPECT_EQ(MSE::videoSimilarity(wide, tall), 0.0);
    EXPECT_EQ(MSE::videoSimilarity(VideoPerceptualFingerprint{{1}, 10, 1000, 1000}, VideoPerceptualFingerprint{{1, 9}, 10, 1000, 999}), 1.0);
    EXPECT_EQ(MSE::videoSimilarity(wide, VideoPerceptualFingerprint{{1, 2, 3}, 20, 1920, 1080}), 0.0);
}

TEST(MediaSimilarityFingerprint, PhotosFromFiles) {
    TempDir dir;
    // A uniform picture hashes to 0; black against white scores 0.
    writeImage(dir / "black.png", MSE::RGBImage{300, 200, std::vector<std::uint8_t>(300 * 200 * 3, 0)});
    writeImage(dir / "white.png", MSE::RGBImage{300, 200, std::vector<std::uint8_t>(300 * 200 * 3, 255)});
    const auto black = MSE::fingerprintPhoto(dir / "black.png", false);
    const auto white = MSE::fingerprintPhoto(dir / "white.png", false);
    ASSERT_TRUE(black && white);
    EXPECT_EQ(black->dHash, 0u);
    EXPECT_EQ(white->dHash, 0u);
    EXPECT_EQ(white->meanRed, 1.0);
    EXPECT_EQ(MSE::photoSimilarity(*black, *white, 0.9, false), 0.0);
    EXPECT_EQ(black->pixelWidth, 300);
    EXPECT_EQ(black->pixelHeight, 200);

    // EXIF orientation 6 (turn clockwise to show) against the same picture turned in its pixels.
    const MSE::RGBImage picture = structuredImage(640, 480);
    writeImage(dir / "oriented.jpg", picture, 6, "[Q=92]");
    writeImage(dir / "turned.png", MSE::rotatedClockwise(picture, 1));
    writeImage(dir / "plain.jpg", picture, 1, "[Q=92]");
    const auto oriented = MSE::fingerprintPhoto(dir / "oriented.jpg", false);
    const auto turned = MSE::fingerprintPhoto(dir / "turned.png", false);
    const auto plain = MSE::fingerprintPhoto(dir / "plain.jpg", false);
    ASSERT_TRUE(oriented && turned && plain);
    EXPECT_LE(MSE::hammingDistance(oriented->dHash, turned->dHash), 2);
    EXPECT_GT(MSE::hammingDistance(oriented->dHash, plain->dHash), 8) << "the orientation was not applied";
    // The pixel size is the stored one, as the header states it.
    EXPECT_EQ(oriented->pixelWidth, 640);
    EXPECT_EQ(oriented->pixelHeight, 480);
    EXPECT_EQ(turned->pixelWidth, 480);

    // BMP through its own decoder; a resized WebP copy hashes alike.
    writeBMP(dir / "copy.bmp", picture);
    writeImage(dir / "small.webp", MSE::RGBImage(structuredImage(320, 240)), 1, "[Q=80]");
    const auto bmp = MSE::fingerprintPhoto(dir / "copy.bmp", false);
    const auto webp = MSE::fingerprintPhoto(dir / "small.webp", false);
    ASSERT_TRUE(bmp && webp);
    EXPECT_EQ(bmp->pixelWidth, 640);
    EXPECT_EQ(bmp->pixelHeight, 480);
    EXPECT_LE(MSE::hammingDistance(bmp->dHash, plain->dHash), 2);
    EXPECT_LE(MSE::hammingDistance(webp->dHash, plain->dHash), 3);
    EXPECT_GE(MSE::photoSimilarity(*bmp, *webp, 0.9, false), 0.95);

    // A BMP whose header claims 20000 × 20000 pixels in a file of a few bytes
    // is refused before pixel memory is taken.
    {
        std::string claim = fileBytes(dir / "copy.bmp").substr(0, 64);
        for (const int at : {18, 22}) {
            const std::uint32_t side = 20000;
            for (int i = 0; i < 4; ++i) claim[at + i] = char((side >> (8 * i)) & 0xff);
        }
        writeBytes(dir / "claims.bmp", claim);
        EXPECT_FALSE(MSE::fingerprintPhoto(dir / "claims.bmp", false));
    }

    // Nothing for an empty file, text under a photo name, a folder, a link or a FIFO.
    writeBytes(dir / "empty.jpg", "");
    writeBytes(dir / "text.png", "not a picture at all");
    ASSERT_EQ(::symlink((dir / "plain.jpg").c_str(), (dir / "link.jpg").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
    for (const char* name : {"empty.jpg", "text.png", "missing.jpg", "link.jpg", "fifo.jpg"}) {
        EXPECT_FALSE(MSE::fingerprintPhoto(dir / name, false)) << name;
    }
    EXPECT_FALSE(MSE::fingerprintPhoto(dir.path(), false));
    // The probe refuses.
    EXPECT_FALSE(MSE::fingerprintPhoto(dir / "plain.jpg", false, [](const std::string&) { return true; }));
    EXPECT_TRUE(MSE::computeSHA256(dir / "plain.jpg").has_value());
    EXPECT_EQ(MSE::computeSHA256(dir / "plain.jpg"), sha256Hex(fileBytes(dir / "plain.jpg")));
}

// The child half of the next test: fingerprints a dataless picture while
// strace watches. Skipped unless the parent started it.
TEST(MediaSimilarityFingerprint, DatalessChild) {
    const char* path = std::getenv("DUVI_MEDIA_DATALESS_PATH");
    if (path == nullptr) GTEST_SKIP() << "run by DatalessFileIsNeverOpened";
    const DatalessPaths dataless("cloud-");
    EXPECT_FALSE(MSE::fingerprintPhoto(path, false));
    EXPECT_FALSE(MSE::fingerprintVideo(std::string(path) + ".mp4"));
    EXPECT_FALSE(MSE::computeSHA256(path));
}

TEST(MediaSimilarityFingerprint, DatalessFileIsNeverOpened) {
    TempDir dir;
    const std::string picture = dir / "cloud-photo.jpg";
    writeImage(picture, structuredImage(64, 48));
    writeBytes(picture + ".mp4", fileBytes(picture));
    {
        // The same answer in this process, seen through the finder's open seam.
        const DatalessPaths dataless("cloud-");
        std::vector<std::string> opened;
        DuplicateEngine::replaceFileAccessObserverForTesting([&](const DuplicateEngine::FileAccess& a) { opened.push_back(a.path); });
        EXPECT_FALSE(MSE::fingerprintPhoto(picture, false));
        DuplicateEngine::replaceFileAccessObserverForTesting({});
        EXPECT_TRUE(opened.empty());
    }
    if (runShell("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string log = dir / "trace.log";
    // The leak checker of a sanitizer build refuses to run under ptrace: off in the child.
    const int status = runShell("ASAN_OPTIONS=\"${ASAN_OPTIONS}:detect_leaks=0\" DUVI_MEDIA_DATALESS_PATH='" + picture + "' strace -f -qq -e trace=open,openat,openat2 -o '" +
                                log + "' '" + self + "' --gtest_filter=MediaSimilarityFingerprint.DatalessChild >/dev/null 2>&1");
    ASSERT_EQ(status, 0);
    const std::string trace = fileBytes(log);
    EXPECT_NE(trace.find("openat"), std::string::npos) << "strace recorded nothing";
    EXPECT_EQ(trace.find("cloud-photo"), std::string::npos) << trace;
}

TEST(MediaSimilarityFingerprint, RawPreviewAndStoppedDecodes) {
    // The preview of a raw file is hashed; the size is the sensor's.
    const auto raw = MSE::fingerprintPhoto(mediaFixtures + "preview-only.dng", false);
    const auto preview = MSE::fingerprintPhoto(mediaFixtures + "preview-only.jpg", false);
    ASSERT_TRUE(raw && preview);
    EXPECT_EQ(raw->pixelWidth, 32);
    EXPECT_EQ(raw->pixelHeight, 32);
    EXPECT_LE(MSE::hammingDistance(raw->dHash, preview->dHash), 1);

    // A stopped token ends every decoder with nothing.
    TempDir dir;
    writeBMP(dir / "picture.bmp", structuredImage(64, 48));
    std::stop_source stopped;
    stopped.request_stop();
    for (const std::string& path : {mediaFixtures + "preview-only.dng", mediaFixtures + "preview-only.jpg", dir / "picture.bmp"}) {
        EXPECT_TRUE(MSE::fingerprintPhoto(path, false, {}, std::stop_token{})) << path;
        EXPECT_FALSE(MSE::fingerprintPhoto(path, false, {}, stopped.get_token())) << path;
    }
}

TEST(MediaSimilarityFingerprint, HeadersAreCheckedAgainstTheirFile) {
    TempDir dir;
    // 63 pixels of three bytes: rows of 189 bytes padded to 192.
    writeBMP(dir / "full.bmp", structuredImage(63, 40));
    writeImage(dir / "full.png", structuredImage(63, 40));
    writeImage(dir / "full.gif", structuredImage(63, 40));
    const std::string bmp = fileBytes(dir / "full.bmp");
    const std::string png = fileBytes(dir / "full.png");
    const std::string gif = fileBytes(dir / "full.gif");
    // The 63 × 40 frame claiming 6000 × 5000: more pixels than a file of
    // this size could unpack to.
    std::string wideFrame = gif;
    const std::size_t frame = gif.find(std::string("\x2c\0\0\0\0\x3f\0\x28\0", 9));
    ASSERT_NE(frame, std::string::npos);
    for (const auto& [at, side] : {std::pair{frame + 5, 6000}, std::pair{frame + 7, 5000}}) {
        wideFrame[at] = char(side & 0xff);
        wideFrame[at + 1] = char(side >> 8);
    }
    std::string topDown = bmp;
    const std::int32_t negative = -40;
    for (int i = 0; i < 4; ++i) topDown[22 + i] = char((static_cast<std::uint32_t>(negative) >> (8 * i)) & 0xff);
    std::string runLength = bmp;
    runLength[30] = 1;
    const std::size_t iend = png.size() - 12;
    const struct {
        const char* name;
        std::string bytes;
        bool decodes;
    } cases[] = {
        {"whole.bmp", bmp, true},
        {"last-padding-missing.bmp", bmp.substr(0, bmp.size() - 3), true},
        {"last-row-short.bmp", bmp.substr(0, bmp.size() - 4), false},
        {"top-down.bmp", topDown, true},
        {"run-length.bmp", runLength, false},
        {"whole.png", png, true},
        {"no-end-chunk.png", png.substr(0, iend), true},
        {"cut-inside-data.png", png.substr(0, iend - 20), false},
        {"whole.gif", gif, true},
        {"frame-claims-6000x5000.gif", wideFrame, false},
    };
    for (const auto& c : cases) {
        writeBytes(dir / c.name, c.bytes);
        EXPECT_EQ(MSE::fingerprintPhoto(dir / c.name, false).has_value(), c.decodes) << c.name;
    }
}

TEST(MediaSimilarityFingerprint, StopEndsARunningDecode) {
    TempDir dir;
    // 144 million black pixels in well under a megabyte: seconds of decoding.
    ensureVips();
    VipsImage* black = nullptr;
    ASSERT_EQ(vips_black(&black, 12000, 12000, "bands", 3, nullptr), 0);
    const int saved = vips_pngsave(black, (dir / "black.png").c_str(), "compression", 9, nullptr);
    g_object_unref(black);
    ASSERT_EQ(saved, 0) << vips_error_buffer();
    struct stat st {};
    ASSERT_EQ(::stat((dir / "black.png").c_str(), &st), 0);

    std::stop_source stop;
    const std::int64_t before = bytesRead();
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
    });
    EXPECT_FALSE(MSE::fingerprintPhoto(dir / "black.png", false, {}, stop.get_token()));
    canceller.join();
    EXPECT_LT(bytesRead() - before, st.st_size) << "the decode read on to the end after the stop";
}

// The child half of the next test, in a process of its own so its peak
// memory is this work's alone. Skipped unless the parent started it. (One
// hostile video is here too: its peak is what shows its fault.)
TEST(MediaSimilarityFingerprint, HostilePicturesChild) {
    const char* dir = std::getenv("DUVI_MEDIA_HOSTILE_DIR");
    if (dir == nullptr) GTEST_SKIP() << "run by HostilePicturesAreRefusedCheaply";
    const std::int64_t before = bytesRead();
    for (const std::string name : {"claims-11000x11000.bmp", "frame-53520x11776.gif", "text-chunk-claims-1.4GB.png",
                                   "claims-100000x100000.png"})
        EXPECT_FALSE(MSE::fingerprintPhoto(mediaFixtures + name, false)) << name;
    EXPECT_FALSE(MSE::fingerprintPhoto(std::string(dir) + "/sparse.cr2", false));
    // An AVI header of a few kilobytes claiming a gigabyte of stream data.
    EXPECT_FALSE(MSE::fingerprintVideo(mediaFixtures + "header-claims-1GB.avi"));
    // A raw file is read for its headers and preview, never whole.
    EXPECT_TRUE(MSE::fingerprintPhoto(std::string(dir) + "/preview-then-hole.dng", false));
    EXPECT_LT(bytesRead() - before, 16 << 20);
#if !defined(__SANITIZE_ADDRESS__)
    // (A sanitizer's quarantine keeps freed memory, so its peak says nothing.)
    struct rusage usage {};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "KiB at the peak";
#endif
}

TEST(MediaSimilarityFingerprint, HostilePicturesAreRefusedCheaply) {
    TempDir dir;
    writeSparse(dir / "sparse.cr2", std::string("II*\0", 4), off_t{3} << 30);
    const std::string dng = fileBytes(mediaFixtures + "preview-only.dng");
    writeSparse(dir / "preview-then-hole.dng", dng, static_cast<off_t>(dng.size()) + (off_t{256} << 20));
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const int status = runShell("DUVI_MEDIA_HOSTILE_DIR='" + dir.path() + "' '" + self +
                                "' --gtest_filter=MediaSimilarityFingerprint.HostilePicturesChild >'" + (dir / "child.log") +
                                "' 2>&1");
    EXPECT_EQ(status, 0) << fileBytes(dir / "child.log");
}
