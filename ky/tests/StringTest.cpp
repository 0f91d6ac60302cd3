#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ky/StringRange.h"
#include "ky/StringRangeStream.h"
#include "ky/StringUtil.h"
#include "ky/Utf.h"

namespace {

TEST(StringRange, ConstructionAndComparison)
{
    ky::StringRange null(static_cast<const char*>(nullptr));
    EXPECT_EQ(null.begin(), nullptr);
    EXPECT_EQ(null.end(), nullptr);
    EXPECT_TRUE(null.empty());
    EXPECT_EQ(null, ky::StringRange(""));

    std::string s("ab\0cd", 5);
    ky::StringRange r(s);
    EXPECT_EQ(r.size(), 5u);
    EXPECT_EQ(r.toString(), s);
    EXPECT_FALSE(r == ky::StringRange("ab"));
    EXPECT_EQ(ky::StringRange("abc"), ky::StringRange(std::string("abc")));

    std::ostringstream out;
    out << r;
    EXPECT_EQ(out.str(), s);
}

TEST(StringRange, PrefixAndSuffix)
{
    EXPECT_TRUE(ky::StringRange("wl_Air").startsWithNoCase("WL_"));
    EXPECT_FALSE(ky::StringRange("WL").startsWithNoCase("WL_"));
    EXPECT_TRUE(ky::StringRange("").startsWithNoCase(""));
    EXPECT_TRUE(ky::StringRange("x").startsWithNoCase(""));
    EXPECT_FALSE(ky::StringRange("[air").startsWithNoCase("{AIR"));  // only letters fold
    EXPECT_FALSE(ky::StringRange("\xc3\xa9t").startsWithNoCase("\xc3\x89"));

    EXPECT_TRUE(ky::StringRange("file.json").endsWith(".json"));
    EXPECT_TRUE(ky::StringRange("file").endsWith(""));
    EXPECT_FALSE(ky::StringRange("json").endsWith(".json"));
    EXPECT_FALSE(ky::StringRange("file.JSON").endsWith(".json"));
}

TEST(StringRange, ParseInt)
{
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } const cases[] = {
        {"0", true, 0},           {"-0", true, 0},
        {"42", true, 42},         {"-17", true, -17},
        {"007", true, 7},         {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0}, {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},           {"-", false, 0},
        {"12a", false, 0},        {"+5", false, 0},
        {" 5", false, 0},         {"5 ", false, 0},
        {"--5", false, 0},
    };
    for (auto& c : cases) {
        int32_t out = 12345;
        EXPECT_EQ(ky::StringRange(c.text).parseInt(out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : 12345) << c.text;
    }
}

TEST(StringRangeStream, ReadsInPlaceAndSeeks)
{
    std::string text = "12 abc 7";
    ky::StringRangeStream in(text);
    int a = 0, b = 0;
    std::string word;
    in >> a >> word >> b;
    EXPECT_EQ(a, 12);
    EXPECT_EQ(word, "abc");
    EXPECT_EQ(b, 7);
    EXPECT_TRUE(in.eof());
    in.clear();
    in.seekg(3);
    EXPECT_EQ(in.get(), 'a');
    EXPECT_EQ(in.tellg(), 4);
    in.unget();
    EXPECT_EQ(in.peek(), 'a');

    ky::StringRangeStream empty(ky::StringRange{});
    EXPECT_EQ(empty.get(), EOF);
}

TEST(Utf, Utf16ToUtf8)
{
    EXPECT_EQ(ky::utf16ToUtf8(u"A\u00e9\u20ac"), "A\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(ky::utf16ToUtf8(std::u16string{0xD83D, 0xDE00}), "\xf0\x9f\x98\x80");
    EXPECT_EQ(ky::utf16ToUtf8(std::u16string{0x7FF, 0x800}), "\xdf\xbf\xe0\xa0\x80");
    const std::u16string bad[] = {
        {0xDC00},              // low surrogate first
        {0x41, 0xD800},        // high surrogate at the end
        {0xD800, 0x41},        // high surrogate not followed by a low one
        {0xD800, 0xD800, 0xDC00},
    };
    for (auto& units : bad) {
        try {
            ky::utf16ToUtf8(units);
            ADD_FAILURE() << "no error for " << units.size() << " units";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "malformed UTF-16 sequence");
        }
    }
}

TEST(Utf, Utf8DecodeNext)
{
    struct Case {
        std::string bytes;
        uint32_t codePoint;
        size_t advance;
    } const cases[] = {
        {"A", 0x41, 1},
        {"\xc3\xa9", 0xE9, 2},
        {"\xe2\x82\xac", 0x20AC, 3},
        {"\xf0\x9f\x98\x80", 0x1F600, 4},
        {"\xc3\x28", 0xC3, 1},      // not a continuation
        {"\xc3", 0xC3, 1},          // continuation missing at the end
        {"\xe2\x82", 0xE2, 1},
        {"\x80", 0x80, 1},          // stray continuation
        {"\xc0\x80", 0xC0, 1},      // never a lead byte
        {"\xff", 0xFF, 1},
        {"\xe0\x80\x80", 0, 3},     // overlong three-byte form is let through
        {"\xed\xa0\x80", 0xD800, 3},  // so is an encoded surrogate
    };
    for (auto& c : cases) {
        const char* p = c.bytes.data();
        EXPECT_EQ(ky::utf8DecodeNext(p, c.bytes.data() + c.bytes.size()), c.codePoint) << c.bytes;
        EXPECT_EQ(size_t(p - c.bytes.data()), c.advance) << c.bytes;
    }
}

TEST(Utf, Utf8ToUtf16)
{
    EXPECT_EQ(ky::utf8ToUtf16("\xc3\x28"), (std::u16string{0x00C3, 0x0028}));
    EXPECT_EQ(ky::utf8ToUtf16("\xf0\x9f\x98\x80!"), (std::u16string{0xD83D, 0xDE00, 0x21}));
    EXPECT_EQ(ky::utf8ToUtf16("\xf4\x8f\xbf\xbf"), (std::u16string{0xDBFF, 0xDFFF}));
    EXPECT_EQ(ky::utf8ToUtf16(""), std::u16string());
    try {
        ky::utf8ToUtf16("\xf4\x90\x80\x80");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid unicode codepoint");
    }
    std::string text = "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80";
    EXPECT_EQ(ky::utf16ToUtf8(ky::utf8ToUtf16(text)), text);
}

TEST(StringUtil, FormatAppendsWhole)
{
    EXPECT_EQ(ky::format("%d-%s", 7, "x"), "7-x");
    std::string out = "head:";
    std::string big(300, 'z');
    ky::formatAppend(out, "%s|%d", big.c_str(), 1);
    EXPECT_EQ(out, "head:" + big + "|1");
    std::string huge(5000, 'q');
    EXPECT_EQ(ky::format("%s", huge.c_str()), huge);
    EXPECT_EQ(ky::format("%s", ""), "");
}

TEST(StringUtil, WriteEscaped)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    std::ostringstream out;
    ky::writeEscaped(out, all);
    std::string e = out.str();
    EXPECT_EQ(e.substr(0, 4 * 7), "\\x00\\x01\\x02\\x03\\x04\\x05\\x06");
    EXPECT_NE(e.find("\\a\\b\\t\\n\\v\\f\\r\\x0e"), std::string::npos);
    EXPECT_NE(e.find("\\x1f !\\\"#"), std::string::npos);
    EXPECT_NE(e.find("[\\\\]"), std::string::npos);
    EXPECT_NE(e.find("}~\\x7f\\x80"), std::string::npos);
    EXPECT_TRUE(ky::StringRange(e).endsWith("\\xfe\\xff"));

