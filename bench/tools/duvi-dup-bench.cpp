// duvi-dup-bench: scans a folder, searches it for exact duplicates and prints
// the times of the two steps apart, the bytes hashed and the peak memory.
//
//   duvi-dup-bench --root DIR [--min-bytes N] [--workers N] [--format json|markdown] [--groups FILE]
//
// --min-bytes defaults to 1 (every non-empty file), --workers to min(8,
// processors), --format to markdown. --groups writes the groups found, one
// path a line and a blank line after each group (the layout of jdupes and
// fdupes), for comparing with other tools. Exit status: 0 done, 2 usage,
// 3 scan failure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "Platform/JSONWriter.h"
#include "Platform/Processors.h"
#include "ScanBenchmark.h"
#include "ScanEngine/BulkDuviScanner.h"
#include "ScanEngine/FileTreeArena.h"
#include "SpaceFinders/DuplicateEngine.h"

namespace {

// Prints to standard error, so a report on standard output stays clean for a reader such as a JSON
// parser. It returns the usage status, which lets main write "return usage(...)" at each failed
// check.
int usage(const std::string& problem) {
    std::cerr << "duvi-dup-bench: " << problem << "\n"
              << "usage: duvi-dup-bench --root DIR [--min-bytes N] [--workers N] [--format json|markdown] [--groups FILE]\n";
    return 2;
}

// Accepts a decimal number of zero or more with nothing after it. "12" gives 12, while "12k" stops
// at the k and "-5" is negative, so both give nullopt. The empty text needs its own test, since
// strtoll would read it as 0 and stop at its end, as after a valid number. A number too large for
// long long comes back as the largest one.
std::optional<long long> parseCount(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (*end != 0 || value < 0) return std::nullopt;
    return value;
}

// The steady clock never goes back, so a change of the system time during a long search can't
// distort a result.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Gives a set number of decimals whatever the stream's state: fixed(1.23456, 3) is "1.235". A text
// over 63 characters would be cut, not overflow the buffer.
std::string fixed(double value, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    return buffer;
}

} // namespace

