// The operation ledger read from a damaged or hostile file: the entries that
// decode survive an append and a reload.
#include <chrono>
#include <algorithm>
#include <cstdint>

#include "FuzzSupport.h"
#include "SafeOps/OperationLedgerStore.h"
#include "SafeOps/SafeFileError.h"

using namespace duvi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::freshFile("operation-ledger.json", data, size);
    constexpr std::int64_t maxEntries = 1'000;
    OperationLedgerStore store(path, maxEntries);
    const std::vector<OperationLedgerEntry> before = store.loadEntries();
    (void)store.loadState();
    const OperationLedgerEntry added(LedgerUUID::random(), LedgerTime(std::chrono::seconds(1'740'821'412)),
                                     SafeOperationKind::moveToTrash, "fuzz", 1, 4096, {"/data/a"}, std::nullopt,
                                     std::nullopt, std::nullopt, std::nullopt);
    try {
        store.append(added);
    } catch (const SafeFileError&) {
        return 0; // refused (the file could not be used), not lost
    }
    OperationLedgerStore reread(path, maxEntries);
    const std::vector<OperationLedgerEntry> after = reread.loadEntries();
    const std::size_t expected = std::min<std::size_t>(before.size() + 1, maxEntries);
    if (after.size() != expected || after.front() != added) fuzz::fail("ledger: entries were lost by an append and a reload");
    return 0;
}