    // Long texts cross the internal buffer's flushes without losing bytes.
    std::string longText;
    for (int i = 0; i < 1000; ++i)
        longText += "a\n\xff";
    std::ostringstream longOut;
    ky::writeEscaped(longOut, longText);
    std::string expect;
    for (int i = 0; i < 1000; ++i)
        expect += "a\\n\\xff";
    EXPECT_EQ(longOut.str(), expect);
}

TEST(StringUtil, Split)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(ky::split("a,b,,c", ','), (V{"a", "b", "", "c"}));
    EXPECT_EQ(ky::split("a,b,", ','), (V{"a", "b"}));
    EXPECT_EQ(ky::split(",a", ','), (V{"", "a"}));
    EXPECT_EQ(ky::split(",", ','), (V{""}));
    EXPECT_EQ(ky::split("", ','), V{});
    EXPECT_EQ(ky::split("abc", ','), (V{"abc"}));

    V out{"stale"};
    ky::splitAny("a;b,,c", ",;", out);
    EXPECT_EQ(out, (V{"a", "b", "", "c"}));
    ky::splitAny("a,", ",", out);
    EXPECT_EQ(out, (V{"a", ""}));
    ky::splitAny("", ",", out);
    EXPECT_EQ(out, (V{""}));
    ky::splitAny("a,b", "", out);
    EXPECT_EQ(out, (V{"a,b"}));
}

TEST(StringUtil, ToLowerAndUrlEncode)
{
    EXPECT_EQ(ky::toLower("MiXeD 123 \xc3\x89"), "mixed 123 \xc3\x89");
    EXPECT_EQ(ky::urlEncode("a b"), "a%20b");
    EXPECT_EQ(ky::urlEncode("\xc3\xa9"), "%c3%a9");
    EXPECT_EQ(ky::urlEncode("~/,._-'!*:()"), "~/,._-'!*:()");
    EXPECT_EQ(ky::urlEncode("a=b&c?d#e%"), "a%3db%26c%3fd%23e%25");
    EXPECT_EQ(ky::urlEncode(std::string("\0", 1)), "%00");
}

}  // namespace
