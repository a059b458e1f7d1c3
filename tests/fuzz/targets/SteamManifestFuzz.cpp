// Steam's text files as a library holds them: the same bytes read as an
// application manifest (against a library with one installed game folder)
// and as a library list.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <unordered_set>

#include "Advisors/GameLibraryInspector.h"
#include "FuzzSupport.h"

using namespace duvi;

namespace {

/// A library's "steamapps" folder whose "common" holds the folder "Game" with one file.
const std::string& steamApps() {
    static const std::string folder = [] {
        const std::string base = fuzz::scratchFolder() + "/steamapps";
        ::mkdir(base.c_str(), 0700);
        ::mkdir((base + "/common").c_str(), 0700);
        ::mkdir((base + "/common/Game").c_str(), 0700);
        std::ofstream(base + "/common/Game/data.bin") << "game data";
        return base;
    }();
    return folder;
}

std::int64_t capacity(const std::string& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return INT64_MAX;
    return static_cast<std::int64_t>(info.f_blocks * info.f_frsize);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    if (const auto game = GameLibraryInspector::parseSteamAppManifest(text, steamApps())) {
        if (game->sizeBytes < 0 || game->sizeBytes > capacity(steamApps()))
            fuzz::fail("steam: a game larger than its library's drive");
        if (game->installPath.rfind(steamApps() + "/common/", 0) != 0) fuzz::fail("steam: a game outside \"common\"");
    }
    const std::vector<std::string> libraries = GameLibraryInspector::parseLibraryFoldersVDF(text);
    std::unordered_set<std::string> distinct(libraries.begin(), libraries.end());
    if (distinct.size() != libraries.size()) fuzz::fail("steam: a library listed twice");
    if (distinct.count("")) fuzz::fail("steam: an empty library path");
    return 0;
}
