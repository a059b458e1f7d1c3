#pragma once
// What a relocation behind a symbolic link, or its restore, writes down before
// it copies a byte: every name it will use (the hidden copy in progress, the
// copy's final name, the hidden name of the set-aside original), the device of
// the folder on the other drive, and the ledger record it owes once it is
// done. The journal is a LockedJournal: locked while the operation runs,
// removed once it is done or rolled back, and taken by the next start when the
// process died in between, which finishes or rolls back the operation from
// what it finds on disk.
//
// A journal is data from disk: the next start acts on it only when its names
// are of the forms the operations make (`namesOwnItems`) and lie apart on disk
// (`liesApart`), and writes what it owes to the ledger it is given, never to a
// file the journal names. What an operation makes is proven by identity
// (device and inode, which a rename keeps): the journal notes the item's (a
// restore's link and relocated copy) when it begins, and its copy's as soon as
// the copy exists, so that the next start removes, moves or records only what
// still has the identity noted for its role. Journals of earlier versions note
// no identities (`notesIdentities`) and prove nothing: the next start keeps
// what they name. They may carry a "ledger" member; it is read past and ignored.
//
// A device number is not a drive's name: a drive plugged in again may get
// another. Where a file system has a UUID (FileSystemIdentity), the journal
// notes it beside each device it notes, and the next start recognises the
// drive and its files by (UUID, inode) under whatever device number they have
// now. Where it notes none (no UUID, or a journal of an earlier version), the
// device number noted is the only proof.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "SafeOps/LockedJournal.h"
#include "SafeOps/OperationLedgerEntry.h"
#include "ScanEngine/FileIdentity.h"

namespace duvi {
class OperationLedgerStore;
}

namespace duvi::RelocationJournal {

/// A file as the journal notes it: its identity then, and the UUID of its
/// file system where that has one.
struct NotedFile {
    FileIdentity file;
    std::optional<std::string> fileSystem;
    NotedFile() = default;
    NotedFile(const FileIdentity& file, std::optional<std::string> fileSystem = std::nullopt)
        : file(file), fileSystem(std::move(fileSystem)) {}
    bool operator==(const NotedFile&) const = default;
};

struct Relocation {
    std::string source;      ///< the item; after the swap a link reading `finalCopy`
    std::string partialCopy; ///< the hidden copy in progress in the destination folder
    std::string finalCopy;   ///< the verified copy's name in the destination folder
    std::string setAside;    ///< the hidden name of the original beside the source after the swap
    bool isDirectory = false;
    std::int64_t bytesMoved = 0;
    /// The device (32-bit encoded) of the destination folder when the journal
    /// was written; none in journals of earlier versions.
    std::optional<std::uint32_t> destinationDevice;
    /// What the ledger receives once the item has moved (its record and byte
    /// count are brought up to date then).
    std::optional<OperationLedgerEntry> entry;
    /// The item when the relocation began; after the swap the set-aside original.
    std::optional<NotedFile> item;
    /// The hidden copy, noted once it exists (empty): the final copy later.
    std::optional<NotedFile> copy;
    /// The UUID of the destination folder's file system, beside its device.
    std::optional<std::string> destinationFileSystem;
    bool operator==(const Relocation&) const = default;
};

struct Restore {
    std::string link;        ///< the relocated item's link
    std::string linkText;    ///< what the link reads
    std::string target;      ///< the relocated copy the link points to
    std::string partialCopy; ///< the hidden returned copy in progress beside the link
    /// The device (32-bit encoded) of the relocated copy's folder when the
    /// journal was written; none in journals of earlier versions.
    std::optional<std::uint32_t> targetDevice;
    /// The ledger entry of the relocation, marked undone once the item is back.
    std::optional<LedgerUUID> entryID;
    /// The link and the relocated copy when the restore began.
    std::optional<NotedFile> linkItem;
    std::optional<NotedFile> targetItem;
    /// The returned copy, noted once it exists (empty): the item in the link's place later.
    std::optional<NotedFile> copy;
    /// The UUID of the relocated copy's file system, beside its device.
    std::optional<std::string> targetFileSystem;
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

/// True when every name in `record` has the form and place the operation
/// gives it: absolute standardised paths; a relocation's partial copy
/// "<folder of the final copy>/.kestrune_reloc_<id>" and set-aside original
/// "<folder of the item>/.kestrune_orig_<id>" with one id (8 upper-case hex
/// digits), its final copy named like the item (or its numbered variant) in
/// another folder; a restore's partial copy "<folder of the link>/.kestrune_restore_<id>"
/// and its target what the link's text reads. A ledger entry a journal
/// carries names the same item and copy. The identities it notes are of
/// different files.
bool namesOwnItems(const Record& record);

/// True when, on disk, with the links in their folders resolved, a
/// relocation's item and final copy (a restore's link and relocated copy) are
/// different files and neither lies inside the other, a relocation's two in
/// different folders. A journal naming one place twice (through a linked
/// folder, a bind mount or /proc/self/root) fails.
bool liesApart(const Record& record);

/// True when the journal notes the identities that prove what its operation
/// made; journals of earlier versions do not.
bool notesIdentities(const Record& record);

/// The device of the folder `path` (links followed), encoded as the tree
/// encodes devices; none when it cannot be read.
std::optional<std::uint32_t> deviceOf(const std::string& path);

/// The UUID of the file system holding the folder `folder`, when it has one
/// and is on `device` (the device noted beside it).
std::optional<std::string> fileSystemOf(const std::string& folder, const std::optional<std::uint32_t>& device);

/// `file` noted with the UUID of its file system, read from `folder`, the
/// folder it lies in.
NotedFile note(const FileIdentity& file, const std::string& folder);

/// Appends the relocation's entry, with `record` as its relocation and byte
/// count, unless the ledger holds it already. The failure's text, or nothing.
std::optional<std::string> writeEntry(const Relocation& journal, const RelocatedItemRecord& record,
                                      OperationLedgerStore& store);
/// Marks the restore's ledger entry undone at `at`. The failure's text, or nothing.
std::optional<std::string> markUndone(const Restore& journal, LedgerTime at, OperationLedgerStore& store);

} // namespace duvi::RelocationJournal
