// duvi-scan-bench: runs the scan benchmark on an existing folder and prints
// its report.
//
//   duvi-scan-bench --root DIR [--workers N] [--runs N] [--warmup N] [--format json|markdown]
//                   [--statx auto|sequential|ring] [--read-ahead THREADS]
//
// --workers defaults to min(8, max(2, processors)); --runs to 3, --warmup to 1,
// --format to markdown; --statx (how a worker reads a batch's attributes: the
// scanner's own choice, one call at a time, or all through io_uring) to auto;
// --read-ahead to the scanner's own count of read-ahead threads (0: none).
// Exit status: 0 done, 2 usage, 3 scan failure.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "Platform/Processors.h"
#include "ScanBenchmark.h"
#include "native/orv_native.h"

namespace {

int usage(const std::string& problem) {
    std::cerr << "duvi-scan-bench: " << problem << "\n"
              << "usage: duvi-scan-bench --root DIR [--workers N] [--runs N] [--warmup N] [--format json|markdown]\n"
                 "                       [--statx auto|sequential|ring] [--read-ahead THREADS]\n";
    return 2;
}

std::optional<long long> parseCount(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (*end != 0 || value < 0) return std::nullopt;
    return value;
}

} // namespace

int main(int argc, char** argv) {
    std::string root, format = "markdown";
    const long long processors = duvi::availableProcessorCount();
    long long workers = std::min(8LL, std::max(2LL, processors)), runs = 3, warmup = 1;
    std::optional<int> readAhead;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            usage("scans a folder with the project's scanner and prints the benchmark report");
            return 0;
        }
        if (i + 1 >= argc) return usage("missing value for " + option);
        const std::string value = argv[++i];
        if (option == "--root") {
            root = value;
        } else if (option == "--statx") {
            if (value == "auto") {
                orv_set_statx_mode(ORV_STATX_AUTO);
            } else if (value == "sequential") {
                orv_set_statx_mode(ORV_STATX_SEQUENTIAL);
            } else if (value == "ring") {
                orv_set_statx_mode(ORV_STATX_RING);
            } else {
                return usage("unknown statx mode " + value);
            }
        } else if (option == "--read-ahead") {
            const auto count = parseCount(value);
            if (!count || *count > 256) return usage("not a thread count: " + value);
            readAhead = static_cast<int>(*count);
        } else if (option == "--format") {
            if (value != "json" && value != "markdown") return usage("unknown format " + value);
            format = value;
        } else if (option == "--workers" || option == "--runs" || option == "--warmup") {
            const auto count = parseCount(value);
            if (!count) return usage("not a count: " + value);
            (option == "--workers" ? workers : option == "--runs" ? runs : warmup) = *count;
        } else {
            return usage("unknown option " + option);
        }
    }
    if (root.empty()) return usage("--root is required");

    try {
        // Counts that do not describe the measured folder stay at their least values.
        const duvi::ScanBenchmarkConfig config(1, 1, 0, warmup, runs, workers);
        const auto report = duvi::ScanBenchmark::benchmarkExistingTree(
            root, config, std::string(duvi::ScanBenchmark::defaultDaisyDuviAppPath), readAhead);
        const std::string text = format == "json" ? report.jsonString(true) : report.markdownSummary();
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "duvi-scan-bench: " << e.what() << "\n";
        return 3;
    }
}
