// Steam's library list at sizes far beyond a real one: parsing must stay
// linear in the number of library entries.
#include <benchmark/benchmark.h>

#include <string>

#include "Advisors/GameLibraryInspector.h"

namespace {

using namespace duvi;

/// A "libraryfolders.vdf" naming `libraries` distinct folders.
std::string libraryList(int libraries) {
    std::string text = "\"libraryfolders\"\n{\n";
    for (int i = 0; i < libraries; ++i) {
        const std::string index = std::to_string(i);
        text += "\t\"" + index + "\"\n\t{\n\t\t\"path\"\t\t\"/media/drive-" + index + "/SteamLibrary\"\n\t}\n";
    }
    return text + "}\n";
}

void BM_ParseLibraryFoldersVDF(benchmark::State& state) {
    const std::string text = libraryList(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(GameLibraryInspector::parseLibraryFoldersVDF(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseLibraryFoldersVDF)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace
