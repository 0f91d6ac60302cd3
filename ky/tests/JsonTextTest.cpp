// JSON text: what the reader accepts and refuses, and what the writer produces.
#include "ky/Json.h"
#include "ky/StringRange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>

using ky::Json;

namespace {

// Pins down the JSON grammar the reader accepts, the exact messages it raises and the exact text
// the writer gives. Small helpers turn a Json into text, or text into the message of the error it
// raises, so that most tests are tables of input and expected text. Many inputs go through both
// the in-memory parser and the stream reader, which must agree. Number tests compare against
// printf and strtod, using generators with fixed seeds so that a failure can be repeated. The
// remaining tests cover layout, output larger than the writer's buffer, and reading back what was
// written.
std::string compact(const Json& j)
{
    std::ostringstream s;
    j.write(s, -1, 0);
    return s.str();
}

// Column 0 is passed as the start, so the text is laid out as if it began a line. A negative
// indent, as in compact, selects the one-line form instead.
std::string indented(const Json& j, int indent = 4)
{
    std::ostringstream s;
    j.write(s, indent, 0);
    return s.str();
}

// The end of the range comes from the string's size, so zero bytes and bytes that are not valid
// UTF-8 reach the reader unchanged.
Json parseBytes(const std::string& bytes)
{
    return Json::parse(ky::StringRange(bytes.data(), bytes.data() + bytes.size()));
}

// The message the reader raises for text, or "" when it reads.
std::string errorOf(const std::string& text)
{
    // Only std::runtime_error is turned into text; an exception of another type escapes and fails
    // the test.
    try {
        parseBytes(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// The same as errorOf but through the stream reader, which gets its input from a std::istream and
// not from a pointer range.
std::string streamErrorOf(const std::string& text)
{
    std::istringstream in(text);
    try {
        Json::read(in);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// The text is a C string, so a case here cannot contain a zero byte.
struct ErrorCase {
    const char* text;
    const char* message;
};

TEST(JsonText, MalformedTextRaisesItsMessage)
{
    // Messages are compared in full, so rewording one in the reader means changing it here. Some
    // cases fix less obvious choices: a lone slash is skipped as white space and so ends in the
    // EOF message, while a comment cut off by the end of the text gives an invalid character
    // message. A minus sign commits the reader to a number, so "-x" fails as a number, whereas
    // "+1" and ".5" are refused at their first character.
    const ErrorCase kCases[] = {
        {"", "EOF encountered while skipping whitespace"},
        {"   \n\t", "EOF encountered while skipping whitespace"},
        {"/", "EOF encountered while skipping whitespace"},
        {"// only a comment", "invalid character encountered while reading Json value"},
        {"[1,]", "invalid character encountered while reading Json value"},
        {"[,1]", "invalid character encountered while reading Json value"},
        {"]", "invalid character encountered while reading Json value"},
        {"+1", "invalid character encountered while reading Json value"},
        {".5", "invalid character encountered while reading Json value"},
        {"\xEF\xBB\xBF{}", "invalid character encountered while reading Json value"},  // BOM
        {"'a'", "invalid character encountered while reading Json value"},
        {"\x01\x1f[\x7f]", "invalid character encountered while reading Json value"},  // 0x7F is no space
        {"[1 2]", "Invalid character following value in Json array, expected ',' or ']'"},
        {"[1", "EOF encountered while skipping whitespace"},
        {"[1 // no end", "Invalid character following value in Json array, expected ',' or ']'"},
        {"{a:1}", "Invalid key in Json object, must be a quoted string"},
        {"{\"a\":1,}", "Invalid key in Json object, must be a quoted string"},
        {"{\"a\" 1}", "Invalid character following key in Json object, expected ':'"},
        {"{\"a\":1 \"b\":2}", "Invalid character following value in Json array, expected ',' or '}'"},
        {"{\"a\":1]", "Invalid character following value in Json array, expected ',' or '}'"},
        {"nul", "invalid token encountered while reading Json value: nul"},
        {"True", "invalid token encountered while reading Json value: True"},
        {"nullx", "invalid token encountered while reading Json value: nullx"},
        {"[$_a9]", "invalid token encountered while reading Json value: $_a9"},
        {"-", "Parse of number failed while reading Json string"},
        {"-x", "Parse of number failed while reading Json string"},
        {"1e", "Parse of number failed while reading Json string"},
        {"[1e+]", "Parse of number failed while reading Json string"},
        {"1e999", "Parse of number failed while reading Json string"},
        {"-1e999", "Parse of number failed while reading Json string"},
        {"\"abc", "EOF encountered while reading Json string"},
        {"\"ab\\", "EOF encountered while reading Json string"},
        {"\"\\u12", "EOF encountered while reading Json string"},
        {"\"\\u12g4\"", "invalid hex digit following \\u escape in Json string"},
        {"\"\\x41\"", "invalid \\ escape in Json string"},
        {"\"\\a\"", "invalid \\ escape in Json string"},
        {"\"\\ud83dx\"", "malformed UTF-8 surrogate sequence"},
        {"\"\\ud83d\\n\"", "malformed UTF-8 surrogate sequence"},
        {"\"\\ud83d\\u0041\"", "malformed UTF-16 sequence"},
        {"\"\\ude00\"", "malformed UTF-16 sequence"},
    };
    for (const ErrorCase& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(errorOf(c.text), c.message);
        EXPECT_EQ(streamErrorOf(c.text), c.message);
    }
}

TEST(JsonText, NestingIsCappedWithoutExhaustingTheStack)
{
    // Builds a valid document with the given number of levels around the number 1. A depth of 2
    // with braces gives {"k":{"k":1}}.
    auto nested = [](int depth, char open, char close) {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += open == '{' ? "{\"k\":" : "[";
        s += "1";
        s.append(static_cast<size_t>(depth), close);
        return s;
    };
    // The limit itself must still read and one level more must fail, for arrays and objects alike;
    // this catches an off-by-one in the depth count.
    EXPECT_EQ(errorOf(nested(Json::kMaxReadDepth, '[', ']')), "");
    EXPECT_EQ(errorOf(nested(Json::kMaxReadDepth, '{', '}')), "");
    EXPECT_EQ(errorOf(nested(Json::kMaxReadDepth + 1, '[', ']')), "Json nesting deeper than 256 levels");
    EXPECT_EQ(errorOf(nested(Json::kMaxReadDepth + 1, '{', '}')), "Json nesting deeper than 256 levels");
    // The brackets are never closed, yet the depth message is expected and not the EOF one, so the
    // reader has to stop at the limit and not at the end of the text.
    EXPECT_EQ(errorOf(std::string(1000000, '[')), "Json nesting deeper than 256 levels");
    // Bare braces never get deep: the second one stands where a quoted key must be, so the key
    // error comes first. The text built next gives every level a key and therefore does reach the
    // limit.
    EXPECT_EQ(streamErrorOf(std::string(1000000, '{')), "Invalid key in Json object, must be a quoted string");
    std::string deepObjects;
    for (int i = 0; i < 100000; ++i)
        deepObjects += "{\"a\":";
    EXPECT_EQ(streamErrorOf(deepObjects), "Json nesting deeper than 256 levels");
}

// The expected form is what the compact writer gives for the parsed value, so it can differ from
// the input in spacing, number format and escapes.
struct ReadCase {
    const char* text;
    const char* compactForm;
};

TEST(JsonText, ReaderAcceptsCommentsWordsAndNumbers)
{
    // Several cases show where the reader is more lenient than strict JSON: leading zeros, "2."
    // and "-.5" are numbers, \v is an escape, and a tab ends a // comment, so the 2 after it is
    // still read. Reading stops after the first complete value, which is why "3 trailing [ text"
    // gives 3. An exponent too small for a double gives 0, while one too large is an error.
    const ReadCase kCases[] = {
        {"[ // first line\n 1, 2 // second\n]", "[1,2]"},
        {"[1,//tab ends a comment\t2]", "[1,2]"},
        {"// leading\n{\"a\" // between\n : / 1}", "{\"a\":1}"},  // a lone slash is white space
        {"[null,true,false]", "[null,true,false]"},
        {"[007, -0, 1.5e3, 1E-2, 2., -.5, 1.e1]", "[7,-0,1500,0.01,2,-0.5,10]"},
        {"[9007199254740993]", "[9007199254740992]"},  // nearest double
        {"[123456789012345678901234567890]", "[1.2345678901234568e+29]"},
        {"[1e-400]", "[0]"},
        {"{\"a\":1,\"a\":2}", "{\"a\":2}"},    // a later duplicate replaces
        {"{\"a\":null}", "{}"},                // null members are not kept
        {"{\"a\":1,\"a\":null}", "{}"},
        {"{}", "{}"},
        {"[]", "[]"},
        {"[ ]", "[]"},
        {"{ }", "{}"},
        {"3 trailing [ text", "3"},
        {"[1]]", "[1]"},
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\v\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\\v\""},
    };
    for (const ReadCase& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(compact(Json::parse(c.text)), c.compactForm);
        // The stream reader must build the same value, not merely accept the same text.
        std::istringstream in(c.text);
        EXPECT_EQ(compact(Json::read(in)), c.compactForm);
    }
}

TEST(JsonText, StringsKeepRawBytesAndDecodeEscapes)
{
    // Raw control bytes and high bytes are kept as they are.
    EXPECT_EQ(parseBytes(std::string("\"a\x01\n\xff\"")).toString(), std::string("a\x01\n\xff"));
    // Escapes become UTF-8: U+0041 takes one byte, U+00E9 two and U+20AC three.
    EXPECT_EQ(Json::parse("\"\\u0041\\u00e9\\u20AC\"").toString(), "A\xC3\xA9\xE2\x82\xAC");
    // The two halves of a surrogate pair form one code point: 0x10000 + (0x3D << 10) + 0x200 is
    // 0x1F600, stored as four bytes.
    EXPECT_EQ(Json::parse("\"\\ud83d\\ude00\"").toString(), "\xF0\x9F\x98\x80");
    // The length 3 is given explicitly, since a std::string built from the literal alone would end
    // at the zero byte.
    EXPECT_EQ(Json::parse("\"a\\u0000b\"").toString(), std::string("a\0b", 3));
    // Keys go through the same decoding as values, so a lookup uses the decoded UTF-8 bytes.
    EXPECT_EQ(Json::parse("{\"k\\u00e9y\":1}").get("k\xC3\xA9y").toNumber(), 1);
}

TEST(JsonText, StreamReadLeavesTheRestUnread)
{
    // Values follow one another in a single stream, so a read that takes one byte too many breaks
    // the next read. The brace after 7 is the critical one: it ends the number but must stay in
    // the stream to start the object.
    std::istringstream in("[1,2] 7{\"a\":true}x");
    EXPECT_EQ(compact(Json::read(in)), "[1,2]");
    EXPECT_EQ(Json::read(in).toNumber(), 7);  // the number stops at the brace
    EXPECT_EQ(compact(Json::read(in)), "{\"a\":true}");
    EXPECT_EQ(in.get(), 'x');
    // A word stops at the first byte that cannot continue it.
    std::istringstream words("true,false");
    EXPECT_TRUE(Json::read(words).toBool());
    EXPECT_EQ(words.get(), ',');
}

struct NumberCase {
    double value;
    const char* text;
};

// Seventeen significant digits are enough to tell any two doubles apart, at the price of texts
// such as 0.10000000000000001 for 0.1. Trailing zeros are dropped, so 0.5 stays short.
TEST(JsonText, NumbersAreWrittenWithSeventeenDigits)
{
    const NumberCase kCases[] = {
        {0.1, "0.10000000000000001"},
        {1, "1"},
        {-2, "-2"},
        {0, "0"},
        {-0.0, "-0"},
        {1e21, "1e+21"},
        {1e-5, "1.0000000000000001e-05"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {0.5, "0.5"},
        {std::numeric_limits<double>::infinity(), "null"},  // no JSON spelling
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const NumberCase& c : kCases) {
        SCOPED_TRACE(c.text);
        // write and toString must agree on the text of a number.
        EXPECT_EQ(compact(Json(c.value)), c.text);
        EXPECT_EQ(Json(c.value).toString(), c.text);
    }
    std::ostringstream s;
    Json(1.0).write(s);
    // Writing leaves the stream's precision at 17, so a caller that goes on using the stream sees
    // the changed setting.
    EXPECT_EQ(s.precision(), 17);
    // A stream set to another float format formats the number itself.
    std::ostringstream fixed;
    fixed << std::fixed;
    // With std::fixed the precision counts digits after the point, so 0.5 gets 17 decimals. The
    // string beside it is unaffected.
    Json::parse("[0.5,\"x\"]").write(fixed);
    EXPECT_EQ(fixed.str(), "[0.50000000000000000,\"x\"]");
}

// The writer formats most numbers itself; each must match the C library's
// %.17g: random bit patterns, short decimals, integers, powers of ten and
// their neighbours, and values halfway between two 17-digit decimals.
TEST(JsonText, NumbersAreWrittenAsPrintfDoes)
{
    char expect[64];
    // ASSERT_EQ returns only from this lambda, so after a mismatch the loops go on and further
    // mismatches are reported too.
    auto check = [&](double d) {
        // Infinities and NaN are written as null, which printf would spell differently, so they
        // are left out of the comparison.
        if (!std::isfinite(d))
            return;
        std::snprintf(expect, sizeof expect, "%.17g", d);
        ASSERT_EQ(Json(d).toString(), expect) << expect;
    };
    std::mt19937_64 rng(17);
    for (int i = 0; i < 100000; ++i) {
        // Random bits copied into a double cover the whole exponent range, subnormals included.
        // That alone would rarely give values of everyday size, which the next checks supply.
        uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        check(d);
        // Shifting right by 11 leaves a 53-bit integer, the width of a double's significand, so
        // the conversion is exact. The exponent then runs from -100 to 39.
        check(std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 140) - 100));
        // The random shift varies the number of bits, so small and large integers both turn up.
        check(static_cast<double>(static_cast<int64_t>(rng() >> (rng() % 64))) * (rng() % 2 ? -1 : 1));
        check(static_cast<double>(rng() % 2000000 - 1000000) / std::pow(10.0, static_cast<double>(rng() % 12)));
    }
    // Near a power of ten the digit count changes, and an estimate of the decimal exponent is
    // easily off by one. The closest double on either side is therefore checked as well.
    for (int e = -30; e <= 30; ++e) {
        double p = std::pow(10.0, e);
        check(p);
        check(std::nextafter(p, 0.0));
        check(std::nextafter(p, 1e300));
        check(-p);
    }
    // Exact ties at the 18th digit: an integer of 18 - k digits plus an odd
    // multiple of 2^-k has exactly 18 significant digits, the last a 5.
    for (int k = 1; k <= 17; ++k) {
        // For k = 2 this is 1e15, and adding 0.25 gives 1000000000000000.25. That has 18 digits,
        // so a 17-digit text has to choose between .2 and .3 from an exact tie.
        double low = std::pow(10.0, 17 - k);
        for (int i = 0; i < 50; ++i) {
            double whole = low + static_cast<double>(i * 7919 % 100000);
            // The bound keeps m * 2^-k below 1, so the fraction never carries into the whole part:
            // for k = 2, m is 1 or 3. From k = 4 on, m stays below 16.
            for (int m = 1; m < (1 << (k < 4 ? k : 4)); m += 2) {
                check(whole + std::ldexp(static_cast<double>(m), -k));
                check(-(whole + std::ldexp(static_cast<double>(m), -k)));
            }
        }
    }
    // An odd m divided by 2^k has exactly k decimals, so larger k gives long exact expansions that
    // must be cut off and rounded.
    for (int k = 1; k < 60; ++k)
        for (uint64_t m = 1; m < 200; m += 2)
            check(std::ldexp(static_cast<double>(m), -k));
    // These values sit around the places where %.17g changes its form: it uses an exponent below
    // 0.0001 and from 1e17 up. The last one is the smallest positive double.
    check(9999999999999999.0);
    check(99999999999999990.0);
    check(0.00009999999999999999);
    check(0.0001);
    check(1e16);
    check(-1e16 + 2);
    check(4.9406564584124654e-324);
}

TEST(JsonText, EveryFiniteDoubleReadsBackExactly)
{
    std::mt19937_64 rng(42);
    for (int i = 0; i < 20000; ++i) {
        uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d))
            continue;
        std::string text = compact(Json(d));
        // The default 12345 would be returned if the parsed value were no number, and then shows
        // up as a mismatch below.
        double back = Json::parse(text).toNumber(12345);
        // Comparing bytes and not values means that -0 read back as 0 counts as a failure.
        ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
    }
}

// Short decimals take a fast conversion; it must round exactly like the
// general one (strtod is the reference) at every digit count and exponent.
TEST(JsonText, DecimalTextsConvertToTheNearestDouble)
{
    std::mt19937_64 rng(99);
    char text[64];
    for (int i = 0; i < 50000; ++i) {
        int digits = 1 + static_cast<int>(rng() % 17);
        // Below 10^17, so the text has at most 17 digits. Taking the first digits of it gives
        // shorter mantissas, down to a single digit.
        uint64_t mantissa = rng() % 100000000000000000ull;
        int exp10 = static_cast<int>(rng() % 61) - 30;
        std::string m = std::to_string(mantissa).substr(0, static_cast<size_t>(digits));
        size_t point = static_cast<size_t>(rng() % (m.size() + 1));
        // A 0 is put before a leading point, because the reader refuses a number that starts with
        // one. With m = "123", point 0 gives "0.123", 1 gives "1.23" and 3 gives "123.".
        std::string body = point == 0 ? "0." + m : m.substr(0, point) + "." + m.substr(point);
        std::snprintf(text, sizeof text, "%s%se%d", rng() % 2 ? "-" : "", body.c_str(), exp10);
        double expect = std::strtod(text, nullptr);
        double got = Json::parse(text).toNumber(12345);
        ASSERT_EQ(std::memcmp(&got, &expect, sizeof got), 0) << text;
        // A string value converted by toNumber must give the same double as the parsed number.
        ASSERT_EQ(Json(std::string(text)).toNumber(12345), expect) << text;
    }
    // Written without exponents, these two need a large power of ten that comes only from the
    // position of the digits.
    EXPECT_EQ(Json::parse("0.000000000000000000000000000001").toNumber(), 1e-30);
    EXPECT_EQ(Json::parse("100000000000000000000000").toNumber(), 1e23);
    // 10^22 is the largest power of ten that a double holds exactly, so it marks the edge of what
    // one exact multiplication or division can do.
    EXPECT_EQ(Json::parse("1e22").toNumber(), 1e22);
    EXPECT_EQ(Json::parse("123456789012345e-22").toNumber(), 123456789012345e-22);
}

// Mantissas of 16 to 20 digits, around 2^53 where the exact fast conversion
// ends, and the grammar's edges in string values: each reads as strtod does.
TEST(JsonText, LongMantissasConvertToTheNearestDouble)
{
    std::mt19937_64 rng(5);
    char text[64];
    for (int i = 0; i < 50000; ++i) {
        // Covers 2^53 - 2048 to 2^53 + 2047. Above 2^53 odd integers are no longer representable,
        // so a mantissa turned into a double too early is already rounded before the exponent is
        // applied.
        uint64_t mantissa = (uint64_t(1) << 53) + (rng() % 4096) - 2048;
        if (i % 2)
            mantissa = rng() >> (rng() % 64);  // up to 20 digits
        int exp10 = static_cast<int>(rng() % 49) - 24;
        std::snprintf(text, sizeof text, "%s%llue%d", rng() % 2 ? "-" : "", static_cast<unsigned long long>(mantissa),
                      exp10);
        double expect = std::strtod(text, nullptr);
        double got = Json::parse(text).toNumber(12345);
        ASSERT_EQ(std::memcmp(&got, &expect, sizeof got), 0) << text;
    }
    // These go through the string constructor and toNumber, which accept a leading point or plus
    // sign that the JSON reader refuses in bare numbers.
    const char* kWhole[] = {".5", "1.", "-.5e1", "+3", "0.", "-0.0e-0", "00.100", "1.e+2", "000000000000000000000001"};
    for (const char* t : kWhole) {
        SCOPED_TRACE(t);
        double expect = std::strtod(t, nullptr);
        double got = Json(t).toNumber(12345);
        EXPECT_EQ(std::memcmp(&got, &expect, sizeof got), 0);
    }
    // The whole string must be a number. A converter that stopped at the first bad character, as
    // strtod does, would read "1..2" as 1 and "0x10" as 0 or 16, so getting the default back shows
    // that no part was accepted.
    const char* kNotNumbers[] = {".", "-", "+", "-.", "1e", "1e+", ".e1", "1..2", "1e1.5", "0x10", "--1"};
    for (const char* t : kNotNumbers)
        EXPECT_EQ(Json(t).toNumber(12345), 12345) << t;
}

// The input is a std::string and not a C string, so a case can contain a zero byte by giving its
// length.
struct EscapeCase {
    std::string bytes;
    const char* written;
};

TEST(JsonText, StringsAreEscapedByCodePoint)
{
    // Output is plain ASCII: 0x7F and everything above it is written as an escape. A valid
    // sequence becomes its code point, and one beyond U+FFFF two surrogates: U+1F600 less 0x10000
    // is 0xF600, whose upper bits 0x3D and lower bits 0x200 give d83d and de00. When a sequence is
    // not valid, each of its bytes gets an escape of its own.
    const EscapeCase kCases[] = {
        {"plain / text", "\"plain / text\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\x08\x09\x0a\x0b\x0c\x0d", "\"\\b\\t\\n\\v\\f\\r\""},
        {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
        {"\x09\x7f\xc3\xa9", "\"\\t\\u007f\\u00e9\""},
        {"\xe9", "\"\\u00e9\""},                          // stray byte: its Latin-1 code point
        {"\xe2\x82\xac", "\"\\u20ac\""},
        {"\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""},
        {"\xc3", "\"\\u00c3\""},                          // sequence cut short
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},    // encoded surrogate: bytes one by one
        {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // beyond U+10FFFF
        {"\xe0\x80\xa3", "\"\\u00e0\\u0080\\u00a3\""},    // overlong '#': bytes one by one
        {"\xc0\xaf", "\"\\u00c0\\u00af\""},                 // overlong '/'
    };
    for (const EscapeCase& c : kCases) {
        SCOPED_TRACE(c.written);
        std::string out = compact(Json(c.bytes));
        EXPECT_EQ(out, c.written);
        // Whatever is written reads back.
        EXPECT_EQ(errorOf(out), "");
    }
    EXPECT_EQ(compact(Json::parse("\"\\ud83d\\ude00\"")), "\"\\ud83d\\ude00\"");
    // Writing what was read back gives the same text again.
    for (const EscapeCase& c : kCases)
        EXPECT_EQ(compact(Json::parse(c.written)), c.written);
}

TEST(JsonText, CompactAndIndentedLayouts)
{
    Json doc = Json::makeObject();
    Json list = Json::makeArray();
    list.push_back(Json(1));
    list.push_back(Json(2));
    doc.set("list", list);
    EXPECT_EQ(compact(doc), "{\"list\":[1,2]}");
    // Nested lines are placed by the column where their container opens, not by nesting depth. The
    // key starts at column 4, takes 6 characters with its quotes and is followed by a colon and a
    // space, so the bracket stands at 12, the elements at 16 and the closing bracket at 12 again.
    EXPECT_EQ(indented(doc),
              "{\n"
              "    \"list\": [\n"
              "                1,\n"
              "                2\n"
              "            ]\n"
              "}");

    Json nested = Json::parse("{\"a\":{\"bb\":[]},\"c\":[{\"d\":{}}, 3]}");
    // With an indent of 2 the value of "a" opens at 2 + 3 + 2 = 7, so its members stand at 9 and
    // its brace closes at 7. Empty arrays and objects stay on one line at any depth.
    EXPECT_EQ(indented(nested, 2),
              "{\n"
              "  \"a\": {\n"
              "         \"bb\": []\n"
              "       },\n"
              "  \"c\": [\n"
              "         {\n"
              "           \"d\": {}\n"
              "         },\n"
              "         3\n"
              "       ]\n"
              "}");
    // An indent of 0 still breaks lines, unlike -1, which writes everything on one line.
    EXPECT_EQ(indented(Json::parse("[1,[2]]"), 0), "[\n1,\n[\n2\n]\n]");
    EXPECT_EQ(indented(Json::parse("[]")), "[]");
    EXPECT_EQ(indented(Json::parse("\"s\"")), "\"s\"");

    // A start column shifts every line after the first.
    std::ostringstream s;
    // The first line is not shifted, since the caller is taken to be at column 3 already. The
    // element goes to 3 + 2 = 5 and the closing bracket to 3.
    Json::parse("[1]").write(s, 2, 3);
    EXPECT_EQ(s.str(), "[\n     1\n   ]");

    // Keys are escaped and counted with their escapes.
    Json esc = Json::makeObject();
    // The one-byte key is written as four characters, "\t" with its quotes. The bracket opens at 1
    // + 4 + 2 = 7 and the element stands at 8; counting the raw key would put both one column too
    // far left.
    esc.set("\t", Json::parse("[0]"));
    EXPECT_EQ(indented(esc, 1), "{\n \"\\t\": [\n        0\n       ]\n}");

    std::ostringstream streamed;
    streamed << Json::parse("{\"k\":[true]}");
    EXPECT_EQ(streamed.str(), "{\"k\":[true]}");
}

// Documents far larger than the writer's buffer: columns of indented
// members stay right where a key or a long string straddles a flush.
TEST(JsonText, LayoutsHoldAcrossLargeOutputs)
{
    Json doc = Json::makeArray();
    std::string expect = "[";
    // Key lengths cycle through 37 values, so buffer boundaries fall at changing points within the
    // members.
    for (int i = 0; i < 2000; ++i) {
        std::string key = "k\t" + std::string(static_cast<size_t>(i % 37), 'x');  // written "k\\t" then the x's
        Json member = Json::makeObject();
        Json list = Json::makeArray();
        list.push_back(Json(i));
        list.push_back(Json(0.5));
        member.set(key, list);
        doc.push_back(member);
        size_t keyText = key.size() + 3;  // both quotes and the backslash of \t
        // The column of the inner bracket: 4 for the element, 4 for the member, then the key text,
        // the colon and a space. For i = 0 the key text is 5 characters, which gives 15, and the
        // numbers stand at 19.
        std::string pad(4 + 4 + keyText + 2, ' ');
        expect += i ? ",\n    {\n" : "\n    {\n";
        expect += "        \"k\\t" + std::string(static_cast<size_t>(i % 37), 'x') + "\": [\n";
        expect += pad + "    " + std::to_string(i) + ",\n" + pad + "    0.5\n" + pad + "]\n    }";
    }
    expect += "\n]";
    EXPECT_EQ(indented(doc), expect);

    // Every 997th character is one that needs a backslash, alternating between newline and quote,
    // so escapes are spread over the whole output.
    std::string big(20000, 'a');
    for (size_t i = 0; i < big.size(); i += 997)
        big[i] = i % 2 ? '"' : '\n';
    Json text(big);
    std::string written = compact(text);
    // The last term rounds up: 20996 / 997 gives 21, for positions 0 to 19940. The text is
    // therefore 20000 + 2 + 21 = 20023 bytes long.
    EXPECT_EQ(written.size(), big.size() + 2 + (big.size() + 996) / 997);  // quotes, a backslash each
    EXPECT_EQ(Json::parse(written).toString(), big);
    EXPECT_EQ(compact(doc), doc.toString());
}

TEST(JsonText, WrittenDocumentsReadBackTheSame)
{
    const char* kDocs[] = {
        "{\"name\":\"unit\",\"health\":1500.5,\"tags\":[\"a\",\"b\\n\"],\"nested\":{\"x\":[[],{}],\"y\":false}}",
        "[0.1,-1e-300,1.7976931348623157e+308,\"\\u00ff\\u1234\"]",
    };
    for (const char* doc : kDocs) {
        Json j = Json::parse(doc);
        // Layout must not change content, so the one-line form and both indented forms have to
        // parse to the same document.
        for (int indent : {-1, 0, 4}) {
            std::ostringstream s;
            j.write(s, indent, 0);
            EXPECT_EQ(compact(Json::parse(s.str())), compact(j)) << s.str();
        }
    }
    // A large array is written through the buffer's flushes intact.
    Json big = Json::makeArray();
    for (int i = 0; i < 50000; ++i)
        big.push_back(Json(std::string(20, static_cast<char>('a' + i % 26))));
    std::string text = compact(big);
    Json back = Json::parse(text);
    // Stops the test here if elements were lost, before the last one is looked up. That one is
    // made of 'b', since 49999 % 26 is 1.
    ASSERT_EQ(back.size(), 50000u);
    EXPECT_EQ(back.at(49999).toString(), std::string(20, static_cast<char>('a' + 49999 % 26)));
    EXPECT_EQ(compact(back), text);
}
