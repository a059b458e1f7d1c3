// Scanner benchmarks on fixtures built once per run under $TMPDIR:
// - trees of growing size (100 files per folder), to see that cost grows
//   linearly with entries;
// - one folder of 200,000 files, which several workers share instead of one
//   worker reading it alone (compare its time with the tree of the same size).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "Platform/PlatformPaths.h"
#include "ScanBenchmark.h"
#include "ScanEngine/BulkDuviScanner.h"

namespace {

class Fixtures {
public:
    ~Fixtures() {
        std::error_code ignored;
        if (!base_.empty()) std::filesystem::remove_all(base_, ignored);
    }

    // A tree of `files` files, 100 to a folder.
    const std::string& tree(std::int64_t files) {
        auto& path = trees_[files];
        if (path.empty()) {
            path = base() + "/tree" + std::to_string(files);
            duvi::ScanBenchmark::createSyntheticTree(path, files, 100, 0);
        }
        return path;
    }

    // One folder holding `files` files.
    const std::string& flat(std::int64_t files) {
        auto& path = flats_[files];
        if (path.empty()) {
            path = base() + "/flat" + std::to_string(files);
            duvi::ScanBenchmark::createSyntheticTree(path, files, files, 0);
        }
        return path;
    }

private:
    const std::string& base() {
        if (base_.empty()) {
            base_ = duvi::PlatformPaths::temporaryDirectory() + "/duvi-scan-bench-XXXXXX";
            if (::mkdtemp(base_.data()) == nullptr) throw std::runtime_error("cannot create the fixture folder");
        }
        return base_;
    }

    std::string base_;
    std::map<std::int64_t, std::string> trees_, flats_;
};

Fixtures& fixtures() {
    static Fixtures instance;
    return instance;
}

void scanFolder(benchmark::State& state, const std::string& path, std::int64_t workers) {
    const duvi::BulkDuviScanner scanner;
    const duvi::BulkDuviScanner::Options options{workers, true, false, false, false};
    std::int64_t entries = 0;
    for (auto _ : state) {
        const auto tree = scanner.scan(path, options);
        entries = tree->summary().totalFiles + tree->summary().totalDirectories;
        benchmark::DoNotOptimize(entries);
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["entries/s"] =
        benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsIterationInvariantRate);
    state.SetComplexityN(entries);
}

void BM_ScanTree(benchmark::State& state) { scanFolder(state, fixtures().tree(state.range(0)), 8); }
BENCHMARK(BM_ScanTree)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

void BM_ScanOneWideFolder(benchmark::State& state) {
    scanFolder(state, fixtures().flat(200000), state.range(0));
}
BENCHMARK(BM_ScanOneWideFolder)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
