/*
 * Pins groupedDigits on both sides of a grouping step, 999 against 1,000, and at both ends of the
 * 64-bit range, where the smallest value cannot simply be negated before its digits are grouped.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "Platform/CountText.h"

using namespace duvi;

TEST(CountText, GroupsDigitsInThreesWithCommasWhateverTheLocale) {
    const struct {
        std::int64_t count;
        const char* text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1'000, "1,000"},
        {170'030, "170,030"},
        {1'000'000, "1,000,000"},
        {-1'234, "-1,234"},
        {-999, "-999"},
        {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
        {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& c : cases) EXPECT_EQ(groupedDigits(c.count), c.text) << c.count;
}
