// media-fingerprint-bench: fingerprints a folder of generated photos with the
// similar-media search at several worker counts and prints files per second
// of the fingerprinting stage.
//
//   media-fingerprint-bench --dir DIR [--count N] [--width W] [--height H] [--workers 1,8]
//
// Missing pictures are generated first (distinct smooth JPEGs of W × H
// pixels, defaults 2,000 of 4000 × 3000); the folder is kept for later runs.
// Every file is read once before timing so all runs find it in the page
// cache. Exit status: 0 done, 2 usage, 3 generation or scan failure.
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "ScanEngine/BulkDuviScanner.h"
#include "ScanEngine/FileTreeArena.h"
#include "SpaceFinders/MediaSimilarityEngine.h"

namespace {

// Hands back exit status 2, so main can print the problem and leave in one return statement.
int usage(const std::string& problem) {
    std::cerr << "media-fingerprint-bench: " << problem << "\n"
              << "usage: media-fingerprint-bench --dir DIR [--count N] [--width W] [--height H] [--workers 1,8]\n";
    return 2;
}

// A distinct smooth picture: a small seeded pattern enlarged to full size.
bool writePicture(const std::string& path, int width, int height, unsigned seed) {
    constexpr int w = 64, h = 48;
    std::vector<unsigned char> pixels(w * h * 3);
    // The multiplication wraps modulo 2^32, and because the factor is odd, different seeds always
    // give different starting states. The same seed gives the same pattern again.
    std::uint32_t x = 2463534242u ^ (seed * 2654435761u);
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    // The disc's centre lies inside the small picture (0 to 63 by 0 to 47) and its radius is 6 to
    // 17, so the picture's edge may cut it off. These draws and the tint come before the pixel
    // loop's draws; changing their order changes every generated picture.
    const double cx = next() % w, cy = next() % h, r = 6 + next() % 12;
    const int tint = static_cast<int>(next() % 120);
    for (int yy = 0; yy < h; ++yy) {
        for (int xx = 0; xx < w; ++xx) {
            const bool disc = (xx - cx) * (xx - cx) + (yy - cy) * (yy - cy) < r * r;
            unsigned char* p = &pixels[(yy * w + xx) * 3];
            // The channel values stay within a byte, so the casts lose nothing: red reaches 20 + 3
            // * 63 = 209 outside the disc, green 30 + 4 * 47 = 218, and blue at most 119 + 15 =
            // 134.
            p[0] = static_cast<unsigned char>(disc ? 240 : 20 + 3 * xx);
            p[1] = static_cast<unsigned char>(disc ? 200 - tint : 30 + 4 * yy);
            p[2] = static_cast<unsigned char>(tint + (next() % 16));
        }
    }
    // The pixels are copied, so the image does not depend on the vector's lifetime.
    VipsImage* small = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), w, h, 3, VIPS_FORMAT_UCHAR);
    VipsImage* large = nullptr;
    // Each step runs only if the one before it succeeded, so large is saved only after the resize
    // has set it. Width and height are scaled separately: 4000 x 3000 gives 62.5 both ways, while
    // other proportions stretch the pattern. libvips computes most pixels only when the save asks
    // for them, so a resize error may first show there.
    bool ok = small != nullptr &&
              vips_resize(small, &large, double(width) / w, "vscale", double(height) / h, "kernel", VIPS_KERNEL_LINEAR,
                          nullptr) == 0 &&
              vips_jpegsave(large, path.c_str(), "Q", 85, nullptr) == 0;
    // Either pointer may still be null after a failure, hence the checks; whatever was created is
    // released on success and failure alike.
    if (large != nullptr) g_object_unref(large);
    if (small != nullptr) g_object_unref(small);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    std::string dir;
    long count = 2000, width = 4000, height = 3000;
    std::vector<unsigned> workerCounts{1, 8};
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return usage("missing value for " + option);
        const std::string value = argv[++i];
        if (option == "--dir") {
            dir = value;
        } else if (option == "--workers") {
            // A given list replaces the default counts instead of adding to them: "2,4" leaves
            // exactly two runs, in that order.
            workerCounts.clear();
            std::stringstream list(value);
            for (std::string item; std::getline(list, item, ',');) workerCounts.push_back(static_cast<unsigned>(std::stoul(item)));
        } else {
            // Text that does not start with a number gives 0, which the range check after the loop
            // rejects for all three options.
            const long n = std::strtol(value.c_str(), nullptr, 10);
            if (option == "--count") count = n;
            else if (option == "--width") width = n;
            else if (option == "--height") height = n;
            else return usage("unknown option " + option);
        }
    }
    if (dir.empty() || count < 2 || width < 1 || height < 1 || workerCounts.empty()) return usage("need --dir");
    if (VIPS_INIT(argv[0]) != 0) return 3;
    std::filesystem::create_directories(dir);

    // Generation, on up to four threads (the machine may be shared).
    const auto generationStart = std::chrono::steady_clock::now();
    // Shared by the generating threads and declared outside the pool's block, so they outlive the
    // threads and can be read after it.
    std::atomic<long> next{0}, failed{0}, made{0};
    {
        // The closing brace of this block destroys the jthreads, which joins them. The check of
        // failed and the reading pass therefore see finished files.
        std::vector<std::jthread> pool;
        // hardware_concurrency may return 0 when the count is unknown; the inner max still starts
        // one thread. With 16 processors the result is 4.
        for (unsigned t = 0; t < std::min(4u, std::max(1u, std::thread::hardware_concurrency())); ++t) {
            pool.emplace_back([&] {
                // fetch_add gives each index to exactly one thread, so no two threads write the
                // same file. A thread ends when it draws an index of count or more.
                for (long i; (i = next.fetch_add(1)) < count;) {
                    char name[64];
                    std::snprintf(name, sizeof name, "/photo-%05ld.jpg", i);
                    const std::string path = dir + name;
                    // Only the name is checked, so a picture from an earlier run is reused at
                    // whatever size it was made.
                    if (std::filesystem::exists(path)) continue;
                    if (!writePicture(path, static_cast<int>(width), static_cast<int>(height), static_cast<unsigned>(i) + 1)) ++failed;
                    else ++made;
                }
            });
        }
    }
    if (failed > 0) {
        std::cerr << "media-fingerprint-bench: could not write " << failed << " pictures\n";
        return 3;
    }
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        // The last block of a file is usually short, which makes read fail although bytes arrived;
        // the gcount test still counts them. A file of 2.5 MiB takes two full reads, one of half a
        // MiB, and a last one that gets nothing and ends the loop.
        std::vector<char> buffer(1 << 20);
        while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) bytes += static_cast<std::uintmax_t>(in.gcount());
    }
    std::printf("%ld pictures of %ld x %ld (%ld generated in %.1f s), %.1f MB in the page cache\n", count, width, height,
                made.load(), std::chrono::duration<double>(std::chrono::steady_clock::now() - generationStart).count(),
                bytes / 1e6);

    // Scanned once, after the pictures exist, and used for every worker count, so the runs search
    // the same tree and the scan is not part of their times.
    const auto tree = duvi::BulkDuviScanner().scan(dir, duvi::BulkDuviScanner::Options{});
    if (!tree) return 3;
    const duvi::MediaSimilarityOptions options(1, 0.9, false, true, true, duvi::SimilarityKeepRule::newest);
    for (const unsigned workers : workerCounts) {
        const auto start = std::chrono::steady_clock::now();
        double fingerprinted = 0;
        std::int64_t total = 0;
        // Guards fingerprinted and total, which the progress callback writes through references,
        // should reports come from more than one thread.
        std::mutex m;
        duvi::MediaSimilarityEngine::SearchTuning tuning;
        tuning.workers = workers;
        const auto clusters = duvi::MediaSimilarityEngine::findSimilarMedia(
            *tree, 0, options, duvi::MediaSimilarityEngine::PathList{}, {},
            [&](const duvi::MediaSimilarityScanProgress& p) {
                std::lock_guard<std::mutex> g(m);
                // The clock is read at the report that the stage has handled its last candidate,
                // so the later grouping is left out. Anything the search does before
                // fingerprinting still counts, since start is taken before the call. Without such
                // a report both figures stay 0 and the rate prints as 0.0.
                if (p.stage == duvi::MediaSimilarityEngine::fingerprintingStageText && p.processedCount == p.totalCandidates) {
                    fingerprinted = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    total = p.totalCandidates;
                }
            },
            {}, tuning);
        std::printf("workers %u: %lld files fingerprinted in %.2f s = %.1f files/s (%zu clusters)\n", workers,
                    static_cast<long long>(total), fingerprinted, fingerprinted > 0 ? total / fingerprinted : 0.0,
                    clusters.size());
    }
    return 0;
}
