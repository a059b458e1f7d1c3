#pragma once
// Helpers shared by the fuzz targets: a private scratch folder for targets that
// read their input from a file, on a memory file system when there is one so
// the stores' fsync costs nothing.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace duvi::fuzz {

/// The process's scratch folder, created on first use and removed at exit
/// (a crash leaves it behind: DUVI_FUZZ_SCRATCH names a folder to put it in,
/// which scripts/fuzz removes afterwards).
inline const std::string& scratchFolder() {
    static const std::string folder = [] {
        const char* chosen = std::getenv("DUVI_FUZZ_SCRATCH");
        std::string base = chosen && *chosen ? chosen : "/dev/shm";
        if (::access(base.c_str(), W_OK) != 0) {
            const char* tmp = std::getenv("TMPDIR");
            base = tmp && *tmp ? tmp : "/tmp";
        }
        std::string pattern = base + "/duvi-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        static const std::string removeAtExit = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removeAtExit, ignored);
        });
        return pattern;
    }();
    return folder;
}

/// Empties the scratch folder and writes `bytes` to `name` inside it; returns the path.
inline std::string freshFile(std::string_view name, const std::uint8_t* data, std::size_t size) {
    const std::string& folder = scratchFolder();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove_all(entry.path());
    const std::string path = folder + "/" + std::string(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

/// Bounds of one input, enforced by the driver: an input that runs longer or
/// takes more memory fails like a crash. Declared once in a target with
/// DUVI_FUZZ_LIMITS; without it the driver's defaults hold (10 s, 2048 MB).
struct Limits {
    unsigned inputSeconds;
    std::size_t rssMegabytes;
    /// One allocation (checked under a sanitizer only).
    std::size_t mallocMegabytes;
};
#define DUVI_FUZZ_LIMITS(seconds, rssMegabytes, mallocMegabytes) \
    extern "C" const duvi::fuzz::Limits duviFuzzLimits{(seconds), (rssMegabytes), (mallocMegabytes)}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

/// A broken invariant: reported like a crash, so the driver keeps the input.
[[noreturn]] inline void fail(const char* what) {
    std::fputs(what, stderr);
    std::fputs("\n", stderr);
    std::abort();
}

} // namespace duvi::fuzz
