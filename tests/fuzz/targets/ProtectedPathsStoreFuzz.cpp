// The user-protected folder list read from a damaged or hostile file. While
// the file cannot be used the store fails closed; otherwise it answers
// queries and keeps what it saves.
#include <cstdint>

#include "FuzzSupport.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileError.h"

using namespace duvi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::freshFile("protected-paths.json", data, size);
    ProtectedPathsStore store(path);
    const ProtectedPathsStore::PathList paths = store.paths();
    (void)store.loadState();
    for (const std::string& entry : paths) {
        (void)store.containsExact(entry);
        (void)store.isLexicallyProtected(entry + "/inside");
    }
    (void)store.protectedPathConflict("/data/Taxes");
    (void)store.matchingProtectedRoot("/data/Taxes/2023/receipt.pdf");
    try {
        store.add(fuzz::scratchFolder() + "/Added");
    } catch (const SafeFileError&) {
        return 0; // the list could not be saved (for instance while it is unusable)
    }
    ProtectedPathsStore reread(path);
    if (!reread.loadState().isOK()) fuzz::fail("protected paths: a list the store saved does not load back");
    return 0;
}
