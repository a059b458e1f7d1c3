// The tool's own binary writing to a terminal: error lines and the texts meant
// for a person never carry a raw control character, wherever they are written.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "Platform/AtomicFile.h"
#include "TestSupport.h"

using namespace duvi;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

int exitStatus(int waited) { return WIFEXITED(waited) ? WEXITSTATUS(waited) : 128 + WTERMSIG(waited); }

std::vector<char*> argvOf(std::vector<std::string>& arguments) {
    arguments.insert(arguments.begin(), DUVI_CLI_PATH);
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

/// Runs the tool with standard output and standard error on the slave side of
/// a fresh pseudo-terminal in raw mode (no line-feed translation), and returns
/// everything the terminal received.
Outcome runOnTerminal(std::vector<std::string> arguments) {
    std::vector<char*> argv = argvOf(arguments);
    struct termios raw {};
    ::cfmakeraw(&raw);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, &raw, nullptr);
    if (pid == 0) {
        ::execv(DUVI_CLI_PATH, argv.data());
        ::_exit(127);
    }
    Outcome outcome;
    EXPECT_GT(pid, 0) << std::strerror(errno);
    if (pid < 0) return outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[4096];
    for (;;) {
        struct pollfd p {master, POLLIN, 0};
        const int ready = ::poll(&p, 1, 1000);
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ADD_FAILURE() << "the tool did not finish";
            break;
        }
        if (ready <= 0) continue;
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            outcome.out.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break; // EIO once the child and its descendants closed the slave side
    }
    int waited = 0;
    ::waitpid(pid, &waited, 0);
    ::close(master);
    outcome.status = exitStatus(waited);
    return outcome;
}

/// Runs the tool with standard output and standard error in files (not terminals).
Outcome runIntoFiles(const test::TempDir& dir, std::vector<std::string> arguments) {
    std::vector<char*> argv = argvOf(arguments);
    const std::string outPath = dir / "stdout.bin", errPath = dir / "stderr.bin";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(126);
        ::execv(DUVI_CLI_PATH, argv.data());
        ::_exit(127);
    }
    int waited = 0;
    ::waitpid(pid, &waited, 0);
    return {exitStatus(waited), AtomicFile::readAll(outPath), AtomicFile::readAll(errPath)};
}

/// The bytes a terminal would act on: C0 controls but line feed and tab, DEL,
/// and the C1 control CSI in UTF-8.
std::string rawControls(const std::string& text) {
    std::string found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) found += text[i];
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x9B) found += "<CSI>";
    }
    return found;
}

/// The same for a report whose lines may end with CR LF (CSV).
std::string rawControlsInLines(std::string text) {
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
    return rawControls(text);
}

std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

const std::string hostile = "evil\x1b]0;pwned\x07\xff name";
// As every human-readable report shows it.
const std::string hostileMarked = "evil<U+001B>]0;pwned<U+0007>\\xFF name";

} // namespace

TEST(CLITerminalText, ErrorsAreOneEscapedLine) {
    test::IsolatedHome home;
    const std::string data = home.root().makeDir("data");
    // A format argument that would retitle the terminal, and a folder to scan
    // that does not exist with a line break and ESC in its name.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"scan", data, "--format", "\x1b]0;x\a"}, "\\e]0;x\\x07"},
        {{"scan", data + "/missing\n\x1b[2Jfolder"}, "missing\\n\\e[2Jfolder"},
        {{"scan", data, "--limit", "1\n2"}, "1\\n2"},
    };
    for (const auto& [arguments, shown] : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const Outcome files = runIntoFiles(home.root(), arguments);
        EXPECT_NE(files.status, 0);
        EXPECT_EQ(files.out, "");
        EXPECT_EQ(lineCount(files.err), 1u) << files.err;
        EXPECT_TRUE(files.err.ends_with("\n"));
        EXPECT_EQ(rawControls(files.err), "") << files.err;
        EXPECT_THAT(files.err, HasSubstr(shown));
    }
}

