#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/stat.h>

#include <cerrno>
#include <sstream>

#include <nlohmann/json.hpp>

#include "CLIRunner.h"
#include "Platform/AtomicFile.h"
#include "ScanEngine/BulkDuviScanner.h"
#include "TestSupport.h"

using namespace duvi;
using namespace duvi::cli;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

// Runs one command in-process with a recording service manager.
struct Tool {
    // Grows over all commands run through the same Tool, so back() is the latest call, not
    // necessarily one of the latest command.
    std::vector<std::vector<std::string>> systemctlCalls;
    // Returned for every service manager call until a test assigns another value; it is not used
    // up by one call.
    ServiceCommandResult nextSystemctlResult{true, {}};

    Result operator()(std::vector<std::string> args) {
        std::ostringstream out, err;
        ServiceManagerRunner manager = [this](const std::vector<std::string>& a) {
            systemctlCalls.push_back(a);
            return nextSystemctlResult;
        };
        // The executable path is made up and never started. It matters because schedule install
        // writes it into the job files, where later tests look for it.
        CLIRunner runner(out, err, "/opt/kestrune/bin/kestrune-disk-cli", manager);
        const int status = static_cast<int>(runner.run(args));
        return {status, out.str(), err.str()};
    }
};

} // namespace

TEST(CLIRunner, HelpVersionAndParseErrors) {
    Tool tool;
    const Result help = tool({});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, StartsWith("Kestrune Dova Headless CLI (kestrune-disk-cli)\n"));
    EXPECT_EQ(tool({"version"}).out, "kestrune-disk-cli 1.2.0\n");
    const Result bad = tool({"Scan", "/tmp"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "Error: Unknown subcommand 'Scan'. Run 'kestrune-disk-cli --help' for usage.\n");
    EXPECT_EQ(tool({"scan", "/tmp", "--limit", "0"}).status, 2);
    EXPECT_EQ(tool({"scan", "/a", "--note", "x"}).err, "Error: --note requires --save-snapshot.\n");
    // The -h counts as a request for help although it follows --note. Otherwise this would fail
    // with status 2, since --note requires --save-snapshot.
    EXPECT_EQ(tool({"scan", "/tmp", "--note", "-h"}).status, 0);
}

TEST(CLIRunner, ScanRefusesProtectedOutputAndReportsScanErrors) {
    test::IsolatedHome home;
    Tool tool;
    // The scanned folder exists, so the output path alone causes the refusal, and it counts as a
    // usage problem (2) rather than a scan failure (3).
    const Result blocked = tool({"scan", home.home(), "--output", "/etc/x.json"});
    EXPECT_EQ(blocked.status, 2);
    EXPECT_EQ(blocked.err, "Blocked for safety: '/etc/x.json' is a protected system path.\n");
    const Result missing = tool({"scan", "/nonexistent"});
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.err, "Scan error: Path does not exist or cannot be inspected: /nonexistent\n");
}

