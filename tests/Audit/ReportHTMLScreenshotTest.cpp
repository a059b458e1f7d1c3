// Renders audit pages in headless Chromium and checks the screenshots' pixels:
// the page's own style sheet must apply under its content-security policy, the
// cards, the kind bars and the table headers must be drawn, and a table with
// names of 255 bytes must still fit the window.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include "Audit/ReportExporter.h"
#include "Platform/AtomicFile.h"
#include "ReportTestSupport.h"

using namespace duvi;
using duvi::test::ReportTree;

namespace {

struct RGB {
    unsigned char r, g, b;
    auto operator<=>(const RGB&) const = default;
};

struct Image {
    std::uint32_t width = 0, height = 0;
    std::map<RGB, std::size_t> colourCounts;
    std::vector<RGB> pixels; // row by row

    RGB at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t{y} * width + x]; }
};

std::uint32_t bigEndian(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// A minimal reader for the 8-bit RGB or RGBA, non-interlaced PNG files that
// Chromium writes. zlib is loaded at run time (Chromium itself depends on it),
// so the test needs no development headers.
std::optional<Image> readPNG(const std::string& bytes, std::string& why) {
    using Uncompress = int (*)(unsigned char*, unsigned long*, const unsigned char*, unsigned long);
    void* zlib = ::dlopen("libz.so.1", RTLD_NOW);
    const auto uncompress = zlib ? reinterpret_cast<Uncompress>(::dlsym(zlib, "uncompress")) : nullptr;
    if (!uncompress) return why = "libz.so.1 is not available", std::nullopt;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < 33 || std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) != 0) return why = "not a PNG file", std::nullopt;

    Image image;
    int channels = 0;
    std::string compressed;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = bigEndian(data + at);
        const std::string type(bytes, at + 4, 4);
        if (at + 12 + length > bytes.size()) break;
        const unsigned char* body = data + at + 8;
        if (type == "IHDR") {
            image.width = bigEndian(body);
            image.height = bigEndian(body + 4);
            if (body[8] != 8 || (body[9] != 2 && body[9] != 6) || body[12] != 0) {
                return why = "unexpected PNG colour format", std::nullopt;
            }
            channels = body[9] == 2 ? 3 : 4;
        } else if (type == "IDAT") {
            compressed.append(reinterpret_cast<const char*>(body), length);
        }
        at += 12 + length;
    }
    if (channels == 0) return why = "PNG without a header chunk", std::nullopt;

    const std::size_t stride = std::size_t{image.width} * channels;
    std::vector<unsigned char> raw((stride + 1) * image.height);
    unsigned long rawSize = raw.size();
    if (uncompress(raw.data(), &rawSize, reinterpret_cast<const unsigned char*>(compressed.data()), compressed.size()) != 0 ||
        rawSize != raw.size()) {
        return why = "PNG data does not inflate", std::nullopt;
    }
    std::vector<unsigned char> previous(stride, 0), row(stride);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const unsigned char filter = raw[y * (stride + 1)];
        const unsigned char* in = raw.data() + y * (stride + 1) + 1;
        for (std::size_t x = 0; x < stride; ++x) {
            const int left = x >= static_cast<std::size_t>(channels) ? row[x - channels] : 0;
            const int up = previous[x];
            const int upLeft = x >= static_cast<std::size_t>(channels) ? previous[x - channels] : 0;
            const int predictor = filter == 1   ? left
                                  : filter == 2 ? up
                                  : filter == 3 ? (left + up) / 2
                                  : filter == 4 ? paeth(left, up, upLeft)
                                                : 0;
            row[x] = static_cast<unsigned char>(in[x] + predictor);
        }
        for (std::size_t x = 0; x < stride; x += channels) {
            const RGB pixel{row[x], row[x + 1], row[x + 2]};
            ++image.colourCounts[pixel];
            image.pixels.push_back(pixel);
        }
        previous.swap(row);
    }
    return image;
}

/// The path of Chromium, or empty when it is not installed.
std::string chromiumPath() {
    std::string browser = test::captureShell("command -v chromium || command -v chromium-browser");
    while (!browser.empty() && std::isspace(static_cast<unsigned char>(browser.back()))) browser.pop_back();
    return browser;
}

/// The screenshot of `page` in a window of the given size, or nothing with
/// the reason when Chromium could not start or render.
std::optional<Image> screenshot(const std::string& browser, const test::TempDir& dir, const std::string& page,
                                int width, int height, std::string& why) {
    const std::string shot = dir / "shot.png";
    const std::string log = dir / "chromium.log";
    std::filesystem::remove(shot);
    const std::string command = "timeout 120 '" + browser + "' --headless --no-sandbox --disable-gpu --hide-scrollbars " +
                                "--user-data-dir='" + (dir / "profile") + "' --window-size=" + std::to_string(width) + "," +
                                std::to_string(height) + " --screenshot='" + shot + "' 'file://" + page + "' >'" + log +
                                "' 2>&1";
    const int status = test::runShell(command);
    if (status != 0 || !std::filesystem::exists(shot)) {
        std::string output = std::filesystem::exists(log) ? AtomicFile::readAll(log) : std::string();
        if (output.size() > 800) output.erase(0, output.size() - 800);
        why = "Chromium could not start or render (exit status " + std::to_string(status) + "): " + output;
        return std::nullopt;
    }
    std::optional<Image> image = readPNG(AtomicFile::readAll(shot), why);
    if (!image) ADD_FAILURE() << why;
    return image;
}

} // namespace

