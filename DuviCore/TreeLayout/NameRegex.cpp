/*
 * Compiles a pattern once and hands out matchers that carry their own limits, stop token and text.
 * Failures never reach the caller as errors: a bad pattern gives no `NameRegex`, and a matcher
 * that could not be set up stays null and finds nothing.
 */
#include "TreeLayout/NameRegex.h"

namespace duvi {

namespace {

// ICU calls this every few thousand match steps; returning false abandons the
// match (U_REGEX_STOPPED_BY_CALLER).
UBool U_CALLCONV continueUnlessStopped(const void* context, int32_t) {
    return static_cast<const std::stop_token*>(context)->stop_requested() ? false : true;
}

} // namespace

std::optional<NameRegex> NameRegex::compile(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    // Copies of a `NameRegex` share this pattern. ICU matchers refer to it without owning it, so
    // one of those copies must outlive the matchers.
    std::shared_ptr<const icu::RegexPattern> compiled(
        icu::RegexPattern::compile(source, UREGEX_CASE_INSENSITIVE, parseError, status));
    if (U_FAILURE(status) || !compiled) return std::nullopt;
    return NameRegex(std::move(compiled));
}

NameRegex::Matcher NameRegex::matcher(std::stop_token cancel) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(status));
    if (U_FAILURE(status)) m.reset();
    std::unique_ptr<std::stop_token> token;
    if (m) {
        m->setTimeLimit(timeLimitSteps, status);
        m->setStackLimit(stackLimitBytes, status);
        // A token that can never be stopped needs no callback, which spares the match those calls.
        if (cancel.stop_possible()) {
            token = std::make_unique<std::stop_token>(std::move(cancel));
            m->setMatchCallback(continueUnlessStopped, token.get(), status);
        }
        // One check covers all the setters, as ICU skips its work once the status has failed.
        if (U_FAILURE(status)) m.reset();
    }
    return Matcher(std::move(m), std::move(token));
}

bool NameRegex::Matcher::find(std::string_view text) {
    if (!matcher_) return false;
    // Stored in the member because ICU's `reset` keeps a reference to the text instead of copying
    // it; a local string passed on from a helper would dangle.
    text_ = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    matcher_->reset(text_);
    const UBool found = matcher_->find(0, status);
    return U_SUCCESS(status) && found;
}

} // namespace duvi
