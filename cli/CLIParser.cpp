/*
 * Turns an argument list into one CLICommand, or throws CLIParseError with a message for the user.
 * parse picks the subcommand, and the matching parser walks the remaining arguments with a Cursor,
 * filling an options struct that starts out with the header's defaults. Words that stand for an
 * enumerator are looked up by comparing them with the rawValue spellings, so reading and printing
 * share one set of names. Rules that concern a missing argument or a pair of options are checked
 * after the loop, which lets flags come in any order. Paths are judged by their text alone;
 * whether they exist or may be used is left to the runner.
 */
#include "CLIParser.h"

#include <limits>

#include "Platform/UnicodeText.h"

namespace duvi::cli {

namespace {

// Finds the enumerator whose rawValue equals the text, so a spelling is written once and parsing
// cannot drift from printing. The comparison is exact: callers that ignore case pass the text
// through lowered first. An enumerator left out of the array is not matched, so a new one has to
// be added both to its rawValue and to the case list of its lookup.
template <class E, std::size_t N>
std::optional<E> fromRaw(std::string_view value, const E (&cases)[N]) {
    for (const E c : cases) {
        if (rawValue(c) == value) return c;
    }
    return std::nullopt;
}

std::string lowered(std::string_view value) { return UnicodeText::lowercased(value); }

// True when the text is empty after trimming white space and line breaks, or
// contains a NUL character.
bool isEmptyOrHasNUL(std::string_view value) {
    // A NUL anywhere rejects the value, because the path would end there once it is passed on as a
    // C string, as isDirectory in the runner does with c_str().
    return value.find('\0') != std::string_view::npos || UnicodeText::trimmed(value).empty();
}

// A decimal signed 64-bit integer: optional sign, one or more ASCII digits, nothing else.
std::optional<std::int64_t> parseInt64(std::string_view value) {
    std::size_t i = 0;
    bool negative = false;
    // The sign is consumed before the length check below, so a lone "+" or "-" is rejected for
    // having no digit, just like an empty value.
    if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
        negative = value[0] == '-';
        i = 1;
    }
    if (i >= value.size()) return std::nullopt;
    std::uint64_t magnitude = 0;
    // After a minus the magnitude may reach 9223372036854775808, one more than the largest
    // positive value. Both limits fit in the unsigned type, so the loop needs no signed
    // arithmetic.
    const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                         : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    for (; i < value.size(); ++i) {
        const char c = value[i];
        // White space counts as a bad character too: " 5", "5 " and "1,000" all fail.
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With the positive limit and magnitude
        // 922337203685477580, a next digit 7 passes, since (limit - 7) / 10 is that same number,
        // while 8 gives 922337203685477579 and is refused. Checking after the multiplication would
        // be too late, as unsigned values wrap silently.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // The lowest value has no positive counterpart in int64_t, so it is returned directly instead
    // of being negated. Smaller magnitudes negate without overflow, and "-0" gives 0.
    if (negative) return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

// Walks the arguments by index. It keeps a reference to the caller's vector, which must outlive
// the cursor and stay unchanged, because the strings it returns are references into that vector as
// well.
class Cursor {
public:
    Cursor(const std::vector<std::string>& arguments, std::size_t start) : args_(arguments), index_(start) {}
    bool atEnd() const { return index_ >= args_.size(); }
    // Not checked: call it only while atEnd is false.
    const std::string& current() const { return args_[index_]; }
    void advance() { ++index_; }

    // Steps onto the argument after the flag and returns it, leaving the cursor on the value so
    // that the loop's advance moves past both. The value is taken as it stands, even if it begins
    // with a dash: "--note --limit" stores "--limit" as the note. The caller's reference to the
    // flag still names the flag afterwards, as only the index has moved.
    const std::string& nextValue(std::string_view flag) {
        if (index_ + 1 >= args_.size()) throw CLIParseError("Missing value for " + std::string(flag) + ".");
        ++index_;
        return args_[index_];
    }
    const std::string& nextNonEmptyPathValue(std::string_view flag) {
        const std::string& value = nextValue(flag);
        if (isEmptyOrHasNUL(value)) throw CLIParseError("Invalid empty or NUL path for " + std::string(flag) + ".");
        return value;
    }

private:
    const std::vector<std::string>& args_;
    std::size_t index_;
};

// Zero is refused along with negative numbers, malformed text and values beyond 64 bits. All of
// them get the same message, which quotes the text as typed.
std::int64_t parsePositiveInt(std::string_view value, std::string_view flag) {
    const auto parsed = parseInt64(value);
    if (!parsed || *parsed <= 0) throw CLIParseError("Invalid positive integer '" + std::string(value) + "' for " + std::string(flag) + ".");
    return *parsed;
}

CLIMetric parseMetric(std::string_view value) {
    const auto metric = metricFromCLIValue(value);
    if (!metric) throw CLIParseError("Invalid metric '" + std::string(value) + "'. Expected physical, reclaimable, or logical.");
    return *metric;
}

// Reads "scan" and its flags. When a flag with a value is repeated, the last one wins. One
// argument without a leading dash becomes the path, wherever it stands among the flags; a second
// one is an error.
CLICommand parseScan(const std::vector<std::string>& arguments) {
    ScanCommandOptions options;
    bool havePath = false;
    // Starts at 1 because element 0 is the subcommand itself.
    for (Cursor c(arguments, 1); !c.atEnd(); c.advance()) {
        const std::string& arg = c.current();
        if (arg == "--format") {
            const std::string& value = c.nextValue(arg);
            const auto format = scanFormatFromCLIValue(value);
            if (!format) throw CLIParseError("Invalid format '" + value + "'. Expected json, csv, html, md, or text.");
            options.format = *format;
        } else if (arg == "--output") {
            options.outputPath = c.nextNonEmptyPathValue(arg);
        } else if (arg == "--metric") {
            options.metric = parseMetric(c.nextValue(arg));
        } else if (arg == "--limit") {
            options.limit = parsePositiveInt(c.nextValue(arg), arg);
        } else if (arg == "--save-snapshot") {
            options.saveSnapshot = true;
        } else if (arg == "--note") {
            options.note = c.nextValue(arg);
        } else if (arg == "--snapshot-db") {
            options.snapshotDBPath = c.nextNonEmptyPathValue(arg);
        } else if (!arg.empty() && arg[0] == '-') {
            throw CLIParseError("Unknown flag '" + arg + "' for scan.");
        } else if (!havePath) {
            options.path = arg;
            havePath = true;
        } else {
            throw CLIParseError("Unexpected extra argument '" + arg + "' for scan.");
        }
    }
    // Covers both a path that was never given and one that is blank, since havePath is set even
    // for an empty argument.
    if (!havePath || isEmptyOrHasNUL(options.path)) throw CLIParseError("scan requires a valid target <path>.");
    // Checked here and not in the loop, so that --note may come before --save-snapshot. An empty
    // note counts as given and needs the flag too.
    if (options.note && !options.saveSnapshot) throw CLIParseError("--note requires --save-snapshot.");
    return options;
}

CLICommand parseSnapshot(const std::vector<std::string>& arguments) {
    // The size test comes first because the next line reads element 1.
    if (arguments.size() < 2) throw CLIParseError("snapshot requires an action (supported: list).");
    if (arguments[1] != "list") throw CLIParseError("Unknown snapshot action '" + arguments[1] + "'. Expected 'list'.");
    SnapshotListOptions options;
    // Starts at 2, past "snapshot" and "list". There is no positional argument here, so a bare
    // word is refused like an unknown flag.
    for (Cursor c(arguments, 2); !c.atEnd(); c.advance()) {
        const std::string& arg = c.current();
        if (arg == "--root") {
            options.rootPath = c.nextNonEmptyPathValue(arg);
        } else if (arg == "--snapshot-db") {
            options.snapshotDBPath = c.nextNonEmptyPathValue(arg);
        } else if (arg == "--format") {
            const std::string& value = c.nextValue(arg);
            const auto format = snapshotFormatFromCLIValue(value);
            if (!format) throw CLIParseError("Invalid format '" + value + "' for snapshot list. Expected json or text.");
            options.format = *format;
        } else {
            throw CLIParseError("Unknown argument '" + arg + "' for snapshot list.");
        }
    }
    return options;
}

// Follows the same scheme as parseScan, with options for choosing or creating a baseline. Without
// --limit the struct's default of 100 stays in place, whereas scan leaves its limit unset so that
// the runner can pick one by format.
CLICommand parseDiff(const std::vector<std::string>& arguments) {
    DiffCommandOptions options;
    bool havePath = false;
    for (Cursor c(arguments, 1); !c.atEnd(); c.advance()) {
        const std::string& arg = c.current();
        if (arg == "--baseline-id") {
            const std::string& value = c.nextValue(arg);
            const auto id = parseInt64(value);
            // IDs start at 1; whether a snapshot with that ID exists is found out by the runner.
            if (!id || *id < 1) throw CLIParseError("Invalid baseline ID '" + value + "' for --baseline-id.");
            options.baselineID = *id;
        } else if (arg == "--format") {
            const std::string& value = c.nextValue(arg);
            const auto format = diffFormatFromCLIValue(value);
            if (!format) throw CLIParseError("Invalid format '" + value + "' for diff. Expected json, html, or csv.");
            options.format = *format;
        } else if (arg == "--output") {
            options.outputPath = c.nextNonEmptyPathValue(arg);
        } else if (arg == "--metric") {
            options.metric = parseMetric(c.nextValue(arg));
        } else if (arg == "--limit") {
            options.limit = parsePositiveInt(c.nextValue(arg), arg);
        } else if (arg == "--snapshot-db") {
            options.snapshotDBPath = c.nextNonEmptyPathValue(arg);
        } else if (arg == "--save-snapshot") {
            options.saveSnapshot = true;
        } else if (arg == "--create-baseline-if-missing") {
            options.createBaselineIfMissing = true;
        } else if (!arg.empty() && arg[0] == '-') {
            throw CLIParseError("Unknown flag '" + arg + "' for diff.");
        } else if (!havePath) {
            options.path = arg;
            havePath = true;
        } else {
            throw CLIParseError("Unexpected extra argument '" + arg + "' for diff.");
        }
    }
    if (!havePath || isEmptyOrHasNUL(options.path)) throw CLIParseError("diff requires a valid target <path>.");
    return options;
}

// The same flags are accepted for all three actions, and nothing here ties a flag to an action.
// That install needs --root is enforced by the runner, so "schedule install" alone parses.
CLICommand parseSchedule(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) throw CLIParseError("schedule requires an action: install, uninstall, or status.");
    const std::string& actionWord = arguments[1];
    const auto action = scheduleActionFromRawValue(actionWord);
    if (!action) throw CLIParseError("Unknown schedule action '" + actionWord + "'. Expected install, uninstall, or status.");
    ScheduleCommandOptions options;
    options.action = *action;
    for (Cursor c(arguments, 2); !c.atEnd(); c.advance()) {
        const std::string& arg = c.current();
        if (arg == "--root") {
            options.rootPath = c.nextNonEmptyPathValue(arg);
        } else if (arg == "--interval") {
            const std::string& value = c.nextValue(arg);
            const auto interval = intervalFromCLIValue(value);
            if (!interval) throw CLIParseError("Invalid interval '" + value + "'. Expected daily or weekly.");
            options.interval = *interval;
        } else if (arg == "--format") {
            const std::string& value = c.nextValue(arg);
            const auto format = diffFormatFromCLIValue(value);
            if (!format) throw CLIParseError("Invalid format '" + value + "' for schedule. Expected html, json, or csv.");
            options.format = *format;
        } else if (arg == "--output-dir") {
            options.outputDir = c.nextNonEmptyPathValue(arg);
        } else if (arg == "--launch-agents-dir") {
            options.launchAgentsDir = c.nextNonEmptyPathValue(arg);
        } else if (arg == "--snapshot-db") {
            options.snapshotDBPath = c.nextNonEmptyPathValue(arg);
        } else {
            throw CLIParseError("Unknown argument '" + arg + "' for schedule " + actionWord + ".");
        }
    }
    return options;
}

} // namespace

std::string_view rawValue(CLIScanFormat v) {
    switch (v) {
    case CLIScanFormat::json: return "json";
    case CLIScanFormat::csv: return "csv";
    case CLIScanFormat::html: return "html";
    case CLIScanFormat::md: return "md";
    case CLIScanFormat::text: return "text";
    }
    // Reached only if the value is none of the enumerators, for example after a cast from an
    // integer. The other switches here end in a fallback for the same reason.
    return "text";
}
std::string_view rawValue(CLISnapshotFormat v) { return v == CLISnapshotFormat::json ? "json" : "text"; }
std::string_view rawValue(CLIDiffFormat v) {
    switch (v) {
    case CLIDiffFormat::json: return "json";
    case CLIDiffFormat::html: return "html";
    case CLIDiffFormat::csv: return "csv";
    }
    return "json";
}
std::string_view rawValue(CLIMetric v) {
    switch (v) {
    case CLIMetric::physical: return "physical";
    case CLIMetric::reclaimable: return "reclaimable";
    case CLIMetric::logical: return "logical";
    }
    return "physical";
}
std::string_view rawValue(CLIScheduleAction v) {
    switch (v) {
    case CLIScheduleAction::install: return "install";
    case CLIScheduleAction::uninstall: return "uninstall";
    case CLIScheduleAction::status: return "status";
    }
    return "status";
}
std::string_view rawValue(CLIScheduleInterval v) { return v == CLIScheduleInterval::daily ? "daily" : "weekly"; }

// Aliases are tested before the list because they are not raw values: "Markdown" is lowered,
// becomes md, and is later printed as "md".
std::optional<CLIScanFormat> scanFormatFromCLIValue(std::string_view value) {
    const std::string v = lowered(value);
    if (v == "markdown") return CLIScanFormat::md;
    if (v == "txt") return CLIScanFormat::text;
    static const CLIScanFormat cases[] = {CLIScanFormat::json, CLIScanFormat::csv, CLIScanFormat::html, CLIScanFormat::md, CLIScanFormat::text};
    return fromRaw(v, cases);
}

std::optional<CLISnapshotFormat> snapshotFormatFromCLIValue(std::string_view value) {
    const std::string v = lowered(value);
    if (v == "txt") return CLISnapshotFormat::text;
    static const CLISnapshotFormat cases[] = {CLISnapshotFormat::json, CLISnapshotFormat::text};
    return fromRaw(v, cases);
}

std::optional<CLIDiffFormat> diffFormatFromCLIValue(std::string_view value) {
    static const CLIDiffFormat cases[] = {CLIDiffFormat::json, CLIDiffFormat::html, CLIDiffFormat::csv};
    // The lowered string is a temporary that lives until the call returns. That is long enough,
    // since fromRaw returns an enumerator and keeps no view of the text.
    return fromRaw(lowered(value), cases);
}

std::optional<CLIMetric> metricFromCLIValue(std::string_view value) {
    static const CLIMetric cases[] = {CLIMetric::physical, CLIMetric::reclaimable, CLIMetric::logical};
    return fromRaw(lowered(value), cases);
}

std::optional<CLIScheduleInterval> intervalFromCLIValue(std::string_view value) {
    static const CLIScheduleInterval cases[] = {CLIScheduleInterval::daily, CLIScheduleInterval::weekly};
    return fromRaw(lowered(value), cases);
}

// Not lowered, unlike the option values: "install" matches and "Install" does not.
std::optional<CLIScheduleAction> scheduleActionFromRawValue(std::string_view value) {
    static const CLIScheduleAction cases[] = {CLIScheduleAction::install, CLIScheduleAction::uninstall, CLIScheduleAction::status};
    return fromRaw(value, cases);
}

// Translates the command-line metric into the engine's type with an explicit switch, so the two
// enums need not list their members in the same order.
SizeMetric sizeMetric(CLIMetric metric) {
    switch (metric) {
    case CLIMetric::physical: return SizeMetric::physical;
    case CLIMetric::reclaimable: return SizeMetric::reclaimable;
    case CLIMetric::logical: return SizeMetric::logical;
    }
    return SizeMetric::physical;
}

namespace CLIParser {

// Built on the first call and kept until the program ends, so the returned reference stays valid
// for callers.
const std::string& usageText() {
    static const std::string text =
        "Kestrune Dova Headless CLI (kestrune-disk-cli)\n"
        "\n"
        "USAGE:\n"
        "  kestrune-disk-cli scan <path> [--format json|csv|html|md|text] [--output <file>] [--metric physical|reclaimable|logical] "
        "[--limit <n>] [--save-snapshot --note <text>] [--snapshot-db <path>]\n"
        "  kestrune-disk-cli snapshot list [--root <path>] [--snapshot-db <path>] [--format json|text]\n"
        "  kestrune-disk-cli diff <path> [--baseline-id <id>] [--format json|html|csv] [--output <file>] [--metric "
        "physical|reclaimable|logical] [--limit <n>] [--snapshot-db <path>]\n"
        "  kestrune-disk-cli schedule install|uninstall|status [--root <path>] [--interval daily|weekly] [--format html|json|csv] "
        "[--output-dir <dir>] [--launch-agents-dir <dir>] [--snapshot-db <path>]\n"
        "\n"
        "EXIT CODES:\n"
        "  0  Success\n"
        "  2  Usage, validation, or protected-path error\n"
        "  3  Access denied or scan/I/O error";
    return text;
}

// The order of the tests decides what wins. Help and version words in first place come before
// everything else, then a help flag anywhere, then the subcommand.
CLICommand parse(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return HelpCommand{};
    const std::string& first = arguments.front();
    if (first == "--help" || first == "-h" || first == "help") return HelpCommand{};
    if (first == "--version" || first == "-v" || first == "version") return VersionCommand{};
    // Looks at every argument without knowing which are values, so "scan /tmp --note -h" shows the
    // help, and so does an unknown subcommand followed by --help. The bare word "help" counts only
    // in first place: "scan help" scans a path of that name.
    for (const auto& arg : arguments) {
        if (arg == "--help" || arg == "-h") return HelpCommand{};
    }
    if (first == "scan") return parseScan(arguments);
    if (first == "snapshot") return parseSnapshot(arguments);
    if (first == "diff") return parseDiff(arguments);
    if (first == "schedule") return parseSchedule(arguments);
    throw CLIParseError("Unknown subcommand '" + first + "'. Run 'kestrune-disk-cli --help' for usage.");
}

} // namespace CLIParser
} // namespace duvi::cli