TEST(ReportHTML, HeadlessChromiumDrawsTheCardsAndTables) {
    const std::string browser = chromiumPath();
    if (browser.empty()) GTEST_SKIP() << "Chromium is not installed (scripts/setup installs the chromium package)";

    ReportTree t;
    std::vector<KindStat> kinds{KindStat{.displayName = "Video (.mov)", .fileCount = 1, .totalSize = 3'000'000, .percentage = 100},
                                KindStat{.displayName = "Document (.txt)", .fileCount = 2, .totalSize = 8'192, .percentage = 0.2}};
    const std::vector<HygieneFinding> hygiene{HygieneFinding{.category = HygieneCategory::appCache,
                                                             .title = "Browser cache",
                                                             .fullPath = "/data/Media/cache",
                                                             .reclaimableBytes = 4'096,
                                                             .safetyNote = "Rebuilt automatically."}};
    const std::string page = t.home.root() / "audit.html";
    ReportExporter::exportHTML(t.arena, 0, SizeMetric::physical, std::nullopt, kinds, hygiene,
                               SafeReclaimSummary{1'000, 2, 3'000, 4, 5'000, 6, 7'000, 8, 9'000, 10}, 0, 500, page);

    std::string why;
    const std::optional<Image> image = screenshot(browser, t.home.root(), page, 1280, 1600, why);
    if (!image && why.starts_with("Chromium")) GTEST_SKIP() << why;
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1280u);
    EXPECT_EQ(image->height, 1600u);
    const auto count = [&](RGB colour) {
        const auto found = image->colourCounts.find(colour);
        return found == image->colourCounts.end() ? std::size_t{0} : found->second;
    };
    const std::size_t pixels = std::size_t{image->width} * image->height;
    EXPECT_GT(count({0xf8, 0xf6, 0xf2}), pixels / 4) << "the page background of the inline style sheet";
    EXPECT_GT(count({0xff, 0xff, 0xff}), 50'000u) << "white cards and table bodies";
    EXPECT_GT(count({0xf1, 0xee, 0xe8}), 10'000u) << "table header rows";
    // One full bar (120 by 8 pixels) for the 100 % kind.
    EXPECT_GE(count({0x2d, 0x5a, 0x43}), 900u) << "the kind share bar";
}

TEST(ReportHTML, NamesOf255BytesWrapAndEveryTableFitsTheWindow) {
    const std::string browser = chromiumPath();
    if (browser.empty()) GTEST_SKIP() << "Chromium is not installed (scripts/setup installs the chromium package)";

    ReportTree t;
    // Names without a space: one with a long extension (so its kind name is
    // long too), one inside a folder with a long name (so its path is longer
    // still), and a growth entry and a hygiene finding with the same paths.
    const std::string longExtension = "a." + std::string(253, 'E');
    const std::string longFolder(255, 'F');
    const std::string longFile = std::string(251, 'N') + ".bin";
    t.file(0, longExtension, 9'000'000, 9'000'000, 0);
    const NodeID folder = t.dir(0, longFolder);
    t.file(folder, longFile, 8'000'000, 8'000'000, 0);
    t.arena.finalizeHierarchy();
    const std::string deepPath = "/data/" + longFolder + "/" + longFile;
    SnapshotDiffReport diff;
    diff.baseline.note = std::string(200, 'B');
    diff.topGrowingFiles.push_back(GrowthDeltaEntry{.relPath = longFolder + "/" + longFile, .fullPath = deepPath,
                                                    .currentBytes = 8'000'000, .deltaBytes = 8'000'000});
    const std::vector<HygieneFinding> hygiene{HygieneFinding{.category = HygieneCategory::appCache,
                                                             .title = longFile,
                                                             .fullPath = deepPath,
                                                             .reclaimableBytes = 4'096,
                                                             .safetyNote = "Rebuilt automatically."}};
    const std::vector<KindStat> kinds{KindStat{.displayName = "." + std::string(253, 'E') + " File", .fileCount = 1,
                                               .totalSize = 9'000'000, .percentage = 50}};
    const std::string page = t.home.root() / "wide.html";
    ReportExporter::exportDiffHTML(t.arena, diff, 0, SizeMetric::physical, std::nullopt, kinds, hygiene, std::nullopt, 0, 20,
                                   page);

    constexpr int width = 1400, height = 3000;
    std::string why;
    const std::optional<Image> image = screenshot(browser, t.home.root(), page, width, height, why);
    if (!image && why.starts_with("Chromium")) GTEST_SKIP() << why;
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, std::uint32_t{width});
    // The body's right margin is 28 pixels. A table wider than the window
    // would run through it to the edge; one that fits leaves it page background.
    const RGB background{0xf8, 0xf6, 0xf2};
    std::size_t covered = 0;
    for (std::uint32_t y = 0; y < image->height; ++y) {
        for (std::uint32_t x = width - 20; x < std::uint32_t{width}; ++x) covered += image->at(x, y) != background;
    }
    EXPECT_EQ(covered, 0u) << "pixels of a table or text in the right margin";
    // Every table is drawn: its header rows and white bodies stand left of the margin.
    std::size_t headerRows = 0;
    for (std::uint32_t y = 0; y < image->height; ++y) headerRows += image->at(width - 34, y) == RGB{0xf1, 0xee, 0xe8};
    EXPECT_GT(headerRows, 4u * 20u) << "the four table headers reach the right side of the page";
}
