#pragma once
// A user's regular expression over file names: ICU syntax, case-insensitive,
// compiled once and matched through one matcher per thread (ICU matchers
// must not be shared between threads).
#include <memory>
#include <optional>
#include <stop_token>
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
        /// runs into the time or stack limit, or that is abandoned because the
        /// matcher's stop token was stopped, counts as no match.
        bool find(std::string_view text);

    private:
        friend class NameRegex;
        Matcher(std::unique_ptr<icu::RegexMatcher> matcher, std::unique_ptr<std::stop_token> cancel)
            : matcher_(std::move(matcher)), cancel_(std::move(cancel)) {}
        std::unique_ptr<icu::RegexMatcher> matcher_;
        /// Read by ICU's progress callback during a match; kept on the heap so
        /// its address survives moves of the matcher.
        std::unique_ptr<std::stop_token> cancel_;
        icu::UnicodeString text_;
    };

    /// Nothing when the pattern does not compile.
    static std::optional<NameRegex> compile(std::string_view pattern);

    /// A fresh matcher for the calling thread. When `cancel` is stopped, a
    /// match in progress gives up within a fraction of a millisecond instead
    /// of running on to the time limit.
    Matcher matcher(std::stop_token cancel = {}) const;

private:
    explicit NameRegex(std::shared_ptr<const icu::RegexPattern> pattern) : pattern_(std::move(pattern)) {}
    std::shared_ptr<const icu::RegexPattern> pattern_;
};

} // namespace duvi
