/*
 * Exercises the persistent list of folders the user has locked, from text normalisation to the
 * refusals built on it. Each test gets its own temporary home and list path, drives a store
 * through add, remove, toggle and the queries, then checks both the in-memory list and the file on
 * disk. Opening a second store on the same path stands in for a restart, so a block that closes
 * before the next store opens is part of the scenario. The later tests damage the file or make its
 * folder read-only. They expect protection to fail closed: with an unreadable list every tested
 * path counts as protected until the problem is acknowledged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "Platform/AtomicFile.h"
#include "Platform/StandardPath.h"
#include "PrivateMount.h"
#include "ReadOnlyFolder.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "TestSupport.h"

using namespace duvi;
using PathList = ProtectedPathsStore::PathList;

namespace {

// Keeps the permission bits plus setuid, setgid and sticky, so an unexpected special bit also
// breaks a comparison. A path that cannot be examined gives 0, which matches neither 0600 nor
// 0700.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Uses lstat so that a dangling link, or a link to a device, still counts as something standing at
// the path.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Member order matters: file is built from home.dataHome(), so home must stay declared before it.
// Both are ready before SetUp runs.
class ProtectedPathsStoreTest : public ::testing::Test {
protected:
    // The order expected of the list is language-aware, so the default ICU locale is pinned to
    // keep the machine's own settings from influencing it.
    void SetUp() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
    test::IsolatedHome home;
    std::string file = home.dataHome() + "/KestruneDuvi/protected-paths.json";
    // The parent is created on demand because a test may plant a list before a store has ever
    // saved one in this fresh home.
    void writeFile(const std::string& content) const {
        AtomicFile::write(file, content, AtomicFile::Options{.createParent = true});
    }
};

} // namespace

TEST_F(ProtectedPathsStoreTest, AddNormalisesSortsAndWritesAPrivateFile) {
    ProtectedPathsStore store(file);
    // Two kinds of refusal: the root is turned down with false, while blank text throws. Neither
    // may leave a file behind, which the exists check confirms before the first valid add.
    EXPECT_FALSE(store.add("/"));
    EXPECT_THROW(store.add(""), SafeFileError);
    EXPECT_THROW(store.add(" \n\t"), SafeFileError);
    EXPECT_FALSE(exists(file)) << "a refused add wrote the file";

    EXPECT_TRUE(store.add("~/Taxes/"));
    EXPECT_EQ(store.paths(), PathList{home.home() + "/Taxes"});
    // The list reveals which folders matter to the user, so both the file and the folder made for
    // it are open to the owner only.
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(home.dataHome() + "/KestruneDuvi"), 0700u);
    const std::string written = AtomicFile::readAll(file);
    // The result true means "is listed now", not "was newly added": the /./ spelling normalises to
    // the entry already there, so the count stays at one.
    EXPECT_TRUE(store.add(home.home() + "/./Taxes"));
    EXPECT_EQ(AtomicFile::readAll(file), written) << "adding a listed path again rewrote the file";

    // Added out of order on purpose. Plain byte order would give Banana, Folder 10, Folder 2,
    // apple; the expected order ignores letter case and compares digits as numbers, so 2 comes
    // before 10.
    for (const char* name : {"Folder 10", "Folder 2", "Banana", "apple"}) store.add(home.root() / name);
    EXPECT_EQ(store.paths(), (PathList{home.root() / "apple", home.root() / "Banana", home.root() / "Folder 2",
                                       home.root() / "Folder 10", home.home() + "/Taxes"}));

    // A second store over the same file reads the same list.
    ProtectedPathsStore reread(file);
    EXPECT_EQ(reread.paths(), store.paths());
    EXPECT_TRUE(reread.loadState().isOK());
}

// Two spellings that meet through a symbolic link are one entry. The spelling added first is the
// one kept and shown, yet lookup and removal accept either. The work folder itself is never
// created, so the link has to be resolved in the existing part of the path.
TEST_F(ProtectedPathsStoreTest, LinkTwinsNameTheSameEntry) {
    const std::string real = home.root().makeDir("real");
    ASSERT_EQ(::symlink(real.c_str(), (home.root() / "alias").c_str()), 0);
    ProtectedPathsStore store(file);
    ASSERT_TRUE(store.add(home.root() / "alias/work"));
    EXPECT_TRUE(store.add(real + "/work"));
    EXPECT_EQ(store.paths(), PathList{home.root() / "alias/work"});
    EXPECT_TRUE(store.containsExact(real + "/work"));
    EXPECT_TRUE(store.remove(real + "/work"));
    EXPECT_TRUE(store.paths().empty());
    // The single removal above took the entry out for both spellings, so a second one finds
    // nothing and reports false.
    EXPECT_FALSE(store.remove(real + "/work"));

    // toggle returns the state after the call: true once the folder is protected, false once it is
    // not. The second call uses the other spelling and must still find the entry, otherwise the
    // list would end up holding two.
    EXPECT_TRUE(store.toggle(real + "/x"));
    EXPECT_FALSE(store.toggle(home.root() / "alias/x"));
    EXPECT_TRUE(store.paths().empty());
}

TEST_F(ProtectedPathsStoreTest, RootAndConflictQueries) {
    ProtectedPathsStore store(file);
    // Passed as an override, so the answers come from this list and not from the store, which is
    // still empty here. The "/" entry must match nothing; if it did, each path in the table would
    // be protected.
    const std::optional<PathList> list = PathList{"/", "/Users/a/Taxes"};
    // root is the entry at or above the path. conflict also reports an entry below it, since
    // changing a folder affects what it contains.
    struct Case {
        std::string path;
        std::optional<std::string> root, conflict;
    };
    // /Users/a lies above the entry, so it has a conflict but no root. /Users/a/Tax is only a text
    // prefix of /Users/a/Taxes and matches neither way, because comparison stops at whole path
    // components. The path "/" gives no answer even though it contains the entry.
    const Case cases[] = {
        {"/Users/a/Taxes", "/Users/a/Taxes", "/Users/a/Taxes"},
        {"/Users/a/Taxes/2023", "/Users/a/Taxes", "/Users/a/Taxes"},
        {"/Users/a", std::nullopt, "/Users/a/Taxes"},
        {"/Users/a/Tax", std::nullopt, std::nullopt},
        {"/Users/a/TAXES", std::nullopt, std::nullopt}, // letter case counts unless the file system folds it
        {"/", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store.matchingProtectedRoot(c.path, list), c.root) << c.path;
        EXPECT_EQ(store.protectedPathConflict(c.path, list), c.conflict) << c.path;
    }
    // Override entries are used as given, not normalised into the answer.
    EXPECT_EQ(store.protectedPathConflict("/Users/a/Taxes/x", PathList{"/Users/a/Taxes/"}), "/Users/a/Taxes/");

    // The lexical test folds letter case, so it can protect more than the exact queries do:
    // /users/A/TAXES/x counts as inside the entry, while containsExact rejects /users/a/taxes.
    // Taxes2 shows that folding does not loosen the component boundary.
    store.add("/Users/a/Taxes");
    EXPECT_TRUE(store.isLexicallyProtected("/users/A/TAXES/x"));
    EXPECT_TRUE(store.isLexicallyProtected("/Users/a/Taxes"));
    EXPECT_FALSE(store.isLexicallyProtected("/Users/a/Taxes2"));
    EXPECT_FALSE(store.containsExact("/users/a/taxes"));
}

TEST_F(ProtectedPathsStoreTest, SameFolderUnderAnotherSpellingCollides) {
    // A bind mount gives one folder two names with no link between them, as a
    // case-insensitive file system does for TAXES and Taxes.
    const std::string real = home.root().makeDir("Taxes");
    const std::string other = home.root().makeDir("TAXES");
    // Held in a variable so the mount lasts for the whole test; the assertions below depend on
    // both names reaching the same folder.
    const test::PrivateMount bind(real, other, nullptr, nullptr);
    if (!bind.ok()) GTEST_SKIP() << "bind mounts need privileges this run does not have";

    ProtectedPathsStore store(file);
    ASSERT_TRUE(store.add(real));
    // Neither the text nor link resolution can connect the two names, so the match has to come
    // from the identity of the folder on disk. The answer is the stored spelling, not the one
    // asked about.
    EXPECT_EQ(store.protectedPathConflict(other), real);
    // Neither 2023 nor new.pdf exists yet, so the folder is recognised through the nearest
    // ancestor that does.
    EXPECT_EQ(store.protectedPathConflict(other + "/2023/new.pdf"), real);
    EXPECT_EQ(store.matchingProtectedRoot(other + "/2023"), real);
    // With std::nullopt in place of an override, the validator consults the store's own list, the
    // only place this entry is held.
    EXPECT_THROW(SafeFileOperations::validateWritablePath(other + "/receipt.pdf", std::nullopt, store), SafeFileError);

    // Containing: the list holds the other spelling of a folder inside the path.
    ProtectedPathsStore inner(home.root() / "inner.json");
    // Created through one name and visible through the other, which lets the entry added next
    // refer to a folder that exists.
    home.root().makeDir("Taxes/2023");
    ASSERT_TRUE(inner.add(other + "/2023"));
    EXPECT_EQ(inner.protectedPathConflict(real), other + "/2023");
}

TEST_F(ProtectedPathsStoreTest, UndecodableListIsKeptAsideAndProtectionFailsClosed) {
    // This is well-formed JSON, but the list is expected to be a bare array, so an object with a
    // paths key counts as undecodable. It does name a folder, which is why treating it as an empty
    // list would lose protection.
    const std::string garbage = R"({"paths": ["/Users/a/Taxes"]})";
    writeFile(garbage);
    const std::string target = home.home() + "/Documents/a.txt";
    {
        ProtectedPathsStore store(file);
        EXPECT_TRUE(store.paths().empty());
        const StoreLoadState state = store.loadState();
        // The original bytes survive under asidePath and the normal path becomes free, so nothing
        // the user had is overwritten by a later save.
        ASSERT_EQ(state.status, StoreLoadState::Status::movedAside);
        EXPECT_EQ(AtomicFile::readAll(state.asidePath), garbage);
        EXPECT_FALSE(exists(file));
        EXPECT_NE(state.description().find(file), std::string::npos);

        // The list is empty, yet an unrelated document is in conflict: since the lost entries are
        // unknown, the store answers as if the path were protected.
        EXPECT_TRUE(store.protectedPathConflict(target).has_value());
        EXPECT_TRUE(SafeFileOperations::isProtectedPath(target, std::nullopt, store));
        try {
            SafeFileOperations::validateWritablePath(target, std::nullopt, store);
            FAIL() << "not refused";
        } catch (const SafeFileError& error) {
            // The kind is operationFailed because no particular entry is to blame. The message
            // names the list file so the user can find it.
            EXPECT_EQ(error.kind(), SafeFileError::Kind::operationFailed);
            EXPECT_NE(std::string(error.what()).find(file), std::string::npos) << error.what();
        }
    }
    {
        // Starting again does not quietly drop the protection.
        ProtectedPathsStore store(file);
        // The list file is gone by now, which would otherwise look like a first start with nothing
        // protected. The new store must still know about the earlier failure.
        EXPECT_TRUE(store.failClosedMessage().has_value());
        EXPECT_THROW(SafeFileOperations::validateDestinationDirectory(target, std::nullopt, store), SafeFileError);
        // Acknowledging is the step that lifts the block. Until then the validators refuse;
        // afterwards the same target passes and the list accepts entries again.
        store.acknowledgeLoadProblem();
        EXPECT_FALSE(store.failClosedMessage().has_value());
        EXPECT_TRUE(store.loadState().isOK());
        EXPECT_NO_THROW(SafeFileOperations::validateWritablePath(target, std::nullopt, store));
        EXPECT_TRUE(store.add(home.home() + "/Taxes"));
    }
    // A third store shows that the acknowledgement and the new entry both outlive the object that
    // made them.
    ProtectedPathsStore store(file);
    EXPECT_EQ(store.paths(), PathList{home.home() + "/Taxes"});
    EXPECT_TRUE(store.loadState().isOK());
}

TEST_F(ProtectedPathsStoreTest, AListNestedTooDeepIsKeptAsideUnparsed) {
    // The brackets balance, 20,001 on each side, so depth is the only thing wrong with the text. A
    // recursive parser could exhaust the stack here, hence a limit of 64 that is enforced before
    // parsing.
    const std::string deep = "[" + std::string(20'000, '[') + std::string(20'000, ']') + "]";
    writeFile(deep);
    ProtectedPathsStore store(file);
    const StoreLoadState state = store.loadState();
    ASSERT_EQ(state.status, StoreLoadState::Status::movedAside);
    EXPECT_NE(state.reason.find("nest more than 64"), std::string::npos) << state.reason;
    EXPECT_EQ(AtomicFile::readAll(state.asidePath), deep);
    EXPECT_TRUE(store.failClosedMessage().has_value());
}

// A folder, a FIFO or a link to a device where the list belongs is neither
// waited on nor read: it is kept aside as it is and protection fails closed.
TEST_F(ProtectedPathsStoreTest, AnUnreadableListAlsoFailsClosed) {
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero never reaches an end,
    // so a store that simply read the path would hang. The folder holds a child, so it is not an
    // empty one that could be dropped unnoticed.
    const std::function<void()> makers[] = {
        [&] { home.root().makeDir("home/.local/share/KestruneDuvi/protected-paths.json/inside"); },
        [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
        [&] { ASSERT_EQ(::symlink("/dev/zero", file.c_str()), 0); },
    };
    // mkfifo and symlink do not create missing parents, so the folder has to exist before the
    // makers run.
    home.root().makeDir("home/.local/share/KestruneDuvi");
    for (std::size_t i = 0; i < std::size(makers); ++i) {
        SCOPED_TRACE(i);
        makers[i]();
        struct stat before {};
        ASSERT_EQ(::lstat(file.c_str(), &before), 0);
        ProtectedPathsStore store(file);
        const StoreLoadState state = store.loadState();
        ASSERT_EQ(state.status, StoreLoadState::Status::movedAside) << state.description();
        struct stat aside {};
        ASSERT_EQ(::lstat(state.asidePath.c_str(), &aside), 0);
        // An equal inode shows the object was renamed, not copied. Both sides use lstat, so for
        // the link it is the link that is compared and not the device it points to.
        EXPECT_EQ(aside.st_ino, before.st_ino);
        EXPECT_FALSE(exists(file));
        EXPECT_TRUE(store.failClosedMessage().has_value());
        // Clears the round's leftover; the recursive form is needed for the folder, which is not
        // empty.
        EXPECT_EQ(test::runShell("rm -rf '" + state.asidePath + "'"), 0);
    }
}

TEST_F(ProtectedPathsStoreTest, NamesKeepTheirBlanksAndOnlyFullPathsAreAdded) {
    // "x " and "x" are two folders; protecting one must not protect the other,
    // and the saved list must name the same folders after a restart.
    const std::string blank = home.root().makeDir("data/x ");
    const std::string plain = home.root().makeDir("data/x");
    const std::string tabbed = home.root() / "data/\tlead\t";
    const std::string twoBlanks = home.root() / "data/a  ";
    {
        ProtectedPathsStore store(file);
        ASSERT_TRUE(store.add(blank));
        ASSERT_TRUE(store.add(tabbed));
        ASSERT_TRUE(store.add(twoBlanks + "/")); // the trailing "/" goes, the blanks stay
        EXPECT_TRUE(store.protectedPathConflict(blank + "/file").has_value());
        EXPECT_FALSE(store.protectedPathConflict(plain + "/file").has_value());
        EXPECT_FALSE(store.isLexicallyProtected(plain + "/file"));
        EXPECT_TRUE(store.isLexicallyProtected(blank + "/file"));
        EXPECT_FALSE(store.containsExact(plain));

        // Only a full path or the user's own ~ is accepted. " /x" is refused and not trimmed to
        // /x, and another user's ~ form is not looked up, because a guess could protect the wrong
        // folder.
        for (const std::string& refused : {std::string("relative/x"), std::string(), std::string(" /x"),
                                           std::string("./x"), std::string("~nosuchuser/x")}) {
            try {
                store.add(refused);
                ADD_FAILURE() << "added " << refused;
            } catch (const SafeFileError& error) {
                EXPECT_EQ(error.kind(), SafeFileError::Kind::operationFailed);
                EXPECT_NE(std::string(error.what()).find("Sacred Folder"), std::string::npos) << error.what();
            }
            EXPECT_THROW(store.toggle(refused), SafeFileError) << refused;
            // Unlike add and toggle, remove does not throw for such text: it cannot be listed, so
            // the plain answer is false.
            EXPECT_FALSE(store.remove(refused)) << refused;
        }
    }
    const PathList added{home.root() / "data/\tlead\t", twoBlanks, blank};
    ProtectedPathsStore restarted(file);
    // Both lists are sorted the same way before comparing, since the concern here is the exact
    // names and not the store's order.
    PathList read = restarted.paths();
    std::sort(read.begin(), read.end());
    PathList expected = added;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(read, expected);
    EXPECT_TRUE(restarted.loadState().isOK());
    EXPECT_FALSE(restarted.protectedPathConflict(plain + "/file").has_value());
    EXPECT_TRUE(restarted.remove(blank));
    EXPECT_TRUE(restarted.protectedPathConflict(tabbed).has_value());
    // Normalising is stable: a stored entry is the text it was stored as.
    for (const auto& entry : added) EXPECT_EQ(ProtectedPathsStore::normalizePath(entry), entry);
    EXPECT_EQ(ProtectedPathsStore::normalizePath("/a  /"), "/a  ");
}

TEST_F(ProtectedPathsStoreTest, StoredEntriesThatAreNotFullPathsAreReportedNeverResolved) {
    // JSON's \/ is just a slash. Of the seven entries only /a/./b and "/c  /" are full paths below
    // the root, and they load as /a/b and "/c  ". The other five are reported, including the ~
    // form, which add accepts but a stored entry may not use.
    const std::string stored = R"(["\/", "", "  ", "~\/Taxes\/", "relative\/x", "/a/./b", "/c  /"])";
    writeFile(stored);
    // A real relative/x is placed under the working directory, so resolving the stored text
    // against it would find a folder and show up in the checks below.
    home.root().makeDir("cwd/relative/x");
    const std::string before = StandardPath::currentDirectory();
    ASSERT_EQ(::chdir((home.root() / "cwd").c_str()), 0);
    ProtectedPathsStore store(file);
    EXPECT_EQ(store.paths(), (PathList{"/a/b", "/c  "}));
    const StoreLoadState state = store.loadState();
    // The usable entries stay in force, but the file as a whole is still kept aside, so the
    // rejected text is not lost.
    ASSERT_EQ(state.status, StoreLoadState::Status::movedAside);
    EXPECT_EQ(AtomicFile::readAll(state.asidePath), stored);
    EXPECT_NE(state.reason.find("5 entries"), std::string::npos) << state.reason;
    EXPECT_NE(state.reason.find("\"relative/x\""), std::string::npos) << state.reason;
    // What the lost entries protected is unknown, so nothing may be touched
    // until the user has seen the problem.
    EXPECT_TRUE(store.failClosedMessage().has_value());
    EXPECT_TRUE(store.protectedPathConflict(home.root() / "elsewhere").has_value());
    store.acknowledgeLoadProblem();
    // Once acknowledged, only the two good entries protect. The folder under the working directory
    // is free, which proves the relative entry was never resolved.
    EXPECT_FALSE(store.protectedPathConflict(home.root() / "cwd/relative/x").has_value());
    EXPECT_TRUE(store.protectedPathConflict("/c  /d").has_value());
    EXPECT_FALSE(store.protectedPathConflict("/c/d").has_value());
    // The working directory belongs to the whole process, so it is restored for the tests that
    // follow and before the temporary home goes away.
    ASSERT_EQ(::chdir(before.c_str()), 0);
    EXPECT_EQ(ProtectedPathsStore(file).paths(), (PathList{"/a/b", "/c  "}));
}

TEST_F(ProtectedPathsStoreTest, AChangeThatCannotBeSavedThrowsAndChangesNothing) {
    const std::string folder = home.dataHome() + "/KestruneDuvi";
    const std::string taxes = home.home() + "/Taxes";
    const std::string photos = home.home() + "/Photos";
    ProtectedPathsStore store(file);
    ASSERT_TRUE(store.add(taxes));
    const std::string saved = AtomicFile::readAll(file);
    // Mounted after the first add, which needs a writable folder, and kept until the test ends so
    // that each later save fails, even for root.
    const test::ReadOnlyFolder readOnly(folder);
    if (!readOnly.ok()) GTEST_SKIP() << "a read-only bind mount needs privileges this run does not have";

    // toggle appears twice because it takes a different route each time: photos would be added,
    // taxes would be removed.
    for (const auto& change : std::vector<std::function<void()>>{[&] { store.add(photos); },
                                                                   [&] { store.remove(taxes); },
                                                                   [&] { store.toggle(photos); },
                                                                   [&] { store.toggle(taxes); }}) {
        try {
            change();
            ADD_FAILURE() << "a change that was not saved reported success";
        } catch (const SafeFileError& error) {
            EXPECT_EQ(std::string(error.what()), "The Sacred Folder list " + file +
                                                     " could not be saved (Read-only file system); the change was not made.");
        }
    }
    // What the store holds is what the next start reads.
    EXPECT_EQ(store.paths(), PathList{taxes});
    // The queries must agree with the unchanged list as well; a change applied in memory before
    // the failed save would surface here.
    EXPECT_TRUE(store.protectedPathConflict(taxes + "/2023").has_value());
    EXPECT_FALSE(store.protectedPathConflict(photos).has_value());
    EXPECT_EQ(AtomicFile::readAll(file), saved);
    EXPECT_EQ(ProtectedPathsStore(file).paths(), PathList{taxes});
}

TEST_F(ProtectedPathsStoreTest, AnUnreadableListThatCannotBeKeptAsideIsNeverReplaced) {
    const std::string garbage = "not json";
    writeFile(garbage);
    const test::ReadOnlyFolder readOnly(home.dataHome() + "/KestruneDuvi");
    if (!readOnly.ok()) GTEST_SKIP() << "a read-only bind mount needs privileges this run does not have";

    ProtectedPathsStore store(file);
    // The rename is impossible in a read-only folder, so the damaged file stays where it is and
    // the state says so.
    ASSERT_EQ(store.loadState().status, StoreLoadState::Status::notMovedAside);
    // Saving now would replace the only copy of the unreadable list, so the add is refused
    // outright.
    EXPECT_THROW(store.add(home.home() + "/Taxes"), SafeFileError);
    store.acknowledgeLoadProblem(); // cannot keep the file aside: the refusal stays
    EXPECT_TRUE(store.failClosedMessage().has_value());
    EXPECT_TRUE(store.paths().empty());
    EXPECT_EQ(AtomicFile::readAll(file), garbage);
}
