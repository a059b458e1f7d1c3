// Paths whose names are not UTF-8 (Latin-1 names from old archives, USB
// sticks, shares) through every store that keeps a path: each reads back the
// bytes it was given, and what the stores protect or undo still names the
// same file after a reload.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "Monitoring/KeyValueStore.h"
#include "Monitoring/StorageWatchAlertEvaluator.h"
#include "Platform/AtomicFile.h"
#include "Platform/DisplayName.h"
#include "Platform/UnicodeText.h"
#include "SafeOps/OperationLedgerStore.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileError.h"
#include "SafeOps/SafeFileOperationsRelocation.h"
#include "SafeOps/SafeFileOperationsTrash.h"
#include "SpaceFinders/MediaSimilarityEngine.h"
#include "TestSupport.h"

using namespace duvi;
namespace ops = duvi::SafeFileOperations;

namespace {

LedgerTime at(std::int64_t seconds) { return LedgerTime(std::chrono::seconds(seconds)); }

bool isLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

/// Names as they come from old archives and sticks, and one ordinary name
/// that must stay plain text in the files.
const std::vector<std::string> names{"relo\xFF" "dir", "bad\xFF\xFEname.bin", "\xC0\xAF" "overlong", "caf\xC3\xA9"};

/// A store's file must stay readable by a strict JSON reader, and an ordinary
/// name must be written as the text it is.
void expectStrictJSONWithPlainNames(const std::string& text, const std::string& name) {
    EXPECT_TRUE(UnicodeText::isValidUTF8(text));
    EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << text;
    if (UnicodeText::isValidUTF8(name)) {
        EXPECT_NE(text.find(name), std::string::npos) << text;
        EXPECT_EQ(text.find("\"hex\""), std::string::npos) << text;
    }
}

OperationLedgerEntry entryNaming(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    return OperationLedgerEntry(LedgerUUID::random(), at(1740821412), SafeOperationKind::symlinkRelocate,
                                "Relocated " + name + " \u2192 /media/d with symlink", 1, 4096, {path, path + "/inner"},
                                path + ".zip", RelocatedItemRecord{path, "/media/d/" + name, 4096, true},
                                std::vector<RenameUndoRecord>{{folder + "/new " + name, path, FileIdentity{2049, 7}},
                                                              {path + ".2", folder + "/plain", std::nullopt}},
                                std::nullopt);
}

/// A similar-media report of one cluster whose member and root are `path`.
MediaSimilarityReport reportNaming(const std::string& path, const std::string& name) {
    MediaSimilarityMember member;
    member.nodeID = 3;
    member.fullPath = path;
    member.fileName = name;
    member.dHashHex = "0123456789abcdef";
    const MediaSimilarityCluster cluster("exact:1", MediaMatchKind::exact, MediaSimilarityCategory::photo, 1, 3, 0,
                                         {member});
    return MediaSimilarityReport("2025-03-01T08:15:30Z", path, 0.9, SimilarityKeepRule::oldest, {cluster});
}

/// The store's file was kept aside, bytes and all, and the store says so.
void expectKeptAside(const StoreLoadState& state, const std::string& bytes) {
    ASSERT_EQ(state.status, StoreLoadState::Status::movedAside);
    EXPECT_EQ(AtomicFile::readAll(state.asidePath), bytes);
}

struct StoreCase {
    const char* store;
    /// Stores a path (or name) under `folder` and checks what a reload reads back.
    std::function<void(const test::TempDir& dir, const std::string& name)> roundTrip;
};

const std::vector<StoreCase> storeCases{
    {"operation ledger",
     [](const test::TempDir& dir, const std::string& name) {
         const OperationLedgerEntry entry = entryNaming(dir.path(), name);
         OperationLedgerStore(dir / "ledger.json", 10).append(entry);
         OperationLedgerStore reloaded(dir / "ledger.json", 10);
         EXPECT_EQ(reloaded.loadEntries(), std::vector<OperationLedgerEntry>{entry});
         EXPECT_TRUE(reloaded.loadState().isOK());
         expectStrictJSONWithPlainNames(AtomicFile::readAll(dir / "ledger.json"), name);
     }},
    {"ledger entry a relocation journal carries",
     [](const test::TempDir& dir, const std::string& name) {
         const OperationLedgerEntry entry = entryNaming(dir.path(), name);
         const std::string text = OperationLedgerStore::entryText(entry);
         EXPECT_EQ(OperationLedgerStore::entryFromText(text), entry);
         expectStrictJSONWithPlainNames(text, name);
     }},
    {"Sacred Folders",
     [](const test::TempDir& dir, const std::string& name) {
         const std::string folder = dir.makeDir(name);
         ASSERT_TRUE(ProtectedPathsStore(dir / "protected.json").add(folder));
         const ProtectedPathsStore reloaded(dir / "protected.json");
         EXPECT_EQ(reloaded.paths(), std::vector<std::string>{folder});
         EXPECT_TRUE(reloaded.loadState().isOK());
         expectStrictJSONWithPlainNames(AtomicFile::readAll(dir / "protected.json"), name);
     }},
    {"similar-media records",
     [](const test::TempDir& dir, const std::string& name) {
         const MediaSimilarityReport report = reportNaming(dir / name, name);
         const std::string text = report.jsonString(false);
         const MediaSimilarityReport back = decodeMediaSimilarityReport(text);
         EXPECT_EQ(back.rootPath, report.rootPath);
         EXPECT_EQ(back.clusters, report.clusters);
         expectStrictJSONWithPlainNames(text, name);
     }},
    {"settings (the runaway-write cooldowns)",
     [](const test::TempDir& dir, const std::string& name) {
         const std::string folder = dir / name;
         LiveHotPath hot;
         hot.directoryPath = folder;
         hot.bytesWrittenLast5Minutes = 3'000'000'000;
         constexpr double now = 1'700'000'000;
         {
             JSONFileKeyValueStore store(dir / "defaults.json");
             StorageWatchAlertEvaluator evaluator(store, "kestrune.duvi.");
             ASSERT_TRUE(evaluator.evaluateRunawayWrites({hot}, now));
         }
         // After a restart the folder is still cooling down: no second alert.
         JSONFileKeyValueStore store(dir / "defaults.json");
         EXPECT_TRUE(store.loadState().isOK());
         StorageWatchAlertEvaluator evaluator(store, "kestrune.duvi.");
         EXPECT_FALSE(evaluator.evaluateRunawayWrites({hot}, now + 60));
         expectStrictJSONWithPlainNames(AtomicFile::readAll(dir / "defaults.json"), name);
     }},
};

} // namespace

