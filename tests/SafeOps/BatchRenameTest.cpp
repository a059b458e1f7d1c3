/*
 * Tests batch renaming from the plain text transform of one rule up to real renames on disk. Two
 * tables call applyRule directly. The other tests mostly let preview compute a proposed name and
 * an optional conflict reason for each path, hand those items to execute, and compare the receipt
 * (count, undo pairs, errors) with what the directory then holds. An isolated home is set up
 * before a batch runs, because execute writes a journal. Preview and execute both check
 * protection, so one test locks a folder between the two calls and another clears the preview's
 * reasons before executing.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "SafeOps/BatchRenameEngine.h"
#include "SafeOps/SafeFileError.h"
#include "TestSupport.h"

using namespace duvi;
using Rule = BatchRenameRule;

namespace {

// Midday UTC keeps the calendar date at 5 March in time zones from twelve hours behind to just
// under twelve ahead, so the expected date stamps do not depend on the machine's zone.
const auto noon = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + std::chrono::hours(12);

// The path sits between single quotes, so bytes that are not UTF-8 reach cat unchanged, but a path
// holding a single quote would end the quoting early.
std::string read(const std::string& path) { return test::captureShell("cat '" + path + "'"); }

// There is no bounds check: i must be below items.size(). An empty optional means the preview
// found no conflict.
std::optional<std::string> reasonOf(const std::vector<RenamePreviewItem>& items, std::size_t i) { return items[i].conflictReason; }

} // namespace

TEST(BatchRename, RulesTable) {
    struct Case {
        Rule rule;
        std::string name;
        // Zero-based place of the file in the batch; the sequence rule adds it to its start
        // number, so start 1 at position 2 gives 3, padded to "003".
        std::size_t position;
        std::string expected;
    };
    // Several rows pin edge cases. An empty find text and the malformed pattern "([" leave the
    // name as it is. The nested quantifier in (a+)+$ could make a backtracking matcher try an
    // exponential number of splits over 40 letters, so that row must also finish quickly. A
    // requested padding of 100000 is cut to 255 digits: 254 zeros and the 1. With the extension
    // kept, a suffix goes before the last dot, so "a.tar.gz" becomes "pre-a.tar-post.gz".
    const Case cases[] = {
        {Rule::findReplaceRule("IMG", "Photo", false), "img_1.img.JPG", 0, "Photo_1.Photo.JPG"},
        {Rule::findReplaceRule("IMG", "Photo", true), "img_1.IMG", 0, "img_1.Photo"},
        {Rule::findReplaceRule("", "x", false), "a.txt", 0, "a.txt"},
        {Rule::regexReplaceRule("(\\d+)-(\\d+)", "$2-$1"), "12-34.txt", 0, "34-12.txt"},
        {Rule::regexReplaceRule("([", "x"), "a.txt", 0, "a.txt"},
        {Rule::regexReplaceRule("(a+)+$", "x"), std::string(40, 'a') + "!", 0, std::string(40, 'a') + "!"},
        {Rule::addPrefixSuffixRule("pre-", "-post", true), "a.tar.gz", 0, "pre-a.tar-post.gz"},
        {Rule::addPrefixSuffixRule("pre-", "-post", false), ".profile", 0, "pre-.profile-post"},
        {Rule::changeCaseRule(RenameCaseTransform::kebabCase, false), "My_File Name.TXT", 0, "my-file-name.TXT"},
        {Rule::changeCaseRule(RenameCaseTransform::kebabCase, true), "My_File Name.TXT", 0, "my-file-name.txt"},
        {Rule::changeCaseRule(RenameCaseTransform::snakeCase, false), "a-b c.md", 0, "a_b_c.md"},
        {Rule::changeCaseRule(RenameCaseTransform::titleCase, false), "hello wORLD.txt", 0, "Hello World.txt"},
        {Rule::changeCaseRule(RenameCaseTransform::uppercase, false), "straße.txt", 0, "STRASSE.txt"},
        {Rule::sequenceNumberRule(1, 3, "-", true), "report.pdf", 2, "003-report.pdf"},
        {Rule::sequenceNumberRule(7, 0, "_", false), "x", 0, "x_7"},
        {Rule::sequenceNumberRule(1, 100000, "", true), "x", 0, std::string(254, '0') + "1x"},
        {Rule::dateStampRule("", " ", true), "a.txt", 0, "2024-03-05 a.txt"},
        {Rule::dateStampRule("yyyyMMdd", "_", false), "a.txt", 0, "a_20240305.txt"},
    };
    // The checks share one source line, so the streamed name is what tells a failing row from the
    // others.
    for (const auto& c : cases) EXPECT_EQ(BatchRenameEngine::applyRule(c.rule, c.name, c.position, noon), c.expected) << c.name;
    // The lookup is exact, including case: "title case" is no raw value and gives an empty
    // optional instead of a near match.
    EXPECT_EQ(renameCaseTransformFromRawValue("Title Case"), RenameCaseTransform::titleCase);
    EXPECT_EQ(renameCaseTransformFromRawValue("title case"), std::nullopt);
}

// A name that is not UTF-8 keeps every byte no rule matches: each rule works
// on the runs of well-formed UTF-8 between the invalid bytes, a match never
// spans one, `^` and `$` still mean the name's ends, and Title Case starts a
// word after one. A find text that is not UTF-8 names the bytes it replaces.
TEST(BatchRename, RulesKeepTheBytesOfANameThatAreNotUTF8) {
    // The byte 0xFF never occurs in UTF-8, so it splits the name into the runs "x-bad" and
    // "one.txt". The rows looking for "do" or "d.o" would match only if that byte were dropped or
    // treated as a character.
    const std::string bad = "x-bad\xFFone.txt";
    struct Case {
        Rule rule;
        std::string name;
        std::string expected;
    };
    // Some literals are split in two because a hex escape swallows all hex digits after it: in
    // "\xFE" "cd.txt" the c and d would otherwise join the escape. The "caf" row holds three kinds
    // of malformed input: a three-byte sequence cut short, an overlong encoding and an encoded
    // surrogate. Each keeps its bytes while the letters between them are uppercased. The "$1\\"
    // row shows that find-and-replace inserts its replacement literally.
    const Case cases[] = {
        {Rule::findReplaceRule("zzz", "y", false), bad, bad},
        {Rule::findReplaceRule("zzz", "y", true), bad, bad},
        {Rule::findReplaceRule("one", "two", false), bad, "x-bad\xFFtwo.txt"},
        {Rule::findReplaceRule("ONE", "$1\\", false), bad, "x-bad\xFF$1\\.txt"},
        {Rule::findReplaceRule("one", "two", true), bad, "x-bad\xFFtwo.txt"},
        {Rule::findReplaceRule("do", "-", false), bad, bad},
        {Rule::findReplaceRule("do", "-", true), bad, bad},
        {Rule::findReplaceRule("bad\xFF", "good-", true), bad, "x-good-one.txt"},
        {Rule::findReplaceRule("bad\xFF", "good-", false), bad, "x-good-one.txt"},
        {Rule::regexReplaceRule("zzz", "y"), bad, bad},
        {Rule::regexReplaceRule("o(n)e", "[$1]"), bad, "x-bad\xFF[n].txt"},
        {Rule::regexReplaceRule("d.o", "-"), bad, bad},
        {Rule::regexReplaceRule("^one", "-"), bad, bad},
        {Rule::regexReplaceRule("bad$", "-"), bad, bad},
        {Rule::regexReplaceRule("^x|txt$", "_"), bad, "_-bad\xFFone._"},
        {Rule::regexReplaceRule("[a-z]+", "w"), "ab\xFF\xFE" "cd.txt", "w\xFF\xFEw.w"},
        {Rule::regexReplaceRule("(a+)+$", "x"), "\xFF" + std::string(40, 'a') + "!", "\xFF" + std::string(40, 'a') + "!"},
        {Rule::changeCaseRule(RenameCaseTransform::lowercase, true), bad, bad},
        {Rule::changeCaseRule(RenameCaseTransform::lowercase, false), "X-BAD\xFFONE.TXT", "x-bad\xFFone.TXT"},
        {Rule::changeCaseRule(RenameCaseTransform::lowercase, true), "A.T\xFFXT", "a.t\xFFxt"},
        {Rule::changeCaseRule(RenameCaseTransform::uppercase, false), bad, "X-BAD\xFFONE.txt"},
        {Rule::changeCaseRule(RenameCaseTransform::uppercase, false), "caf\xE2\x82x\xC0\xAFy\xED\xA0\x80z", "CAF\xE2\x82X\xC0\xAFY\xED\xA0\x80Z"},
        {Rule::changeCaseRule(RenameCaseTransform::titleCase, false), bad, "X-Bad\xFFOne.txt"},
        {Rule::changeCaseRule(RenameCaseTransform::kebabCase, false), "My_Bad\xFF" "File Name.txt", "my-bad\xFF" "file-name.txt"},
        {Rule::changeCaseRule(RenameCaseTransform::snakeCase, false), "My-Bad\xFF" "File Name.txt", "my_bad\xFF" "file_name.txt"},
        {Rule::addPrefixSuffixRule("pre-", "-post", true), bad, "pre-x-bad\xFFone-post.txt"},
        {Rule::sequenceNumberRule(7, 2, "_", false), bad, "x-bad\xFFone_07.txt"},
        {Rule::dateStampRule("yyyyMMdd", " ", true), bad, "20240305 x-bad\xFFone.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BatchRenameEngine::applyRule(c.rule, c.name, 0, noon), c.expected) << c.name << " / " << static_cast<int>(c.rule.kind);
}

// A rule that matches nothing in such a name leaves it out of the batch; one
// that matches renames the file to exactly the bytes the rule gives.
TEST(BatchRename, ANameThatIsNotUTF8ChangesOnlyWhereARuleMatches) {
    test::IsolatedHome home; // the rename journal
    test::TempDir dir;
    const auto bad = dir.writeFile("x-bad\xFFone.txt", "B");
    const auto plain = dir.writeFile("plain.txt", "P");
    // The lowercase rule belongs here because the name is already lowercase: a rule that applies
    // but yields the same bytes counts as no change, just like one that finds nothing.
    for (const Rule& rule : {Rule::findReplaceRule("zzz", "y", false), Rule::regexReplaceRule("zzz", "y"),
                             Rule::changeCaseRule(RenameCaseTransform::lowercase, true)}) {
        const auto items = BatchRenameEngine::preview({bad, plain}, {rule}, noon);
        EXPECT_FALSE(items[0].hasChange()) << items[0].proposedName;
        EXPECT_FALSE(items[1].hasChange());
        // Nothing is renamed in any pass, so both files still have their names for the next rule
        // and for the real rename below.
        EXPECT_EQ(BatchRenameEngine::execute(items).renamedCount, 0);
    }
    // "one" occurs in the first name only; "plain.txt" stays in the preview as an item without a
    // change.
    const auto items = BatchRenameEngine::preview({bad, plain}, {Rule::findReplaceRule("one", "two", false)}, noon);
    EXPECT_EQ(items[0].proposedName, "x-bad\xFFtwo.txt");
    EXPECT_FALSE(items[1].hasChange());
    const auto receipt = BatchRenameEngine::execute(items);
    // An undo pair holds the new path first and the old path second, the direction in which undo
    // has to move the file.
    EXPECT_EQ(receipt.undoPairs, (std::vector<std::pair<std::string, std::string>>{{dir / "x-bad\xFFtwo.txt", bad}}));
    EXPECT_EQ(read(dir / "x-bad\xFFtwo.txt") + read(plain), "BP");
    // access must fail for the old name, which shows the file was renamed and not copied.
    EXPECT_NE(::access(bad.c_str(), F_OK), 0);
}

// Two files trade names, so neither can be renamed straight to its target without running into the
// other.
TEST(BatchRename, SwapExecutesThroughTemporaryNamesAndUndoes) {
    test::IsolatedHome home; // the rename journal
    test::TempDir dir;
    const auto a = dir.writeFile("a.txt", "A");
    const auto b = dir.writeFile("b.txt", "B");
    // Each rule works on the result of the one before. "a.txt" goes to "c.txt" and then "b.txt",
    // while "b.txt" goes to "a.txt", which the last rule leaves alone. The detour through c is
    // needed: with ^a to b followed by ^b to a, the first file would end up as "a.txt" again.
    auto items = BatchRenameEngine::preview({a, b}, {Rule::regexReplaceRule("^a", "c"), Rule::regexReplaceRule("^b", "a"),
                                                     Rule::regexReplaceRule("^c", "b")},
                                            noon);
    ASSERT_EQ(items[0].proposedName, "b.txt");
    ASSERT_EQ(items[1].proposedName, "a.txt");
    // Both targets exist on disk, yet neither is a conflict, because the file holding each name
    // leaves it in the same batch.
    EXPECT_FALSE(items[0].conflictReason || items[1].conflictReason);
    const auto receipt = BatchRenameEngine::execute(items);
    EXPECT_EQ(receipt.renamedCount, 2);
    EXPECT_TRUE(receipt.errors.empty());
    // The two reads are joined so that one comparison covers both files: "BA" means the contents
    // have changed places.
    EXPECT_EQ(read(a) + read(b), "BA");
    const auto back = BatchRenameEngine::undo(receipt);
    EXPECT_EQ(back.renamedCount, 2);
    EXPECT_EQ(read(a) + read(b), "AB");
    // ls -A also lists names starting with a dot, so a temporary name left behind by the batch or
    // its undo would show up here.
    EXPECT_EQ(test::captureShell("ls -A '" + dir.path() + "'"), "a.txt\nb.txt\n");

    const auto unchanged = BatchRenameEngine::preview({a}, {Rule::findReplaceRule("zzz", "y", false)}, noon);
    EXPECT_FALSE(unchanged[0].hasChange());
    EXPECT_EQ(BatchRenameEngine::execute(unchanged).renamedCount, 0);
}

TEST(BatchRename, ConflictReasons) {
    test::IsolatedHome home; // the rename journal
    test::TempDir dir;
    const auto one = dir.writeFile("one.txt");
    const auto two = dir.writeFile("two.txt");
    const auto taken = dir.writeFile("taken.txt");
    const auto keep = dir.writeFile("keep.txt");
    // This file is on disk but not part of the batch, so its name does not become free and blocks
    // "taken.txt".
    dir.writeFile("existing.txt");
    // Each rule runs over each name, and the anchors decide which one it touches: "one.txt" and
    // "two.txt" both become "x.txt", "taken.txt" becomes "existing.txt" and "keep.txt" becomes
    // "a:b.txt".
    const auto items = BatchRenameEngine::preview({one, two, taken, keep},
                                                  {Rule::regexReplaceRule("^(one|two)", "x"),
                                                   Rule::regexReplaceRule("^taken", "existing"),
                                                   Rule::regexReplaceRule("^keep", "a:b")},
                                                  noon);
    // Both items of a colliding pair carry the reason, not just the later one, so neither is
    // favoured by its order.
    EXPECT_EQ(reasonOf(items, 0), "Duplicate target name in batch");
    EXPECT_EQ(reasonOf(items, 1), "Duplicate target name in batch");
    EXPECT_EQ(reasonOf(items, 2), "Target file already exists");
    EXPECT_EQ(reasonOf(items, 3), "Invalid macOS filename");

    // The patterns match the whole name, extension included, so the proposed names are exactly 255
    // and 256 bytes long, one on each side of the limit.
    const auto lengths = BatchRenameEngine::preview({one, two},
                                                    {Rule::regexReplaceRule("^one.txt$", std::string(255, 'n')),
                                                     Rule::regexReplaceRule("^two.txt$", std::string(256, 'n'))},
                                                    noon);
    EXPECT_EQ(reasonOf(lengths, 0), std::nullopt);
    EXPECT_EQ(reasonOf(lengths, 1), "Filename exceeds 255-byte APFS limit");

    // This item is only previewed; the test never passes it to execute.
    const auto system = BatchRenameEngine::preview({"/usr/bin/env"}, {Rule::addPrefixSuffixRule("x", "", false)}, noon);
    EXPECT_EQ(reasonOf(system, 0), "Protected system or Sacred path");
    // This receipt is built by hand to ask undo for a move inside a system folder. The answer
    // equals a default receipt, so a pair that undo does not carry out leaves no error entry
    // either.
    BatchRenameReceipt intoSystem;
    intoSystem.undoPairs = {{"/usr/bin/xenv", "/usr/bin/env"}};
    EXPECT_EQ(BatchRenameEngine::undo(intoSystem), BatchRenameReceipt{});
}

TEST(BatchRename, ADanglingLinkAtATargetRollsTheBatchBack) {
    test::IsolatedHome home; // the rename journal
    test::TempDir dir;
    const auto a = dir.writeFile("a.txt", "A");
    const auto b = dir.writeFile("b.txt", "B");
    const auto c = dir.writeFile("c.txt", "C");
    // The link's target does not exist, so a check that follows links finds nothing under this
    // name, although the name is taken.
    ASSERT_EQ(::symlink("/nonexistent/target", (dir / "new-b.txt").c_str()), 0);
    const auto items = BatchRenameEngine::preview({a, b, c}, {Rule::addPrefixSuffixRule("new-", "", false)}, noon);
    // These are assertions because the test is about a failure during execute; a conflict already
    // found by the preview would make the rest meaningless.
    for (const auto& item : items) ASSERT_FALSE(item.conflictReason) << item.originalName;
    const auto receipt = BatchRenameEngine::execute(items);
    // "new-a.txt" and "new-c.txt" were free, but the one blocked target takes the whole batch
    // back, so the count is zero and there is nothing to undo.
    EXPECT_EQ(receipt.renamedCount, 0);
    EXPECT_TRUE(receipt.undoPairs.empty());
    ASSERT_EQ(receipt.errors.size(), 1u);
    // The error is filed under the item's original path, not under the target that was in the way.
    EXPECT_EQ(receipt.errors[0].first, b);
    EXPECT_EQ(read(a) + read(b) + read(c), "ABC");
    EXPECT_EQ(test::captureShell("ls -A '" + dir.path() + "'"), "a.txt\nb.txt\nc.txt\nnew-b.txt\n");
    // Reading the link text proves that the link itself survived and was not replaced by a renamed
    // file.
    EXPECT_EQ(test::captureShell("readlink '" + (dir / "new-b.txt") + "'"), "/nonexistent/target\n");
}

// Protection is checked again as the batch runs: a Sacred Folder locked after
// the preview keeps its items, each reported with the refusal, while the
// rest of the batch goes ahead; a protected-folder list that cannot be read
// refuses every item.
TEST(BatchRename, AFolderLockedAfterThePreviewKeepsItsItemsAndSaysWhy) {
    test::IsolatedHome home;
    test::TempDir dir;
    const auto a = dir.writeFile("Work/a.txt", "A");
    const auto b = dir.writeFile("Other/b.txt", "B");
    // An explicit store with its list inside the temporary directory goes to both preview and
    // execute, so the same object can gain a folder between the two calls.
    ProtectedPathsStore store(dir / "protected.json");
    const auto items = BatchRenameEngine::preview({a, b}, {Rule::addPrefixSuffixRule("new-", "", false)}, noon, store);
    ASSERT_FALSE(items[0].conflictReason || items[1].conflictReason);

    // Must come after the preview: the items then carry no conflict reason, and only the check
    // made by execute can stop "a.txt".
    ASSERT_TRUE(store.add(dir / "Work"));
    const auto receipt = BatchRenameEngine::execute(items, store);
    EXPECT_EQ(receipt.renamedCount, 1);
    EXPECT_EQ(receipt.undoPairs, (std::vector<std::pair<std::string, std::string>>{{dir / "Other/new-b.txt", b}}));
    // The expected text is taken from the exception itself, which names the refused item first and
    // the protecting folder second.
    EXPECT_EQ(receipt.errors, (std::vector<std::pair<std::string, std::string>>{
                                  {a, SafeFileError::userProtectedPath(a, dir / "Work").what()}}));
    EXPECT_EQ(test::captureShell("ls -A '" + (dir / "Work") + "'"), "a.txt\n");

    dir.writeFile("damaged.json", "{ not a list");
    ProtectedPathsStore damaged(dir / "damaged.json");
    // The preview is not given the damaged store, so its items arrive without a reason from that
    // list and the refusal comes from execute.
    const auto refused = BatchRenameEngine::execute(BatchRenameEngine::preview({dir / "Other/new-b.txt"},
                                                                               {Rule::findReplaceRule("new-", "", true)}, noon),
                                                    damaged);
    EXPECT_EQ(refused.renamedCount, 0);
    ASSERT_EQ(refused.errors.size(), 1u);
    // The message is dereferenced without a check, so this relies on an unreadable list yielding
    // one.
    EXPECT_EQ(refused.errors[0].second, *damaged.failClosedMessage());
    EXPECT_EQ(read(dir / "Other/new-b.txt"), "B");
}

// An item that cannot leave its name (immutable) keeps it while the rest of
// the batch goes on; when another item of the batch was to take that name,
// the whole batch goes back.
TEST(BatchRename, AnItemThatCannotMoveKeepsItsNameAndOnlyItsOwn) {
    test::IsolatedHome home;
    test::TempDir dir;
    const auto locked = dir.writeFile("locked.txt", "L");
    const auto a = dir.writeFile("a.txt", "A");
    // Setting the immutable flag needs privileges and a file system that supports it; where chattr
    // fails, the test is skipped.
    if (test::runShell("chattr +i '" + locked + "' 2>/dev/null") != 0) GTEST_SKIP() << "no immutable flag here";
    // Builds an item without going through preview: original path, original name, proposed name,
    // target path and no conflict reason.
    const auto item = [&](const std::string& from, const std::string& to) {
        return RenamePreviewItem{dir / from, from, to, dir / to, std::nullopt};
    };

    // Nobody waits for the name "locked.txt" here, so the failure stays with that item and "a.txt"
    // still becomes "a-2.txt".
    const auto alone = BatchRenameEngine::execute({item("locked.txt", "locked-2.txt"), item("a.txt", "a-2.txt")});
    EXPECT_EQ(alone.undoPairs, (std::vector<std::pair<std::string, std::string>>{{dir / "a-2.txt", a}}));
    ASSERT_EQ(alone.errors.size(), 1u);
    EXPECT_EQ(alone.errors[0].first, locked);

    // Now "a-2.txt" needs the name that the immutable file cannot give up. Neither item is
    // renamed, yet there is one error only.
    const auto waitedFor = BatchRenameEngine::execute({item("locked.txt", "x.txt"), item("a-2.txt", "locked.txt")});
    EXPECT_EQ(waitedFor.renamedCount, 0);
    EXPECT_EQ(waitedFor.errors.size(), 1u);
    // An immutable file cannot be deleted, so the flag has to come off before the temporary
    // directory is cleaned up.
    test::runShell("chattr -i '" + locked + "'");
    EXPECT_EQ(read(locked) + read(dir / "a-2.txt"), "LA");
    EXPECT_EQ(test::captureShell("ls -A '" + dir.path() + "'"), "a-2.txt\nlocked.txt\n");
}

// Renaming an item in a Trash would orphan its restore record, so the Trash
// could no longer put it back: the preview and the batch itself refuse it
// with the Trash's sentence (its name shown visibly), and the rest goes ahead.
TEST(BatchRename, ItemsInTheTrashKeepTheirNames) {
    test::IsolatedHome home;
    const auto& root = home.root();
    // A Trash on a mounted volume is a folder named .Trash- followed by the user's numeric id, so
    // the path is built from the id of the running user.
    const std::string uid = std::to_string(::getuid());
    // U+202E reverses the display of what follows it, so this name can appear as "evtxt.png". The
    // refusal must spell the character out as <U+202E>.
    const auto trashed = root.writeFile("home/.local/share/Trash/files/ev\u202Egnp.txt", "T");
    root.writeFile("home/.local/share/Trash/info/ev\u202Egnp.txt.trashinfo", "[Trash Info]\nPath=/x\n");
    // No .trashinfo record is written for this file and it is still refused, so the refusal does
    // not hinge on a record being there.
    const auto onVolume = root.writeFile("media/usb/.Trash-" + uid + "/files/v.txt", "V");
    const auto loose = root.writeFile("home/Notes/a.txt", "A");
    const auto refusal = [](const std::string& name) {
        return "'" + name + "' is in the Trash. Restore it from the Trash before you rename it.";
    };

    const auto items =
        BatchRenameEngine::preview({trashed, onVolume, loose}, {Rule::addPrefixSuffixRule("new-", "", false)}, noon);
    EXPECT_EQ(reasonOf(items, 0), refusal("ev<U+202E>gnp.txt"));
    EXPECT_EQ(reasonOf(items, 1), refusal("v.txt"));
    EXPECT_EQ(reasonOf(items, 2), std::nullopt);

    // A caller that hands the batch an item in the Trash without the
    // preview's reason is refused as the batch runs.
    std::vector<RenamePreviewItem> unchecked = items;
    for (auto& item : unchecked) item.conflictReason.reset();
    const auto receipt = BatchRenameEngine::execute(unchecked);
    // Errors come in the order of the items, with the same sentences the preview gave.
    EXPECT_EQ(receipt.errors, (std::vector<std::pair<std::string, std::string>>{{trashed, refusal("ev<U+202E>gnp.txt")},
                                                                               {onVolume, refusal("v.txt")}}));
    EXPECT_EQ(receipt.undoPairs, (std::vector<std::pair<std::string, std::string>>{{root / "home/Notes/new-a.txt", loose}}));
    EXPECT_EQ(read(trashed) + read(onVolume), "TV");
}
