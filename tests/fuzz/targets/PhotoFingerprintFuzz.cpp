// Photo fingerprints of damaged and hostile picture files. The same bytes go
// under each name the finder routes differently: a picture name (libvips,
// which picks its loader by content), a BMP name (stb_image) and a raw
// camera name (LibRaw's embedded preview). A header claiming more than its
// file holds or more pixels than the caps allow must be refused before it
// costs time or memory, so each input is bounded tightly.
#include <unistd.h>

#include <cmath>
#include <cstdint>

#include "FuzzSupport.h"
#include "SpaceFinders/MediaSimilarityEngine.h"

using namespace duvi;

// Five seconds, 1 GiB resident (a sanitizer keeps freed memory a while) and
// 160 MiB in one allocation (the decoders hold at most 128 MiB of pixels).
DUVI_FUZZ_LIMITS(5, 1024, 160);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string written = fuzz::freshFile("picture", data, size);
    for (const char* name : {"picture.png", "picture.bmp", "picture.cr2"}) {
        const std::string path = fuzz::scratchFolder() + "/" + name;
        if (::link(written.c_str(), path.c_str()) != 0) fuzz::fail("cannot link the input under a picture name");
        const auto print = MediaSimilarityEngine::fingerprintPhoto(path, false);
        if (!print) continue;
        if (print->pixelWidth <= 0 || print->pixelHeight <= 0) fuzz::fail("a fingerprint without a size");
        for (const double mean : {print->meanRed, print->meanGreen, print->meanBlue}) {
            if (!(mean >= 0 && mean <= 1)) fuzz::fail("a mean colour outside 0...1");
        }
    }
    return 0;
}
