#pragma once
// A user's regular expression over file names: ICU syntax, case-insensitive,
// compiled once and matched through one matcher per thread (ICU matchers
// must not be shared between threads).
#include <memory>
#include <optional>
#include <string_view>

#include <unicode/regex.h>

namespace duvi {

class NameRegex {
public:
    /// Work limit of one match, in ICU match-engine steps (roughly milliseconds).
    static constexpr std::int32_t timeLimitSteps = 25;
    /// Backtracking stack limit of one match, in bytes.
    static constexpr std::int32_t stackLimitBytes = 1 << 20;

    class Matcher {
    public:
        /// True when the pattern matches anywhere in the text. A match that
        /// runs into the time or stack limit counts as no match.
        bool find(std::string_view text);

    private:
        friend class NameRegex;
        explicit Matcher(std::unique_ptr<icu::RegexMatcher> matcher) : matcher_(std::move(matcher)) {}
        std::unique_ptr<icu::RegexMatcher> matcher_;
        icu::UnicodeString text_;
    };

    /// Nothing when the pattern does not compile.
    static std::optional<NameRegex> compile(std::string_view pattern);

    /// A fresh matcher for the calling thread.
    Matcher matcher() const;

private:
    explicit NameRegex(std::shared_ptr<const icu::RegexPattern> pattern) : pattern_(std::move(pattern)) {}
    std::shared_ptr<const icu::RegexPattern> pattern_;
};

} // namespace duvi