TEST(CLITerminalText, DamagedSchemaMessageIsOneLine) {
    test::IsolatedHome home;
    const std::string db = home.root() / "damaged.sqlite";
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    // The schema text of a table is replaced by a broken statement spread over
    // several lines with control bytes in it, as a damaged page may leave it.
    const char* damage =
        "CREATE TABLE snapshots(id INTEGER PRIMARY KEY);"
        "PRAGMA writable_schema=ON;"
        "UPDATE sqlite_master SET sql = 'CREATE TABLE snapshots(' || char(10) || 'id INTEGER,' || char(10) ||"
        "  '''unterminated' || char(10) || char(27) || ']0;x' || char(7) || char(13) || char(10) || 'line4'"
        "  WHERE name = 'snapshots';"
        "PRAGMA writable_schema=OFF;";
    ASSERT_EQ(sqlite3_exec(handle, damage, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(handle);
    sqlite3_close(handle);

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"snapshot", "list", "--snapshot-db", db},
          std::vector<std::string>{"diff", home.root().path(), "--snapshot-db", db}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const Outcome files = runIntoFiles(home.root(), arguments);
        EXPECT_EQ(files.status, 3);
        EXPECT_EQ(lineCount(files.err), 1u) << files.err;
        EXPECT_EQ(rawControls(files.err), "") << files.err;
        // SQLite quotes the unterminated text with its line breaks and bytes:
        // the store folds the breaks into blanks, the rest shows escaped.
        EXPECT_THAT(files.err, HasSubstr("malformed database schema (snapshots)"));
        EXPECT_THAT(files.err, HasSubstr("'unterminated \\e]0;x\\x07 line4"));
    }
}

TEST(CLITerminalText, ReportsShowNamesMarkedWhereverTheyGoAndJSONKeepsItsEscapes) {
    test::IsolatedHome home;
    const std::string data = home.root().makeDir("data");
    home.root().writeFileOfSize("data/" + hostile + "/big.bin", 3'000'000);
    const std::string db = home.root() / "s.sqlite";

    // The human-readable formats show the name marked on a terminal, into a
    // file given by --output and into a pipe alike.
    const std::pair<const char*, std::string> formats[] = {
        {"text", hostileMarked},
        {"md", hostileMarked},
        {"csv", hostileMarked},
        {"html", "evil&lt;U+001B&gt;]0;pwned&lt;U+0007&gt;\\xFF name"},
    };
    for (const auto& [format, marked] : formats) {
        SCOPED_TRACE(format);
        const Outcome shown = runOnTerminal({"scan", data, "--format", format});
        EXPECT_EQ(shown.status, 0) << shown.out;
        EXPECT_EQ(rawControlsInLines(shown.out), "") << shown.out;
        EXPECT_THAT(shown.out, HasSubstr(marked));

        const std::string report = home.root() / (std::string("report.") + format);
        const Outcome written = runOnTerminal({"scan", data, "--format", format, "--output", report});
        EXPECT_EQ(written.status, 0) << written.out;
        const std::string file = AtomicFile::readAll(report);
        EXPECT_EQ(rawControlsInLines(file), "");
        EXPECT_THAT(file, HasSubstr(marked));
        const Outcome piped = runIntoFiles(home.root(), {"scan", data, "--format", format});
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(rawControlsInLines(piped.out), "");
        EXPECT_THAT(piped.out, HasSubstr(marked));
    }

    // JSON keeps its own escaping on a terminal too, and writes the byte
    // that is not UTF-8 as the other reports show it, never as U+FFFD.
    const std::string inJSON = "evil\\u001b]0;pwned\\u0007\\\\xFF name";
    const Outcome json = runOnTerminal({"scan", data, "--format", "json"});
    EXPECT_EQ(json.status, 0) << json.out;
    EXPECT_EQ(rawControls(json.out), "") << json.out;
    EXPECT_THAT(json.out, HasSubstr(inJSON));
    EXPECT_THAT(json.out, Not(HasSubstr("<U+")));
    EXPECT_THAT(json.out, Not(HasSubstr("\uFFFD")));

    // The snapshot list: one line per snapshot with the root path and the
    // note marked, on a terminal and into a pipe.
    const std::string note = "note\x1b[2J\xc2\x9b" "1m\nsecond line";
    ASSERT_EQ(runIntoFiles(home.root(), {"scan", data + "/" + hostile, "--save-snapshot", "--note", note, "--snapshot-db", db,
                                         "--output", home.root() / "ignored.txt"})
                  .status,
              0);
    const std::string line = "\t" + data + "/" + hostileMarked + " (note<U+001B>[2J<U+009B>1m<U+000A>second line)\n";
    const Outcome listed = runOnTerminal({"snapshot", "list", "--snapshot-db", db});
    EXPECT_EQ(listed.status, 0) << listed.out;
    EXPECT_EQ(rawControls(listed.out), "") << listed.out;
    EXPECT_THAT(listed.out, HasSubstr(line));
    const Outcome listPiped = runIntoFiles(home.root(), {"snapshot", "list", "--snapshot-db", db});
    EXPECT_EQ(listPiped.out, listed.out);
    EXPECT_EQ(lineCount(listPiped.out), 1u);
    const Outcome listJSON = runIntoFiles(home.root(), {"snapshot", "list", "--snapshot-db", db, "--format", "json"});
    EXPECT_EQ(listJSON.status, 0) << listJSON.err;
    EXPECT_THAT(listJSON.out, HasSubstr(inJSON));
    EXPECT_THAT(listJSON.out, Not(HasSubstr("\uFFFD")));
}
