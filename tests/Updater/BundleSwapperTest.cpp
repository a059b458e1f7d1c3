/*
 * Builds small zip archives in memory with libarchive and runs them through archive extraction,
 * bundle staging, target resolution and the installer shell script, checking the results on real
 * temporary folders and against real child processes. The helpers form a chain: bundle() gives a
 * list of entries, operator+ adds extra ones, and zip() turns the list into the bytes the code
 * under test receives. Refusals are caught with test::updateFailure and compared by kind or
 * message, and several tests then look for staging folders left behind. Installation finishes in
 * the background, so the install tests watch a marker file that the bundle's own executable
 * writes, whose content tells whether the old or the new bundle was started.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <archive.h>
#include <archive_entry.h>

#include "Platform/AtomicFile.h"
#include "TestSupport.h"
#include "UpdaterTestSupport.h"
#include "Updater/DuviAppUpdateError.h"
#include "Updater/DuviMacOSAppBundleSwapper.h"

using namespace duvi;
namespace Swapper = DuviMacOSAppBundleSwapper;
namespace fs = std::filesystem;

namespace {

// One archive entry. The tests fill it by position, so the order path, content, mode, type has to
// stay as it is.
struct Entry {
    std::string path;
    std::string content;          ///< file content, or the link target for links
    // Used for regular files only; zip() writes folders with 0755 and links with 0777 whatever is
    // given here.
    mode_t mode = 0644;
    enum Type { file, folder, link } type = file;
};

// Packs the entries in list order and passes their paths on unaltered. The tests rely on both: a
// path such as "../evil" has to reach the extractor as written, and a link has to come before the
// file that is stored through it.
std::string zip(const std::vector<Entry>& entries) {
    std::string out;
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    // The address of `out` travels as the context pointer, so the string must outlive the writer.
    // Returning the full size tells libarchive that the whole block was taken.
    archive_write_open(
        writer, &out, nullptr,
        [](archive*, void* context, const void* data, size_t size) -> la_ssize_t {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        if (e.type == Entry::folder) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else if (e.type == Entry::link) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, e.content.c_str());
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, e.mode);
            // The size belongs to the entry header, so it has to be known before
            // archive_write_header is called.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        }
        archive_write_header(writer, entry);
        // Links and folders carry no body here; a link's target already went in through
        // archive_entry_set_symlink.
        if (e.type == Entry::file) archive_write_data(writer, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing flushes buffered data and writes the zip directory through the callback, so `out` is
    // complete only after this call.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

// The defaults agree with what bundle() lays out, so a refusal test changes just the value it is
// about. The arguments are pasted in without XML escaping and must not contain markup characters.
std::string infoPlist(const std::string& identifier = "com.kestrune.duvi", const std::string& executable = "Kestrune Dova",
                      const std::string& version = "1.3.0") {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>)" + identifier + R"(</string>
<key>CFBundleExecutable</key><string>)" + executable + R"(</string>
<key>CFBundleShortVersionString</key><string>)" + version + R"(</string>
</dict></plist>
)";
}

/// A well-formed bundle under `prefix`; its executable writes `marker` next to
/// the bundle when started.
std::vector<Entry> bundle(const std::string& prefix = "", const std::string& marker = "new",
                          const std::string& name = "Kestrune Dova.app") {
    // `prefix` is joined without a separator and needs its own slash: "Release/" gives
    // "Release/Kestrune Dova.app". The executable inside keeps its name whatever `name` is, so it
    // still matches the plist in a renamed bundle.
    const std::string root = prefix + name;
    // From the script's folder Contents/MacOS, three steps up lead through Contents and the bundle
    // to the folder that holds it. That is why the marker appears beside the bundle and survives
    // when the bundle is replaced.
    return {
        {root + "/Contents/Info.plist", infoPlist()},
        {root + "/Contents/MacOS/Kestrune Dova",
         "#!/bin/sh\necho " + marker + " > \"$(dirname \"$0\")/../../../relaunched\"\n", 0755},
        {root + "/Contents/Resources/data.txt", "payload"},
    };
}

// Takes `a` by value, so the caller's list stays unchanged, and puts the entries of `b` after it.
std::vector<Entry> operator+(std::vector<Entry> a, const std::vector<Entry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Finds the folders whose names start with the staging prefix; rfind with position 0 matches at
// the start only. The prefix has to agree with the one used for staging, or the list would be
// empty and the checks for leftovers would pass without proving anything. `tmp` must exist, since
// directory_iterator throws otherwise.
std::vector<std::string> stagingFolders(const std::string& tmp) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(tmp))
        if (entry.path().filename().string().rfind("kestrune-disk-update-", 0) == 0) found.push_back(entry.path());
    return found;
}

// Gives the same verdict for any bundle path and team, so the reaction to each outcome can be
// tested without signing anything.
class FixedVerifier : public DuviCodeSignatureVerifier {
public:
    explicit FixedVerifier(CodeSignatureCheck answer) : answer_(std::move(answer)) {}
    CodeSignatureCheck verify(const std::string&, const std::optional<std::string>&) const override { return answer_; }

private:
    CodeSignatureCheck answer_;
};

// Polls every 50 ms against the steady clock, which changes to the system time do not move. The
// last check after the deadline catches a condition that became true during the final sleep, and
// with zero seconds it still makes one check.
bool waitFor(const std::function<bool()>& condition, int seconds = 15) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

/// A child process that sleeps until it is killed and reaped.
struct DummyProcess {
    // The fork happens while the member is initialised, so parent and child both enter the
    // constructor body. The child sees 0 there and becomes the sleeping program; the parent keeps
    // the child's id, or -1 if the fork failed.
    pid_t pid = ::fork();
    DummyProcess() {
        if (pid == 0) {
            ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // The guard matters because kill() with 0 or -1 addresses whole groups of processes instead of
    // one. Waiting after the kill is needed too: an unreaped child stays a zombie whose id still
    // exists, so a script that tests for the id could go on seeing it.
    void exit() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // Makes a second call do nothing, so the destructor can follow an explicit exit().
        pid = -1;
    }
    ~DummyProcess() { exit(); }
};

} // namespace

// Each archive has one way out of the destination, except the last: its link "a/inner" stays
// inside, yet storing a file through it must be refused as well. The escaping link is resolved
// from its own folder: "../../outside" seen from extracted/a is staging/outside, one level above
// the destination.
TEST(UpdateArchive, RefusesEntriesThatEscapeAndKeepsNothingOfThem) {
    const struct {
        const char* name;
        std::vector<Entry> entries;
    } cases[] = {
        {"dot-dot", {{"../evil", "x"}}},
        {"nested dot-dot", {{"a/../../evil", "x"}}},
        {"absolute", {{"/tmp/evil-absolute", "x"}}},
        {"absolute link", {{"a/link", "/etc", 0777, Entry::link}}},
        {"escaping link", {{"a/link", "../../outside", 0777, Entry::link}}},
        {"file through an inner link", {{"a/inner", "b", 0777, Entry::link}, {"a/b/", "", 0755, Entry::folder}, {"a/inner/x", "x"}}},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        // The destination lies two levels down so that an escape would land where the test can
        // look. Both "../evil" and "a/../../evil" would end up as staging/evil.
        const std::string into = dir.makeDir("staging/extracted");
        const auto failure = test::updateFailure([&] { DuviUpdateArchive::extract(zip(c.entries), into); });
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->kind(), DuviAppUpdateError::Kind::invalidArchive) << c.name;
        EXPECT_FALSE(fs::exists(dir / "evil")) << c.name;
        EXPECT_FALSE(fs::exists(dir / "staging/evil")) << c.name;
        EXPECT_FALSE(fs::exists("/tmp/evil-absolute")) << c.name;
    }
}

TEST(UpdateArchive, KeepsPermissionBitsButNoSetuidAndEnforcesItsCaps) {
    test::TempDir dir;
    const std::string into = dir.makeDir("x");
    // The tool's mode 04755 has the setuid bit, which must be gone afterwards, while 0640 must
    // come through exactly and not be replaced by a common default.
    DuviUpdateArchive::extract(zip({{"bin/tool", "#!/bin/sh\n", 04755}, {"doc.txt", "hi", 0640},
                                    {"bin/alias", "tool", 0777, Entry::link}}),
                               into);
    struct stat info {};
    ASSERT_EQ(::stat((into + "/bin/tool").c_str(), &info), 0);
    // The mask 07777 includes the setuid, setgid and sticky bits; with 0777 a setuid bit that was
    // kept would go unnoticed.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((into + "/doc.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(fs::read_symlink(into + "/bin/alias"), "tool");

    // Three entries holding 4 + 4 + 1 = 9 bytes. Limits of 9 bytes and 3 entries must pass, which
    // shows that the caps are inclusive; one byte less or one entry less must be refused.
    const auto entries = zip({{"a", "1234"}, {"b", "5678"}, {"c", "9"}});
    const struct {
        DuviUpdateArchive::Limits limits;
        bool passes;
    } caps[] = {{{9, 3}, true}, {{8, 3}, false}, {{9, 2}, false}};
    for (const auto& cap : caps) {
        test::TempDir target;
        const auto failure = test::updateFailure([&] { DuviUpdateArchive::extract(entries, target.path(), cap.limits); });
        EXPECT_EQ(!failure, cap.passes) << cap.limits.maxTotalBytes << "/" << cap.limits.maxEntries;
        if (failure) {
            EXPECT_EQ(failure->kind(), DuviAppUpdateError::Kind::invalidArchive);
        }
    }
    EXPECT_THROW(DuviUpdateArchive::extract("not a zip at all", dir.path()), DuviAppUpdateError);

    // A destination reached through a link of its own still extracts.
    const std::string real = dir.makeDir("real");
    // The link rules concern entries in the archive, not the folder the caller chose. Reading the
    // file back through the real path shows where it was written.
    fs::create_directory_symlink(real, dir / "via-link");
    DuviUpdateArchive::extract(zip({{"a/b.txt", "b"}}), dir / "via-link");
    EXPECT_EQ(AtomicFile::readAll(real + "/a/b.txt"), "b");
}

// Staging must find exactly one bundle with the expected name, at the top level or one folder
// down, and unrelated entries beside it do no harm. Each refusal also has to leave no staging
// folder.
TEST(BundleSwapperStaging, AcceptsOnlyOneWellFormedBundle) {
    test::IsolatedHome home;
    const std::string tmp = home.root() / "home/tmp";
    // The folder Real holds a proper executable, so the path through MacOS would resolve and could
    // be run. The link in that path is the only reason to refuse this bundle.
    std::vector<Entry> symlinkedMacOS = {{"Kestrune Dova.app/Contents/Info.plist", infoPlist()},
                                         {"Kestrune Dova.app/Contents/Real/Kestrune Dova", "#!/bin/sh\n", 0755},
                                         {"Kestrune Dova.app/Contents/MacOS", "Real", 0777, Entry::link}};
    const struct {
        const char* name;
        std::vector<Entry> entries;
        // Without a value, or with an empty one, the version is not compared. "1.3" is refused
        // against the plist's "1.3.0" because the texts differ, even though a numeric comparison
        // might treat them as equal.
        std::optional<std::string> version;
        bool accepted;
        std::string error; ///< the expected message when refused; empty: any
    } cases[] = {
        {"top level with __MACOSX", bundle() + std::vector<Entry>{{"__MACOSX/._Kestrune Dova.app", "x"}}, "1.3.0", true, ""},
        {"one folder deep", bundle("Release/"), std::nullopt, true, ""},
        {"empty expected version", bundle(), "", true, ""},
        {"two folders deep", bundle("a/b/"), std::nullopt, false, "Archive does not contain a valid com.kestrune.duvi bundle."},
        {"two candidates", bundle() + bundle("x/"), std::nullopt, false, "Archive does not contain a valid com.kestrune.duvi bundle."},
        {"other name", bundle("", "new", "Kestrune Dova 2.app"), std::nullopt, false, "Archive does not contain a valid com.kestrune.duvi bundle."},
        {"symlinked MacOS", symlinkedMacOS, std::nullopt, false, "Archive does not contain a valid com.kestrune.duvi bundle."},
        {"executable ..", {{"Kestrune Dova.app/Contents/Info.plist", infoPlist("com.kestrune.duvi", "..")}}, std::nullopt,
         false, "Archive does not contain a valid com.kestrune.duvi bundle."},
        {"other identifier", {{"Kestrune Dova.app/Contents/Info.plist", infoPlist("com.other.app")},
                              {"Kestrune Dova.app/Contents/MacOS/Kestrune Dova", "#!/bin/sh\n", 0755}},
         std::nullopt, false, "Archive does not contain a valid com.kestrune.duvi bundle."},
        {"executable not executable", {{"Kestrune Dova.app/Contents/Info.plist", infoPlist()},
                                       {"Kestrune Dova.app/Contents/MacOS/Kestrune Dova", "data", 0644}},
         std::nullopt, false, "Archive does not contain a valid com.kestrune.duvi bundle."},
        {"version compared as text", bundle(), "1.3", false, "App bundle version does not match release 1.3."},
        {"escaping entry", bundle() + std::vector<Entry>{{"../evil", "x"}}, std::nullopt, false, ""},
    };
    for (const auto& c : cases) {
        // The checks inside the lambda run only when staging returns; a refusal throws past them
        // and is judged below.
        const auto failure = test::updateFailure([&] {
            const auto staged = Swapper::stageAndVerify(zip(c.entries), c.version, std::nullopt);
            // No team and no verifier are passed here, and staging must still succeed, reporting
            // the signature as unavailable.
            EXPECT_EQ(staged.signature, CodeSignatureCheck::Outcome::unavailable);
            EXPECT_TRUE(fs::exists(staged.bundle + "/Contents/MacOS/Kestrune Dova"));
            struct stat info {};
            ::stat(staged.stagingFolder.c_str(), &info);
            // Only the owner may enter the staging folder, so other users cannot change the bundle
            // between checking and installing.
            EXPECT_EQ(info.st_mode & 0777, 0700u);
            // After a success the folder belongs to the caller. Without this removal the check for
            // leftovers below would fail for accepted cases.
            fs::remove_all(staged.stagingFolder);
        });
        EXPECT_EQ(!failure, c.accepted) << c.name << (failure ? std::string(": ") + failure->what() : "");
        if (failure) {
            EXPECT_EQ(failure->kind(), DuviAppUpdateError::Kind::invalidArchive) << c.name;
            if (!c.error.empty()) {
                EXPECT_EQ(failure->message(), c.error) << c.name;
            }
        }
        EXPECT_TRUE(stagingFolders(tmp).empty()) << c.name;
        EXPECT_FALSE(fs::exists(tmp + "/evil")) << c.name;
    }
}

TEST(BundleSwapperStaging, TeamIdentifierAndSignatureVerdicts) {
    test::IsolatedHome home;
    const std::string tmp = home.root() / "home/tmp";
    // Nine characters, lower-case letters and eleven characters: each breaks the form that
    // "ABCDE12345", used further down, satisfies.
    for (const char* team : {"ABCDE1234", "abcde12345", "ABCDE12345X"}) {
        const auto failure = test::updateFailure([&] { Swapper::stageAndVerify(zip(bundle()), std::nullopt, team); });
        ASSERT_TRUE(failure) << team;
        EXPECT_EQ(failure->message(), "Invalid expected Apple Team Identifier.");
    }
    EXPECT_TRUE(stagingFolders(tmp).empty());
    EXPECT_EQ(Swapper::defaultExpectedTeamIdentifier(), std::nullopt);

    // `message` is the expected refusal, or nullopt when staging should succeed. A failed verdict
    // passes its own text on, and an empty text is replaced by a general message.
    const struct {
        CodeSignatureCheck answer;
        std::optional<std::string> message;
    } verdicts[] = {
        {CodeSignatureCheck::failed("a sealed resource is missing"), "a sealed resource is missing"},
        {CodeSignatureCheck::failed(""), "Code signature verification failed."},
        {CodeSignatureCheck::verified(), std::nullopt},
    };
    for (const auto& v : verdicts) {
        FixedVerifier verifier(v.answer);
        const auto failure = test::updateFailure([&] {
            const auto staged = Swapper::stageAndVerify(zip(bundle()), "1.3.0", "ABCDE12345", verifier);
            EXPECT_EQ(staged.signature, CodeSignatureCheck::Outcome::verified);
            fs::remove_all(staged.stagingFolder);
        });
        // Comparing optionals covers both directions: an unexpected refusal fails the check, and
        // so does a missing one.
        EXPECT_EQ(failure ? std::optional(failure->message()) : std::nullopt, v.message);
        EXPECT_TRUE(stagingFolders(tmp).empty());
    }
}

// The current location is kept only for an existing bundle with the expected identifier; otherwise
// the result is the Applications folder in the user's home.
TEST(BundleSwapperTarget, ResolvesTheInstallLocation) {
    test::IsolatedHome home;
    const std::string fallback = home.home() + "/Applications/Kestrune Dova.app";
    EXPECT_EQ(Swapper::defaultInstallURL(), fallback);
    const std::string ours = home.root().makeDir("apps/Kestrune Dova.app/Contents");
    AtomicFile::write(ours + "/Info.plist", infoPlist());
    const std::string other = home.root().makeDir("apps/Other.app/Contents");
    AtomicFile::write(other + "/Info.plist", infoPlist("com.other.app"));

    // The first case also shows that a trailing slash is dropped. The last two stand for an app
    // started from a mounted disk and one that macOS runs from a translocated path, neither of
    // which is a place to install to.
    const struct {
        std::string current;
        std::string expected;
    } cases[] = {
        {home.root() / "apps/Kestrune Dova.app/", home.root() / "apps/Kestrune Dova.app"},
        {home.root() / "apps/Other.app", fallback},
        {home.root() / "apps/Missing.app", fallback},
        {home.root() / "apps", fallback},
        {"/Volumes/Disk/Kestrune Dova.app", fallback},
        {"/private/var/AppTranslocation/X/d/Kestrune Dova.app", fallback},
    };
    for (const auto& c : cases) EXPECT_EQ(Swapper::resolveTargetAppURL(c.current), c.expected) << c.current;
}

// The archive is valid in each case, so only the destination can cause the refusal: a name without
// the .app ending, a place directly under /usr, and a parent folder that does not exist.
TEST(BundleSwapperInstall, RefusesBadDestinationsBeforeStaging) {
    test::IsolatedHome home;
    const std::string tmp = home.root() / "home/tmp";
    const struct {
        std::string target;
        std::string message;
    } cases[] = {
        {home.root() / "apps/Kestrune Dova", "Invalid installation destination: " + home.root() / "apps/Kestrune Dova"},
        {"/usr/Kestrune Dova.app", "Invalid installation destination: /usr/Kestrune Dova.app"},
        {home.root() / "missing/Kestrune Dova.app",
         "Destination is not writable: " + home.root() / "missing/Kestrune Dova.app"},
    };
    for (const auto& c : cases) {
        const auto failure = test::updateFailure(
            [&] { Swapper::installAndRelaunch(zip(bundle()), std::nullopt, std::nullopt, c.target, 0, false); });
        ASSERT_TRUE(failure) << c.target;
        EXPECT_EQ(failure->kind(), DuviAppUpdateError::Kind::installFailed);
        EXPECT_EQ(failure->message(), c.message);
    }
    EXPECT_TRUE(stagingFolders(tmp).empty());
}

TEST(BundleSwapperInstall, SwapsTheBundleAfterTheProcessExitsAndRelaunchesIt) {
    test::IsolatedHome home;
    const std::string apps = home.root().makeDir("Applications");
    const std::string target = apps + "/Kestrune Dova.app";
    // The old bundle has no executable, so a marker can come only from the new one.
    home.root().writeFile("Applications/Kestrune Dova.app/Contents/Info.plist", infoPlist());
    // Present only in the old bundle. Its later absence shows that the bundle was replaced as a
    // whole and not merged with the new files.
    home.root().writeFile("Applications/Kestrune Dova.app/Contents/old.txt", "old");

    DummyProcess app;
    // Returns while the process is still running; the rest happens once that process is gone. The
    // staging folder must already have been removed by then.
    Swapper::installAndRelaunch(zip(bundle()), "1.3.0", std::nullopt, target, app.pid, true);
    EXPECT_TRUE(stagingFolders(home.root() / "home/tmp").empty());
    // While the process runs, nothing is replaced.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(fs::exists(target + "/Contents/old.txt"));

    // Kills and reaps the child, which is what lets the waiting script go on.
    app.exit();
    // The relaunched app writes the marker, and it can do so only from the swapped-in bundle, so
    // the checks below need no further wait for the swap.
    ASSERT_EQ(test::waitForFileContent(apps + "/relaunched", "new\n"), "new\n");
    EXPECT_FALSE(fs::exists(target + "/Contents/old.txt"));
    EXPECT_EQ(AtomicFile::readAll(target + "/Contents/Resources/data.txt"), "payload");
    struct stat info {};
    ASSERT_EQ(::stat((target + "/Contents/MacOS/Kestrune Dova").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    // Only the target is left: no backup, no incoming copy.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(apps)) left.push_back(entry.path().filename());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Kestrune Dova.app", "relaunched"}));
}

TEST(BundleSwapperInstall, InstallsIntoAFreshLocationWithoutWaiting) {
    test::IsolatedHome home;
    const std::string apps = home.root().makeDir("Applications");
    // Process id 0 means there is nothing to wait for, and false asks for no relaunch.
    Swapper::installAndRelaunch(zip(bundle()), std::nullopt, std::nullopt, apps + "/Kestrune Dova.app", 0, false);
    ASSERT_TRUE(waitFor([&] { return fs::exists(apps + "/Kestrune Dova.app/Contents/Info.plist"); }));
    // Leaves time for an unwanted relaunch to write its marker; checking at once could miss it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(apps + "/relaunched"));
    // The iterator also reports dot files, so a hidden backup or incoming copy would raise the
    // count above 1.
    EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);
}

TEST(BundleSwapperInstall, FailedMoveRestoresTheOldBundleAndRelaunchesIt) {
    test::IsolatedHome home;
    const std::string apps = home.root().makeDir("Applications");
    const std::string target = apps + "/Kestrune Dova.app";
    for (const auto& e : bundle("", "old")) home.root().writeFile("Applications/" + e.path, e.content);
    // writeFile is given no mode, so the execute bit is set by hand; the restored bundle could not
    // be relaunched without it.
    fs::permissions(target + "/Contents/MacOS/Kestrune Dova", fs::perms(0755));
    home.root().writeFile("Applications/Kestrune Dova.app/Contents/old.txt", "old");

    // The living process holds the script at its wait, which gives the test time to remove the
    // incoming copy before the swap starts.
    DummyProcess app;
    Swapper::installAndRelaunch(zip(bundle()), std::nullopt, std::nullopt, target, app.pid, true);
    // Take the incoming copy away while the script waits, so moving it in fails.
    for (const auto& entry : fs::directory_iterator(apps))
        if (entry.path().filename().string().rfind(".Kestrune Dova.app.staging.", 0) == 0) fs::remove_all(entry.path());
    app.exit();

    // "old" in the marker proves that the restored bundle was started, not merely put back.
    ASSERT_EQ(test::waitForFileContent(apps + "/relaunched", "old\n"), "old\n");
    EXPECT_EQ(AtomicFile::readAll(target + "/Contents/old.txt"), "old");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(apps)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Kestrune Dova.app", "relaunched"}));
}

TEST(BundleSwapperInstall, ScriptTakesHostilePathsAsPlainArguments) {
    // A name that would run a command if it were pasted into the script text.
    test::TempDir dir;
    // Holds a command substitution, both kinds of quote, a semicolon and a space, so careless
    // quoting in the script would split the path or run a command.
    const std::string apps = dir.makeDir("a$(touch pwned)'\"; b");
    for (const auto& e : bundle()) dir.writeFile(std::string("incoming/") + e.path, e.content);
    const std::string incoming = dir / "incoming/Kestrune Dova.app";
    const std::string target = apps + "/Kestrune Dova.app";
    // With sh -c the first word after the script text becomes $0, so the process id is $1,
    // followed by the incoming bundle, the target and the backup path. The order has to match what
    // the script reads.
    std::vector<std::string> argv = {"/bin/sh", "-c", Swapper::installerScript(), "kestrune-disk-updater", "0",
                                     incoming, target, apps + "/.backup", "0", "Kestrune Dova", ""};
    std::string command;
    // Wraps each argument in single quotes for the outer shell and writes an inner quote as '\'',
    // which closes the string, adds a quote and opens it again: a'b becomes 'a'\''b'. The script
    // thus receives the exact bytes, and any command that runs is due to the script itself.
    for (const auto& a : argv) {
        std::string quoted = "'";
        for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += quoted + "' ";
    }
    // The command runs from the test folder, so a relative "touch pwned" would create its file
    // where the check below looks for it.
    EXPECT_EQ(test::runShell("cd '" + dir.path() + "' && " + command), 0);
    EXPECT_TRUE(fs::exists(target + "/Contents/Info.plist"));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists(incoming));
}

TEST(BundleSwapperInstall, ScriptGivesUpAfterThirtySecondsAndChangesNothing) {
    test::TempDir dir;
    const std::string apps = dir.makeDir("Applications");
    for (const auto& e : bundle("", "old")) dir.writeFile("Applications/" + e.path, e.content);
    // Makes the old bundle runnable, so a wrong relaunch would leave a marker and be noticed.
    fs::permissions(apps + "/Kestrune Dova.app/Contents/MacOS/Kestrune Dova", fs::perms(0755));
    for (const auto& e : bundle()) dir.writeFile(std::string("incoming/") + e.path, e.content);
    const std::string incoming = dir / "incoming/Kestrune Dova.app";

    DummyProcess app; // never exits during the wait
    const auto started = std::chrono::steady_clock::now();
    // Run from a file here, so $0 is the script path and the process id is again $1.
    const std::string script = dir.writeFile("installer.sh", Swapper::installerScript());
    const int status = test::runShell("/bin/sh '" + script + "' " + std::to_string(app.pid) + " '" + incoming + "' '" +
                                      apps + "/Kestrune Dova.app' '" + apps + "/.backup' 1 'Kestrune Dova' 'Kestrune Dova'");
    EXPECT_NE(status, 0);
    // One second below the thirty leaves room for coarse timing. There is no upper bound, so a
    // slow machine does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(29));
    // Giving up must also remove the incoming copy, while the installed bundle stays and no backup
    // appears.
    EXPECT_FALSE(fs::exists(incoming));
    EXPECT_FALSE(fs::exists(apps + "/.backup"));
    EXPECT_FALSE(fs::exists(apps + "/relaunched"));
    EXPECT_TRUE(fs::exists(apps + "/Kestrune Dova.app/Contents/Info.plist"));
}
