/*
 * Checks the TreeRead helpers that turn juce::var values and ValueTree properties into doubles,
 * ints, bools and strings, falling back to the caller's default when a value does not read
 * cleanly. Each table row gives the double, int and bool expected from one input.
 */
#include "model/TreeRead.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace TreeRead;

TEST (TreeRead, NumbersFromTextAndValues)
{
    struct Case { juce::var value; double asDouble; int asInt; bool asBool; };
    const double d = -7.0;   // the default for every case that does not read
    // Text must parse whole once trimmed, so " 42 " gives 42 but "12abc" falls back. "1e400"
    // overflows to infinity and is refused like "inf", while the finite "1e20" clamps to the int
    // range in toInt. Text such as "true" reads only as a bool.
    const Case cases[] = {
        { "1.5",        1.5,   1,  true },
        { " 42 ",       42.0,  42, true },
        { "-0.25",      -0.25, 0,  true },
        { "1e3",        1000.0, 1000, true },
        { "0",          0.0,   0,  false },
        { "1",          1.0,   1,  true },
        { "true",       d,    -7,  true },
        { "false",      d,    -7,  false },
        { "",           d,    -7,  false },
        { "abc",        d,    -7,  false },
        { "12abc",      d,    -7,  false },
        { "-",          d,    -7,  false },
        { "nan",        d,    -7,  false },
        { "inf",        d,    -7,  false },
        { "1e400",      d,    -7,  false },
        { "1e20",       1e20,  std::numeric_limits<int>::max(), true },
        { "-1e20",      -1e20, std::numeric_limits<int>::min(), true },
        { 2.5,          2.5,   2,  true },
        { 3,            3.0,   3,  true },
        { true,         1.0,   1,  true },
        { std::numeric_limits<double>::quiet_NaN(), d, -7, false },
        { std::numeric_limits<double>::infinity(),  d, -7, false },
        { juce::var (juce::MemoryBlock (4)),        d, -7, false },
        { juce::var(),  d,    -7,  false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value.toString().toStdString());
        EXPECT_EQ (toDouble (c.value, d), c.asDouble);
        EXPECT_EQ (toInt (c.value, -7), c.asInt);
        EXPECT_EQ (toBool (c.value, false), c.asBool);
    }
}

TEST (TreeRead, MissingPropertiesAndInvalidTreesReadAsDefaults)
{
    juce::ValueTree node ("N");
    node.setProperty ("big", "9007199254740993", nullptr);
    node.setProperty ("text", 12, nullptr);
    node.setProperty ("blob", juce::var (juce::MemoryBlock (3)), nullptr);

    EXPECT_EQ (readDouble (node, "absent", 0.9), 0.9);
    // A default-constructed tree is invalid and has no properties, so the read returns the
    // default.
    EXPECT_EQ (readInt (juce::ValueTree(), "absent", 4), 4);
    EXPECT_EQ (readBool (node, "absent", true), true);
    EXPECT_EQ (readString (node, "text"), "12");
    EXPECT_EQ (readString (node, "blob", "d"), "d");
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so an exact match shows
    // the text is not read through a double.
    EXPECT_EQ (readInt64 (node, "big"), (juce::int64) 9007199254740993LL);
    // The stored 12 lies above the range -1 to 1, so the upper bound comes back.
    EXPECT_EQ (readClamped (node, "text", 0.0, -1.0, 1.0), 1.0);
}
