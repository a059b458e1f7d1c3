// A saved similar-media report: what decodes writes back as text that
// decodes to the same report.
#include <cstdint>

#include "FuzzSupport.h"
#include "Platform/JSONWriter.h"
#include "SpaceFinders/MediaSimilarityEngine.h"

using namespace duvi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MediaSimilarityReport report;
    try {
        report = decodeMediaSimilarityReport(fuzz::text(data, size));
    } catch (const MediaSimilarityDecodingError&) {
        return 0;
    }
    std::string written;
    try {
        written = report.jsonString(false);
    } catch (const JSONEncodingError&) {
        return 0; // a value JSON cannot carry, refused whole
    }
    try {
        if (decodeMediaSimilarityReport(written).jsonString(false) != written)
            fuzz::fail("media report: writing and reading back changed the report");
    } catch (const MediaSimilarityDecodingError&) {
        fuzz::fail("media report: a written report does not decode");
    }
    return 0;
}
