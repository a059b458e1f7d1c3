/*
 * Exercises the rules that keep system folders, and folders the user has locked, from being
 * changed. The lexical test judges a path by its text alone, the resolving test also follows
 * links, and the two validators turn the verdict into a typed error with a fixed sentence.
 * Validator tests use an empty store, so a refusal comes either from the system rules or from an
 * override list handed in by the test. Most of the system paths are only named, never written to,
 * so the checks do not depend on which of them exist on the machine.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <vector>

#include "SafeOps/SafeFileOperationsProtection.h"
#include "TestSupport.h"

using namespace duvi;
namespace ops = duvi::SafeFileOperations;

// The wording is shown to users and compared as exact text in other tests, so a change to a
// sentence has to be made in both places. When path and entry are equal the text says "is locked";
// otherwise it says "touches" and names the entry.
TEST(SafeFileError, Sentences) {
    struct Case {
        SafeFileError error;
        std::string text;
    };
    const Case cases[] = {
        {SafeFileError::protectedSystemPath("/System"), "Blocked for safety: /System is a protected macOS system or root path."},
        {SafeFileError::userProtectedPath("/u/Taxes", "/u/Taxes"),
         "Blocked: /u/Taxes is locked as a Sacred Folder. Unlock it in the Inspector or Settings -> Safety to modify."},
        {SafeFileError::userProtectedPath("/u/Taxes/2023", "/u/Taxes"),
         "Blocked: /u/Taxes/2023 touches Sacred Folder '/u/Taxes'. Unlock it in the Inspector or Settings -> Safety to modify."},
        // Only exact text equality gives "is locked".
        {SafeFileError::userProtectedPath("/u/taxes", "/u/Taxes"),
         "Blocked: /u/taxes touches Sacred Folder '/u/Taxes'. Unlock it in the Inspector or Settings -> Safety to modify."},
        {SafeFileError::operationFailed(""), ""},
    };
    for (const auto& c : cases) {
        // The table side is a std::string, so this compares characters and not the pointer that
        // what() returns.
        EXPECT_EQ(c.error.what(), c.text);
        EXPECT_EQ(c.error.errorDescription(), c.text);
    }
    EXPECT_EQ(SafeFileError::userProtectedPath("/a", "/b").kind(), SafeFileError::Kind::userProtectedPath);
    // The root is carried separately from the message, so a caller can tell which entry to unlock
    // without parsing the sentence.
    EXPECT_EQ(SafeFileError::userProtectedPath("/a", "/b").protectedRoot(), "/b");
}

TEST(ProtectedSystemPaths, LexicalRule) {
    // Gives the test a home of its own; the rules for the home folder and for "~" are checked
    // against that one.
    test::IsolatedHome home;
    const std::string h = home.home();
    struct Case {
        std::string path;
        bool isProtected;
    };
    // Two strengths of rule are mixed here. Folders such as /usr and /proc are protected with
    // everything inside, while /Applications, /home, /opt or the home folder are protected only
    // themselves. The /System/Volumes/Data prefix is looked through: with /usr/bin behind it the
    // path is protected, but with the user's Movies behind it, it is not, although the text starts
    // with /System. Dots are resolved first, so /data/u/../../usr/bin becomes /usr/bin, and
    // /etc/.. becomes the root.
    const Case cases[] = {
        {"/", true},
        {"", false},
        {"/System", true},
        {"/system/", true},
        {"/SYSTEM/Library/Foo", true},
        {"/usr/local/bin/tool", true},
        {"/etc/hosts", true},
        {"/private/var/db/x", true},
        {"/Applications", true},
        {"/Applications/Some.app", false},
        {"/Users", true},
        {"/Users/someone-else", false},
        {"/System/Volumes/Data", true},
        {"/System/Volumes", true},
        {"/System/Volumes/Data/usr/bin", true},
        {"/tmp", true},
        {"/tmp/scratch", false},
        {"/private/tmp/scratch", false},
        {"/var/folders/x", false},
        {"/Volumes", true},
        {"/Volumes/Backup/x", false},
        {h, true},
        {h + "/", true},
        {"~", true},
        {h + "/Library", true},
        {h + "/Library/Caches", false},
        {h + "/Documents", false},
        {"/System/Volumes/Data" + h, true},
        {"/System/Volumes/Data" + h + "/Movies", false},
        // The Linux system folders and mount points.
        {"/home", true},
        {"/root", true},
        {"/proc/1", true},
        {"/sys/kernel", true},
        {"/boot/x", true},
        {"/run", true},
        {"/run/user/1000/x", false},
        {"/media", true},
        {"/media/usb-stick/photos", false},
        {"/mnt", true},
        {"/mnt/backup/x", false},
        {"/lib/x86_64-linux-gnu/libc.so.6", true},
        {"/lib64", true},
        {"/opt", true},
        {"/opt/tool/cache", false},
        {"/var/lib/dpkg", true},
        {"/var/log/syslog", true},
        {"/var/cache/apt", false},
        {"/srv", true},
        {"/snap", true},
        {"relative/usr", false},
        // Dots and doubled separators are resolved before the comparison.
        {"/data/u/../../usr/bin", true},
        {"//usr//lib", true},
        {"/usr/./../data/x", false},
        {"/etc/..", true},
    };
    for (const auto& c : cases) EXPECT_EQ(ops::isProtectedSystemPathLexical(c.path), c.isProtected) << c.path;

    // The running user's own removable-media folders are mount roots; the drives in them are not.
    const passwd* user = ::getpwuid(::geteuid());
    // getpwuid returns null for a user id without an account entry, so the test stops here before
    // reading the name.
    ASSERT_NE(user, nullptr);
    const std::string name = user->pw_name;
    // The name comes from the effective user id, so the folder directly above the drives is
    // protected for whoever runs the tests, while a path on a drive stays usable.
    EXPECT_TRUE(ops::isProtectedSystemPathLexical("/media/" + name));
    EXPECT_TRUE(ops::isProtectedSystemPathLexical("/run/media/" + name + "/"));
    EXPECT_FALSE(ops::isProtectedSystemPathLexical("/run/media/" + name + "/Backup/photos"));
}

TEST(ProtectedSystemPaths, ValidatorsRefuseWithTheExactSentence) {
    test::IsolatedHome home;
    // The list file is never created, so the store holds no entries and a refusal below can only
    // come from the system rules.
    ProtectedPathsStore store(home.root() / "list.json");
    try {
        ops::validateWritablePath("/usr/local/bin/tool", std::nullopt, store);
        FAIL() << "not refused";
    } catch (const SafeFileError& error) {
        EXPECT_EQ(error.kind(), SafeFileError::Kind::protectedSystemPath);
        EXPECT_STREQ(error.what(), "Blocked for safety: /usr/local/bin/tool is a protected macOS system or root path.");
    }
    for (const char* path : {"/proc/1", "/boot/x", "/", "/home"}) {
        EXPECT_THROW(ops::validateWritablePath(path, std::nullopt, store), SafeFileError) << path;
    }
    // Neither the file nor the Documents folder exists: validation judges where a path would lie
    // and does not require it to be there.
    EXPECT_NO_THROW(ops::validateWritablePath(home.home() + "/Documents/report.pdf", std::nullopt, store));
    EXPECT_NO_THROW(ops::validateDestinationDirectory(home.home() + "/Documents", std::nullopt, store));
}

TEST(ProtectedSystemPaths, DestinationMayContainASacredFolderButAWriteMayNot) {
    test::IsolatedHome home;
    ProtectedPathsStore store(home.root() / "list.json");
    const std::string parent = home.home() + "/Docs";
    // Handed in as an override, so nothing needs to be added to the store for the locked folder to
    // count.
    const std::optional<ops::PathList> nested = ops::PathList{parent + "/Taxes"};
    // Placing something new in the parent leaves the locked folder inside it alone. Changing the
    // parent itself, as by moving or deleting it, would take that folder along, so the write check
    // on the same path refuses.
    EXPECT_NO_THROW(ops::validateDestinationDirectory(parent, nested, store));
    try {
        ops::validateWritablePath(parent, nested, store);
        FAIL() << "not refused";
    } catch (const SafeFileError& error) {
        EXPECT_EQ(error.kind(), SafeFileError::Kind::userProtectedPath);
        EXPECT_EQ(std::string(error.what()),
                  "Blocked: " + parent + " touches Sacred Folder '" + parent +
                      "/Taxes'. Unlock it in the Inspector or Settings -> Safety to modify.");
    }
    // A destination at or below the locked folder is different: the new item would land inside it.
    EXPECT_THROW(ops::validateDestinationDirectory(parent + "/Taxes/2024", nested, store), SafeFileError);
}

TEST(ProtectedSystemPaths, LinksAreFollowedForUrlsOnly) {
    test::IsolatedHome home;
    const std::string h = home.home();
    ASSERT_EQ(::symlink("/usr/lib", (h + "/shortcut").c_str()), 0);
    ASSERT_EQ(::symlink("/etc", (h + "/link").c_str()), 0);
    // symlink does not check its target, so these two links can point at nothing. The second has a
    // relative target, which must be read from the folder holding the link and not from the
    // working directory.
    ASSERT_EQ(::symlink("/System/Missing", (h + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("elsewhere", (h + "/relative-dangling").c_str()), 0);

    // The text of the path lies in the user's home, so the lexical test sees nothing wrong; only
    // following the link reveals /usr/lib.
    EXPECT_FALSE(ops::isProtectedSystemPathLexical(h + "/shortcut"));
    EXPECT_TRUE(ops::isProtectedSystemPath(h + "/shortcut"));
    // The part that exists is resolved and the missing rest is appended: link becomes /etc and
    // new/file.txt is carried over. Without this, a file about to be created through a link would
    // escape the system rules.
    EXPECT_EQ(ops::resolveSymlinksThroughExistingAncestor(h + "/link/new/file.txt"), "/etc/new/file.txt");
    EXPECT_TRUE(ops::isProtectedSystemPath(h + "/link/new/file.txt"));
    // A dangling link is followed too. Stopping at it because its target is missing would leave
    // the path looking like an ordinary one in the home folder.
    EXPECT_EQ(ops::resolveSymlinksThroughExistingAncestor(h + "/dangling/a/b"), "/System/Missing/a/b");
    EXPECT_TRUE(ops::isProtectedSystemPath(h + "/dangling/a/b"));
    EXPECT_EQ(ops::resolveSymlinksThroughExistingAncestor(h + "/relative-dangling/x"), h + "/elsewhere/x");
    EXPECT_FALSE(ops::isProtectedSystemPath(h + "/relative-dangling/x"));
    EXPECT_FALSE(ops::isProtectedSystemPath(h + "/Documents/new.txt"));
}

TEST(ProtectedSystemPaths, CanonicalSymlinkIdentityPath) {
    test::TempDir dir;
    dir.makeDir("real");
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "alias").c_str()), 0);
    // Links in the parents are resolved while the last component is left alone. In alias/x the
    // link is a parent and becomes real; in the next case alias is itself the last component, so
    // it stays and an operation on the link is not mistaken for one on its target.
    EXPECT_EQ(ops::canonicalSymlinkIdentityPath(dir / "alias/x/"), dir / "real/x");
    EXPECT_EQ(ops::canonicalSymlinkIdentityPath(dir / "alias"), dir / "alias"); // a link is judged where it stands
    // The /private prefix is dropped for the tmp tree but kept for /private/etc/hosts, so callers
    // cannot count on every such twin being shortened here.
    EXPECT_EQ(ops::canonicalSymlinkIdentityPath("/private/tmp/x/"), "/tmp/x");
    EXPECT_EQ(ops::canonicalSymlinkIdentityPath("/private/etc/hosts"), "/private/etc/hosts");
    EXPECT_EQ(ops::canonicalSymlinkIdentityPath("/"), "/");
}

// Every folder whose whole tree is protected: the folder itself and what lies
// inside it, in every spelling a caller may give and through links to it or to
// its parent, for the lexical test, the resolving test and both validators.
TEST(ProtectedSystemPaths, EveryProtectedTreeCoversItsOwnFolderInEveryForm) {
    test::IsolatedHome home;
    ProtectedPathsStore store(home.root() / "list.json");
    const std::string trees[] = {"/System", "/usr", "/bin", "/sbin", "/etc", "/private/etc", "/var/db",
                                 "/private/var/db", "/dev", "/Library/Apple", "/boot", "/proc", "/sys", "/lib",
                                 "/lib64", "/lib32", "/var/lib", "/private/var/lib", "/var/log", "/private/var/log"};
    // The cast to unsigned char is required: toupper has undefined behaviour for negative values
    // other than EOF, which a plain char may hold.
    auto upper = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    // True only for a refusal under the system rule. No exception, or a SafeFileError of another
    // kind, gives false, so a path blocked for the wrong reason still fails the test.
    auto refusedAsSystemPath = [&](const std::function<void()>& validate) {
        try {
            validate();
        } catch (const SafeFileError& error) {
            return error.kind() == SafeFileError::Kind::protectedSystemPath;
        }
        return false;
    };
    int index = 0;
    for (const std::string& tree : trees) {
        // A numbered folder for each tree keeps the link names from colliding between rounds.
        const std::string links = home.root().makeDir("links/" + std::to_string(index++));
        // For /var/db the last slash is at 4 and the parent is /var. For /usr it is at 0, where
        // the substring would be empty, so the root is named explicitly.
        const auto slash = tree.rfind('/');
        const std::string parent = slash == 0 ? "/" : tree.substr(0, slash);
        // The links are made even for trees this machine lacks, such as /System on Linux, so
        // dangling targets are covered as well.
        ASSERT_EQ(::symlink(tree.c_str(), (links + "/to-folder").c_str()), 0);
        ASSERT_EQ(::symlink(parent.c_str(), (links + "/to-parent").c_str()), 0);

        std::vector<std::string> spelled = {tree, tree + "/", tree + "//", tree + "/child", upper(tree),
                                            upper(tree) + "/", upper(tree) + "/Child"};
        // The macOS twins: /etc and /var are also reached as /private/etc and /private/var.
        if (tree.rfind("/private/", 0) == 0) {
            // Eight is the length of "/private", so /private/var/db yields /var/db with its
            // leading slash intact.
            spelled.push_back(tree.substr(8));
        } else if (tree.rfind("/etc", 0) == 0 || tree.rfind("/var/", 0) == 0) {
            spelled.push_back("/private" + tree);
            spelled.push_back("/private" + tree + "/child");
        }
        // Only the direct spellings go through the lexical test; the link paths added below show
        // nothing protected in their text.
        for (const auto& path : spelled) EXPECT_TRUE(ops::isProtectedSystemPathLexical(path)) << path;

        std::vector<std::string> resolved = spelled;
        for (const char* viaLink : {"/to-folder", "/to-folder/", "/to-folder/child"}) resolved.push_back(links + viaLink);
        // Reaches the tree through its parent: for /var/db the suffix is /db, giving to-parent/db,
        // and for /usr it is /usr under a link to the root.
        resolved.push_back(links + "/to-parent" + tree.substr(slash));
        for (const auto& path : resolved) {
            EXPECT_TRUE(ops::isProtectedSystemPath(path)) << path;
            // Both validators must agree with the resolving test on each form, including the bare
            // folder, where a check for "inside" alone would miss it.
            EXPECT_TRUE(refusedAsSystemPath([&] { ops::validateWritablePath(path, std::nullopt, store); })) << path;
            EXPECT_TRUE(refusedAsSystemPath([&] { ops::validateDestinationDirectory(path, std::nullopt, store); }))
                << path;
        }
    }
    // A name that merely begins like a protected folder is not inside it.
    for (const char* path : {"/var/logs", "/var/lib-old", "/var/dbx", "/usr2", "/systems", "/library/apples"}) {
        // The last two are in lower case, so the case-folded comparison also has to stop at a
        // component boundary: /systems folds to a text that begins with /System but is another
        // folder.
        EXPECT_FALSE(ops::isProtectedSystemPathLexical(path)) << path;
    }
}
