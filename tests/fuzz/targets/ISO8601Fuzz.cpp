// ISO 8601 date-times: whatever parses must format to a text that parses back
// to the same second.
#include <cstdint>

#include "FuzzSupport.h"
#include "Platform/ISO8601.h"

using namespace duvi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto seconds = ISO8601::parse(fuzz::text(data, size));
    if (!seconds) return 0;
    const std::string formatted = ISO8601::format(*seconds);
    const auto again = ISO8601::parse(formatted);
    if (!again || *again != *seconds) fuzz::fail("ISO8601: a parsed time does not survive format and parse");
    return 0;
}
