#include "TreeLayout/NodeLookups.h"

#include <memory>
#include <mutex>

namespace duvi {

namespace {

std::mutex& standardLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<const NodeLookups>& standardSlot() {
    static std::shared_ptr<const NodeLookups> slot = std::make_shared<const NodeLookups>();
    return slot;
}

} // namespace

const NodeLookups& NodeLookups::standard() {
    std::lock_guard<std::mutex> guard(standardLock());
    return *standardSlot();
}

void NodeLookups::setStandard(NodeLookups lookups) {
    std::lock_guard<std::mutex> guard(standardLock());
    // Earlier instances are kept alive: a caller may still hold a reference.
    static std::vector<std::shared_ptr<const NodeLookups>> retired;
    retired.push_back(standardSlot());
    standardSlot() = std::make_shared<const NodeLookups>(std::move(lookups));
}

} // namespace duvi
