// An Ollama manifest as the store holds it, read by the model inventory's
// walk of a store with that one manifest.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

#include "Advisors/AIModelInspectorInternal.h"
#include "FuzzSupport.h"

using namespace duvi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Called for its side effect: it empties the scratch folder, so nothing from the previous
    // input's store remains. The empty placeholder lands beside models, outside the scanned store.
    fuzz::freshFile("placeholder", data, 0);
    const std::string store = fuzz::scratchFolder() + "/models";
    const std::string folder = store + "/manifests/registry.ollama.ai/library/llama3";
    std::filesystem::create_directories(folder);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // manifest before the scan reads it.
    std::ofstream(folder + "/8b", std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                            static_cast<std::streamsize>(size));
    const auto entries = AIModelInspector::detail::scanOllamaModels(store, {}, {});
    // An empty result is accepted, since arbitrary bytes need not form a usable manifest.
    if (entries.size() > 1) fuzz::fail("ollama: one manifest listed as several models");
    for (const auto& entry : entries) {
        if (entry.sizeBytes <= 0) fuzz::fail("ollama: a model of no size listed");
        // A missing date passes; only a negative one fails.
        if (entry.lastModified && entry.lastModified->time_since_epoch().count() < 0)
            fuzz::fail("ollama: a manifest written now dated before 1970");
    }
    return 0;
}
