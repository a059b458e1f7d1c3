// Every suite here compares names under a pinned ICU locale, never the
// machine's LANG.
#include <gtest/gtest.h>

#include <unicode/locid.h>

namespace {

class PinnedLocale : public ::testing::Environment {
public:
    void SetUp() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        ASSERT_TRUE(U_SUCCESS(status));
    }
};

[[maybe_unused]] const auto* const pinnedLocale = ::testing::AddGlobalTestEnvironment(new PinnedLocale);

} // namespace