TEST(StoredNames, EveryStoreReadsBackTheBytesItWasGiven) {
    for (const StoreCase& c : storeCases) {
        for (const std::string& name : names) {
            SCOPED_TRACE(std::string(c.store) + ", name " + DisplayName::visible(name));
            test::TempDir dir;
            c.roundTrip(dir, name);
        }
    }
}

// Files written before names kept their bytes hold plain text: they still read.
TEST(StoredNames, StoresWrittenAsPlainTextStillRead) {
    test::TempDir dir;
    const std::string folder = dir.makeDir("Taxes");
    dir.writeFile("protected.json", "[\"" + folder + "\"]");
    EXPECT_EQ(ProtectedPathsStore(dir / "protected.json").paths(), std::vector<std::string>{folder});

    dir.writeFile("ledger.json", R"([{"affectedPaths": ["/a/b"], "archivePath": "/a/b.zip", "bytesReclaimed": 5,
        "id": "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B", "itemCount": 1, "kind": "Symlink Drive Relocate",
        "relocation": {"bytesMoved": 5, "isDirectory": true, "symlinkPath": "/a/b", "targetPath": "/m/b"},
        "renameUndo": [{"currentPath": "/a/c2", "originalPath": "/a/c"}], "summary": "Relocated b",
        "timestamp": "2025-03-01T09:30:12Z"}])");
    const auto entries = OperationLedgerStore(dir / "ledger.json", 10).loadEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].affectedPaths, std::vector<std::string>{"/a/b"});
    EXPECT_EQ(entries[0].archivePath, "/a/b.zip");
    EXPECT_EQ(entries[0].relocation, (RelocatedItemRecord{"/a/b", "/m/b", 5, true}));
    EXPECT_EQ(entries[0].renameUndo, (std::vector<RenameUndoRecord>{{"/a/c2", "/a/c", std::nullopt}}));
    EXPECT_EQ(entries[0].summary, "Relocated b");
}

