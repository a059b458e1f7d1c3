#pragma once
// The persistent journal of completed operations: a private JSON file holding
// an array of entries, newest first. The file is the only state; every call
// reads it whole, and every change rewrites it atomically (0600).
//
// Every path (and the summary, which names items) is kept byte for byte: as
// text when it is UTF-8, else in the journals' {"hex": ...} form
// (SafeOps/JournalPath), so a name that is not UTF-8 reads back as the same
// file and an undo puts back the same name.
//
// Entries are decoded one by one, so one damaged entry costs only itself. A
// file that cannot be read, or holds anything that does not decode, is kept
// aside before anything replaces it, and the problem is reported through
// loadState().
//
// Every read-modify-write holds an exclusive lock on "<file>.lock" beside the
// file, so the command-line tool and the application never lose each other's
// entries. A change that cannot be written (or locked) throws SafeFileError,
// and the file keeps its previous content: an undo record never vanishes
// silently.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SafeOps/OperationLedgerEntry.h"
#include "SafeOps/StoreLoadState.h"

namespace duvi {

class OperationLedgerStore {
public:
    /// $XDG_DATA_HOME/KestruneDuvi/operation-ledger.json
    static std::string defaultFilePath();

    /// Keeps at most `maxEntries` entries (raised to 1 when lower). Touches nothing on disk.
    OperationLedgerStore(std::string filePath, std::int64_t maxEntries);
    OperationLedgerStore(const OperationLedgerStore&) = delete;
    OperationLedgerStore& operator=(const OperationLedgerStore&) = delete;

    const std::string& filePath() const { return filePath_; }
    std::int64_t maxEntries() const { return maxEntries_; }

    /// The entries that decode, newest first. A missing file is an empty journal.
    /// Never throws.
    std::vector<OperationLedgerEntry> loadEntries();
    /// Puts `entry` in front and drops the oldest beyond the maximum. Throws
    /// SafeFileError when the entry could not be recorded.
    void append(const OperationLedgerEntry& entry);
    /// `append`, unless an entry with the same id is recorded already (an
    /// interrupted operation written down a second time). True when it appended.
    bool appendUnlessRecorded(const OperationLedgerEntry& entry);
    /// Sets the undo time of the first entry with `id`; an unknown id writes
    /// nothing. Throws SafeFileError when the change could not be recorded.
    void markUndone(const LedgerUUID& id, LedgerTime at);
    /// Writes an empty journal. Throws SafeFileError when it could not.
    void clear();

    /// The last problem met while reading the file (kept until acknowledged), or ok.
    StoreLoadState loadState() const;
    void acknowledgeLoadProblem();

    /// The file text for `entries` (pretty, keys sorted, absent keys left out).
    static std::string encode(const std::vector<OperationLedgerEntry>& entries);
    /// The text of one entry, as the file holds it, and its reading (nothing
    /// when it does not decode).
    static std::string entryText(const OperationLedgerEntry& entry);
    static std::optional<OperationLedgerEntry> entryFromText(const std::string& text);

private:
    struct Loaded {
        std::vector<OperationLedgerEntry> entries;
        bool writable = true; ///< false while unusable bytes could not be kept aside
    };
    Loaded readLocked();
    bool insert(const OperationLedgerEntry& entry, bool unlessRecorded);
    void writeLocked(const std::vector<OperationLedgerEntry>& entries);
    void requireWritable(const Loaded& loaded) const;
    void noteProblem(const StoreLoadState& state);

    std::string filePath_;
    std::int64_t maxEntries_;
    mutable std::mutex lock_;
    StoreLoadState problem_;
};

} // namespace duvi
