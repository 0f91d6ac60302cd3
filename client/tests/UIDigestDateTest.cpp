// The interface's digest and date functions against their published values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "client/ui/Dates.h"
#include "client/ui/Md5.h"

namespace {

using client::Md5;
using client::md5DigestToHex;
namespace dates = client::dates;

std::string md5Of(const std::string& text)
{
    Md5 md5;
    md5.update(text.data(), text.size());
    return md5DigestToHex(md5.finish());
}

TEST(UIDigest, RfcTestSuiteDigests)
{
    // RFC 1321's test suite.
    const struct {
        const char* text;
        const char* digest;
    } kCases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(md5Of(c.text), c.digest) << '"' << c.text << '"';
}

TEST(UIDigest, PiecesGiveTheWholeDigestAndFinishLeavesTheStateAlone)
{
    std::string bytes(200, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + 3);
    const std::string whole = md5Of(bytes);
    // Splits around the block boundary and the length field's 56 bytes.
    const std::vector<std::vector<size_t>> splits = {{1, 63, 136}, {55, 1, 144}, {64, 64, 72}, {0, 200}, {199, 1}};
    for (const auto& split : splits) {
        Md5 md5;
        size_t at = 0;
        for (size_t n : split) {
            md5.update(bytes.data() + at, n);
            at += n;
        }
        EXPECT_EQ(md5DigestToHex(md5.finish()), whole);
    }
    // Finish twice, and go on feeding after it.
    Md5 md5;
    md5.update(bytes.data(), 100);
    const Md5::Digest half = md5.finish();
    EXPECT_EQ(md5.finish(), half);
    md5.update(bytes.data() + 100, 100);
    EXPECT_EQ(md5DigestToHex(md5.finish()), whole);
    // 55, 56 and 64 bytes: the padding runs an extra block from 56 on.
    EXPECT_EQ(md5Of(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
    EXPECT_EQ(md5Of(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
    EXPECT_EQ(md5Of(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

std::tm parsed(const char* text, const char* format, bool& ok)
{
    std::tm tm{};
    tm.tm_isdst = -1;
    ok = dates::strptime(text, format, &tm) != nullptr;
    return tm;
}

TEST(UIDates, StrptimeReadsConversionsAndRefusesWhatDoesNotMatch)
{
    bool ok = false;
    std::tm tm = parsed("Sun, 06 Nov 1994 08:49:37 GMT", "%a, %d %b %Y %H:%M:%S %Z", ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(tm.tm_wday, 0);
    EXPECT_EQ(tm.tm_mday, 6);
    EXPECT_EQ(tm.tm_mon, 10);
    EXPECT_EQ(tm.tm_year, 94);
    EXPECT_EQ(tm.tm_hour, 8);
    EXPECT_EQ(tm.tm_min, 49);
    EXPECT_EQ(tm.tm_sec, 37);
    EXPECT_EQ(tm.tm_isdst, 0);

    // Full names before the short ones, without regard to case; blanks in
    // the format match any run of blanks, or none.
    tm = parsed("wednesday  FEBRUARY 3", "%A %B%e", ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(tm.tm_wday, 3);
    EXPECT_EQ(tm.tm_mon, 1);
    EXPECT_EQ(tm.tm_mday, 3);
    // Two-digit years: 69 to 99 in the 1900s, else the 2000s, unless %C.
    EXPECT_EQ(parsed("12/31/69", "%D", ok).tm_year, 69);
    EXPECT_EQ(parsed("12/31/68", "%D", ok).tm_year, 168);
    EXPECT_EQ(parsed("19 05", "%C %y", ok).tm_year, 5);
    // 12 in the morning is hour 0; PM adds 12.
    EXPECT_EQ(parsed("12:30:00 AM", "%r", ok).tm_hour, 0);
    EXPECT_EQ(parsed("07:30:00 pm", "%r", ok).tm_hour, 19);
    EXPECT_EQ(parsed("2024-02-29 23:59", "%F %R", ok).tm_mday, 29);
    EXPECT_EQ(parsed("100%", "%j%%", ok).tm_yday, 99);
    EXPECT_TRUE(ok);
    // The leap second's 60 and 61 parse.
    EXPECT_EQ(parsed("23:59:60", "%T", ok).tm_sec, 60);

    const struct {
        const char* text;
        const char* format;
    } kRefused[] = {
        {"Sun, 06 Nov 1994 08:49:37 QQT", "%a, %d %b %Y %H:%M:%S %Z"},  // neither GMT nor a local name
        {"Sun, 32 Nov 1994", "%a, %d %b %Y"},                              // day out of range
        {"13:00 PM", "%H:%M %p"},                                          // PM after hour 13
        {"24:00", "%H:%M"},
        {"12:62", "%H:%S"},
        {"Sunday", "%Q"},                                                  // no such conversion
        {"Mon", "%a,"},                                                    // a plain character missing
        {"Smarch", "%b"},
    };
    for (const auto& r : kRefused) {
        parsed(r.text, r.format, ok);
        EXPECT_FALSE(ok) << r.text << " / " << r.format;
    }
}

TEST(UIDates, StrptimeTakesTheLocalZoneNames)
{
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "EST5EDT", 1);
    tzset();
    bool ok = false;
    EXPECT_EQ(parsed("EST", "%Z", ok).tm_isdst, 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(parsed("EDT", "%Z", ok).tm_isdst, 1);
    EXPECT_TRUE(ok);
    parsed("PST", "%Z", ok);
    EXPECT_FALSE(ok);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(UIDates, TimegmCountsFrom1970)
{
    const struct {
        int year, month, day, hour, minute, second;
        int64_t seconds;
    } kCases[] = {
        {1970, 0, 1, 0, 0, 0, 0},
        {1969, 11, 31, 23, 59, 59, -1},
        {1994, 10, 6, 8, 49, 37, 784111777},
        {2000, 1, 29, 0, 0, 0, 951782400},   // a four-hundredth year is a leap year
        {2100, 2, 1, 0, 0, 0, 4107542400},   // a hundredth is not
        {2038, 0, 19, 3, 14, 8, 2147483648}, // past 32 bits
        {1970, 0, 1, 0, 0, -1, -1},          // a negative total
        {1970, 0, 1, 25, 61, 0, 93660},      // fields beyond their ranges still add
        {1970, 12, 1, 0, 0, 0, -1},          // no such month
    };
    for (const auto& c : kCases) {
        std::tm tm{};
        tm.tm_year = c.year - 1900;
        tm.tm_mon = c.month;
        tm.tm_mday = c.day;
        tm.tm_hour = c.hour;
        tm.tm_min = c.minute;
        tm.tm_sec = c.second;
        EXPECT_EQ(dates::timegm(tm), c.seconds) << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(UIDates, HttpDatesParseAndFormat)
{
    EXPECT_EQ(dates::parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    // Second 60 counts as 59 of the same minute, 61 as 60 (the next minute).
    EXPECT_EQ(dates::parseHttpDate("Sun, 06 Nov 1994 08:49:60 GMT"), 784111799);
    EXPECT_EQ(dates::parseHttpDate("Sun, 06 Nov 1994 08:49:61 GMT"), 784111800);
    EXPECT_EQ(dates::parseHttpDate("Wed, 31 Dec 1969 23:59:59 GMT"), -1);
    EXPECT_EQ(dates::parseHttpDate("yesterday"), -1);
    char text[40];
    dates::formatHttpDate(784111777, text);
    EXPECT_STREQ(text, "Sun, 06 Nov 1994 08:49:37 GMT");
    dates::formatHttpDate(0, text);
    EXPECT_STREQ(text, "Thu, 01 Jan 1970 00:00:00 GMT");
}

}  // namespace
