// A batch rename cut short: the child that renames is traced (TracedChild.h)
// and killed before each of its steps in turn. After every kill each item is
// under its old or its new name, or, for an item of a cycle of names, under a
// temporary name that the journal left behind brings back; the next start puts
// the whole batch back.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "SafeOps/BatchRenameEngine.h"
#include "SafeOps/RenameJournal.h"
#include "TestSupport.h"
#include "TracedChild.h"

using namespace duvi;
namespace fs = std::filesystem;
using test::StepDecision;
using test::TracedStep;

namespace {

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> namesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& name : namesIn(folder)) {
        if (name.rfind(prefix, 0) == 0) found.push_back(name);
    }
    return found;
}

struct Item {
    std::string oldName, newName, bytes;
    bool inCycle = false;
};

/// 200 files: 192 plain renames, a chain (c1 -> c2 -> c3 -> c4), a cycle of
/// three (d1 -> d2 -> d3 -> d1) and a swap (e1 <-> e2), each with bytes of its own.
std::vector<Item> batchItems() {
    std::vector<Item> items;
    for (int i = 0; i < 192; ++i) {
        char oldName[16], newName[16];
        std::snprintf(oldName, sizeof oldName, "f%03d.txt", i);
        std::snprintf(newName, sizeof newName, "g%03d.txt", i);
        items.push_back({oldName, newName});
    }
    items.push_back({"c1", "c2"});
    items.push_back({"c2", "c3"});
    items.push_back({"c3", "c4"});
    items.push_back({"d1", "d2", "", true});
    items.push_back({"d2", "d3", "", true});
    items.push_back({"d3", "d1", "", true});
    items.push_back({"e1", "e2", "", true});
    items.push_back({"e2", "e1", "", true});
    for (auto& item : items) item.bytes = "the bytes of " + item.oldName;
    return items;
}

std::vector<RenamePreviewItem> writeBatch(const test::TempDir& dir, const std::string& folder, const std::vector<Item>& items) {
    std::vector<RenamePreviewItem> preview;
    for (const auto& item : items) {
        const std::string source = dir.writeFile(folder + "/" + item.oldName, item.bytes);
        preview.push_back({source, item.oldName, item.newName, dir / (folder + "/" + item.newName), std::nullopt});
    }
    return preview;
}

std::function<std::string()> renameBatch(const std::vector<RenamePreviewItem>& preview) {
    return [preview] {
        const auto receipt = BatchRenameEngine::execute(preview);
        return "renamed " + std::to_string(receipt.renamedCount) + ", errors " + std::to_string(receipt.errors.size());
    };
}

} // namespace

TEST(BatchRenameInterruption, KilledBeforeEveryStepEachItemKeepsANameAndTheNextStartPutsTheBatchBack) {
    test::IsolatedHome home;
    const auto& dir = home.root();
    const std::string journals = RenameJournal::directory();
    const auto items = batchItems();

    // An uninterrupted run counts the steps; only the cycles pass through a
    // temporary name, and no journal stays. (The journals' folder is there,
    // as after any earlier batch, so every run takes the same steps.)
    fs::create_directories(journals);
    const std::string counted = dir.makeDir("count");
    const auto complete = test::runTraced(renameBatch(writeBatch(dir, "count", items)),
                                          [](const TracedStep&) { return StepDecision::proceed; });
    if (!complete.traced) GTEST_SKIP() << "this system does not permit ptrace";
    ASSERT_EQ(complete.output, "renamed 200, errors 0");
    for (const auto& item : items) EXPECT_EQ(readFile(counted + "/" + item.newName), item.bytes) << item.oldName;
    EXPECT_EQ(readFile(counted + "/c1"), std::nullopt);
    EXPECT_EQ(namesIn(counted).size(), 200u);
    EXPECT_TRUE(namesIn(journals).empty());
    const int steps = complete.steps;
    // 200 renames, 2 more through a temporary name, and the journal's three
    // steps (made, put in place, removed).
    ASSERT_EQ(steps, 205);

    for (int k = 1; k <= steps; ++k) {
        SCOPED_TRACE("killed before step " + std::to_string(k) + " of " + std::to_string(steps));
        const std::string folderName = "run" + std::to_string(k);
        const std::string folder = dir.makeDir(folderName);
        const auto killed = test::runTraced(renameBatch(writeBatch(dir, folderName, items)),
                                            [k](const TracedStep& step) {
                                                return step.number == k ? StepDecision::kill : StepDecision::proceed;
                                            });
        ASSERT_TRUE(killed.killed);

        const auto temporaries = namesStartingWith(folder, ".orv_rename_");
        const bool journalKept = !namesStartingWith(journals, "").empty();
        EXPECT_TRUE(temporaries.empty() || journalKept) << "a hidden temporary without its journal";
        for (const auto& item : items) {
            if (readFile(folder + "/" + item.oldName) == item.bytes || readFile(folder + "/" + item.newName) == item.bytes) {
                continue;
            }
            const bool atTemporary = std::any_of(temporaries.begin(), temporaries.end(), [&](const std::string& name) {
                return readFile(folder + "/" + name) == item.bytes;
            });
            EXPECT_TRUE(item.inCycle && atTemporary) << item.oldName << " is under neither name";
        }

        // The next start.
        const auto recovery = BatchRenameEngine::recoverInterruptedBatches();
        EXPECT_TRUE(recovery.errors.empty()) << recovery.errors.front().first << ": " << recovery.errors.front().second;
        for (const auto& item : items) EXPECT_EQ(readFile(folder + "/" + item.oldName), item.bytes) << item.oldName;
        EXPECT_EQ(namesIn(folder).size(), 200u);
        EXPECT_TRUE(namesIn(journals).empty());
        fs::remove_all(folder);
    }
}