// A stored path that does not read is damage: a hex form that gives no bytes,
// or a path with a NUL byte (in hex or in text), which the system would cut
// short and so act on another file than the one shown. The ledger and the
// Sacred Folder list are kept aside, bytes and all, and reported (the list then
// fails closed rather than lose the entry beside it), a similar-media record
// does not decode, and a runaway-write cooldown under such a key names no
// folder and is dropped.
TEST(StoredNames, APathThatDoesNotReadIsDamage) {
    const char* values[] = {R"({"hex": "2f6"})", R"({"hex": "2f+f"})", R"({"hex": " 2f"})", R"({"hex": 12})", "{}",
                            R"({"hex": "2f7461786573002f78"})", R"("/taxes\u0000/x")"};
    for (const char* text : values) {
        SCOPED_TRACE(text);
        const nlohmann::json value = nlohmann::json::parse(text);
        test::TempDir dir;
        const std::string sacred = dir.makeDir("Taxes");
        const std::string stored = "[" + nlohmann::json(sacred).dump() + ", " + text + "]";
        dir.writeFile("protected.json", stored);
        ProtectedPathsStore store(dir / "protected.json");
        expectKeptAside(store.loadState(), stored);
        EXPECT_TRUE(store.failClosedMessage().has_value());

        // In every path an entry of the ledger holds.
        const nlohmann::json entry = nlohmann::json::parse(OperationLedgerStore::entryText(entryNaming(dir.path(), "a")));
        for (const char* where : {"/affectedPaths/0", "/archivePath", "/relocation/symlinkPath", "/relocation/targetPath",
                                  "/renameUndo/0/currentPath", "/renameUndo/0/originalPath"}) {
            SCOPED_TRACE(where);
            nlohmann::json damaged = entry;
            damaged[nlohmann::json::json_pointer(where)] = value;
            const std::string ledgerText = nlohmann::json::array({entry, damaged}).dump();
            dir.writeFile("ledger.json", ledgerText);
            OperationLedgerStore ledger(dir / "ledger.json", 10);
            EXPECT_EQ(ledger.loadEntries().size(), 1u);
            expectKeptAside(ledger.loadState(), ledgerText);
        }

        const MediaSimilarityReport report = reportNaming(dir / "a.jpg", "a.jpg");
        for (const char* where : {"/rootPath", "/clusters/0/members/0/fullPath", "/clusters/0/members/0/fileName"}) {
            SCOPED_TRACE(where);
            nlohmann::json damaged = nlohmann::json::parse(report.jsonString(false));
            damaged[nlohmann::json::json_pointer(where)] = value;
            EXPECT_THROW(decodeMediaSimilarityReport(damaged.dump()), MediaSimilarityDecodingError);
        }

        const std::string key = value.is_string() ? value.get<std::string>() : value.dump();
        constexpr double now = 1'700'000'000;
        const std::string cooldowns = "kestrune.duvi.runawayWrite.lastEpochs";
        dir.writeFile("defaults.json", nlohmann::json{{cooldowns, {{key, now - 60}, {"/ok", now - 60}}}}.dump());
        JSONFileKeyValueStore settings(dir / "defaults.json");
        LiveHotPath hot;
        hot.directoryPath = "/ok";
        hot.bytesWrittenLast5Minutes = 3'000'000'000;
        EXPECT_FALSE(StorageWatchAlertEvaluator(settings, "kestrune.duvi.").evaluateRunawayWrites({hot}, now));
        EXPECT_EQ(settings.value(cooldowns), (nlohmann::json{{"/ok", now - 60}}));
    }
}

// The Sacred Folder of such a name protects it after the next start as well.
TEST(StoredNames, ASacredFolderOfSuchANameStillRefusesTheTrashAfterAReload) {
    test::IsolatedHome home;
    const std::string sacred = home.root().makeDir("home/relo\xFF" "dir");
    const std::string inside = home.root().writeFile("home/relo\xFF" "dir/keep.txt", "k");
    ASSERT_TRUE(ProtectedPathsStore(home.root() / "protected.json").add(sacred));

    const ProtectedPathsStore reloaded(home.root() / "protected.json");
    EXPECT_TRUE(reloaded.containsExact(sacred));
    EXPECT_EQ(reloaded.matchingProtectedRoot(inside), sacred);
    for (const std::string& target : {sacred, inside}) {
        try {
            ops::moveToTrashWithPartialResult({target}, reloaded);
            ADD_FAILURE() << "not refused: " << DisplayName::visible(target);
        } catch (const SafeFileError& error) {
            EXPECT_EQ(error.kind(), SafeFileError::Kind::userProtectedPath);
            EXPECT_EQ(error.protectedRoot(), sacred);
        }
    }
    EXPECT_EQ(AtomicFile::readAll(inside), "k");
}

// "Restore Original" of a relocated folder of such a name, from the ledger as
// a later start reads it.
TEST(StoredNames, RestoreOriginalFromTheReloadedLedgerBringsSuchAFolderBack) {
    test::IsolatedHome home;
    const std::string source = home.root().makeDir("work/relo\xFF" "dir");
    home.root().writeFile("work/relo\xFF" "dir/bad\xFF\xFEname.bin", "payload");
    const std::string destination = home.root().makeDir("drive/KestruneRelocated");
    const std::string ledgerPath = home.root() / "ledger.json";
    {
        OperationLedgerStore ledger(ledgerPath, 10);
        const ops::RelocationLedgerNote note{&ledger, [](const RelocatedItemRecord& record) {
                                                 return OperationLedgerEntry(
                                                     LedgerUUID::random(), at(1740821412),
                                                     SafeOperationKind::symlinkRelocate, "Relocated", 1,
                                                     record.bytesMoved, {record.symlinkPath, record.targetPath},
                                                     std::nullopt, record, std::nullopt, std::nullopt);
                                             }};
        const auto result = ops::relocateWithSymlink(source, destination, false, note);
        ASSERT_FALSE(result.ledgerFailure) << *result.ledgerFailure;
    }
    ASSERT_TRUE(isLink(source));

    OperationLedgerStore ledger(ledgerPath, 10);
    const auto entries = ledger.loadEntries();
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_TRUE(entries[0].canRestoreRelocation());
    EXPECT_EQ(entries[0].relocation->symlinkPath, source);
    const auto restored = ops::restoreRelocatedSymlink(*entries[0].relocation, false, std::nullopt, std::nullopt, {},
                                                       ops::RestoreLedgerNote{&ledger, entries[0].id, {}});
    EXPECT_TRUE(restored.isComplete());
    EXPECT_FALSE(isLink(source));
    EXPECT_EQ(AtomicFile::readAll(source + "/bad\xFF\xFEname.bin"), "payload");
    EXPECT_TRUE(ledger.loadEntries()[0].undoneAt.has_value());
}
