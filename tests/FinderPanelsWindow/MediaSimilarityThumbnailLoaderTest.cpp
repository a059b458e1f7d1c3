// Previews of similar-media members: the bounded, upright thumbnail of a
// photo and the frame of a video, and no preview (nor any open) for a cloud
// placeholder, a link or another item that is not a regular file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

// libvips (through GLib) first: Qt's keywords would break GLib's headers.
#include "../SpaceFinders/MediaSimilarityTestSupport.h"

#include <QColor>

#include "FinderPanels/Window/MediaSimilarityThumbnailLoader.h"

using namespace duvi;
using namespace duvi::test;
namespace Loader = orvanta::ui::MediaSimilarityThumbnailLoader;

namespace {

constexpr auto photo = MediaSimilarityCategory::photo;
constexpr auto video = MediaSimilarityCategory::video;

// Left half red, right half blue.
MediaSimilarityEngine::RGBImage halvedImage(int width, int height) {
    MediaSimilarityEngine::RGBImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.pixels[(std::size_t(y) * width + x) * 3 + (x < width / 2 ? 0 : 2)] = 255;
    return image;
}

bool reddish(QColor c) { return c.red() > 200 && c.blue() < 60; }
bool bluish(QColor c) { return c.blue() > 200 && c.red() < 60; }

} // namespace

TEST(MediaSimilarityThumbnailLoader, PhotosAreBoundedAndUpright) {
    TempDir dir;
    writeImage(dir / "wide.jpg", structuredImage(1200, 800), 1, "[Q=90]");
    // Orientation 6: shown turned a quarter clockwise, so the left half is on top.
    writeImage(dir / "turned.jpg", halvedImage(200, 100), 6, "[Q=95]");
    const struct {
        int asked;
        QSize expected;
    } sizes[] = {{10, QSize(64, 43)}, {420, QSize(420, 280)}, {5000, QSize(1200, 800)}};
    for (const auto& c : sizes)
        EXPECT_EQ(Loader::loadThumbnail(dir / "wide.jpg", photo, c.asked).size(), c.expected) << c.asked;

    const QImage upright = Loader::loadThumbnail(dir / "turned.jpg", photo, 420);
    ASSERT_EQ(upright.size(), QSize(100, 200));
    EXPECT_TRUE(reddish(upright.pixelColor(50, 20))) << upright.pixelColor(50, 20).name().toStdString();
    EXPECT_TRUE(bluish(upright.pixelColor(50, 180))) << upright.pixelColor(50, 180).name().toStdString();
    // Undecodable content, a missing file.
    writeBytes(dir / "broken.jpg", "not a picture");
    EXPECT_TRUE(Loader::loadThumbnail(dir / "broken.jpg", photo, 420).isNull());
    EXPECT_TRUE(Loader::loadThumbnail(dir / "missing.jpg", photo, 420).isNull());
}

TEST(MediaSimilarityThumbnailLoader, VideoFrameIsUprightAndBounded) {
    TempDir dir;
    if (!makeVideo(dir / "clip.mp4", "testsrc=duration=4:size=640x360:rate=5") ||
        !ffmpeg("-i '" + (dir / "clip.mp4") + "' -c copy -metadata:s:v:0 rotate=90 '" + (dir / "turned.mov") + "'"))
        GTEST_SKIP() << "ffmpeg with libx264 is needed to make the fixtures";
    EXPECT_EQ(Loader::loadThumbnail(dir / "clip.mp4", video, 420).size(), QSize(420, 236));
    EXPECT_EQ(Loader::loadThumbnail(dir / "clip.mp4", video, 10).size(), QSize(64, 36));
    EXPECT_EQ(Loader::loadThumbnail(dir / "turned.mov", video, 420).size(), QSize(236, 420));
    // No duration, no frame.
    writeBytes(dir / "empty.mp4", "");
    EXPECT_TRUE(Loader::loadThumbnail(dir / "empty.mp4", video, 420).isNull());
}

TEST(MediaSimilarityThumbnailLoader, OnlyRegularLocalFilesArePreviewed) {
    TempDir dir;
    writeImage(dir / "real.jpg", structuredImage(120, 80));
    ASSERT_EQ(::symlink((dir / "real.jpg").c_str(), (dir / "link.jpg").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "folder.jpg").c_str(), 0700), 0);
    writeBytes(dir / "cloud-photo.jpg", fileBytes(dir / "real.jpg"));
    const DatalessPaths dataless("cloud-");
    EXPECT_FALSE(Loader::loadThumbnail(dir / "real.jpg", photo, 420).isNull());
    for (const char* name : {"link.jpg", "fifo.jpg", "folder.jpg", "cloud-photo.jpg"}) {
        EXPECT_TRUE(Loader::loadThumbnail(dir / name, photo, 420).isNull()) << name;
        EXPECT_TRUE(Loader::loadThumbnail(dir / name, video, 420).isNull()) << name;
    }
}

// The child half of the next test: asks for previews of a placeholder and of
// a link while strace watches. Skipped unless the parent started it.
TEST(MediaSimilarityThumbnailLoader, UnopenedFilesChild) {
    const char* folder = std::getenv("DUVI_THUMBNAIL_DIR");
    if (folder == nullptr) GTEST_SKIP() << "run by PlaceholdersAndLinksAreNeverOpened";
    const DatalessPaths dataless("cloud-");
    const std::string d = folder;
    EXPECT_TRUE(Loader::loadThumbnail(d + "/cloud-photo.jpg", photo, 420).isNull());
    EXPECT_TRUE(Loader::loadThumbnail(d + "/cloud-clip.mp4", video, 420).isNull());
    EXPECT_TRUE(Loader::loadThumbnail(d + "/link.jpg", photo, 420).isNull());
}

TEST(MediaSimilarityThumbnailLoader, PlaceholdersAndLinksAreNeverOpened) {
    if (runShell("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    writeImage(dir / "cloud-photo.jpg", structuredImage(64, 48));
    writeBytes(dir / "cloud-clip.mp4", fileBytes(dir / "cloud-photo.jpg"));
    writeImage(dir / "target.jpg", structuredImage(64, 48));
    ASSERT_EQ(::symlink((dir / "target.jpg").c_str(), (dir / "link.jpg").c_str()), 0);
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string log = dir / "trace.log";
    // The leak checker of a sanitizer build refuses to run under ptrace: off in the child.
    const int status = runShell("ASAN_OPTIONS=\"${ASAN_OPTIONS}:detect_leaks=0\" DUVI_THUMBNAIL_DIR='" + dir.path() +
                                "' strace -f -qq -e trace=open,openat,openat2 -o '" + log + "' '" + self +
                                "' --gtest_filter=MediaSimilarityThumbnailLoader.UnopenedFilesChild >/dev/null 2>&1");
    ASSERT_EQ(status, 0);
    const std::string trace = fileBytes(log);
    EXPECT_NE(trace.find("openat"), std::string::npos) << "strace recorded nothing";
    for (const char* name : {"cloud-photo", "cloud-clip", "link.jpg", "target.jpg"})
        EXPECT_EQ(trace.find(name), std::string::npos) << name << "\n" << trace;
}
