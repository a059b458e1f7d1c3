#include "TreeLayout/NameRegex.h"

namespace duvi {

std::optional<NameRegex> NameRegex::compile(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    std::shared_ptr<const icu::RegexPattern> compiled(
        icu::RegexPattern::compile(source, UREGEX_CASE_INSENSITIVE, parseError, status));
    if (U_FAILURE(status) || !compiled) return std::nullopt;
    return NameRegex(std::move(compiled));
}

NameRegex::Matcher NameRegex::matcher() const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(status));
    if (U_FAILURE(status)) m.reset();
    if (m) {
        m->setTimeLimit(timeLimitSteps, status);
        m->setStackLimit(stackLimitBytes, status);
        if (U_FAILURE(status)) m.reset();
    }
    return Matcher(std::move(m));
}

bool NameRegex::Matcher::find(std::string_view text) {
    if (!matcher_) return false;
    text_ = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    matcher_->reset(text_);
    const UBool found = matcher_->find(0, status);
    return U_SUCCESS(status) && found;
}

} // namespace duvi
