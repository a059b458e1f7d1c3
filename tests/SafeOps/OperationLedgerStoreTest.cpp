/*
 * Tests the ledger of file operations that is kept as a JSON array, newest entry first. Entries go
 * in through a store or are written to the file as raw text, and are then read back through the
 * same store, a second store or the file's bytes. The tests fix the exact text format, the entry
 * limit, and what happens to content that cannot be read: usable entries survive and the original
 * file is kept aside. Others make the folder read-only or let two processes append at once, to
 * show that neither failed nor concurrent writes lose entries. Every test has its own isolated
 * home and so its own ledger file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "Platform/AtomicFile.h"
#include "ReadOnlyFolder.h"
#include "SafeOps/OperationLedgerStore.h"
#include "SafeOps/SafeFileError.h"
#include "TestSupport.h"

using namespace duvi;

namespace {

LedgerTime at(std::int64_t seconds) { return LedgerTime(std::chrono::seconds(seconds)); }

// 2025-03-01T09:30:12Z
constexpr std::int64_t march1 = 1740821412;

// A random ID per call keeps entries apart even when their summaries match. The four optional
// fields are left absent, so a test that needs one sets it itself.
OperationLedgerEntry plainEntry(std::string summary, std::vector<std::string> paths = {"/a"}) {
    return OperationLedgerEntry(LedgerUUID::random(), at(march1), SafeOperationKind::moveToTrash, std::move(summary), 1,
                                2048, std::move(paths), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

// Keeps the order of the entries, so comparing the result checks the sequence as well as the
// content.
std::vector<std::string> summaries(const std::vector<OperationLedgerEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.summary);
    return out;
}

// lstat does not follow links, so a dangling link would also count as existing.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

class OperationLedgerStoreTest : public ::testing::Test {
protected:
    test::IsolatedHome home;
    std::string file = home.dataHome() + "/KestruneDuvi/operation-ledger.json";
    // Bypasses the store to plant content it would not write itself. The parent folder is created
    // on demand, as a test may call this before any append has made it.
    void writeFile(const std::string& content) const {
        AtomicFile::write(file, content, AtomicFile::Options{.createParent = true});
    }
};

} // namespace

TEST_F(OperationLedgerStoreTest, KeepsTheNewestUpToTheMaximum) {
    OperationLedgerStore store(file, 3);
    EXPECT_TRUE(store.loadEntries().empty());
    EXPECT_FALSE(exists(home.dataHome() + "/KestruneDuvi")) << "loading created the folder";
    // Four appends against a maximum of 3: A, the oldest, falls out and D, the newest, comes
    // first.
    for (const char* s : {"A", "B", "C", "D"}) store.append(plainEntry(s));
    EXPECT_EQ(summaries(store.loadEntries()), (std::vector<std::string>{"D", "C", "B"}));

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. The ledger names the user's
    // paths, so file and folder must be open to their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((home.dataHome() + "/KestruneDuvi").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A maximum below 1 is raised to 1, so a store can hold at least its latest entry. Both rounds
    // use a separate file, tiny0 and tiny-5, and do not see each other's entries.
    for (const std::int64_t maximum : {0, -5}) {
        OperationLedgerStore tiny(home.root() / ("tiny" + std::to_string(maximum)), maximum);
        EXPECT_EQ(tiny.maxEntries(), 1);
        tiny.append(plainEntry("old"));
        tiny.append(plainEntry("new"));
        EXPECT_EQ(summaries(tiny.loadEntries()), std::vector<std::string>{"new"});
    }

    store.clear();
    // Clearing leaves a valid empty array behind; it does not delete the file.
    EXPECT_EQ(AtomicFile::readAll(file), "[]");
}

TEST_F(OperationLedgerStoreTest, WritesSortedKeysWholeSecondsAndNoAbsentKeys) {
    // Lower-case input is accepted and printed in upper case, so one ID has a single written form.
    const auto id = *LedgerUUID::parse("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
    EXPECT_EQ(id.uuidString(), "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B");
    OperationLedgerEntry entry(id, at(march1), SafeOperationKind::moveToTrash, "Moved 1 item", 1, 2048, {"/a/b"},
                               std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    // Compared character by character: keys in alphabetical order, a space on both sides of the
    // colon, slashes escaped, time in whole seconds. The four absent fields leave no key at all,
    // not even a null. Any change to the encoder's layout shows up here.
    EXPECT_EQ(OperationLedgerStore::encode({entry}),
              "[\n"
              "  {\n"
              "    \"affectedPaths\" : [\n"
              "      \"\\/a\\/b\"\n"
              "    ],\n"
              "    \"bytesReclaimed\" : 2048,\n"
              "    \"id\" : \"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B\",\n"
              "    \"itemCount\" : 1,\n"
              "    \"kind\" : \"Move to Trash\",\n"
              "    \"summary\" : \"Moved 1 item\",\n"
              "    \"timestamp\" : \"2025-03-01T09:30:12Z\"\n"
              "  }\n"
              "]");
    // Generated IDs follow the same upper-case form as parsed ones.
    EXPECT_TRUE(LedgerUUID::random().uuidString().find_first_of("abcdef") == std::string::npos);
}

TEST_F(OperationLedgerStoreTest, EveryFieldRoundTripsAndNullReadsAsAbsent) {
    OperationLedgerStore store(file, 250);
    // Sets every optional field. The second number of the first FileIdentity is 2^63 + 7, too
    // large for a signed 64-bit integer and not exact as a double, so it survives only if it is
    // written and read as unsigned. The second rename has no identity, which must come back as
    // absent.
    OperationLedgerEntry full(LedgerUUID::random(), at(march1), SafeOperationKind::symlinkRelocate, "Relocated", 1,
                              1 << 20, {"/a"}, "/x.zip", RelocatedItemRecord{"/a", "/media/d/a", 1 << 20, true},
                              std::vector<RenameUndoRecord>{{"/b2", "/b", FileIdentity{2049, (1ull << 63) + 7}},
                                                            {"/c2", "/c", std::nullopt}},
                              at(march1 + 60));
    store.append(full);
    EXPECT_EQ(store.loadEntries(), std::vector<OperationLedgerEntry>{full});

    // Null in an optional field means the same as a missing key, and an unknown key is skipped.
    // Neither counts as damage, so the load state stays OK.
    writeFile(R"([{
        "affectedPaths": [], "archivePath": null, "bytesReclaimed": 5, "id": "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b",
        "itemCount": 1, "kind": "Batch Rename", "relocation": null, "renameUndo": null, "summary": "s",
        "timestamp": "2025-03-01T09:30:12Z", "undoneAt": null, "unknownKey": 1}])");
    const auto entries = store.loadEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].archivePath || entries[0].relocation || entries[0].renameUndo || entries[0].undoneAt);
    EXPECT_TRUE(store.loadState().isOK());
}

TEST_F(OperationLedgerStoreTest, AffectedPathsAreCutToFiftyOnConstructionOnly) {
    std::vector<std::string> sixty;
    for (int i = 0; i < 60; ++i) sixty.push_back("/p" + std::to_string(i));
    // 60 paths are cut to 50, and a list of exactly 50 passes unchanged.
    EXPECT_EQ(plainEntry("x", sixty).affectedPaths.size(), 50u);
    EXPECT_EQ(plainEntry("x", std::vector<std::string>(sixty.begin(), sixty.begin() + 50)).affectedPaths.size(), 50u);

    auto json = nlohmann::json::parse(OperationLedgerStore::encode({plainEntry("x")}));
    // Putting the 60 paths straight into the JSON avoids the cut made when an entry is built.
    // Reading must return all of them, so loading a ledger does not quietly shorten what it
    // records.
    json[0]["affectedPaths"] = sixty;
    writeFile(json.dump());
    OperationLedgerStore store(file, 250);
    EXPECT_EQ(store.loadEntries().at(0).affectedPaths.size(), 60u);
}

TEST_F(OperationLedgerStoreTest, MarkUndone) {
    OperationLedgerStore store(file, 250);
    // One entry with both a relocation and a rename list, so that a single markUndone can be seen
    // to switch off both kinds of undo.
    OperationLedgerEntry relocation(LedgerUUID::random(), at(march1), SafeOperationKind::symlinkRelocate, "r", 1, 1,
                                    {}, std::nullopt, RelocatedItemRecord{"/a", "/b", 1, false},
                                    std::vector<RenameUndoRecord>{{"/c2", "/c"}}, std::nullopt);
    EXPECT_TRUE(relocation.canRestoreRelocation());
    EXPECT_TRUE(relocation.canUndoRename());
    store.append(relocation);
    const std::string before = AtomicFile::readAll(file);
    // No entry has this fresh ID. The call must neither throw nor change a byte of the file.
    store.markUndone(LedgerUUID::random(), at(march1 + 5));
    EXPECT_EQ(AtomicFile::readAll(file), before);

    store.markUndone(relocation.id, at(march1 + 5));
    const auto entry = store.loadEntries().at(0);
    EXPECT_EQ(entry.undoneAt, at(march1 + 5));
    EXPECT_FALSE(entry.canRestoreRelocation());
    EXPECT_FALSE(entry.canUndoRename());

    OperationLedgerEntry emptyRenames = plainEntry("x");
    EXPECT_FALSE(emptyRenames.canUndoRename());
    // Makes the list present but empty. With nothing to rename back, that is no more undoable than
    // an absent list.
    emptyRenames.renameUndo.emplace();
    EXPECT_FALSE(emptyRenames.canUndoRename());
}

TEST_F(OperationLedgerStoreTest, DamagedEntriesAreDroppedAndTheFileIsKeptAside) {
    OperationLedgerStore store(file, 250);
    // Written through the store just to obtain a second valid entry; its JSON is read back below,
    // before writeFile replaces the file.
    store.append(plainEntry("good-1"));
    auto json = nlohmann::json::parse(OperationLedgerStore::encode({plainEntry("good-2")}));
    auto wrongCase = json[0];
    // The stored form is "Move to Trash"; kinds are matched by exact letter case.
    wrongCase["kind"] = "move to trash";
    auto fraction = json[0];
    fraction["timestamp"] = "2025-03-01T09:30:12.250Z";
    auto missingKey = json[0];
    missingKey.erase("itemCount");
    json.push_back(wrongCase);
    json.push_back(fraction);
    json.push_back(missingKey);
    // Puts a good entry after the three bad ones, which shows that reading goes on past damage.
    // The array is now good-2, wrong kind, fractional time, missing key, good-1.
    json.push_back(nlohmann::json::parse(AtomicFile::readAll(file))[0]);
    const std::string damaged = json.dump(2);
    writeFile(damaged);

    EXPECT_EQ(summaries(store.loadEntries()), (std::vector<std::string>{"good-2", "good-1"}));
    const StoreLoadState state = store.loadState();
    ASSERT_EQ(state.status, StoreLoadState::Status::movedAside);
    // The copy kept aside holds the whole original text, dropped entries included, so nothing is
    // lost for a later repair by hand.
    EXPECT_EQ(AtomicFile::readAll(state.asidePath), damaged);
    // Three of the five elements were unreadable, and the reason has to say so.
    EXPECT_NE(state.reason.find("3 of 5"), std::string::npos) << state.reason;

    // Appending builds on the entries that survived, so good-2 and good-1 stay in the ledger
    // behind the new one.
    store.append(plainEntry("new"));
    EXPECT_EQ(summaries(store.loadEntries()), (std::vector<std::string>{"new", "good-2", "good-1"}));
    // The problem stays reported until it is acknowledged.
    store.acknowledgeLoadProblem();
    EXPECT_TRUE(store.loadState().isOK());
}

TEST_F(OperationLedgerStoreTest, ATimeOutsideTheFourDigitYearsDropsOnlyItsEntry) {
    // Each offset moves its time past one end of the years 0000-9999. Such an
    // entry was once read, then written back as a year the reader refuses, so
    // the next load lost the whole file.
    auto json = nlohmann::json::parse(OperationLedgerStore::encode({plainEntry("good-1"), plainEntry("good-2")}));
    auto early = json[0];
    early["summary"] = "early";
    // One minute ahead of UTC, so in UTC this is 23:59 on the last day of the year before 0000.
    early["timestamp"] = "0000-01-01T00:00:00+00:01";
    auto late = json[0];
    late["summary"] = "late";
    // Second 60 carries over to midnight, and the offset adds 23 hours 59 minutes: 23:59 UTC on
    // the first day of year 10000.
    late["timestamp"] = "9999-12-31T23:59:60-23:59";
    // Its timestamp stays valid and just undoneAt is out of range, which must be enough to drop
    // the entry. It is copied from json[1] before the insert below shifts the positions.
    auto lateUndone = json[1];
    lateUndone["summary"] = "late-undone";
    lateUndone["undoneAt"] = "9999-12-31T23:59:60-23:59";
    // Placed between the two good entries, so the expected order also shows that dropping one does
    // not disturb its neighbours.
    json.insert(json.begin() + 1, early);
    json.push_back(late);
    json.push_back(lateUndone);
    const std::string original = json.dump(2);
    writeFile(original);

    OperationLedgerStore store(file, 250);
    EXPECT_EQ(summaries(store.loadEntries()), (std::vector<std::string>{"good-1", "good-2"}));
    const StoreLoadState state = store.loadState();
    ASSERT_EQ(state.status, StoreLoadState::Status::movedAside);
    EXPECT_EQ(AtomicFile::readAll(state.asidePath), original);
    EXPECT_NE(state.reason.find("3 of 5"), std::string::npos) << state.reason;

    store.append(plainEntry("new"));
    // A second store reads the file as the first one rewrote it. An OK state here means that no
    // entry was written in a form the reader refuses.
    OperationLedgerStore reloaded(file, 250);
    EXPECT_EQ(summaries(reloaded.loadEntries()), (std::vector<std::string>{"new", "good-1", "good-2"}));
    EXPECT_TRUE(reloaded.loadState().isOK()) << reloaded.loadState().reason;
}

TEST_F(OperationLedgerStoreTest, AnUndecodableFileIsMovedAsideNotOverwritten) {
    // Text that is not JSON, and an array nested far deeper than any ledger.
    const std::string deep = "[" + std::string(20'000, '[') + std::string(20'000, ']') + "]";
    for (const std::string& garbage : {std::string("{ not json"), deep}) {
        writeFile(garbage);
        OperationLedgerStore store(file, 250);
        // The append is the first operation on this store, so it must itself notice the unusable
        // file and move it away before writing.
        store.append(plainEntry("after"));
        EXPECT_EQ(summaries(store.loadEntries()), std::vector<std::string>{"after"});
        const StoreLoadState state = store.loadState();
        ASSERT_EQ(state.status, StoreLoadState::Status::movedAside);
        EXPECT_EQ(AtomicFile::readAll(state.asidePath), garbage);
        // rfind with position 0 looks at the start only: the copy lies next to the ledger under
        // the ledger's own name plus a suffix.
        EXPECT_EQ(state.asidePath.rfind(file + ".unreadable-", 0), 0u) << state.asidePath;
        if (garbage == deep) {
            // The array is 20,001 levels deep. The reason must name the limit of 64, which shows
            // the text was refused for its depth and not treated as ordinary bad JSON.
            EXPECT_NE(state.reason.find("nest more than 64"), std::string::npos) << state.reason;
        }
        ::unlink(file.c_str());
    }
}

// A FIFO where the ledger belongs is not waited on nor written through: it is
// kept aside as a damaged ledger and a fresh file takes its place.
TEST_F(OperationLedgerStoreTest, AFIFOAtTheLedgerIsKeptAsideUnread) {
    // Writing and removing an empty file is just a way to create the parent folder, which mkfifo
    // needs.
    writeFile("");
    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    OperationLedgerStore store(file, 250);
    // A plain blocking open of a FIFO with no writer would hang here, so the test finishing at all
    // is part of the check.
    store.append(plainEntry("after"));
    const StoreLoadState state = store.loadState();
    ASSERT_EQ(state.status, StoreLoadState::Status::movedAside);
    EXPECT_NE(state.description().find("Not a regular file"), std::string::npos) << state.description();
    struct stat aside {};
    ASSERT_EQ(::lstat(state.asidePath.c_str(), &aside), 0);
    // lstat looks at the entry itself: what lies aside is still the FIFO, moved and not replaced
    // by a copy.
    EXPECT_TRUE(S_ISFIFO(aside.st_mode));
    EXPECT_EQ(summaries(OperationLedgerStore(file, 250).loadEntries()), std::vector<std::string>{"after"});
}

TEST_F(OperationLedgerStoreTest, AChangeThatCannotBeWrittenThrowsAndTheFileKeepsItsEntries) {
    OperationLedgerStore store(file, 250);
    const OperationLedgerEntry kept = plainEntry("kept");
    store.append(kept);
    const std::string before = AtomicFile::readAll(file);
    // Made after the first append, which still has to write, and held to the end of the test, so
    // the final checks run with the folder still read-only.
    const test::ReadOnlyFolder readOnly(home.dataHome() + "/KestruneDuvi");
    if (!readOnly.ok()) GTEST_SKIP() << "a read-only bind mount needs privileges this run does not have";

    // The three ways to change a ledger. All must fail in the same manner, with an error that
    // names the file and gives the system's reason.
    for (const auto& change : std::vector<std::function<void()>>{[&] { store.append(plainEntry("lost")); },
                                                                   [&] { store.markUndone(kept.id, at(march1 + 9)); },
                                                                   [&] { store.clear(); }}) {
        try {
            change();
            ADD_FAILURE() << "a change that was not written reported success";
        } catch (const SafeFileError& error) {
            EXPECT_NE(std::string(error.what()).find(file), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("Read-only file system"), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(AtomicFile::readAll(file), before);
    // The store's own view must match the file: neither the entry "lost" nor the undone mark may
    // linger after the failed write.
    EXPECT_EQ(store.loadEntries(), std::vector<OperationLedgerEntry>{kept});
}

TEST_F(OperationLedgerStoreTest, AnUnusableFileThatCannotBeKeptAsideRefusesEveryChange) {
    const std::string garbage = "{ not json";
    writeFile(garbage);
    const test::ReadOnlyFolder readOnly(home.dataHome() + "/KestruneDuvi");
    if (!readOnly.ok()) GTEST_SKIP() << "a read-only bind mount needs privileges this run does not have";

    // The folder is already read-only when the store first meets the garbage, so the file cannot
    // be renamed out of the way.
    OperationLedgerStore store(file, 250);
    EXPECT_TRUE(store.loadEntries().empty());
    EXPECT_EQ(store.loadState().status, StoreLoadState::Status::notMovedAside);
    EXPECT_THROW(store.append(plainEntry("lost")), SafeFileError);
    // Even clearing is refused. The unreadable file is the sole copy of its content, and writing a
    // fresh ledger would destroy it.
    EXPECT_THROW(store.clear(), SafeFileError);
    EXPECT_EQ(AtomicFile::readAll(file), garbage);
}

TEST_F(OperationLedgerStoreTest, TwoProcessesAppendingAtOnceLoseNothing) {
    constexpr int perProcess = 60;
    // Serves as a starting gate: a read on the pipe blocks until every write end is closed, which
    // lets both children begin at nearly the same time.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    pid_t children[2];
    for (pid_t& child : children) {
        child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, so it does not run the rest of the tests or the parent's
        // exit handlers. Its code tells the parent what happened: 0 for success, 1 if the gate
        // failed, 2 if an append threw.
        if (child == 0) {
            // Each process has its own store over the same file, as the tool and the application do.
            ::close(start[1]);
            char go;
            // Nothing is ever written to the pipe, so a result of 0, end of file, is the signal to
            // start. The child had to close its own write end first, or it would wait for itself.
            const bool started = ::read(start[0], &go, 1) == 0;
            OperationLedgerStore store(file, 1000);
            try {
                for (int i = 0; i < perProcess; ++i) store.append(plainEntry("p" + std::to_string(::getpid())));
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(started ? 0 : 1);
        }
    }
    ::close(start[0]);
    ::close(start[1]); // both children start appending now
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    // The limit of 1000 is far above the 120 entries expected, so trimming cannot be mistaken for
    // a lost append.
    OperationLedgerStore store(file, 1000);
    const auto entries = store.loadEntries();
    EXPECT_EQ(entries.size(), 2u * perProcess);
    std::set<std::string> ids;
    for (const auto& entry : entries) ids.insert(entry.id.uuidString());
    // Guards against a right total for the wrong reason: an entry stored twice could otherwise
    // make up for one that was lost.
    EXPECT_EQ(ids.size(), entries.size());
    EXPECT_TRUE(store.loadState().isOK());
}
