/*
 * Builds JSON values in memory and compares the writer's text with exact expected strings in its
 * pretty and compact styles. Strings and numbers are also tested through their own helpers, and
 * input that cannot be written must raise JSONEncodingError rather than yield partial text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/JSONWriter.h"

using duvi::JSONValue;
using duvi::JSONWriter::Style;
using duvi::JSONWriter::write;

TEST(JSONWriter, PrettyLayoutSortsKeysAndEscapesSlashes) {
    // Keys are added out of order on purpose, since the output must be sorted at both levels.
    JSONValue root;
    root["zeta"] = 1;
    root["alpha"] = "a/b";
    root["list"] = JSONValue(JSONValue::Array{true, nullptr, 2.5});
    root["empty"] = JSONValue::array();
    root["nested"]["b"] = std::int64_t{-3};
    // The largest unsigned 64-bit value fits neither a signed integer nor, exactly, a double, so
    // it must be written as an unsigned integer.
    root["nested"]["a"] = std::uint64_t{18446744073709551615ull};
    const std::string expected =
        "{\n"
        "  \"alpha\" : \"a\\/b\",\n"
        "  \"empty\" : [],\n"
        "  \"list\" : [\n"
        "    true,\n"
        "    null,\n"
        "    2.5\n"
        "  ],\n"
        "  \"nested\" : {\n"
        "    \"a\" : 18446744073709551615,\n"
        "    \"b\" : -3\n"
        "  },\n"
        "  \"zeta\" : 1\n"
        "}";
    EXPECT_EQ(write(root), expected);
    EXPECT_EQ(write(root, Style::compact),
              "{\"alpha\":\"a\\/b\",\"empty\":[],\"list\":[true,null,2.5],\"nested\":{\"a\":18446744073709551615,\"b\":-3},\"zeta\":1}");
}

TEST(JSONWriter, StringsAreEscapedAndRepaired) {
    const struct {
        std::string raw;
        std::string expected;
    } cases[] = {
        {"quote\" back\\", "\"quote\\\" back\\\\\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        // Invalid bytes in the form every view shows them, escaped as any backslash is.
        {"bad\xFF", "\"bad\\\\xFF\""},
        {"cut\xE2\x82 \xED\xA0\x80\u202E", "\"cut\\\\xE2\\\\x82 \\\\xED\\\\xA0\\\\x80\u202E\""},
    };
    for (const auto& c : cases) EXPECT_EQ(duvi::JSONWriter::quoted(c.raw), c.expected) << c.raw;
}

TEST(JSONWriter, DoublesUseShortestRoundTripForm) {
    EXPECT_EQ(duvi::JSONWriter::number(0.1), "0.1");
    EXPECT_EQ(duvi::JSONWriter::number(100.0), "100");
    EXPECT_EQ(duvi::JSONWriter::number(-12.25), "-12.25");
    EXPECT_EQ(duvi::JSONWriter::number(1.0 / 3.0), "0.3333333333333333");
    // JSON has no infinity or NaN, so both are refused, whether the number is formatted directly
    // or met inside write().
    EXPECT_THROW(duvi::JSONWriter::number(std::numeric_limits<double>::infinity()), duvi::JSONEncodingError);
    EXPECT_THROW(write(JSONValue(std::nan(""))), duvi::JSONEncodingError);
}

TEST(JSONWriter, RefusesNestingDeeperThanItsLimit) {
    // Each turn wraps the value in one more array: depth 0 gives 1 and depth 2 gives [[1]].
    const auto nested = [](int depth) {
        JSONValue value = 1;
        for (int i = 0; i < depth; ++i) {
            JSONValue::Array array;
            array.push_back(std::move(value));
            value = JSONValue(std::move(array));
        }
        return value;
    };
    const std::string deepest = write(nested(duvi::JSONWriter::maximumDepth));
    EXPECT_EQ(deepest.substr(0, 4), "[\n  ");
    // Compact text has two brackets for each level and one digit, so depth 2 would give 5
    // characters.
    EXPECT_EQ(write(nested(duvi::JSONWriter::maximumDepth), Style::compact).size(),
              2 * static_cast<std::size_t>(duvi::JSONWriter::maximumDepth) + 1);
    EXPECT_THROW(write(nested(duvi::JSONWriter::maximumDepth + 1)), duvi::JSONEncodingError);
    JSONValue object = JSONValue::object();
    // An object counts as a level too: around arrays that already reach the limit it goes one too
    // deep.
    object["k"] = nested(duvi::JSONWriter::maximumDepth);
    EXPECT_THROW(write(object, Style::compact), duvi::JSONEncodingError);
}
