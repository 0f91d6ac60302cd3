/*
 * Pins down how a format and its arguments become text: %N% takes argument N counted from zero,
 * %s% takes the one after the last used, and a p body chooses wording by number. Arguments are
 * collected with the % operator and the text is read with str(). Whatever cannot be resolved is
 * copied as it stands.
 */
#include <gtest/gtest.h>

#include <string>

#include "ky/Formatter.h"

namespace {

TEST(Formatter, Placeholders)
{
    std::string key = "speed";
    EXPECT_EQ((ky::Formatter("Content-Type: %0%") % "text/html").str(), "Content-Type: text/html");
    EXPECT_EQ((ky::Formatter("Invalid object type %0% for key %1%'s value, should be number") % "string" % key).str(),
              "Invalid object type string for key speed's value, should be number");
    EXPECT_EQ((ky::Formatter("%1%-%0%") % 1 % 2).str(), "2-1");
    // Without an index: the one after the previous placeholder's.
    EXPECT_EQ((ky::Formatter("%1% %% %0%%") % "a" % "b").str(), "b % a%");
    // %0% uses "a", so the two %s% that follow take arguments 1 and 2.
    EXPECT_EQ((ky::Formatter("%0% %s% %s%") % "a" % "b" % "c").str(), "a b c");
    EXPECT_EQ((ky::Formatter("%0%_%1%.vexa") % "stem" % "lod1").str(), "stem_lod1.vexa");
}

TEST(Formatter, NumbersOfEveryWidth)
{
    // The second value is the largest 64-bit unsigned number, and the last exceeds a signed 32-bit
    // integer; either would print wrongly if narrowed or treated as signed.
    EXPECT_EQ((ky::Formatter("%0% %1% %2% %3%") % -5 % 18446744073709551615ull % int64_t(-9000000000) %
               uint32_t(4000000000u))
                  .str(),
              "-5 18446744073709551615 -9000000000 4000000000");
}

TEST(Formatter, PluralBodies)
{
    // Text before the semicolon is for 1, text after it for other numbers, zero included. Without
    // a semicolon the body is added only for the plural, so 1 gives "unit" and 2 gives "units".
    auto units = [](int n) { return (ky::Formatter("%0% %0pitem;items%, %0% unit%0ps%") % n).str(); };
    EXPECT_EQ(units(1), "1 item, 1 unit");
    EXPECT_EQ(units(0), "0 items, 0 units");
    EXPECT_EQ(units(2), "2 items, 2 units");
    // A text argument ignores the body.
    EXPECT_EQ((ky::Formatter("%0pone;many%") % "word").str(), "word");
    // Other flags print plainly.
    EXPECT_EQ((ky::Formatter("%0xyz%") % 3).str(), "3");
}

TEST(Formatter, MalformedFormatsAreCopied)
{
    // In "%%%" the first two make one percent sign and the third, having no partner, is copied.
    struct Case {
        const char* format;
        const char* expected;
    } const cases[] = {
        {"%2% of %0% and %1%", "%2% of a and b"},  // index without an argument
        {"100%% sure", "100% sure"},
        {"%", "%"},
        {"tail %0 open", "tail %0 open"},
        {"a %0% b %", "a a b %"},
        {"%0pnever closed", "%0pnever closed"},
        {"%99999999999999999999999%", "%99999999999999999999999%"},
        {"%%%", "%%"},
        {"", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ((ky::Formatter(c.format) % "a" % "b").str(), c.expected) << c.format;
    // With no arguments at all, even well-formed placeholders stay.
    EXPECT_EQ(ky::Formatter("%0% %s%").str(), "%0% %s%");
}

TEST(Formatter, TemporaryStringsAreKept)
{
    ky::Formatter f("%0%/%1%");
    // Both temporaries die at the end of this statement, so str() below works only if the
    // formatter holds copies of its own.
    f % std::string("first") % std::string(100, 'x');
    EXPECT_EQ(f.str(), "first/" + std::string(100, 'x'));
}

}  // namespace
