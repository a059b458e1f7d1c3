// Property lists (XML and binary) through libplist into the value tree, and
// the same bytes read as diskutil's snapshot listing.
#include <cstdint>

#include "FuzzSupport.h"
#include "Monitoring/PropertyList.h"
#include "Monitoring/SystemDataInspector.h"

using namespace duvi;

namespace {

/// Visits every value, so each decoded string and container is read once.
std::size_t walk(const PropertyListValue& value, int depth = 0) {
    std::size_t count = 1 + value.stringValue.size();
    if (depth > 10'000) return count;
    for (const auto& item : value.array) count += walk(item, depth + 1);
    for (const auto& [key, item] : value.dictionary) count += key.size() + walk(item, depth + 1);
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(fuzz::text(data, size));
    if (const auto value = PropertyList::parse(bytes)) {
        (void)walk(*value);
        (void)value->find("Snapshots");
    }
    (void)SystemDataInspector::parseDiskutilSnapshotsPlist(bytes, "/");
    return 0;
}
