/*
 * Pins down how command-line words become typed command options, without running a command. Each
 * argument list goes through the local parse helper, and the result is checked either by which
 * alternative the returned variant holds or by reading the fields of the expected one. Refused
 * input goes through errorOf instead, which turns the exception into its message so that a table
 * can compare exact texts. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "CLIParser.h"

using namespace duvi::cli;

namespace {

CLICommand parse(std::vector<std::string> args) { return CLIParser::parse(args); }

// Gives a marker text when nothing is thrown, so an input that is wrongly accepted shows up as a
// message mismatch. Only CLIParseError is caught; another exception type escapes and fails the
// test.
std::string errorOf(std::vector<std::string> args) {
    try {
        CLIParser::parse(args);
    } catch (const CLIParseError& e) {
        return e.message();
    }
    return "(no error)";
}

} // namespace

TEST(CLIParser, HelpAndVersionWinWhereverTheyStand) {
    // An empty argument list means help. A help flag wins even where it stands as the value of
    // --note, and it also beats an unknown subcommand such as bogus.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"help"}, {"-h"}, {"--help"}, {"scan", "/tmp", "--note", "-h"},
                                                                   {"bogus", "--help"}}) {
        EXPECT_TRUE(std::holds_alternative<HelpCommand>(parse(args))) << args.size();
    }
    // Words after a leading version word or flag are ignored, even when they name a real
    // subcommand.
    for (const auto& args : std::vector<std::vector<std::string>>{{"version"}, {"-v", "x"}, {"--version", "scan"}}) {
        EXPECT_TRUE(std::holds_alternative<VersionCommand>(parse(args)));
    }
    // The title line is 46 characters long, so 47 takes in its line feed as well.
    EXPECT_EQ(CLIParser::usageText().substr(0, 47), "Kestrune Dova Headless CLI (kestrune-disk-cli)\n");
    EXPECT_NE(CLIParser::usageText().back(), '\n');
}

TEST(CLIParser, ErrorMessages) {
    // Subcommands, actions and flags are case-sensitive, hence the rows with Scan, List and
    // --FORMAT. The limit 9223372036854775808 is one more than a signed 64-bit integer can hold.
    // The NUL path needs the explicit length 3, because a plain literal would end at "a".
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"Scan", "/tmp"}, "Unknown subcommand 'Scan'. Run 'kestrune-disk-cli --help' for usage."},
        {{"scan"}, "scan requires a valid target <path>."},
        {{"scan", "   "}, "scan requires a valid target <path>."},
        {{"scan", "/a", "/b"}, "Unexpected extra argument '/b' for scan."},
        {{"scan", "/a", "--FORMAT", "json"}, "Unknown flag '--FORMAT' for scan."},
        {{"scan", "/a", "--format", "xml"}, "Invalid format 'xml'. Expected json, csv, html, md, or text."},
        {{"scan", "/a", "--metric", "Size"}, "Invalid metric 'Size'. Expected physical, reclaimable, or logical."},
        {{"scan", "/a", "--limit", "0"}, "Invalid positive integer '0' for --limit."},
        {{"scan", "/a", "--limit", "-3"}, "Invalid positive integer '-3' for --limit."},
        {{"scan", "/a", "--limit", "1.5"}, "Invalid positive integer '1.5' for --limit."},
        {{"scan", "/a", "--limit", ""}, "Invalid positive integer '' for --limit."},
        {{"scan", "/a", "--limit", "9223372036854775808"}, "Invalid positive integer '9223372036854775808' for --limit."},
        {{"scan", "/a", "--limit"}, "Missing value for --limit."},
        {{"scan", "/a", "--note", "x"}, "--note requires --save-snapshot."},
        {{"scan", "/a", "--output", " \n"}, "Invalid empty or NUL path for --output."},
        {{"scan", "/a", "--snapshot-db", std::string("a\0b", 3)}, "Invalid empty or NUL path for --snapshot-db."},
        {{"snapshot"}, "snapshot requires an action (supported: list)."},
        {{"snapshot", "List"}, "Unknown snapshot action 'List'. Expected 'list'."},
        {{"snapshot", "list", "--FORMAT", "json"}, "Unknown argument '--FORMAT' for snapshot list."},
        {{"snapshot", "list", "--format", "csv"}, "Invalid format 'csv' for snapshot list. Expected json or text."},
        {{"diff"}, "diff requires a valid target <path>."},
        {{"diff", "/a", "--baseline-id", "0"}, "Invalid baseline ID '0' for --baseline-id."},
        {{"diff", "/a", "--FORMAT", "json"}, "Unknown flag '--FORMAT' for diff."},
        {{"diff", "/a", "--format", "md"}, "Invalid format 'md' for diff. Expected json, html, or csv."},
        {{"schedule"}, "schedule requires an action: install, uninstall, or status."},
        {{"schedule", "Install"}, "Unknown schedule action 'Install'. Expected install, uninstall, or status."},
        {{"schedule", "status", "--FORMAT", "json"}, "Unknown argument '--FORMAT' for schedule status."},
        {{"schedule", "install", "--interval", "hourly"}, "Invalid interval 'hourly'. Expected daily or weekly."},
        {{"schedule", "install", "--format", "md"}, "Invalid format 'md' for schedule. Expected html, json, or csv."},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.args), c.message) << c.message;
}

TEST(CLIParser, ValuesAndDefaults) {
    // Unlike flags, format and metric values match in any case. A flag takes the next word as its
    // value whatever it looks like, so --output receives "--metric" here and the metric stays
    // logical. The path keeps its surrounding blanks, although a path of blanks alone is refused.
    const auto scan = std::get<ScanCommandOptions>(parse({"scan", " /a ", "--format", "Markdown", "--metric", "Logical", "--limit", "+7",
                                                          "--save-snapshot", "--note", "", "--output", "--metric"}));
    EXPECT_EQ(scan.path, " /a ");
    EXPECT_EQ(scan.format, CLIScanFormat::md);
    EXPECT_EQ(scan.metric, CLIMetric::logical);
    EXPECT_EQ(scan.limit, 7);
    // An empty note is accepted, unlike an empty limit or output path.
    EXPECT_EQ(scan.note, "");
    EXPECT_EQ(scan.outputPath, "--metric");
    EXPECT_EQ(std::get<ScanCommandOptions>(parse({"scan", "/a", "--format", "TXT"})).format, CLIScanFormat::text);

    // With only a path given, every value checked here is a default; a missing baseline ID stays
    // an empty optional instead of becoming 0.
    const auto diff = std::get<DiffCommandOptions>(parse({"diff", "/a"}));
    EXPECT_EQ(diff.format, CLIDiffFormat::json);
    EXPECT_EQ(diff.metric, CLIMetric::physical);
    EXPECT_EQ(diff.limit, 100);
    EXPECT_EQ(diff.baselineID, std::nullopt);
    EXPECT_EQ(std::get<DiffCommandOptions>(parse({"diff", "/a", "--baseline-id", "+12"})).baselineID, 12);

    const auto schedule = std::get<ScheduleCommandOptions>(parse({"schedule", "status"}));
    EXPECT_EQ(schedule.interval, CLIScheduleInterval::daily);
    EXPECT_EQ(schedule.format, CLIDiffFormat::html);
    EXPECT_EQ(std::get<ScheduleCommandOptions>(parse({"schedule", "install", "--interval", "WEEKLY"})).interval, CLIScheduleInterval::weekly);
    EXPECT_EQ(std::get<SnapshotListOptions>(parse({"snapshot", "list", "--format", "JSON"})).format, CLISnapshotFormat::json);
}