// The journal of a batch still running elsewhere is left alone; a damaged one
// is kept aside and reported, never taken for an empty batch.
TEST(BatchRenameInterruption, RecoveryLeavesRunningBatchesAloneAndKeepsDamagedJournalsAside) {
    test::IsolatedHome home;
    test::TempDir dir;
    const std::string a = dir.writeFile("a.txt", "A");
    const std::string b = dir.writeFile("b.txt", "B");
    const auto item = *fileIdentityAt(a);
    auto running = RenameJournal::begin({{a, b, item, a}});
    ASSERT_EQ(::rename(a.c_str(), b.c_str()), 0);
    const auto whileRunning = BatchRenameEngine::recoverInterruptedBatches();
    EXPECT_EQ(whileRunning.batches, 0);
    EXPECT_EQ(readFile(b), "A");

    const std::string damaged = RenameJournal::directory() + "/damaged.json";
    std::ofstream(damaged) << "{\"steps\": [{\"from\": 1}]}";
    const auto recovery = BatchRenameEngine::recoverInterruptedBatches();
    EXPECT_EQ(recovery.errors, (RenameJournal::ErrorList{{damaged, "The record of an interrupted batch rename cannot be "
                                                                   "read; it is kept at " + damaged + ".damaged."}}));
    EXPECT_EQ(readFile(damaged + ".damaged"), "{\"steps\": [{\"from\": 1}]}");
    EXPECT_TRUE(recovery.changed.empty());
    EXPECT_EQ(recovery.journalsChanged, (std::vector<std::string>{damaged, damaged + ".damaged"}));
    EXPECT_EQ(readFile(b), "A");
    running.finish();
    EXPECT_EQ(namesIn(RenameJournal::directory()), std::vector<std::string>{"damaged.json.damaged"});
}

// A name that is not UTF-8 is written down byte for byte, so the next start
// finds the item where the batch put it and gives it back its own name; a
// journal that wrote names as text still reads.
TEST(BatchRenameInterruption, NamesThatAreNotUTF8ArePutBackByteForByte) {
    test::IsolatedHome home;
    test::TempDir dir;
    const std::string from = dir.writeFile("bad\xff.txt", "bytes");
    const std::string to = dir / "renamed\xfe.txt";
    const RenameJournal::Step step{from, to, *fileIdentityAt(from), from};
    EXPECT_EQ(RenameJournal::decode(RenameJournal::encode({step})), std::vector<RenameJournal::Step>{step});
    const std::string text = dir / "a.txt";
    const RenameJournal::Step plain{text, dir / "b.txt", step.item, text};
    EXPECT_EQ(RenameJournal::decode("{\"steps\":[{\"device\":" + std::to_string(step.item.device) +
                                    ",\"fileID\":" + std::to_string(step.item.fileID) + ",\"from\":\"" + text +
                                    "\",\"original\":\"" + text + "\",\"to\":\"" + dir / "b.txt" + "\"}]}"),
              std::vector<RenameJournal::Step>{plain});

    std::string journal;
    {
        // Cut short after the rename: the journal stays behind.
        const auto lease = RenameJournal::begin({step});
        journal = lease.path();
        ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0);
    }
    const auto recovery = BatchRenameEngine::recoverInterruptedBatches();
    EXPECT_TRUE(recovery.errors.empty());
    EXPECT_EQ(recovery.itemsRestored, 1);
    // What a tree scanned meanwhile follows: both names, and the journal it removed.
    EXPECT_EQ(recovery.changed, (std::vector<std::string>{to, from}));
    EXPECT_EQ(recovery.journalsChanged, std::vector<std::string>{journal});
    EXPECT_EQ(readFile(from), "bytes");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"bad\xff.txt"});
    EXPECT_TRUE(namesIn(RenameJournal::directory()).empty());
}

