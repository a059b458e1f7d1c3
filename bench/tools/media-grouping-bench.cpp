// media-grouping-bench: groups synthetic photo fingerprints with the hash
// index and with the all-pairs reference, checks that both give the same
// groups and prints both times.
//
//   media-grouping-bench [--photos N] [--groups G] [--bits B] [--threshold T] [--seed S]
//
// Defaults: 100,000 photos, of which 5,000 planted groups of two whose hashes
// differ in at most 4 bits (the rest random), threshold 0.9. Exit status: 0
// equal groups, 1 the groupings differ, 2 usage.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include "SpaceFinders/MediaSimilarityEngine.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int usage(const std::string& problem) {
    std::cerr << "media-grouping-bench: " << problem << "\n"
              << "usage: media-grouping-bench [--photos N] [--groups G] [--bits B] [--threshold T] [--seed S]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Defaults that options overwrite one by one; their combination is checked only after the
    // loop, so the order of options does not matter.
    long photos = 100000, groups = 5000, bits = 4, seed = 1;
    double threshold = 0.9;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return usage("missing value for " + option);
        const std::string value = argv[++i];
        char* end = nullptr;
        if (option == "--threshold") {
            threshold = std::strtod(value.c_str(), &end);
        } else {
            const long n = std::strtol(value.c_str(), &end, 10);
            if (option == "--photos") photos = n;
            else if (option == "--groups") groups = n;
            else if (option == "--bits") bits = n;
            else if (option == "--seed") seed = n;
            else return usage("unknown option " + option);
        }
        // end points at the first character the conversion did not use, so "12x" is refused
        // instead of being read as 12.
        if (end == nullptr || *end != 0) return usage("bad value " + value);
    }
    // Each planted group takes two photos, so 5,000 groups need at least 10,000. A hash has 64
    // bits, which limits how many can differ.
    if (photos < 2 * groups || bits < 0 || bits > 64) return usage("the planted groups do not fit");

    // One generator supplies the hashes, the flips and the shuffle, so a seed repeats the whole
    // input with the same standard library.
    std::mt19937_64 random(static_cast<std::uint64_t>(seed));
    std::vector<duvi::PhotoPerceptualFingerprint> prints;
    prints.reserve(static_cast<std::size_t>(photos));
    // Every print gets the same mean colours, so among the fields set here only the hash tells
    // photos apart.
    auto add = [&](std::uint64_t hash) {
        duvi::PhotoPerceptualFingerprint p;
        p.dHash = hash;
        p.meanRed = p.meanGreen = p.meanBlue = 0.5;
        prints.push_back(p);
    };
    for (long g = 0; g < groups; ++g) {
        const std::uint64_t centre = random();
        add(centre);
        std::uint64_t copy = centre;
        // Draws 0 to bits flips; with the default 4 the remainder of dividing by 5 is 0 to 4. Zero
        // flips plant an exact duplicate.
        const long flips = static_cast<long>(random() % static_cast<std::uint64_t>(bits + 1));
        // The same bit can be drawn twice and flip back, so flips is an upper limit on the
        // distance: two draws of bit 7 leave the copy equal to its centre.
        for (long b = 0; b < flips; ++b) copy ^= std::uint64_t{1} << (random() % 64);
        add(copy);
    }
    while (static_cast<long>(prints.size()) < photos) add(random());
    // Until here the two members of a planted group are neighbours; shuffling keeps the input
    // order from giving the groups away.
    std::shuffle(prints.begin(), prints.end(), random);

    namespace MSE = duvi::MediaSimilarityEngine;
    auto start = std::chrono::steady_clock::now();
    // Both groupings get the same prints, threshold and flag, so a difference in the results comes
    // from the method alone.
    const auto indexed = MSE::groupPhotos(prints, threshold, false);
    const double indexSeconds = secondsSince(start);
    start = std::chrono::steady_clock::now();
    const auto reference = MSE::groupPhotosAllPairs(prints, threshold, false);
    const double allPairsSeconds = secondsSince(start);

    long multi = 0;
    // Single photos are left out. The total need not match the planted count, since random hashes
    // can also fall within the threshold and a strict threshold can split a planted pair.
    for (const auto& g : indexed) multi += g.size() > 1 ? 1 : 0;
    const bool equal = indexed == reference;
    std::printf("photos %ld, planted groups %ld (within %ld bits), threshold %.3f\n", photos, groups, bits, threshold);
    std::printf("groups of two or more: %ld\n", multi);
    std::printf("hash index: %.3f s\nall pairs:  %.3f s\nequal groups: %s\n", indexSeconds, allPairsSeconds,
                equal ? "yes" : "NO");
    return equal ? 0 : 1;
}
