// Parsing of the explorer's query text.
#include "TreeLayout/ExplorerQueryEngine.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "Platform/UnicodeText.h"
#include "TreeLayout/RawValueLookup.h"

namespace duvi {

namespace {

using QueryFlag = ParsedExplorerQuery::QueryFlag;

struct CodePoint {
    UChar32 value;
    // The end is exclusive and ranges follow one another without gaps, so a run of code points can
    // be cut from the text as one slice. In "aé" the ranges are 0 to 1 and 1 to 3.
    std::size_t begin, end; // byte range in the text
};

std::vector<CodePoint> codePoints(std::string_view text) {
    std::vector<CodePoint> out;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // U8_NEXT has moved i past the sequence and gives a negative value for ill-formed bytes.
        // Those become U+FFFD, while the range still covers the bytes as they stand in the text.
        out.push_back({c < 0 ? 0xFFFD : c, static_cast<std::size_t>(start), static_cast<std::size_t>(i)});
    }
    return out;
}

bool isWhiteSpace(UChar32 c) { return u_isUWhiteSpace(c) != 0; }
// Tabs and space separators only; unlike isWhiteSpace it does not match line breaks.
bool isHorizontalSpace(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

// Drops matching code points from both ends and leaves those inside alone. The result is a view
// into the given text, so that text must outlive it.
template <class Predicate>
std::string_view trimmed(std::string_view text, Predicate drop) {
    const std::vector<CodePoint> cps = codePoints(text);
    std::size_t first = 0, last = cps.size();
    while (first < last && drop(cps[first].value)) ++first;
    while (last > first && drop(cps[last - 1].value)) --last;
    // Nothing is left, and indexing last - 1 below could fall before the first element.
    if (first == last) return {};
    return text.substr(cps[first].begin, cps[last - 1].end - cps[first].begin);
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

/// Splits an amount into its number text and unit text: number characters and
/// points belong to the number until the unit has begun, after which they are
/// dropped; everything else belongs to the unit.
void splitNumberAndUnit(std::string_view text, std::string& number, std::string& unit) {
    for (const CodePoint& cp : codePoints(text)) {
        // Digits of other scripts and signs such as ½ count as numeric too; they reach the number
        // text, where decimalNumber refuses them.
        const bool numeric = cp.value == '.' || u_getNumericValue(cp.value) != U_NO_NUMERIC_VALUE;
        if (numeric) {
            // "1.5GB" splits into "1.5" and "GB", and "10MB5" into "10" and "MB". In "-5" the
            // minus sign starts the unit, so the 5 is dropped and the empty number is refused
            // later.
            if (unit.empty()) number.append(text.substr(cp.begin, cp.end - cp.begin));
        } else {
            unit.append(text.substr(cp.begin, cp.end - cp.begin));
        }
    }
}

/// ASCII digits with at most one point, a leading or trailing point allowed.
std::optional<double> decimalNumber(std::string_view text) {
    std::size_t digits = 0, points = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.') {
            ++points;
        } else {
            return std::nullopt;
        }
    }
    // Refuses an empty text, a lone point and forms such as "1.2.3".
    if (digits == 0 || points > 1) return std::nullopt;
    std::string normal(text);
    // Brings ".5" to "0.5" and "5." to "5" before the conversion. The digit test above guarantees
    // that the text is not empty here.
    if (normal.front() == '.') normal.insert(normal.begin(), '0');
    if (normal.back() == '.') normal.pop_back();
    double value = 0;
    const auto result = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    // A value out of range for a double fails, as does any text that is not consumed to its end.
    if (result.ec != std::errc() || result.ptr != normal.data() + normal.size()) return std::nullopt;
    return value;
}

// Expects upper case, which parseByteAmount supplies. The KIB family shares the decimal
// multipliers, so 1KiB means 1,000 bytes, and no unit means bytes.
std::optional<std::int64_t> byteMultiplier(std::string_view unit) {
    if (unit.empty() || unit == "B") return 1;
    if (unit == "K" || unit == "KB" || unit == "KIB") return 1'000;
    if (unit == "M" || unit == "MB" || unit == "MIB") return 1'000'000;
    if (unit == "G" || unit == "GB" || unit == "GIB") return 1'000'000'000;
    if (unit == "T" || unit == "TB" || unit == "TIB") return 1'000'000'000'000;
    return std::nullopt;
}

// Returns the whole duration in days, not a factor: 36 with "h" gives 1.5. Expects lower case; "m"
// means months of 30 days, and a bare number is already days.
std::optional<double> daysPerUnit(std::string_view unit, double number) {
    if (unit == "h" || unit == "hr" || unit == "hrs") return number / 24.0;
    if (unit.empty() || unit == "d" || unit == "day" || unit == "days") return number;
    if (unit == "w" || unit == "wk" || unit == "wks") return number * 7.0;
    if (unit == "m" || unit == "mo" || unit == "mos") return number * 30.0;
    if (unit == "y" || unit == "yr" || unit == "yrs") return number * 365.0;
    return std::nullopt;
}

// Expects lower case. For an unknown word it returns nothing, and applyToken then keeps the tier
// set by an earlier token.
std::optional<CleanupSafetyTier> safetyWord(std::string_view word) {
    if (word == "cache" || word == "safecache") return CleanupSafetyTier::safeCache;
    if (word == "dev" || word == "devartifact") return CleanupSafetyTier::devArtifact;
    if (word == "logs" || word == "temp") return CleanupSafetyTier::logsAndTemp;
    if (word == "ai" || word == "review") return CleanupSafetyTier::aiAndReview;
    if (word == "user" || word == "userdata") return CleanupSafetyTier::userData;
    if (word == "sacred") return CleanupSafetyTier::sacredProtected;
    if (word == "protected" || word == "system") return CleanupSafetyTier::systemProtected;
    return std::nullopt;
}

// Operators of two characters are tested before those of one. Otherwise ">=5MB" would be taken as
// ">" with the amount "=5MB", which cannot be read. In these forms an unreadable amount clears the
// bound that an earlier token set.
void parseSizeSpec(std::string_view value, ParsedExplorerQuery& query) {
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    if (const auto range = value.find(".."); range != std::string_view::npos) {
        // Each half of a range stands alone: "1MB.." sets only the minimum, and an unreadable half
        // leaves its bound as it was.
        if (const auto lower = ExplorerQueryEngine::parseByteAmount(value.substr(0, range))) query.minSizeBytes = lower;
        if (const auto upper = ExplorerQueryEngine::parseByteAmount(value.substr(range + 2))) query.maxSizeBytes = upper;
    } else if (startsWith(value, ">=")) {
        query.minSizeBytes = ExplorerQueryEngine::parseByteAmount(value.substr(2));
    } else if (startsWith(value, ">")) {
        const auto amount = ExplorerQueryEngine::parseByteAmount(value.substr(1));
        // Sizes are whole bytes, so a strict bound becomes an inclusive one: ">1KB" gives a
        // minimum of 1,001. The largest value stays as it is, since adding 1 would overflow.
        query.minSizeBytes = amount ? std::optional<std::int64_t>(*amount == largest ? largest : *amount + 1) : std::nullopt;
    } else if (startsWith(value, "<=")) {
        query.maxSizeBytes = ExplorerQueryEngine::parseByteAmount(value.substr(2));
    } else if (startsWith(value, "<")) {
        const auto amount = ExplorerQueryEngine::parseByteAmount(value.substr(1));
        // "<1KB" gives a maximum of 999; the bound never drops below 0.
        query.maxSizeBytes = amount ? std::optional<std::int64_t>(*amount > 0 ? *amount - 1 : 0) : std::nullopt;
    } else {
        // A bare amount is a minimum, so "size:10MB" means 10,000,000 bytes or more.
        query.minSizeBytes = ExplorerQueryEngine::parseByteAmount(value);
    }
}

// Days are fractional, so there is no next value to step to as with bytes: ">" and ">=" store the
// same bound, and so do "<" and "<=". A bare duration is a minimum age.
void parseAgeSpec(std::string_view value, ParsedExplorerQuery& query) {
    if (startsWith(value, ">=")) {
        query.minAgeDays = ExplorerQueryEngine::parseDurationDays(value.substr(2));
    } else if (startsWith(value, ">")) {
        query.minAgeDays = ExplorerQueryEngine::parseDurationDays(value.substr(1));
    } else if (startsWith(value, "<=")) {
        query.maxAgeDays = ExplorerQueryEngine::parseDurationDays(value.substr(2));
    } else if (startsWith(value, "<")) {
        query.maxAgeDays = ExplorerQueryEngine::parseDurationDays(value.substr(1));
    } else {
        query.minAgeDays = ExplorerQueryEngine::parseDurationDays(value);
    }
}

// The length test keeps a single "/" from serving as both delimiters; "//" passes, with nothing
// between them.
bool isSlashDelimited(std::string_view text) { return text.size() > 1 && text.front() == '/' && text.back() == '/'; }

// Adds one token to the query. Extensions, flags and substrings accumulate over tokens, while the
// pattern, tag, tier and bounds hold one value that a later token can replace.
void applyToken(std::string_view rawToken, ParsedExplorerQuery& query) {
    // Quoting can leave white space at the ends of a token, so it is trimmed here.
    const std::string_view token = trimmed(rawToken, isWhiteSpace);
    if (token.empty()) return;
    // Tested before the colon is looked for, so that "/a:b/" stays one pattern.
    if (isSlashDelimited(token)) {
        // The pattern keeps its case, because lowercasing would change its meaning, for example
        // turning \D into \d.
        query.regexPattern = std::string(token.substr(1, token.size() - 2));
        return;
    }
    const auto colon = token.find(':');
    if (colon == std::string_view::npos) {
        query.nameSubstrings.push_back(ExplorerQueryEngine::searchForm(token));
        return;
    }
    // Only the first colon splits, so "name:a:b" searches for "a:b".
    const std::string key = UnicodeText::lowercased(token.substr(0, colon));
    const std::string_view value = token.substr(colon + 1);
    if (key == "ext" || key == "extension") {
        std::size_t start = 0;
        // Reaching the end of the value is allowed, so a trailing comma or an empty value yields
        // an empty piece, which is then skipped. "ext:.JPG,,png" adds jpg and png.
        while (start <= value.size()) {
            const auto comma = value.find(',', start);
            const std::string_view piece = value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
            // Points go from the ends only: ".tar.gz" becomes "tar.gz".
            const std::string_view bare = trimmed(piece, [](UChar32 c) { return c == '.' || c == ' '; });
            if (!bare.empty()) query.extensions.insert(ExplorerQueryEngine::searchForm(bare));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    } else if (key == "kind" || key == "type") {
        // A key typed without its value adds no condition.
        if (!value.empty()) query.kindSubstrings.push_back(ExplorerQueryEngine::searchForm(value));
    } else if (key == "path" || key == "in") {
        if (!value.empty()) query.pathSubstrings.push_back(ExplorerQueryEngine::searchForm(value));
    } else if (key == "name") {
        if (isSlashDelimited(value)) {
            query.regexPattern = std::string(value.substr(1, value.size() - 2));
        } else if (!value.empty()) {
            query.nameSubstrings.push_back(ExplorerQueryEngine::searchForm(value));
        }
    } else if (key == "size") {
        parseSizeSpec(value, query);
    } else if (key == "age") {
        parseAgeSpec(value, query);
    } else if (key == "is") {
        // An unknown flag word is ignored and adds no condition.
        if (const auto flag = queryFlagFromRawValue(UnicodeText::lowercased(value))) query.requiredFlags.insert(*flag);
    } else if (key == "tag") {
        if (!value.empty()) query.finderTag = ExplorerQueryEngine::searchForm(value);
    } else if (key == "safety") {
        if (const auto tier = safetyWord(UnicodeText::lowercased(value))) query.safetyTier = tier;
    } else {
        // An unknown key makes the whole token name text, colon included, so "12:30" can be
        // searched for as typed.
        query.nameSubstrings.push_back(ExplorerQueryEngine::searchForm(token));
    }
}

} // namespace

// The words must stay lower case, because applyToken lowercases the value of "is:" before looking
// it up.
std::string_view rawValue(QueryFlag flag) {
    switch (flag) {
    case QueryFlag::dir: return "dir";
    case QueryFlag::file: return "file";
    case QueryFlag::package: return "package";
    case QueryFlag::duplicate: return "duplicate";
    case QueryFlag::clone: return "clone";
    case QueryFlag::sparse: return "sparse";
    case QueryFlag::purgeable: return "purgeable";
    case QueryFlag::dataless: return "dataless";
    case QueryFlag::dev: return "dev";
    case QueryFlag::growing: return "growing";
    case QueryFlag::hidden: return "hidden";
    case QueryFlag::compressed: return "compressed";
    case QueryFlag::ai: return "ai";
    case QueryFlag::symlink: return "symlink";
    case QueryFlag::cloudlocal: return "cloudlocal";
    }
    return "dir";
}

std::optional<QueryFlag> queryFlagFromRawValue(std::string_view text) { return enumFromRawValue(allQueryFlags, text); }

namespace ExplorerQueryEngine {

// Composing comes last because lowercasing can itself produce combining marks. An é typed as one
// code point or as two then gives the same form.
std::string searchForm(std::string_view text) { return UnicodeText::nfc(UnicodeText::lowercased(text)); }

// Splits at white space outside quotes and drops the quote marks, which may also open within a
// token: name:"a b" c gives "name:a b" and "c". An unclosed quote runs to the end of the text.
std::vector<std::string> tokenize(std::string_view text) {
    std::vector<std::string> tokens;
    std::string current;
    bool quoting = false;
    auto handle = [&](std::string_view character, UChar32 first) {
        // The whole character is compared, so a quote mark carrying a combining mark is ordinary
        // text.
        if (character == "\"") {
            quoting = !quoting;
        } else if (!quoting && isWhiteSpace(first)) {
            if (!current.empty()) tokens.push_back(std::move(current));
            // A moved-from string has no specified content, so it is cleared before the next
            // token.
            current.clear();
        } else {
            current.append(character);
        }
    };
    if (UnicodeText::isASCII(text)) {
        // Every ASCII byte is a character of its own (CR LF, one character,
        // is white space either way).
        for (std::size_t i = 0; i < text.size(); ++i) handle(text.substr(i, 1), static_cast<unsigned char>(text[i]));
    } else {
        const std::string repaired = UnicodeText::repairUTF8(text);
        const icu::UnicodeString u = icu::UnicodeString::fromUTF8(repaired);
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !it) {
            // Without a break iterator the text is split by code point; quotes and white space
            // still work.
            for (const CodePoint& cp : codePoints(repaired)) handle(std::string_view(repaired).substr(cp.begin, cp.end - cp.begin), cp.value);
        } else {
            it->setText(u);
            int32_t start = it->first();
            std::string character;
            for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
                // toUTF8String appends, so the buffer must be emptied for each character.
                character.clear();
                u.tempSubStringBetween(start, end).toUTF8String(character);
                handle(character, u.char32At(start));
            }
        }
    }
    // The last token has no white space after it to push it out.
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

// Tokens are applied from left to right, which decides which value wins where the query holds only
// one.
ParsedExplorerQuery parse(std::string_view text) {
    ParsedExplorerQuery query;
    for (const std::string& token : tokenize(text)) applyToken(token, query);
    return query;
}

std::optional<std::int64_t> parseByteAmount(std::string_view text) {
    // Uppercasing lets byteMultiplier match units typed in either case. "1.5kb" becomes "1.5KB",
    // splits into 1.5 and 1,000, and gives 1,500.
    const std::string upper = UnicodeText::uppercased(trimmed(text, isHorizontalSpace));
    if (upper.empty()) return std::nullopt;
    std::string number, unit;
    splitNumberAndUnit(upper, number, unit);
    const auto value = decimalNumber(number);
    const auto multiplier = byteMultiplier(unit);
    if (!value || !multiplier) return std::nullopt;
    const double product = *value * static_cast<double>(*multiplier);
    // A very long number times its multiplier can exceed the range of a double and become
    // infinite.
    if (!std::isfinite(product) || product < 0) return std::nullopt;
    // The literal is 2 to the power 63, the first value too large for the result type. Converting
    // it or more would be undefined, so such amounts stop at the largest value.
    if (product >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    // The conversion drops any fraction of a byte.
    return static_cast<std::int64_t>(product);
}

// Works like parseByteAmount but in lower case, the form daysPerUnit expects: "2W" gives 14 days.
// An unknown unit gives nothing.
std::optional<double> parseDurationDays(std::string_view text) {
    const std::string lower = UnicodeText::lowercased(trimmed(text, isHorizontalSpace));
    if (lower.empty()) return std::nullopt;
    std::string number, unit;
    splitNumberAndUnit(lower, number, unit);
    const auto value = decimalNumber(number);
    if (!value) return std::nullopt;
    return daysPerUnit(unit, *value);
}

} // namespace ExplorerQueryEngine

} // namespace duvi
