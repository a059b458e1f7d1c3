// Files deleted while still held open, from the native /proc walk.
#include <algorithm>
#include <cstring>

#include "Audit/LeakDetectors.h"
#include "Platform/UnicodeText.h"
#include "native/orv_native.h"

namespace duvi::LeakDetectors {

namespace {

/// The native routine never reports more than the 8,192 largest files, so a
/// larger request only allocates records that stay empty.
constexpr std::size_t routineRecordLimit = 8192;

std::string boundedText(const char* bytes, std::size_t capacity) {
    return UnicodeText::repairUTF8(std::string_view(bytes, ::strnlen(bytes, capacity)));
}

} // namespace

std::vector<UnlinkedOpenFile> scanUnlinkedOpenFiles(std::size_t maxItems) {
    if (maxItems == 0) return {};
    const auto capacity = static_cast<std::uint32_t>(std::min(maxItems, routineRecordLimit));
    std::vector<orv_unlinked_fd> records(capacity);
    const int found = orv_find_unlinked_open_files(records.data(), capacity);
    if (found < 1) return {};
    std::vector<UnlinkedOpenFile> out;
    out.reserve(static_cast<std::size_t>(found));
    for (int i = 0; i < found && static_cast<std::uint32_t>(i) < capacity; ++i) {
        const orv_unlinked_fd& r = records[static_cast<std::size_t>(i)];
        out.push_back(UnlinkedOpenFile{r.pid, boundedText(r.proc_name, sizeof r.proc_name), r.dev, r.inode, r.size,
                                       boundedText(r.open_path, sizeof r.open_path)});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const UnlinkedOpenFile& a, const UnlinkedOpenFile& b) { return a.wastedBytes > b.wastedBytes; });
    return out;
}

} // namespace duvi::LeakDetectors
