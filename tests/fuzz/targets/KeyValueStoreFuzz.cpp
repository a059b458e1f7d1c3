// The storage-watch key-value store read from a damaged or hostile file: the
// load either succeeds or moves the file aside, and the store keeps working.
#include <cstdint>

#include "FuzzSupport.h"
#include "Monitoring/KeyValueStore.h"

using namespace duvi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::freshFile("storage-watch.json", data, size);
    JSONFileKeyValueStore store(path);
    (void)store.value("lastAlert");
    // A file that could not even be moved aside is never written over.
    if (store.loadState().status == StoreLoadState::Status::notMovedAside) return 0;
    store.setValue("fuzz", nlohmann::json{{"at", 1}});
    if (!store.lastWriteError().empty()) fuzz::fail("key-value store: the write after loading failed");
    // What was written loads again as it is.
    JSONFileKeyValueStore reread(path);
    if (!reread.loadState().isOK() || reread.value("fuzz") != store.value("fuzz")) {
        fuzz::fail("key-value store: a file the store wrote does not load back");
    }
    return 0;
}
