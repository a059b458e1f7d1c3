#include "SpaceFinders/MediaDecoders.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Monitoring/AppBundleRuntime.h"

namespace duvi::MediaDecoders {

namespace {

// Where the module is looked for: in the Frameworks folder of the
// application bundle the program runs from, then where the build put it.
std::vector<std::string> candidatePaths() {
    std::vector<std::string> paths;
    if (const auto bundle = AppBundleRuntime::mainBundle())
        paths.push_back(bundle->path + "/Contents/Frameworks/" DUVI_MEDIA_DECODERS_FILE_NAME);
    paths.emplace_back(DUVI_MEDIA_DECODERS_BUILD_PATH);
    return paths;
}

const Table* load() {
    std::string problems;
    for (const std::string& path : candidatePaths()) {
        if (::access(path.c_str(), F_OK) != 0) continue;
        // Loaded for the rest of the process: its table is handed out.
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            problems += std::string(problems.empty() ? "" : "; ") + ::dlerror();
            continue;
        }
        const auto entry = reinterpret_cast<EntryPoint>(::dlsym(module, entryPointName));
        const Table* table = entry != nullptr ? entry() : nullptr;
        if (table != nullptr && table->version == tableVersion) return table;
        ::dlclose(module);
        problems += (problems.empty() ? "" : "; ") + path + " is not a decoder module of this version";
    }
    std::fprintf(stderr, "Pictures and videos cannot be decoded: %s\n",
                 problems.empty() ? "the module " DUVI_MEDIA_DECODERS_FILE_NAME " was not found" : problems.c_str());
    return nullptr;
}

} // namespace

const Table* decoders() {
    static const Table* const table = load();
    return table;
}

} // namespace duvi::MediaDecoders
