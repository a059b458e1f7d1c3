#pragma once
// Sets the hook called where a removal's checks and its act can be pulled
// apart, for one scope.
#include "SafeOps/FindingPremiseTestSeam.h"

namespace duvi::test {

class ScopedPremiseHook {
public:
    explicit ScopedPremiseHook(SafeFileOperations::PremiseStepHook hook)
        : previous_(SafeFileOperations::replacePremiseStepHookForTesting(std::move(hook))) {}
    ~ScopedPremiseHook() { SafeFileOperations::replacePremiseStepHookForTesting(std::move(previous_)); }
    ScopedPremiseHook(const ScopedPremiseHook&) = delete;
    ScopedPremiseHook& operator=(const ScopedPremiseHook&) = delete;

private:
    SafeFileOperations::PremiseStepHook previous_;
};

} // namespace duvi::test
