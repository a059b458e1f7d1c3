// The cloud inspector over a synced folder of many downloaded files: the
// metadata-only scan, and the duplicate check over its synced files (one
// identical copy for every tenth file).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "SafeOps/CloudUploadSafetyState.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SpaceFinders/CloudStorageInspector.h"

namespace {

using namespace duvi;
namespace fs = std::filesystem;

// TMPDIR counts only when it is an absolute path. The name is fixed and both benchmarks use it, so
// they can't run at the same time, even from two processes.
fs::path benchRoot() {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp == '/' ? tmp : "/tmp") / "duvi-cloud-inspector-bench";
}

/// `folders` folders of 50 files of 70,000 bytes; every tenth file has a copy.
fs::path buildDropbox(int folders) {
    const fs::path root = benchRoot() / "Dropbox";
    // Clears the whole bench root, not just Dropbox, so the callers create their store only after
    // this function returns.
    fs::remove_all(benchRoot());
    for (int f = 0; f < folders; ++f) {
        const fs::path folder = root / ("Folder " + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < 50; ++i) {
            // Files 0, 10, 20, 30 and 40 take their content from i alone and so repeat in every
            // folder: 20 folders give five groups of 20 equal files. The others get f * 50 + i,
            // which is unique and never a multiple of 10, so it can't match a repeated one.
            const int content = (i % 10 == 0) ? i : f * 50 + i;
            // The fill letter repeats every 26 contents: 1 and 27 both give 'b'. The number
            // written over the start tells them apart, and the length stays 70,000, so size alone
            // separates no files.
            std::string bytes(70000, static_cast<char>('a' + content % 26));
            bytes.replace(0, std::to_string(content).size(), std::to_string(content));
            std::ofstream(folder / ("file" + std::to_string(i) + ".bin"), std::ios::binary) << bytes;
        }
    }
    return root;
}

/// A provider that confirms every upload, so every file is synced.
struct ConfirmingProvider {
    // Replaces the process-wide platform, so the object has to be alive before the scan starts.
    ConfirmingProvider() {
        CloudPlatform platform = CloudPlatform::defaults();
        platform.readUbiquitousValues = [](const std::string&) {
            UbiquitousValues values;
            values.isUploaded = true;
            return std::optional<UbiquitousValues>(values);
        };
        CloudPlatform::setCurrent(platform);
    }
    // Puts back the defaults, not the platform that was current before, so two of these must not
    // be nested.
    ~ConfirmingProvider() { CloudPlatform::setCurrent(CloudPlatform::defaults()); }
};

CloudStorageScanReport scanOnce(const fs::path& root, const ProtectedPathsStore& store) {
    const std::vector<CloudStorageInspector::RootEntry> roots{{CloudProviderKind::dropbox, "Dropbox", root.string()}};
    return CloudStorageInspector::scan(roots, 30, 65536, store, std::chrono::system_clock::now());
}

void BM_CloudScan(benchmark::State& state) {
    const fs::path root = buildDropbox(static_cast<int>(state.range(0)));
    ProtectedPathsStore store((benchRoot() / "protected.json").string());
    ConfirmingProvider provider;
    for (auto _ : state) benchmark::DoNotOptimize(scanOnce(root, store).allHydratedItems.size());
    // 50 files a folder: 20 folders count as 1,000 items per iteration.
    state.SetItemsProcessed(state.iterations() * state.range(0) * 50);
    fs::remove_all(benchRoot());
}
BENCHMARK(BM_CloudScan)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_CloudDuplicates(benchmark::State& state) {
    const fs::path root = buildDropbox(static_cast<int>(state.range(0)));
    ProtectedPathsStore store((benchRoot() / "protected.json").string());
    ConfirmingProvider provider;
    // Scanned once outside the loop, so only the duplicate check is timed. The check uses this
    // report and needs the files to stay on disk until it ends.
    const CloudStorageScanReport report = scanOnce(root, store);
    for (auto _ : state) {
        benchmark::DoNotOptimize(CloudStorageInspector::findHydratedDuplicates(report, 1048576 / 16, store).size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(report.allHydratedItems.size()));
    fs::remove_all(benchRoot());
}
BENCHMARK(BM_CloudDuplicates)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace
