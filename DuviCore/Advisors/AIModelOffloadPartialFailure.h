#pragma once
// The error of a model offload that failed after some models had already
// moved. Those models stay on the destination drive behind their symbolic
// links; their records travel with the error so that the caller can journal
// them and they stay restorable.
#include <vector>

#include "SafeOps/OperationLedgerEntry.h"
#include "SafeOps/SafeFileError.h"

namespace duvi {

class AIModelOffloadPartialFailure : public SafeFileError {
public:
    /// `failure` is the error of the move that failed; its description is kept.
    AIModelOffloadPartialFailure(const SafeFileError& failure, std::vector<RelocatedItemRecord> completedRecords)
        : SafeFileError(failure), completedRecords_(std::move(completedRecords)) {}

    /// One record per model moved before the failure, in the order they moved.
    const std::vector<RelocatedItemRecord>& completedRecords() const { return completedRecords_; }

private:
    std::vector<RelocatedItemRecord> completedRecords_;
};

} // namespace duvi
