/*
 * Checks how search text turns into a query by running tables of input and expected result through
 * Q::parse and the two amount parsers. A query case pairs its text with a lambda that edits a
 * default ParsedExplorerQuery, and the edited query must equal the parsed one. Amounts and
 * durations are compared as optionals, so a refused text stays distinct from a parsed zero. A last
 * test covers the lookup from a flag's word back to the flag.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "TreeLayout/ExplorerQueryEngine.h"

using namespace duvi;
using QueryFlag = ParsedExplorerQuery::QueryFlag;
namespace Q = ExplorerQueryEngine;

namespace {

struct ParseCase {
    std::string text;
    // Gets a default query and sets just the fields the text should change, so an empty lambda
    // states that the text has no effect.
    std::function<void(ParsedExplorerQuery&)> expect;
};

// Amounts too big for 64 bits end up here: 9999999999999T is about 1e25 bytes. The strict form
// with > must not add one to this limit, or it would overflow.
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

} // namespace

TEST(ExplorerQueryParse, TokensBecomeTheExpectedQuery) {
    // Strict bounds become inclusive ones a byte away, so >1KB gives a minimum of 1001 and <1KB a
    // maximum of 999, while <0 stops at 0. An accepted amount without an operator is a minimum, as
    // in 1.5g or 3m, but a plain 100 is dropped. White space ends a token, which is why .heic
    // after the comma and space becomes a name word. A repeated tag keeps the last value.
    const std::vector<ParseCase> cases{
        {"", [](auto&) {}},
        {" \t\n ", [](auto&) {}},
        {"\"\"", [](auto&) {}},
        {"is:bogus size:junk tag: safety:maybe", [](auto&) {}},
        {"Report.PDF", [](auto& q) { q.nameSubstrings = {"report.pdf"}; }},
        {"foo:bar :x", [](auto& q) { q.nameSubstrings = {"foo:bar", ":x"}; }},
        {"EXT:.JPG,png, .heic", [](auto& q) { q.extensions = {"jpg", "png"}; q.nameSubstrings = {".heic"}; }},
        {"ext:,,tar.gz,..", [](auto& q) { q.extensions = {"tar.gz"}; }},
        {"kind:Video type: in:/Users/Me path:/a:b", [](auto& q) { q.kindSubstrings = {"video"}; q.pathSubstrings = {"/users/me", "/a:b"}; }},
        {"size:>1KB", [](auto& q) { q.minSizeBytes = 1001; }},
        {"size:<1KB", [](auto& q) { q.maxSizeBytes = 999; }},
        {"size:<0", [](auto& q) { q.maxSizeBytes = 0; }},
        {"size:>=2k size:<=3k", [](auto& q) { q.minSizeBytes = 2000; q.maxSizeBytes = 3000; }},
        {"size:1.5g", [](auto& q) { q.minSizeBytes = 1'500'000'000; }},
        {"size:10MB..", [](auto& q) { q.minSizeBytes = 10'000'000; }},
        {"size:..5k", [](auto& q) { q.maxSizeBytes = 5000; }},
        {"size:1k..junk", [](auto& q) { q.minSizeBytes = 1000; }},
        {"size:5M1", [](auto& q) { q.minSizeBytes = 5'000'000; }},
        {"size:M5", [](auto&) {}},
        {"size:100 size:>=abc", [](auto&) {}},
        {"size:9999999999999T", [](auto& q) { q.minSizeBytes = int64Max; }},
        {"size:>9999999999999T", [](auto& q) { q.minSizeBytes = int64Max; }},
        {"age:>2w", [](auto& q) { q.minAgeDays = 14.0; }},
        {"age:<36h", [](auto& q) { q.maxAgeDays = 1.5; }},
        {"age:3m", [](auto& q) { q.minAgeDays = 90.0; }},
        {"age:1..5", [](auto&) {}},
        {"/^IMG_\\d+/", [](auto& q) { q.regexPattern = "^IMG_\\d+"; }},
        {"/tmp/", [](auto& q) { q.regexPattern = "tmp"; }},
        {"/a:b/", [](auto& q) { q.regexPattern = "a:b"; }},
        {"//", [](auto& q) { q.regexPattern = ""; }},
        {"/", [](auto& q) { q.nameSubstrings = {"/"}; }},
        {"name:/x/ /y/", [](auto& q) { q.regexPattern = "y"; }},
        {"IS:DIR is:Package", [](auto& q) { q.requiredFlags = {QueryFlag::dir, QueryFlag::package}; }},
        {"safety:System", [](auto& q) { q.safetyTier = CleanupSafetyTier::systemProtected; }},
        {"safety:cache safety:nonsense", [](auto& q) { q.safetyTier = CleanupSafetyTier::safeCache; }},
        {"tag:Red tag:blue", [](auto& q) { q.finderTag = "blue"; }},
        {"name:\"my file", [](auto& q) { q.nameSubstrings = {"my file"}; }},
        {"a\"b c\"d 'x y'", [](auto& q) { q.nameSubstrings = {"ab cd", "'x", "y'"}; }},
        {"\u00C9T\u00C9 Stra\u00DFe", [](auto& q) { q.nameSubstrings = {"\u00E9t\u00E9", "stra\u00DFe"}; }},
        // A decomposed query word is compared in composed form.
        {"Cafe\u0301", [](auto& q) { q.nameSubstrings = {"caf\u00E9"}; }},
        // Unicode white space outside quotes separates, inside quotes it stays.
        {"one\u3000two \"three\u00A0four\"", [](auto& q) { q.nameSubstrings = {"one", "two", "three\u00A0four"}; }},
    };
    for (const auto& c : cases) {
        ParsedExplorerQuery expected;
        c.expect(expected);
        const ParsedExplorerQuery parsed = Q::parse(c.text);
        EXPECT_EQ(parsed, expected) << "query: " << c.text;
        // isEmpty() has to agree with equality to a default query, so a new query field must be
        // known to both.
        EXPECT_EQ(parsed.isEmpty(), expected == ParsedExplorerQuery{}) << "query: " << c.text;
    }
}

TEST(ExplorerQueryParse, ByteAmounts) {
    // Units are steps of 1000 even when written KiB, part of a byte is cut off (1.9b gives 1), and
    // white space is accepted around the amount but not between number and unit.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
        {"0", 0},          {"512", 512},        {"1KiB", 1000},    {"1kib", 1000},          {"2MB", 2'000'000},
        {".5k", 500},      {"5.", 5},           {" \t7G\t", 7'000'000'000}, {"7 G", std::nullopt}, {"1.9b", 1},   {"3T", 3'000'000'000'000},
        {"", std::nullopt}, {"  ", std::nullopt}, {".", std::nullopt}, {"1.2.3", std::nullopt}, {"5 PB", std::nullopt},
        {"KB", std::nullopt}, {"-5", std::nullopt}, {"1e3", std::nullopt},
        // A digit outside ASCII is a number character but not a decimal digit.
        {"\u0665", std::nullopt}, {"\u00BDk", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Q::parseByteAmount(text), expected) << "amount: " << text;
}

TEST(ExplorerQueryParse, Durations) {
    // A bare number counts days, a month is 30 days and a year 365, so 2mos gives 60 and 1.5y
    // gives 547.5. These values are exact in binary, which lets doubles be compared for equality.
    const std::vector<std::pair<std::string, std::optional<double>>> cases{
        {"12h", 0.5}, {"2", 2.0},    {"3days", 3.0}, {"3 days", std::nullopt},    {"1WK", 7.0}, {"2mos", 60.0}, {"1.5y", 547.5},
        {"", std::nullopt}, {"5min", std::nullopt}, {"d", std::nullopt}, {"1..2", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Q::parseDurationDays(text), expected) << "duration: " << text;
}

TEST(ExplorerQueryParse, QueryFlagsNeedTheExactWord) {
    // Two flags sharing one word would fail here, since the lookup can return just one of them.
    for (const auto flag : allQueryFlags) EXPECT_EQ(queryFlagFromRawValue(rawValue(flag)), flag);
    // The parser accepts IS:DIR, so ignoring case is its job and not this lookup's.
    EXPECT_FALSE(queryFlagFromRawValue("Dir"));
    EXPECT_FALSE(queryFlagFromRawValue("dir "));
}