TEST(CLIRunner, ScanWritesTextFormatsAndReportFiles) {
    test::IsolatedHome home;
    const std::string data = home.root().makeDir("data");
    home.root().writeFileOfSize("data/big.bin", 200'000);
    home.root().writeFileOfSize("data/sub/small.txt", 1'000);
    Tool tool;

    const Result text = tool({"scan", data});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, EndsWith("\n"));
    EXPECT_THAT(text.out, HasSubstr("big.bin"));

    const Result csv = tool({"scan", data, "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    // CSV lines end with CR LF, while the other text output ends with a plain line feed.
    EXPECT_THAT(csv.out, EndsWith("\r\n"));

    // The test creates neither out nor nested, so the command has to make the missing parent
    // folders itself.
    const std::string report = home.root() / "out/nested/report.md";
    const Result md = tool({"scan", data, "--format", "md", "--limit", "1", "--output", report});
    ASSERT_EQ(md.status, 0) << md.err;
    // With --output the report goes to the file only, and standard output stays empty.
    EXPECT_TRUE(md.out.empty());
    const std::string written = AtomicFile::readAll(report);
    EXPECT_THAT(written, HasSubstr("big.bin"));
    // The limit of 1 keeps the largest file, big.bin with 200,000 bytes, and drops small.txt with
    // 1,000.
    EXPECT_THAT(written, ::testing::Not(HasSubstr("small.txt")));
}

namespace {

// Directory readers that fail with EIO for one folder, known by its inode.
ino_t unreadableInode = 0;

// Recognises the folder by its open descriptor, because the readers are handed no path. Only the
// inode number is compared, which is enough while the scan stays on one file system.
bool isUnreadable(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_ino == unreadableInode;
}

// Has the signature of the real bulk reader and forwards to it for every other folder, so the rest
// of the scan works on real data. Failure is signalled by -1 with the cause in err, not in errno.
int bulkFailingForOneFolder(int fd, void* a, size_t as, orv_raw_entry* e, uint32_t c, char* n, size_t ns, uint32_t* u, int* err) {
    if (!isUnreadable(fd)) return orv_read_dir_bulk(fd, a, as, e, c, n, ns, u, err);
    *err = EIO;
    return -1;
}

// The fallback reader has to fail for the same folder too; otherwise a scan that turns to it after
// the bulk reader would still get the entries and have nothing to warn about.
int plainFailingForOneFolder(int fd, void** slot, orv_raw_entry* e, uint32_t c, char* n, size_t ns, uint32_t* u, int* err) {
    if (!isUnreadable(fd)) return orv_read_dir_posix_fallback(fd, slot, e, c, n, ns, u, err);
    *err = EIO;
    return -1;
}

} // namespace

// A folder the scan cannot read (an I/O error, injected through the
// scanner's readers) is named with its cause; the report is still written.
TEST(CLIRunner, ScanNamesFoldersItCouldNotRead) {
    test::IsolatedHome home;
    const std::string data = home.root().makeDir("data");
    home.root().writeFileOfSize("data/big.bin", 200'000);
    home.root().writeFile("data/broken/f", "x");
    struct stat broken {};
    // Writing broken/f has created the folder, so its inode can be looked up here. It must be
    // stored before the scan starts, as the readers compare against it.
    ASSERT_EQ(::stat((data + "/broken").c_str(), &broken), 0);
    unreadableInode = broken.st_ino;
    // Puts the normal readers back when the test ends, also when an ASSERT leaves it early. The
    // readers are set for the whole process, so later scans would otherwise keep using the failing
    // ones.
    struct RestoreReaders {
        ~RestoreReaders() { BulkDuviScanner::setReadersForTesting({}); }
    } restore;
    BulkDuviScanner::setReadersForTesting({&bulkFailingForOneFolder, &plainFailingForOneFolder});

    Tool tool;
    const Result text = tool({"scan", data});
    // One unreadable folder does not fail the command: the status stays 0, and the problem appears
    // only as a warning on standard error.
    EXPECT_EQ(text.status, 0);
    EXPECT_THAT(text.out, HasSubstr("big.bin"));
    EXPECT_EQ(text.err, "Scan warning: cannot read " + data + "/broken: Input/output error (EIO)\n");
}

TEST(CLIRunner, SnapshotListingAfterASavedScan) {
    test::IsolatedHome home;
    const std::string data = home.root().makeDir("data");
    home.root().writeFileOfSize("data/f.bin", 2'000'000);
    const std::string db = home.root() / "db/snapshots.sqlite";
    Tool tool;

    // The database does not exist yet, and neither does its folder db. Listing it is no error and
    // gives an empty result in both formats.
    EXPECT_EQ(tool({"snapshot", "list", "--snapshot-db", db}).out, "No snapshots found.\n");
    EXPECT_EQ(tool({"snapshot", "list", "--snapshot-db", db, "--format", "json"}).out, "[]\n");

    ASSERT_EQ(tool({"scan", data, "--save-snapshot", "--note", "n", "--snapshot-db", db}).status, 0);
    const Result text = tool({"snapshot", "list", "--snapshot-db", db});
    // MatchesRegex has to match the whole output, so this also proves that exactly one line is
    // listed. The parentheses around the note are escaped because they would otherwise form a
    // group; the data path goes into the pattern unescaped.
    EXPECT_THAT(text.out, ::testing::MatchesRegex("#1\t[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z\t[0-9.]+ [KMG]?B\t1 file\t" + data + " \\(n\\)\n"));

    // The trailing "/." names the same folder in another spelling, and the filter must still find
    // the snapshot saved under the plain path.
    const Result json = tool({"snapshot", "list", "--snapshot-db", db, "--format", "json", "--root", data + "/."});
    EXPECT_THAT(json.out, HasSubstr("\"note\" : \"n\""));
    EXPECT_THAT(json.out, HasSubstr("\"fileCount\" : 1"));
    EXPECT_THAT(json.out, EndsWith("}\n]\n"));
}

TEST(CLIRunner, DiffNeedsABaselineOrCreatesOne) {
    test::IsolatedHome home;
    const std::string data = home.root().makeDir("data");
    home.root().writeFileOfSize("data/f.bin", 2'000'000);
    const std::string db = home.root() / "snapshots.sqlite";
    Tool tool;

    // Without a baseline, diff is a validation error with status 2, and the message tells the user
    // which scan command to run first.
    const Result none = tool({"diff", data, "--snapshot-db", db});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err, "Validation error: No baseline snapshot found for '" + data + "'. Run 'kestrune-disk-cli scan " + data +
                            " --save-snapshot' first.\n");
    EXPECT_EQ(tool({"diff", data, "--snapshot-db", db, "--baseline-id", "7"}).err, "Validation error: Baseline snapshot #7 not found.\n");

    // The first run finds no baseline and has to create one; the second has one to compare with.
    // Together they leave two snapshots, one with each of the notes checked below, which is why
    // the list has exactly two lines.
    for (int run = 0; run < 2; ++run) {
        const Result r = tool({"diff", data, "--snapshot-db", db, "--create-baseline-if-missing", "--save-snapshot", "--format", "csv"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const Result list = tool({"snapshot", "list", "--snapshot-db", db});
    EXPECT_THAT(list.out, HasSubstr("(scheduled)\n"));
    EXPECT_THAT(list.out, HasSubstr("(scheduled-baseline)\n"));
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 2);
}

TEST(CLIRunner, ScheduleStatusOfAJobFileWithANulInItsLabelIsOneErrorLine) {
    // A binary job file whose Label is a UTF-16 string holding U+0000 once
    // ended the process with SIGABRT inside libplist.
    test::IsolatedHome home;
    const std::string agents = home.root() / "agents";
    const std::string jobFile = agents + "/com.kestrune.duvi.report.plist";
    // The fixture is copied to the name under which the scheduler looks for its job, so that
    // status reads it as an installed one.
    AtomicFile::write(jobFile,
                      AtomicFile::readAll(std::string(DUVI_FIXTURES_DIR) + "/plist/launch-agent-label-utf16-nul.bplist"),
                      AtomicFile::Options{.createParent = true});
    Tool tool;
    const Result status = tool({"schedule", "status", "--launch-agents-dir", agents});
    EXPECT_EQ(status.status, 3);
    EXPECT_EQ(status.out, "");
    EXPECT_EQ(status.err, "Schedule status error: the job file " + jobFile +
                              " is damaged: a text in it holds a NUL character\n");
}

TEST(CLIRunner, ScheduleInstallStatusUninstallInAGivenFolder) {
    test::IsolatedHome home;
    const std::string root = home.root().makeDir("Projects");
    const std::string agents = home.root() / "agents";
    const std::string reports = home.root() / "reports";
    Tool tool;

    const Result installed = tool({"schedule", "install", "--root", root, "--launch-agents-dir", agents, "--output-dir", reports,
                                   "--interval", "weekly", "--format", "csv", "--snapshot-db", "./db.sqlite"});
    ASSERT_EQ(installed.status, 0) << installed.err;
    // A job folder given on the command line only receives the file; the service manager is not
    // asked to load anything.
    EXPECT_TRUE(tool.systemctlCalls.empty());
    EXPECT_THAT(installed.out, HasSubstr("\"interval\" : \"weekly\""));
    // The JSON output writes each slash as \/, so the expected path needs the same treatment: /a/b
    // becomes \/a\/b.
    std::string escapedReports;
    for (const char c : reports + "/kestrune-disk-report.csv") escapedReports += c == '/' ? std::string("\\/") : std::string(1, c);
    EXPECT_THAT(installed.out, HasSubstr("\"outputPath\" : \"" + escapedReports + "\""));
    const std::string plist = AtomicFile::readAll(agents + "/com.kestrune.duvi.report.plist");
    // A weekly job is written as launchd's weekday 1, which is Monday.
    EXPECT_THAT(plist, HasSubstr("<key>Weekday</key>\n\t\t<integer>1</integer>"));
    EXPECT_THAT(plist, HasSubstr("<string>--snapshot-db</string>"));
    EXPECT_THAT(plist, HasSubstr("<string>/opt/kestrune/bin/kestrune-disk-cli</string>"));

    // Only the folder is passed here, so the interval, format and paths must be read back from the
    // job file. Equal output shows that install and status describe the job alike.
    const Result status = tool({"schedule", "status", "--launch-agents-dir", agents});
    EXPECT_EQ(status.out, installed.out);

    const Result removed = tool({"schedule", "uninstall", "--launch-agents-dir", agents});
    EXPECT_EQ(removed.status, 0);
    EXPECT_THAT(removed.out, HasSubstr("\"installed\" : false"));
    // Once the job is gone, its settings are left out of the status instead of being shown empty.
    EXPECT_THAT(removed.out, ::testing::Not(HasSubstr("rootPath")));

    EXPECT_EQ(tool({"schedule", "status", "--output-dir", "/System"}).status, 2);
    const Result noRoot = tool({"schedule", "install", "--launch-agents-dir", agents});
    EXPECT_EQ(noRoot.err, "Validation error: schedule install requires --root <path>.\n");
    // writeFile returns the path of a regular file, which exists but cannot serve as a root
    // folder.
    const Result fileRoot = tool({"schedule", "install", "--launch-agents-dir", agents, "--root", home.root().writeFile("f")});
    EXPECT_THAT(fileRoot.err, EndsWith("' does not exist or is not a directory.\n"));
}

// Without --launch-agents-dir the job becomes a systemd service and timer below the user's
// configuration folder, and the service manager is called to load it.
TEST(CLIRunner, ScheduleInDefaultFolderLoadsThroughTheServiceManager) {
    test::IsolatedHome home;
    const std::string root = home.root().makeDir("My Projects");
    Tool tool;
    const Result installed = tool({"schedule", "install", "--root", root});
    ASSERT_EQ(installed.status, 0) << installed.err;
    // Must be an ASSERT, because back() on an empty list in the next check would be undefined
    // behaviour.
    ASSERT_FALSE(tool.systemctlCalls.empty());
    EXPECT_EQ(tool.systemctlCalls.back().front(), "enable");
    const std::string service = AtomicFile::readAll(home.configHome() + "/systemd/user/com.kestrune.duvi.report.service");
    // The root "My Projects" holds a blank, so the quotes are needed for systemd to pass it on as
    // one argument.
    EXPECT_THAT(service, HasSubstr("ExecStart=\"/opt/kestrune/bin/kestrune-disk-cli\" \"diff\" \"" + root + "\""));
    const std::string timer = AtomicFile::readAll(home.configHome() + "/systemd/user/com.kestrune.duvi.report.timer");
    EXPECT_THAT(timer, HasSubstr("OnCalendar=*-*-* 09:00:00"));

    // A failed load is reported after the status, and the job file stays.
    tool.nextSystemctlResult = {false, "Failed to connect to bus"};
    const Result failed = tool({"schedule", "install", "--root", root});
    EXPECT_EQ(failed.status, 3);
    EXPECT_THAT(failed.out, HasSubstr("\"installed\" : true"));
    EXPECT_EQ(failed.err, "Schedule install error: agent not loaded: Failed to connect to bus\n");

    // The service manager still answers with the failure set above, so uninstall reports an error
    // too. The status check after it nevertheless finds no installed job.
    const Result removed = tool({"schedule", "uninstall"});
    EXPECT_EQ(removed.status, 3);
    EXPECT_THAT(removed.err, StartsWith("Schedule uninstall error: "));
    tool.nextSystemctlResult = {true, {}};
    EXPECT_EQ(tool({"schedule", "status"}).status, 0);
    EXPECT_THAT(tool({"schedule", "status"}).out, HasSubstr("\"installed\" : false"));
}

TEST(LaunchAgentScheduler, SystemdQuotingKeepsArgumentsIntact) {
    // In an ExecStart line systemd expands % specifiers and $ variables, so both are doubled,
    // while the quote and the backslash get a backslash in front. The input 100%$HOME thus becomes
    // 100%%$$HOME.
    EXPECT_EQ(LaunchAgentScheduler::systemdQuoted("/a b/100%$HOME\"\\"), "\"/a b/100%%$$HOME\\\"\\\\\"");
}

// A scan of a home finds the Xcode build folder it holds, but not the one
// that lies in the home Trash: trashed items are on their way out already.
TEST(CLIRunner, ScanOfAHomeReportsNothingFromItsTrash) {
    test::IsolatedHome home;
    // Both build folders hold a file of the same size, 6 MiB, so size cannot explain why only one
    // of them is reported.
    home.root().writeFileOfSize("home/Library/Developer/Xcode/DerivedData/App-abc/Build/out.o", 6 * 1024 * 1024);
    home.root().writeFileOfSize("home/.local/share/Trash/files/DerivedData/Old-xyz/Build/out.o", 6 * 1024 * 1024);
    home.root().writeFile("home/.local/share/Trash/info/DerivedData.trashinfo", "[Trash Info]\n");
    home.root().writeFile("home/tmp/note.txt", "not an empty folder");
    Tool tool;
    const Result json = tool({"scan", home.home(), "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json report = nlohmann::json::parse(json.out);
    std::vector<std::string> reported;
    for (const auto& finding : report.at("hygiene")) reported.push_back(finding.at("path"));
    // Comparing the whole list makes any additional finding fail the test, whether from the Trash
    // or elsewhere. The DerivedData folder is reported once as a whole, not per project inside it.
    EXPECT_EQ(reported, std::vector<std::string>{home.home() + "/Library/Developer/Xcode/DerivedData"});
}
