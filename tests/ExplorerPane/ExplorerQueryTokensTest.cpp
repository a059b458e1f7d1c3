// The chips' toggling of query terms.
#include <gtest/gtest.h>

#include "ExplorerPane/ExplorerQueryTokens.h"

using namespace orvanta;

// Checks that toggling a token appends it to a query that lacks it and otherwise removes it,
// ignoring case.
TEST(ExplorerQueryTokens, ToggledQueries) {
    struct Case {
        const char* query;
        const char* token;
        const char* expected;
    };
    // Taking is:ai out of "a is:ai  b" leaves three spaces and two are expected, so inner runs are
    // shortened but not always to one.
    const Case cases[] = {
        {"", "is:ai", "is:ai"},
        {"is:ai", "is:ai", ""},
        {"big IS:AI photos", "is:ai", "big photos"},
        {"is:devtools is:dev x", "is:dev", "tools x"},
        {"  ", "is:ai", "   is:ai"},
        {"a   is:ai", "is:ai", "a"},
        {"a is:ai  b", "is:ai", "a  b"},
        {"\tis:clone\t", "is:clone", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toggledQuery(QString::fromUtf8(c.query), QString::fromUtf8(c.token)), QString::fromUtf8(c.expected))
            << c.query << " / " << c.token;
    }
    EXPECT_TRUE(queryContainsToken("x IS:AI", "is:ai"));
    EXPECT_FALSE(queryContainsToken("x is:a", "is:ai"));
}
