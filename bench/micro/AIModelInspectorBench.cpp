// The AI model inventory over a home folder with many models: the Hugging
// Face scanner's tree measurements and the Ollama store's manifest walk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Advisors/AIModelInspector.h"

namespace {

using namespace duvi;
namespace fs = std::filesystem;

// Creates missing parent folders and replaces an existing file. The stream is flushed and closed
// when it goes out of scope.
void writeFile(const fs::path& path, std::size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    const std::string chunk(size, 'x');
    out << chunk;
}

/// `models` Hugging Face models of 40 files in the hub's layout, and an
/// Ollama store with as many manifests sharing a handful of blobs.
fs::path buildHome(int models) {
    const char* tmp = std::getenv("TMPDIR");
    // A relative or unset TMPDIR falls back to /tmp. The folder name is fixed, so leftovers are
    // cleared first, and two runs sharing a temporary folder must not overlap.
    const fs::path home = fs::path(tmp && *tmp == '/' ? tmp : "/tmp") / "duvi-ai-model-bench";
    fs::remove_all(home);
    for (int m = 0; m < models; ++m) {
        const fs::path model = home / ".cache/huggingface/hub" / ("models--org--model-" + std::to_string(m));
        writeFile(model / "refs/main", 40);
        for (int i = 0; i < 20; ++i) {
            writeFile(model / "blobs" / ("blob" + std::to_string(i)), 5000);
            const fs::path snapshot = model / "snapshots/abc" / ("shard-" + std::to_string(i) + ".safetensors");
            fs::create_directories(snapshot.parent_path());
            // The target is relative to the link's own folder: two levels up from snapshots/abc is
            // the model folder, which holds blobs.
            fs::create_symlink("../../blobs/blob" + std::to_string(i), snapshot);
        }
        const fs::path manifest =
            home / ".ollama/models/manifests/registry.ollama.ai/library" / ("model" + std::to_string(m)) / "latest";
        fs::create_directories(manifest.parent_path());
        // Models 0, 8 and 16 name the same layer digest. The 4000000000 bytes are just declared in
        // the manifest; the blob files written below have 4096 bytes each.
        std::ofstream(manifest) << R"({"config":{"digest":"sha256:c","size":485},"layers":[{"digest":"sha256:)"
                                << (m % 8) << R"(","size":4000000000}]})";
    }
    for (int b = 0; b < 8; ++b) writeFile(home / ".ollama/models/blobs" / ("sha256-" + std::to_string(b)), 4096);
    return home;
}

// Sets just the two roots that `buildHome` fills; the other members keep their defaults.
AIModelInspector::Roots rootsUnder(const fs::path& home) {
    AIModelInspector::Roots roots;
    roots.huggingFaceHubDirs = {(home / ".cache/huggingface/hub").string()};
    roots.ollamaModelsDirs = {(home / ".ollama/models").string()};
    return roots;
}

void BM_InspectModels(benchmark::State& state) {
    // The fixture is built before the loop and removed after it, so neither is timed.
    const fs::path home = buildHome(static_cast<int>(state.range(0)));
    const auto roots = rootsUnder(home);
    for (auto _ : state) benchmark::DoNotOptimize(AIModelInspector::inspectModels(roots, {}).size());
    // Each model number exists once in both stores, hence the factor 2: an argument of 50 counts
    // 100 items per iteration.
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
    fs::remove_all(home);
}
BENCHMARK(BM_InspectModels)->Arg(50)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_InspectOllamaStore(benchmark::State& state) {
    const fs::path home = buildHome(static_cast<int>(state.range(0)));
    const std::vector<std::string> none;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            AIModelInspector::inspectOllamaStore((home / ".ollama/models").string(), {}, none, none).modelCount);
    }
    // No doubling here, because one store is inspected: 400 manifests are 400 items per iteration.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    fs::remove_all(home);
}
BENCHMARK(BM_InspectOllamaStore)->Arg(400)->Unit(benchmark::kMillisecond);

} // namespace
