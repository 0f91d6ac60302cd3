// Inflating while reading: whole streams, concatenated members, and damage
// that delivers what came before it and then goes bad.

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vorl/fs/GZipCompressor.h"
#include "vorl/fs/GZipInputStream.h"

namespace vorl {
namespace {

std::string gzip(const std::string& data)
{
    std::string out;
    auto gz = GZipCompressor::create([&](const uint8_t* b, size_t n) { out.append(reinterpret_cast<const char*>(b), n); });
    gz->write(data.data(), data.size());
    // Must come before the return: the sink appends to out by reference, so the closing bytes have
    // to be in it before the result is formed.
    gz->finish();
    return out;
}

// The same seed gives the same string. Four equally likely letters carry two bits each, so 400000
// of them need about 100000 compressed bytes, and a cut or flip midway lands well inside the
// compressed data.
std::string noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char('a' + rng() % 4);  // compressible, but not to nothing
    return s;
}

struct ReadBack {
    std::string bytes;
    bool bad = false;
    bool eof = false;
    std::string error;
};

ReadBack readAll(const std::string& compressed)
{
    std::istringstream source(compressed);
    GZipInputStream in(source);
    ReadBack r;
    char chunk[1000];
    // A short last read sets the fail state but still leaves its bytes in chunk; the gcount test
    // keeps them. The next read on the failed stream yields a count of 0, which ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        r.bytes.append(chunk, size_t(in.gcount()));
    r.bad = in.bad();
    r.eof = in.eof();
    r.error = in.error();
    return r;
}

TEST(GZipInputStream, ReadsWholeAndConcatenatedStreams)
{
    const std::string a = noise(300000, 1), b = noise(5000, 2);
    ReadBack one = readAll(gzip(a));
    EXPECT_EQ(one.bytes, a);
    EXPECT_TRUE(one.eof);
    EXPECT_FALSE(one.bad);
    EXPECT_EQ(one.error, "");

    ReadBack two = readAll(gzip(a) + gzip(b));
    EXPECT_EQ(two.bytes, a + b);
    EXPECT_FALSE(two.bad);

    // An empty payload still has a gzip header and trailer, unlike the zero-byte input that the
    // damage test expects to go bad.
    ReadBack empty = readAll(gzip(""));
    EXPECT_EQ(empty.bytes, "");
    EXPECT_FALSE(empty.bad);
}

TEST(GZipInputStream, DamageDeliversWhatCameBeforeThenGoesBad)
{
    const std::string data = noise(400000, 3);
    const std::string whole = gzip(data);

    // A flipped byte may inflate to wrong bytes until the check at the end
    // catches it; a cut stream only ever lacks its tail.
    const struct {
        const char* name;
        std::string input;
        bool prefixIntact;
    } cases[] = {
        {"cut short", whole.substr(0, whole.size() * 3 / 4), true},
        {"trailer missing", whole.substr(0, whole.size() - 4), true},
        {"byte flipped", [&] { std::string s = whole; s[s.size() / 2] ^= 0x55; return s; }(), false},
        {"no gzip at all", std::string(100, 'x'), true},
        {"empty", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadBack r = readAll(c.input);
        EXPECT_TRUE(r.bad);
        EXPECT_NE(r.error, "");
        if (c.prefixIntact) {
            // With nothing delivered this compares two empty strings and passes; extra bytes past
            // the data would fail it.
            EXPECT_TRUE(r.bytes == data.substr(0, r.bytes.size())) << "what arrives is the start of the data";
        }
    }
    // Needed because the prefix check also accepts empty output. Three quarters of the input
    // should hold about 300000 bytes, well over the 200000 asked for.
    EXPECT_GT(readAll(whole.substr(0, whole.size() * 3 / 4)).bytes.size(), data.size() / 2)
        << "a stream cut short keeps what inflated before the cut";
}

}  // namespace
}  // namespace vorl