int main(int argc, char** argv) {
    std::string root, format = "markdown", groupsFile;
    // Both are long long, as parseCount returns, so that one assignment below can serve either
    // option.
    long long minBytes = 1, workers = std::min(8u, duvi::availableProcessorCount());
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Tested before the check for a value, because help is the one option that takes none.
        if (option == "--help" || option == "-h") {
            usage("scans a folder, searches it for exact duplicates and prints the timings");
            return 0;
        }
        // Every other option needs a value, so the bounds check comes before the step to it. A
        // closing "--root" ends here with "missing value for --root". An unknown option in last
        // place gets the same message.
        if (i + 1 >= argc) return usage("missing value for " + option);
        const std::string value = argv[++i];
        if (option == "--root") {
            root = value;
        } else if (option == "--groups") {
            groupsFile = value;
        } else if (option == "--format") {
            if (value != "json" && value != "markdown") return usage("unknown format " + value);
            format = value;
        } else if (option == "--min-bytes" || option == "--workers") {
            const auto count = parseCount(value);
            // Zero is a valid lower size limit but not a valid number of workers. The conditional
            // below yields the variable itself, so the count goes into workers or minBytes
            // directly.
            if (!count || (option == "--workers" && *count == 0)) return usage("not a count: " + value);
            (option == "--workers" ? workers : minBytes) = *count;
        } else {
            return usage("unknown option " + option);
        }
    }
    // Checked only after the loop, as the options may come in any order.
    if (root.empty()) return usage("--root is required");

    std::shared_ptr<duvi::FileTreeArena> tree;
    const auto scanStart = std::chrono::steady_clock::now();
    try {
        // Uses the scanner's default options: --workers sets the search alone and doesn't change
        // the scan time.
        tree = duvi::BulkDuviScanner().scan(root, duvi::BulkDuviScanner::Options{});
    } catch (const std::exception& e) {
        std::cerr << "duvi-dup-bench: " << e.what() << "\n";
        return 3;
    }
    const double scanSeconds = secondsSince(scanStart);

    // The search fills this through the pointer in tuning, so it must outlive the call. The
    // reports read it afterwards.
    duvi::DuplicateSearchStatistics stats;
    duvi::DuplicateEngine::SearchTuning tuning;
    tuning.workers = static_cast<unsigned>(workers);
    tuning.statistics = &stats;
    const auto searchStart = std::chrono::steady_clock::now();
    const auto clusters =
        duvi::DuplicateEngine::findDuplicates(*tree, duvi::FileTreeArena::rootID, minBytes, {}, {}, {}, tuning);
    // Taken at once, so that the totals and the group file below don't count as search time.
    const double searchSeconds = secondsSince(searchStart);

    std::int64_t files = 0, wasted = 0, shared = 0;
    for (const auto& c : clusters) {
        files += static_cast<std::int64_t>(c.members.size());
        // Wasted and already shared bytes are summed apart, and both reports show them apart.
        wasted += c.wastedReclaimableBytes;
        shared += c.alreadySharedBytes;
    }
    if (!groupsFile.empty()) {
        // An existing file is emptied first. Binary mode writes paths and line ends byte for byte,
        // which a comparison with other tools needs.
        std::ofstream out(groupsFile, std::ios::binary | std::ios::trunc);
        for (const auto& c : clusters) {
            for (const auto& m : c.members) out << m.fullPath << '\n';
            out << '\n';
        }
        // A failed open leaves the stream failed through all the writes, so a groups file in a
        // missing folder is noticed here. No report is printed then.
        if (!out) {
            std::cerr << "duvi-dup-bench: cannot write " << groupsFile << "\n";
            return 3;
        }
    }

    // Read after the scan, the search and the group file, so the peak covers all three, but before
    // the report is built.
    const std::uint64_t peak = duvi::ScanBenchmark::peakProcessResidentMemoryBytes();
    if (format == "json") {
        duvi::JSONValue json = duvi::JSONValue::object();
        json["root"] = root;
        json["nodes"] = static_cast<std::int64_t>(tree->nodeCount());
        // The number the search recorded, not the one asked for on the command line.
        json["workers"] = static_cast<std::int64_t>(stats.workers);
        json["minBytes"] = static_cast<std::int64_t>(minBytes);
        json["scanSeconds"] = scanSeconds;
        json["searchSeconds"] = searchSeconds;
        // The sum of the two measured steps. Adding up the files and writing the group file are in
        // neither.
        json["totalSeconds"] = scanSeconds + searchSeconds;
        json["collectionSeconds"] = stats.collectionSeconds;
        json["longestLockHoldSeconds"] = stats.lockHeldSeconds;
        json["partialPassSeconds"] = stats.partialSeconds;
        json["fullPassSeconds"] = stats.fullSeconds;
        json["sizeGroupCandidates"] = stats.candidates;
        json["partialGroupCandidates"] = stats.partialCandidates;
        json["bytesHashed"] = stats.bytesRead;
        json["clusters"] = static_cast<std::int64_t>(clusters.size());
        json["duplicateFiles"] = files;
        json["wastedBytes"] = wasted;
        json["alreadySharedBytes"] = shared;
        json["peakResidentMemoryBytes"] = peak;
        std::cout << duvi::JSONWriter::write(json) << "\n";
    } else {
        // Shows the same measurements as the JSON, rounded and in units for reading, apart from
        // the size limit, which only the JSON repeats. The lock time is turned from seconds into
        // milliseconds, 0.0042 becoming 4.2 ms, and the memory from bytes into MiB, 157,286,400
        // becoming 150.0.
        std::cout << "## Duplicate search: " << root << "\n\n"
                  << "- **Nodes:** " << tree->nodeCount() << "\n"
                  << "- **Workers:** " << stats.workers << "\n"
                  << "- **Scan:** " << fixed(scanSeconds, 3) << " s\n"
                  << "- **Search:** " << fixed(searchSeconds, 3) << " s (collection up to size groups "
                  << fixed(stats.collectionSeconds, 3) << " s, longest lock hold "
                  << fixed(stats.lockHeldSeconds * 1000, 1) << " ms, partial pass " << fixed(stats.partialSeconds, 3)
                  << " s, full pass and clusters " << fixed(stats.fullSeconds, 3) << " s)\n"
                  << "- **Scan + search:** " << fixed(scanSeconds + searchSeconds, 3) << " s\n"
                  << "- **Candidates:** " << stats.candidates << " by size, " << stats.partialCandidates
                  << " after the partial hash\n"
                  << "- **Bytes hashed:** " << stats.bytesRead << "\n"
                  << "- **Groups:** " << clusters.size() << " (" << files << " files, " << wasted << " bytes wasted, "
                  << shared << " already shared)\n"
                  << "- **Peak RSS:** " << fixed(static_cast<double>(peak) / 1048576.0, 1) << " MiB\n";
    }
    return 0;
}
