#pragma once
// What a relocation behind a symbolic link, or its restore, writes down before
// it copies a byte: every name it will use (the hidden copy in progress, the
// copy's final name, the hidden name of the set-aside original) and the ledger
// record it owes once it is done. The journal is a LockedJournal: locked while
// the operation runs, removed once it is done or rolled back, and taken by the
// next start when the process died in between, which finishes or rolls back
// the operation from what it finds on disk.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "SafeOps/LockedJournal.h"
#include "SafeOps/OperationLedgerEntry.h"

namespace duvi {
class OperationLedgerStore;
}

namespace duvi::RelocationJournal {

/// The ledger file an operation writes to, so that the next start writes to the same one.
struct LedgerFile {
    std::string path;
    std::int64_t maxEntries = 0;
    bool operator==(const LedgerFile&) const = default;
};

struct Relocation {
    std::string source;      ///< the item; after the swap a link reading `finalCopy`
    std::string partialCopy; ///< the hidden copy in progress in the destination folder
    std::string finalCopy;   ///< the verified copy's name in the destination folder
    std::string setAside;    ///< the hidden name of the original beside the source after the swap
    bool isDirectory = false;
    std::int64_t bytesMoved = 0;
    std::optional<LedgerFile> ledger;
    /// What the ledger receives once the item has moved (its record and byte
    /// count are brought up to date then).
    std::optional<OperationLedgerEntry> entry;
    bool operator==(const Relocation&) const = default;
};

struct Restore {
    std::string link;        ///< the relocated item's link
    std::string linkText;    ///< what the link reads
    std::string target;      ///< the relocated copy the link points to
    std::string partialCopy; ///< the hidden returned copy in progress beside the link
    std::optional<LedgerFile> ledger;
    /// The ledger entry of the relocation, marked undone once the item is back.
    std::optional<LedgerUUID> entryID;
    bool operator==(const Restore&) const = default;
};

using Record = std::variant<Relocation, Restore>;

/// Where journals live: $XDG_DATA_HOME/KestruneDuvi/RelocationJournal (0700).
std::string directory();

/// Writes the journal and returns it locked. Throws std::system_error when it
/// cannot be written and synced.
LockedJournal::Lease begin(const Record& record);

/// The journal's text, and its reading (nothing when damaged).
std::string encode(const Record& record);
std::optional<Record> decode(const std::string& text);

/// The ledger file `store` writes.
LedgerFile ledgerFileOf(const OperationLedgerStore& store);

/// Appends the relocation's entry, with `record` as its relocation and byte
/// count, unless the ledger holds it already. The failure's text, or nothing.
std::optional<std::string> writeEntry(const Relocation& journal, const RelocatedItemRecord& record,
                                      OperationLedgerStore& store);
/// Marks the restore's ledger entry undone at `at`. The failure's text, or nothing.
std::optional<std::string> markUndone(const Restore& journal, LedgerTime at, OperationLedgerStore& store);

} // namespace duvi::RelocationJournal
