#pragma once
// The record a batch of renames writes before its first name changes, so that
// a batch cut short (the process killed, the machine down) can be put back.
//
// The journal lists every step of the batch in order: which item (device and
// inode) goes from which name to which. It is written under a temporary name,
// synced, renamed into place and its folder synced before the first step; it
// stays locked (flock) while its batch runs and is removed once the batch is
// done or put back. A journal found unlocked belongs to a batch that never
// finished: recovery undoes its steps, last first, moving an item back only
// when it is found at the step's new name and its old name is free, so a run
// of recovery never moves anything the batch did not move, and running it
// again changes nothing. A journal is data from disk: one whose steps are not
// renames inside one folder, from an item's own name or from a hidden
// temporary name of the batch's form, is set aside and reported, and
// nothing it names moves.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SafeOps/LockedJournal.h"
#include "ScanEngine/FileIdentity.h"

namespace duvi::RenameJournal {

struct Step {
    std::string from;
    std::string to;
    FileIdentity item;    ///< the entry that moves
    std::string original; ///< the item's name before the batch, for messages
    bool operator==(const Step&) const = default;
};

/// (URL, text) pairs, as a rename receipt carries its errors.
using ErrorList = LockedJournal::ErrorList;

/// The journal of a running batch: written, synced and locked. Destroying it
/// without `finish` keeps the file, for recovery to take.
using Lease = LockedJournal::Lease;

/// Where journals live: $XDG_DATA_HOME/KestruneDuvi/RenameJournal (0700).
std::string directory();

/// Writes the journal of `steps` and returns it locked. Throws
/// std::system_error when it cannot be written and synced, or when the steps
/// are not a batch's renames inside one folder (recovery would not take them).
Lease begin(const std::vector<Step>& steps);

/// What undoing the steps of one batch did.
struct Rollback {
    /// (original URL, text) of each item not back at its name before the
    /// batch, saying where it lies.
    ErrorList errors;
    /// Items moved back to their names before the batch.
    int itemsRestored = 0;
    /// Some item still lies under a hidden temporary name: the journal must
    /// stay so that a later start can try again.
    bool leftHidden = false;
    /// Every name an item left or took while the steps were undone.
    std::vector<std::string> changed;
};

/// Undoes the steps that were carried out, last first. An item that cannot go
/// back from a temporary name goes on to the name it was meant to take when
/// that is free, so it stays visible.
Rollback rollBack(const std::vector<Step>& steps);

/// What recovery of interrupted batches did.
struct Recovery {
    int batches = 0;       ///< journals taken
    int itemsRestored = 0; ///< items moved back to their names before the batch
    ErrorList errors;      ///< items left elsewhere, and journals that could not be read
    /// Every name items left or took, for a tree scanned meanwhile to follow.
    std::vector<std::string> changed;
    /// The journals removed or set aside, and the names they were set aside
    /// under, for such a tree to follow as well.
    std::vector<std::string> journalsChanged;
};

/// Puts back every batch whose journal is left unlocked (its process ended
/// before the batch finished); batches running in other processes are left
/// alone. A journal that cannot be decoded is kept aside and reported.
Recovery recoverInterrupted();

/// The hidden name a batch parks an item of a cycle of names under, in the
/// item's folder: ".orv_rename_<batchPrefix>_<position>", the prefix being
/// the first eight upper-case hexadecimal digits of a UUID and `position` the
/// item's place in the batch. A journal's temporary names must have this form.
std::string temporaryName(const std::string& folder, const std::string& batchPrefix, std::size_t position);

/// The journal's text for `steps` and its reading: nothing when damaged, or
/// when a step is not a rename inside one folder (paths absolute, in standard
/// form, free of NUL) from its item's name or from a temporary name of the
/// batch's own form that an earlier step of that item took.
std::string encode(const std::vector<Step>& steps);
std::optional<std::vector<Step>> decode(const std::string& text);

} // namespace duvi::RenameJournal
