// Writing ky::Json values as text, compact or indented.
//
// Output is collected in a buffer and handed to the stream in 8 KB blocks;
// numbers are formatted here, exactly the stream's default 17-digit general
// form (integers and the fixed-notation range directly, the rest through
// to_chars), unless the caller changed the stream's floating format or
// locale, in which case the stream formats them itself.
#include "ky/Json.h"

#include "ky/Fatal.h"
#include "ky/JsonData.h"
#include "ky/JsonText.h"
#include "ky/Utf.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <locale>
#include <ostream>

namespace ky {

namespace {

// %.17g of a finite double in the fixed-notation range (a decimal exponent
// from -4 to 16 after rounding), computed exactly: |d| = m * 2^e is scaled by
// 10^s = 5^s * 2^s in 128-bit integers and rounded half to even, as the C
// library rounds. Returns the length written at out (at most 24 bytes), or 0
// for the values it leaves to to_chars (tiny, huge, zero handled by caller).
size_t formatFixed17(double d, char* out)
{
    static constexpr uint64_t kPow5[] = {1ull,
                                         5ull,
                                         25ull,
                                         125ull,
                                         625ull,
                                         3125ull,
                                         15625ull,
                                         78125ull,
                                         390625ull,
                                         1953125ull,
                                         9765625ull,
                                         48828125ull,
                                         244140625ull,
                                         1220703125ull,
                                         6103515625ull,
                                         30517578125ull,
                                         152587890625ull,
                                         762939453125ull,
                                         3814697265625ull,
                                         19073486328125ull,
                                         95367431640625ull,
                                         476837158203125ull};
    constexpr uint64_t k1e16 = 10000000000000000ull, k1e17 = 100000000000000000ull;
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    const bool negative = bits >> 63;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased == 0)
        return 0;  // zero or subnormal: far below the fixed range
    const uint64_t m = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
    const int e2 = biased - 1075;  // |d| = m * 2^e2
    const int log2 = biased - 1023;  // 2^log2 <= |d| < 2^(log2 + 1)
    // floor(log10 |d|) is x or x + 1.
    int x = static_cast<int>(std::floor(log2 * 0.30102999566398119521));
    if (x < -5 || x > 16)
        return 0;
    uint64_t n = 0;
    for (int attempt = 0;; ++attempt) {
        int s = 16 - x;  // scale so that 17 digits stand before the point
        if (s < 0 || s > 21 || attempt > 1)
            return 0;
        unsigned __int128 scaled = static_cast<unsigned __int128>(m) * kPow5[s];
        int shift = e2 + s;  // scaled * 2^shift = |d| * 10^s
        unsigned __int128 q, rem = 0, half = 0;
        if (shift >= 0) {
            if (shift > 10)
                return 0;  // cannot happen within the range; keep clear of overflow
            q = scaled << shift;
        } else {
            int r = -shift;
            if (r >= 120)
                return 0;
            q = scaled >> r;
            rem = scaled & ((static_cast<unsigned __int128>(1) << r) - 1);
            half = static_cast<unsigned __int128>(1) << (r - 1);
        }
        if (q >= k1e17) {
            ++x;  // the estimate was one short
            continue;
        }
        if (q < k1e16)
            return 0;  // cannot happen: the estimate is never above
        n = static_cast<uint64_t>(q);
        if (rem > half || (rem == half && half != 0 && (n & 1)))
            ++n;
        if (n == k1e17) {  // rounded up to the next power of ten
            n = k1e16;
            ++x;
        }
        break;
    }
    if (x < -4 || x > 16)
        return 0;
    char digits[17];
    for (int i = 16; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    int last = 16;  // last digit kept: trailing zeros of the fraction go
    while (last > 0 && last > x && digits[last] == '0')
        --last;
    char* p = out;
    if (negative)
        *p++ = '-';
    if (x >= 0) {
        for (int i = 0; i <= x; ++i)
            *p++ = digits[i];
        if (last > x) {
            *p++ = '.';
            for (int i = x + 1; i <= last; ++i)
                *p++ = digits[i];
        }
    } else {
        *p++ = '0';
        *p++ = '.';
        for (int i = 0; i < -x - 1; ++i)
            *p++ = '0';
        for (int i = 0; i <= last; ++i)
            *p++ = digits[i];
    }
    return static_cast<size_t>(p - out);
}

// %.17g of a finite double, as to_chars gives it. Writes at most 32 bytes.
size_t formatNumber(double d, char* out)
{
    // Integers below 1e16 print as their digits: no fraction to round.
    if (d > -1e16 && d < 1e16 && d == static_cast<double>(static_cast<int64_t>(d)) && (d != 0 || !std::signbit(d))) {
        int64_t v = static_cast<int64_t>(d);
        uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        char digits[20];
        int k = 0;
        do {
            digits[k++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        char* p = out;
        if (v < 0)
            *p++ = '-';
        while (k > 0)
            *p++ = digits[--k];
        return static_cast<size_t>(p - out);
    }
    if (size_t n = formatFixed17(d, out))
        return n;
    auto r = std::to_chars(out, out + 32, d, std::chars_format::general, 17);
    return static_cast<size_t>(r.ptr - out);
}

// Bytes a string writes as they are: printable ASCII but the quote and the
// backslash.
inline bool plainByte(unsigned char b)
{
    return b >= 0x20 && b <= 0x7E && b != '"' && b != '\\';
}

// The length of the run of plain bytes at the start of [p, end), eight at a
// time: a byte below 0x20 or above 0x7E, a quote or a backslash ends it.
inline size_t plainRun(const unsigned char* p, const unsigned char* end)
{
    static_assert(std::endian::native == std::endian::little, "the lowest flag is the first byte");
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const unsigned char* start = p;
    while (end - p >= 8) {
        uint64_t x;
        std::memcpy(&x, p, 8);
        uint64_t below = (x - kOnes * 0x20) & ~x;           // bytes < 0x20 (and high bytes)
        uint64_t above = (x + kOnes * (0x7F - 0x7E)) | x;    // bytes > 0x7E
        uint64_t q = x ^ (kOnes * '"');
        uint64_t b = x ^ (kOnes * '\\');
        uint64_t hit = (below | above | ((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHigh;
        if (hit) {
            // The lowest flag of each test is exact, so the lowest of all is.
            return static_cast<size_t>(p - start) + static_cast<size_t>(__builtin_ctzll(hit) >> 3);
        }
        p += 8;
    }
    while (p < end && plainByte(*p))
        ++p;
    return static_cast<size_t>(p - start);
}

class Writer {
public:
    // Exactly one of out and text: the stream to write to, or the string the
    // text is appended to.
    Writer(std::ostream* out, std::string* text) : out_(out), text_(text)
    {
        if (out_) {
            constexpr auto kFormatFlags =
                std::ios::floatfield | std::ios::showpoint | std::ios::showpos | std::ios::uppercase;
            fastNumbers_ = (out_->flags() & kFormatFlags) == 0 && out_->getloc() == std::locale::classic();
        }
    }

    void value(const Json& v, int indent, int level)
    {
        switch (v.type()) {
        case Json::TYPE_Null: put("null", 4); return;
        case Json::TYPE_Boolean:
            if (v.toBool())
                put("true", 4);
            else
                put("false", 5);
            return;
        case Json::TYPE_Number: number(v.toNumber()); return;
        case Json::TYPE_String: string(static_cast<const JsonStringData*>(v.data())->text()); return;
        case Json::TYPE_Array: array(static_cast<const JsonArrayData*>(v.data())->elements, indent, level); return;
        case Json::TYPE_Object:
            object(static_cast<const JsonObjectData*>(v.data())->members(), indent, level);
            return;
        }
        fatal("unexpected type for Json value");
    }

    // Hands what is buffered to the stream or the string.
    void flush()
    {
        size_t n = static_cast<size_t>(p_ - buffer_);
        if (n == 0)
            return;
        if (out_)
            out_->write(buffer_, static_cast<std::streamsize>(n));
        else
            text_->append(buffer_, n);
        flushed_ += n;
        p_ = buffer_;
    }

private:
    static constexpr size_t kBufferBytes = 8192;

    size_t room() const { return static_cast<size_t>(buffer_ + kBufferBytes - p_); }
    void reserve(size_t n)  // n <= kBufferBytes
    {
        if (room() < n)
            flush();
    }
    size_t written() const { return flushed_ + static_cast<size_t>(p_ - buffer_); }

    void put(const char* s, size_t n)
    {
        if (room() < n) {
            flush();
            if (n > kBufferBytes) {
                if (out_)
                    out_->write(s, static_cast<std::streamsize>(n));
                else
                    text_->append(s, n);
                flushed_ += n;
                return;
            }
        }
        std::memcpy(p_, s, n);
        p_ += n;
    }
    void put(char c)
    {
        if (p_ == buffer_ + kBufferBytes)
            flush();
        *p_++ = c;
    }
    void spaces(int n)
    {
        while (n > 0) {
            size_t chunk = static_cast<size_t>(n) < kBufferBytes ? static_cast<size_t>(n) : kBufferBytes;
            reserve(chunk);
            std::memset(p_, ' ', chunk);
            p_ += chunk;
            n -= static_cast<int>(chunk);
        }
    }

    void number(double d)
    {
        // Infinities and NaN have no JSON spelling; the reader would refuse
        // the whole document, so they are written as null.
        if (!std::isfinite(d)) {
            put("null", 4);
            return;
        }
        if (fastNumbers_) {
            reserve(32);
            p_ += formatNumber(d, p_);
            return;
        }
        flush();
        *out_ << d;
    }

    void array(const JsonSeq<Json>& elements, int indent, int level)
    {
        if (elements.empty()) {
            put("[]", 2);
            return;
        }
        put('[');
        bool first = true;
        for (const Json& e : elements) {
            if (!first)
                put(',');
            first = false;
            if (indent >= 0) {
                put('\n');
                spaces(level + indent);
            }
            value(e, indent, level + indent);
        }
        if (indent >= 0) {
            put('\n');
            spaces(level);
        }
        put(']');
    }

    void object(const JsonSeq<Json::Member>& members, int indent, int level)
    {
        if (members.empty()) {
            put("{}", 2);
            return;
        }
        put('{');
        bool first = true;
        for (const Json::Member& m : members) {
            if (!first)
                put(',');
            first = false;
            if (indent >= 0) {
                put('\n');
                spaces(level + indent);
                size_t keyStart = written();
                string(m.first);
                int keyLength = static_cast<int>(written() - keyStart);
                put(": ", 2);
                // Nested contents indent one step past their own bracket.
                value(m.second, indent, level + indent + keyLength + 2);
            } else {
                string(m.first);
                put(':');
                value(m.second, indent, level);
            }
        }
        if (indent >= 0) {
            put('\n');
            spaces(level);
        }
        put('}');
    }

    void escape(unsigned unit)
    {
        static const char kHex[] = "0123456789abcdef";
        char e[6] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
                     kHex[unit & 15]};
        put(e, 6);
    }

    void string(std::string_view text)
    {
        put('"');
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end) {
            // Printable ASCII other than the quote and backslash goes out as is.
            size_t run = plainRun(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
            if (run != 0) {
                put(p, run);
                p += run;
            }
            if (p == end)
                break;
            unsigned char b = static_cast<unsigned char>(*p);
            if (b == '"' || b == '\\') {
                char e[2] = {'\\', static_cast<char>(b)};
                put(e, 2);
                ++p;
                continue;
            }
            if (b >= 8 && b <= 13) {
                static const char kLetters[] = "btnvfr";
                char e[2] = {'\\', kLetters[b - 8]};
                put(e, 2);
                ++p;
                continue;
            }
            const char* start = p;
            uint32_t cp = utf8DecodeNext(p, end);
            const size_t used = static_cast<size_t>(p - start);
            const size_t shortest = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
            if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || used != shortest) {
                // Encoded surrogates, sequences past U+10FFFF and overlong
                // forms have no faithful \u form (an overlong '#' would read
                // back as a plain '#'); treat the lead like any stray byte.
                p = start + 1;
                cp = static_cast<unsigned char>(*start);
            }
            if (cp < 0x10000) {
                escape(cp);
            } else {
                escape(0xD800 + ((cp - 0x10000) >> 10));
                escape(0xDC00 + (cp & 0x3FF));
            }
        }
        put('"');
    }

    std::ostream* out_;
    std::string* text_;
    bool fastNumbers_ = true;
    size_t flushed_ = 0;  // bytes handed on before those in buffer_
    char* p_ = buffer_;
    char buffer_[kBufferBytes];
};

}  // namespace

void Json::write(std::ostream& out, int indent, int level) const
{
    out.precision(17);
    Writer w(&out, nullptr);
    w.value(*this, indent, level);
    w.flush();
}

namespace json_text {

void writeCompact(const Json& value, std::string& out)
{
    Writer w(nullptr, &out);
    w.value(value, -1, 0);
    w.flush();
}

}  // namespace json_text

}  // namespace ky
