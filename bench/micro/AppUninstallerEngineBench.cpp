// The application footprint scan over many bundles and a crowded Library
// folder: every Library folder is listed once, so matching costs look-ups.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "Advisors/AppUninstallerEngine.h"

namespace {

using namespace duvi;

// Lays out the scan's input in a new folder and returns its path; the caller has to delete that
// folder. Bundle and Library entry numbers both start at 0, so with 50 bundles and 2000 entries,
// the first 50 entries of each Library folder carry a bundle's identifier exactly. The other 1950
// belong to no bundle, though many begin like one: com.bench.tool100 starts with com.bench.tool10.
std::string makeFixture(int bundles, int libraryEntries) {
    const char* tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/duvi-app-bench-XXXXXX";
    // mkdtemp overwrites the six X in place, so root names a real folder only from here on.
    if (::mkdtemp(root.data()) == nullptr) std::abort();
    const auto mkdirs = [](const std::string& path) { std::system(("mkdir -p '" + path + "'").c_str()); };
    for (int b = 0; b < bundles; ++b) {
        const std::string bundle = root + "/Applications/Tool" + std::to_string(b) + ".app";
        mkdirs(bundle + "/Contents/MacOS");
        // The temporary stream closes at the end of the statement, so the plist is on disk before
        // the scan reads it.
        std::ofstream(bundle + "/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
               "<string>com.bench.tool"
            << b << "</string><key>CFBundleName</key><string>Tool" << b << "</string></dict></plist>";
        std::ofstream(bundle + "/Contents/MacOS/tool") << std::string(4096, 'x');
    }
    for (const char* folder : {"Caches", "Logs", "Application Support", "Preferences"}) {
        mkdirs(root + "/Library/" + folder);
        for (int e = 0; e < libraryEntries; ++e) {
            std::ofstream(root + "/Library/" + folder + "/com.bench.tool" + std::to_string(e)) << "x";
        }
    }
    return root;
}

void BM_ScanInstalledApps(benchmark::State& state) {
    const std::string root = makeFixture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // The store's path lies inside the fixture, so the final rm takes it away too.
    ProtectedPathsStore store(root + "/protected.json");
    const AppUninstallerEngine::BundleIDSet nothingRunning;
    for (auto _ : state) {
        auto list = AppUninstallerEngine::scanInstalledApps({root + "/Applications"}, root + "/Library", nullptr,
                                                            nothingRunning, {}, store);
        benchmark::DoNotOptimize(list);
    }
    // Runs after the timed loop, so neither building nor deleting the fixture counts.
    std::system(("rm -rf '" + root + "'").c_str());
}
BENCHMARK(BM_ScanInstalledApps)->Args({50, 2000})->Args({200, 5000})->Unit(benchmark::kMillisecond);

} // namespace