// A journal is data from disk. One whose steps do not rename inside one folder
// from an item's own name (or from a temporary name of the batch's form that
// an earlier step parked the item under) is set aside and reported, and
// nothing it names moves; no batch could write it either.
TEST(BatchRenameInterruption, AJournalOfAnyOtherMovesIsSetAsideAndMovesNothing) {
    using Steps = std::vector<RenameJournal::Step>;
    // Each case names the key in ~/.ssh, the shared folder and the key's identity.
    const struct {
        const char* what;
        std::function<Steps(const std::string& ssh, const std::string& shared, const FileIdentity& key)> steps;
    } cases[] = {
        {"a step into another folder",
         [](const std::string& ssh, const std::string& shared, const FileIdentity& key) {
             return Steps{{shared + "/id_ed25519", ssh + "/id_ed25519", key, shared + "/id_ed25519"}};
         }},
        {"relative paths",
         [](const std::string&, const std::string&, const FileIdentity& key) {
             return Steps{{".ssh/id_old", ".ssh/id_ed25519", key, ".ssh/id_old"}};
         }},
        {"a path not in standard form",
         [](const std::string&, const std::string& shared, const FileIdentity& key) {
             const std::string ssh = shared + "/../.ssh"; // the same folder by another spelling
             return Steps{{ssh + "/id_old", ssh + "/id_ed25519", key, ssh + "/id_old"}};
         }},
        {"a NUL byte in text",
         [](const std::string& ssh, const std::string&, const FileIdentity& key) {
             const std::string from = ssh + std::string("/id_old\0x", 9);
             return Steps{{from, ssh + "/id_ed25519", key, from}};
         }},
        {"a NUL byte in hex",
         [](const std::string& ssh, const std::string&, const FileIdentity& key) {
             const std::string from = ssh + std::string("/id\xFF\0x", 6);
             return Steps{{from, ssh + "/id_ed25519", key, from}};
         }},
        {"a hidden name not of the batch's form",
         [](const std::string& ssh, const std::string&, const FileIdentity& key) {
             return Steps{{ssh + "/.id_ed25519.hidden", ssh + "/id_ed25519", key, ssh + "/id_ed25519"}};
         }},
        {"a temporary name no earlier step took",
         [](const std::string& ssh, const std::string&, const FileIdentity& key) {
             return Steps{{ssh + "/.orv_rename_1A2B3C4D_0", ssh + "/id_ed25519", key, ssh + "/id_ed25519"}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::IsolatedHome home;
        const std::string ssh = home.root().makeDir("home/.ssh");
        const std::string shared = home.root().makeDir("home/Public");
        const std::string key = home.root().writeFile("home/.ssh/id_ed25519", "private key");
        const Steps steps = c.steps(ssh, shared, *fileIdentityAt(key));
        const std::string text = RenameJournal::encode(steps);
        const std::string planted = RenameJournal::directory() + "/planted.json";
        fs::create_directories(RenameJournal::directory());
        std::ofstream(planted, std::ios::binary) << text;

        const auto recovery = BatchRenameEngine::recoverInterruptedBatches();
        EXPECT_EQ(recovery.batches, 0);
        EXPECT_EQ(recovery.itemsRestored, 0);
        EXPECT_EQ(recovery.errors, (RenameJournal::ErrorList{{planted, "The record of an interrupted batch rename cannot "
                                                                       "be read; it is kept at " + planted + ".damaged."}}));
        EXPECT_EQ(readFile(key), "private key");
        EXPECT_EQ(namesIn(ssh), std::vector<std::string>{"id_ed25519"});
        EXPECT_TRUE(namesIn(shared).empty());
        EXPECT_EQ(readFile(planted + ".damaged"), text);
        EXPECT_THROW(RenameJournal::begin(steps), std::system_error);
        EXPECT_EQ(namesIn(RenameJournal::directory()), std::vector<std::string>{"planted.json.damaged"});
    }
}

// A swap cut short after its item went to its temporary name and the other
// item took its name: the next start puts both back.
TEST(BatchRenameInterruption, ASwapCutShortUnderItsTemporaryNameIsPutBack) {
    test::IsolatedHome home;
    test::TempDir dir;
    const std::string a = dir.writeFile("a", "A"), b = dir.writeFile("b", "B");
    const std::string temporary = dir / ".orv_rename_1A2B3C4D_0";
    const FileIdentity itemA = *fileIdentityAt(a), itemB = *fileIdentityAt(b);
    {
        const auto lease = RenameJournal::begin({{a, temporary, itemA, a}, {b, a, itemB, b}, {temporary, b, itemA, a}});
        ASSERT_EQ(::rename(a.c_str(), temporary.c_str()), 0);
        ASSERT_EQ(::rename(b.c_str(), a.c_str()), 0);
    }
    const auto recovery = BatchRenameEngine::recoverInterruptedBatches();
    EXPECT_TRUE(recovery.errors.empty());
    EXPECT_EQ(recovery.itemsRestored, 2);
    EXPECT_EQ(readFile(a), "A");
    EXPECT_EQ(readFile(b), "B");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(namesIn(RenameJournal::directory()).empty());
}

// Where the no-replace flag is refused a rename is a link under the new name,
// then the unlink of the old. Cut short in between, the item is under both
// names: the next start removes the new one, which is only a second name, and
// puts the rest of the batch back around it.
TEST(BatchRenameInterruption, AnItemCutShortBetweenItsLinkAndItsUnlinkKeepsNoSecondName) {
    struct Case {
        const char* name;
        int linkedStep; // the step cut short; the steps before it were done
    };
    for (const Case& c : {Case{"a plain rename", 0}, Case{"a swap's last step, from its temporary name", 2}}) {
        SCOPED_TRACE(c.name);
        test::IsolatedHome home;
        test::TempDir dir;
        const std::string a = dir.writeFile("a", "A"), b = dir.writeFile("b", "B");
        const std::string temporary = dir / ".orv_rename_1A2B3C4D_0";
        const FileIdentity itemA = *fileIdentityAt(a), itemB = *fileIdentityAt(b);
        std::vector<RenameJournal::Step> steps;
        if (c.linkedStep == 0) {
            ASSERT_EQ(::unlink(b.c_str()), 0);
            steps = {{a, b, itemA, a}};
        } else {
            steps = {{a, temporary, itemA, a}, {b, a, itemB, b}, {temporary, b, itemA, a}};
        }
        {
            const auto lease = RenameJournal::begin(steps);
            for (int i = 0; i < c.linkedStep; ++i) ASSERT_EQ(::rename(steps[i].from.c_str(), steps[i].to.c_str()), 0);
            const auto& cut = steps[c.linkedStep];
            ASSERT_EQ(::link(cut.from.c_str(), cut.to.c_str()), 0);
        }
        const auto recovery = BatchRenameEngine::recoverInterruptedBatches();
        EXPECT_TRUE(recovery.errors.empty()) << recovery.errors.front().second;
        EXPECT_EQ(recovery.itemsRestored, c.linkedStep == 0 ? 1 : 2);
        EXPECT_EQ(readFile(a), "A");
        struct stat st {};
        ASSERT_EQ(::stat(a.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << "the item keeps a second name";
        EXPECT_EQ(readFile(b), c.linkedStep == 0 ? std::nullopt : std::optional<std::string>("B"));
        const std::vector<std::string> names = c.linkedStep == 0 ? std::vector<std::string>{"a"}
                                                                 : std::vector<std::string>{"a", "b"};
        EXPECT_EQ(namesIn(dir.path()), names);
        EXPECT_TRUE(namesIn(RenameJournal::directory()).empty());
    }
}
