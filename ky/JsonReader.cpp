// Reading JSON text into ky::Json values.
//
// One recursive-descent reader, instantiated for two byte sources: a range of
// memory (Json::parse, the hot path for content files) and a std::streambuf
// (Json::read). Both accept exactly the same language and raise the same
// errors; the memory source only scans faster.
#include "ky/Json.h"

#include "ky/JsonData.h"
#include "ky/JsonText.h"
#include "ky/StringRange.h"
#include "ky/Utf.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace ky {

// ---------------------------------------------------------------------------
// Numbers

namespace json_text {

namespace {

// The states of stream extraction of a double: sign, digits, point, digits,
// exponent marker, exponent sign, exponent digits.
enum class NumState { Start, Sign, Int, Dot, Frac, Exp, ExpSign, ExpDigits };

inline bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Advances the state by one byte; returns false when the byte cannot
// continue the number.
inline bool numberStep(NumState& s, int c)
{
    switch (s) {
    case NumState::Start:
        if (c == '+' || c == '-') { s = NumState::Sign; return true; }
        [[fallthrough]];
    case NumState::Sign:
        if (isDigit(c)) { s = NumState::Int; return true; }
        if (c == '.') { s = NumState::Dot; return true; }
        return false;
    case NumState::Int:
        if (isDigit(c)) return true;
        if (c == '.') { s = NumState::Frac; return true; }
        if (c == 'e' || c == 'E') { s = NumState::Exp; return true; }
        return false;
    case NumState::Dot:  // a point with no digits before it
        if (isDigit(c)) { s = NumState::Frac; return true; }
        return false;
    case NumState::Frac:
        if (isDigit(c)) return true;
        if (c == 'e' || c == 'E') { s = NumState::Exp; return true; }
        return false;
    case NumState::Exp:
        if (c == '+' || c == '-') { s = NumState::ExpSign; return true; }
        [[fallthrough]];
    case NumState::ExpSign:
        if (isDigit(c)) { s = NumState::ExpDigits; return true; }
        return false;
    case NumState::ExpDigits:
        return isDigit(c);
    }
    return false;
}

inline bool numberComplete(NumState s)
{
    return s == NumState::Int || s == NumState::Frac || s == NumState::ExpDigits;
}

}  // namespace

bool convertNumber(const char* begin, const char* end, double& value)
{
    const char* p = begin;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // Fast path for the common case of at most 15 significant digits and a
    // power of ten within 1e±22: both are exact doubles, so one multiply or
    // divide gives the correctly rounded result.
    {
        static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        uint64_t m = 0;
        int digits = 0;
        int exp10 = 0;
        const char* q = p;
        auto digit = [&](int d, bool fraction) {
            if (m != 0 || d != 0) {
                m = m * 10 + static_cast<uint64_t>(d);
                ++digits;
            }
            if (fraction)
                --exp10;
        };
        while (q < end && isDigit(*q) && digits <= 15)
            digit(*q++ - '0', false);
        if (q < end && *q == '.') {
            ++q;
            while (q < end && isDigit(*q) && digits <= 15)
                digit(*q++ - '0', true);
        }
        if (q < end && (*q == 'e' || *q == 'E') && digits <= 15) {
            ++q;
            bool negExp = false;
            if (q < end && (*q == '+' || *q == '-'))
                negExp = *q++ == '-';
            int e = 0;
            while (q < end && isDigit(*q) && e < 1000)
                e = e * 10 + (*q++ - '0');
            exp10 += negExp ? -e : e;
        }
        if (q == end && digits <= 15 && exp10 >= -22 && exp10 <= 22) {
            double v = static_cast<double>(m);
            v = exp10 < 0 ? v / kPow10[-exp10] : v * kPow10[exp10];
            value = negative ? -v : v;
            return true;
        }
    }
    double v = 0;
    auto [ptr, ec] = std::from_chars(p, end, v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports underflow as out of range too; stream extraction
        // accepts it (giving 0 or a subnormal) and refuses only overflow.
        std::string copy(p, end);
        char* stop = nullptr;
        v = std::strtod(copy.c_str(), &stop);
        if (stop != copy.c_str() + copy.size() || std::isinf(v))
            return false;
        ptr = end;
    } else if (ec != std::errc() || ptr != end) {
        return false;
    }
    value = negative ? -v : v;
    return true;
}

// One pass over the bytes: the grammar of the state machine above, with the
// digits gathered on the way. Up to 19 significant digits whose value is an
// exact double (at most 2^53), scaled by a power of ten that is one too
// (within 1e±22), give the correctly rounded result with one multiply or
// divide; anything else converts the scanned bytes again (convertNumber).
size_t scanNumber(const char* begin, const char* end, double& value, bool& ok)
{
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* p = begin;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // Leading zeros are not significant; m overflows silently past 19
    // significant digits, which then take the slow conversion.
    uint64_t m = 0;
    const char* intStart = p;
    while (p < end && *p == '0')
        ++p;
    const char* sigStart = p;
    for (; p < end && isDigit(*p); ++p)
        m = m * 10 + static_cast<uint64_t>(*p - '0');
    ptrdiff_t digits = p - sigStart;
    ptrdiff_t exp10 = 0;
    const bool haveInt = p != intStart;
    if (p < end && *p == '.') {
        ++p;
        const char* fracStart = p;
        if (digits == 0)
            while (p < end && *p == '0')
                ++p;
        const char* fracSig = p;
        for (; p < end && isDigit(*p); ++p)
            m = m * 10 + static_cast<uint64_t>(*p - '0');
        digits += p - fracSig;
        exp10 = -(p - fracStart);
        if (!haveInt && p == fracStart) {
            ok = false;  // a point with no digit on either side
            return static_cast<size_t>(p - begin);
        }
    } else if (!haveInt) {
        ok = false;  // nothing but a sign, or not a number at all
        return static_cast<size_t>(p - begin);
    }
    const bool fits = digits <= 19;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negExp = false;
        if (p < end && (*p == '+' || *p == '-'))
            negExp = *p++ == '-';
        const char* expStart = p;
        ptrdiff_t e = 0;
        for (; p < end && isDigit(*p); ++p)
            if (e < 100000)
                e = e * 10 + (*p - '0');
        if (p == expStart) {
            ok = false;  // an exponent marker without digits
            return static_cast<size_t>(p - begin);
        }
        exp10 += negExp ? -e : e;
    }
    if (fits && (m == 0 || (m <= (uint64_t(1) << 53) && exp10 >= -22 && exp10 <= 22))) {
        double v = static_cast<double>(m);
        if (m != 0)
            v = exp10 < 0 ? v / kPow10[-exp10] : v * kPow10[exp10];
        value = negative ? -v : v;
        ok = true;  // (m == 0 with any exponent is a zero of the sign given)
    } else {
        ok = convertNumber(begin, p, value);
    }
    return static_cast<size_t>(p - begin);
}

namespace {
inline bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
}  // namespace

bool parseWholeNumber(std::string_view text, double& value)
{
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && isSpace(*p))
        ++p;
    bool ok = false;
    double v = 0;
    p += scanNumber(p, end, v, ok);
    if (!ok)
        return false;
    while (p < end && isSpace(*p))
        ++p;
    if (p != end)
        return false;
    value = v;
    return true;
}

}  // namespace json_text

// ---------------------------------------------------------------------------
// Byte sources

namespace {

constexpr int kEnd = -1;

class MemorySource {
public:
    static constexpr bool kContiguous = true;
    MemorySource(const char* b, const char* e) : p(b), end(e) {}
    int get() { return p < end ? static_cast<unsigned char>(*p++) : kEnd; }
    void unget() { --p; }  // only after a get that returned a byte

    double number()
    {
        double v = 0;
        bool ok = false;
        p += json_text::scanNumber(p, end, v, ok);
        if (!ok)
            throw std::runtime_error("Parse of number failed while reading Json string");
        return v;
    }

    const char* p;
    const char* end;
};

class StreamSource {
public:
    static constexpr bool kContiguous = false;
    explicit StreamSource(std::streambuf* b) : buf(b) {}
    int get()
    {
        int c = buf ? buf->sbumpc() : std::char_traits<char>::eof();
        if (c == std::char_traits<char>::eof()) {
            hitEnd = true;
            return kEnd;
        }
        return static_cast<unsigned char>(c);
    }
    void unget() { buf->sungetc(); }

    double number()
    {
        json_text::NumState s = json_text::NumState::Start;
        scratch.clear();
        for (;;) {
            int c = get();
            if (c == kEnd)
                break;
            if (!json_text::numberStep(s, c)) {
                unget();
                break;
            }
            scratch.push_back(static_cast<char>(c));
        }
        double v = 0;
        if (!json_text::numberComplete(s) ||
            !json_text::convertNumber(scratch.data(), scratch.data() + scratch.size(), v))
            throw std::runtime_error("Parse of number failed while reading Json string");
        return v;
    }

    std::streambuf* buf;
    bool hitEnd = false;
    std::string scratch;
};

[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

inline bool isWordByte(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
}

inline int hexValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The first quote or backslash in [p, end), or end: eight bytes at a time,
// since most strings hold neither.
inline const char* findQuoteOrBackslash(const char* p, const char* end)
{
    static_assert(std::endian::native == std::endian::little, "the lowest flag is the first byte");
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    while (end - p >= 8) {
        uint64_t x;
        std::memcpy(&x, p, 8);
        uint64_t q = x ^ (kOnes * '"');
        uint64_t b = x ^ (kOnes * '\\');
        // A zero byte of q or b is a hit; a borrow only flags bytes above a
        // true hit, so the lowest flag is exact.
        uint64_t hit = (((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHigh;
        if (hit)
            return p + (__builtin_ctzll(hit) >> 3);
        p += 8;
    }
    while (p < end && *p != '"' && *p != '\\')
        ++p;
    return p;
}

// Values of the containers still open, collected before each container is
// made at its final size. Kept per thread so that their capacity carries over
// from one document to the next.
struct Scratch {
    std::vector<Json> elements;
    std::vector<Json::Member> members;

    // Empties the stacks after a document, read or refused; returns memory a
    // very large document made them take.
    void reset()
    {
        constexpr size_t kKeepEntries = 1 << 16;
        if (elements.capacity() > kKeepEntries)
            std::vector<Json>().swap(elements);
        else
            elements.clear();
        if (members.capacity() > kKeepEntries)
            std::vector<Json::Member>().swap(members);
        else
            members.clear();
    }
};

thread_local Scratch tlsScratch;

template <class Src>
class Reader {
public:
    Reader(Src& s, size_t sizeHint)
        : in(s), elementStack(tlsScratch.elements), memberStack(tlsScratch.members), arena(sizeHint)
    {
    }
    ~Reader() { tlsScratch.reset(); }

    Json value(int depth)
    {
        int c = skip();
        switch (c) {
        case '"': {
            if constexpr (Src::kContiguous) {
                // Most strings have no escapes: make the value straight from
                // the input bytes.
                const char* start = in.p;
                const char* q = findQuoteOrBackslash(start, in.end);
                if (q < in.end && *q == '"') {
                    in.p = q + 1;
                    return JsonStringData::makeValue(std::string_view(start, static_cast<size_t>(q - start)), &arena);
                }
            }
            std::string text;
            string(text);
            return JsonStringData::makeValue(text, &arena);
        }
        case '[':
            return array(depth + 1);
        case '{':
            return object(depth + 1);
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            in.unget();
            return Json(in.number());
        default:
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$') {
                in.unget();
                return word();
            }
            fail("invalid character encountered while reading Json value");
        }
    }

private:
    // Returns the first byte of the next token, or kEnd when a line comment
    // ran to the end of the input; plain end of input throws.
    int skip()
    {
        for (;;) {
            int c = in.get();
            if (c == kEnd)
                fail("EOF encountered while skipping whitespace");
            if (c <= 32)
                continue;
            if (c != '/')
                return c;
            int d = in.get();
            if (d != '/') {
                // A lone slash counts as white space; the next byte is examined anew.
                if (d != kEnd)
                    in.unget();
                continue;
            }
            // A comment ends after the first control byte: a tab ends it too.
            for (;;) {
                d = in.get();
                if (d == kEnd)
                    return kEnd;
                if (d < 32)
                    break;
            }
        }
    }

    void checkDepth(int depth)
    {
        if (depth > Json::kMaxReadDepth)
            throw std::runtime_error("Json nesting deeper than " + std::to_string(Json::kMaxReadDepth) + " levels");
    }

    Json array(int depth)
    {
        checkDepth(depth);
        int c = skip();
        if (c == ']')
            return JsonArrayData::makeValue(0, &arena);
        if (c != kEnd)
            in.unget();
        // Elements collect on the reader's stack, so that the array can be
        // made once with exactly their room.
        size_t base = elementStack.size();
        do {
            elementStack.push_back(value(depth));
            c = skip();
        } while (c == ',');
        if (c != ']')
            fail("Invalid character following value in Json array, expected ',' or ']'");
        Json result = JsonArrayData::makeValue(elementStack.size() - base, &arena);
        auto& elements = static_cast<JsonArrayData*>(result.data())->elements;
        for (size_t i = base; i < elementStack.size(); ++i)
            elements.push_back(std::move(elementStack[i]));
        elementStack.resize(base);
        return result;
    }

    Json object(int depth)
    {
        checkDepth(depth);
        int c = skip();
        if (c == '}')
            return JsonObjectData::makeValue(0, &arena);
        if (c != kEnd)
            in.unget();
        size_t base = memberStack.size();
        do {
            if (skip() != '"')
                fail("Invalid key in Json object, must be a quoted string");
            std::string key;
            if constexpr (Src::kContiguous) {
                const char* start = in.p;
                const char* q = findQuoteOrBackslash(start, in.end);
                if (q < in.end && *q == '"') {
                    key.assign(start, q);
                    in.p = q + 1;
                } else {
                    string(key);
                }
            } else {
                string(key);
            }
            if (skip() != ':')
                fail("Invalid character following key in Json object, expected ':'");
            Json v = value(depth);
            memberStack.emplace_back(std::move(key), std::move(v));
            c = skip();
        } while (c == ',');
        if (c != '}')
            fail("Invalid character following value in Json array, expected ',' or '}'");
        Json result = JsonObjectData::makeValue(memberStack.size() - base, &arena);
        auto* members = static_cast<JsonObjectData*>(result.data());
        for (size_t i = base; i < memberStack.size(); ++i) {
            Json::Member& m = memberStack[i];
            // Same rule as Json::set: a null member is not kept, and a later
            // duplicate replaces the earlier one.
            if (m.second.type() == Json::TYPE_Null)
                members->erase(m.first);
            else
                members->put(std::move(m.first), std::move(m.second));
        }
        memberStack.resize(base);
        return result;
    }

    Json word()
    {
        std::string w;
        for (;;) {
            int c = in.get();
            if (c == kEnd)
                break;
            if (!isWordByte(c)) {
                in.unget();
                break;
            }
            w.push_back(static_cast<char>(c));
        }
        if (w == "null")
            return Json();
        if (w == "true")
            return Json(true);
        if (w == "false")
            return Json(false);
        throw std::runtime_error("invalid token encountered while reading Json value: " + w);
    }

    int stringByte()
    {
        int c = in.get();
        if (c == kEnd)
            fail("EOF encountered while reading Json string");
        return c;
    }

    unsigned hex4()
    {
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hexValue(stringByte());
            if (h < 0)
                fail("invalid hex digit following \\u escape in Json string");
            unit = unit << 4 | static_cast<unsigned>(h);
        }
        return unit;
    }

    // After the opening quote; appends the text up to the closing quote.
    void string(std::string& out)
    {
        for (;;) {
            if constexpr (Src::kContiguous) {
                // Copy the run up to the next quote or backslash in one go.
                const char* start = in.p;
                const char* q = findQuoteOrBackslash(start, in.end);
                out.append(start, q);
                in.p = q;
            }
            int c = stringByte();
            if (c == '"')
                return;
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            c = stringByte();
            switch (c) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'v': out.push_back('\v'); break;
            case 'u': {
                unsigned unit = hex4();
                int second = -1;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (stringByte() != '\\' || stringByte() != 'u')
                        fail("malformed UTF-8 surrogate sequence");
                    second = static_cast<int>(hex4());
                }
                // A lone low surrogate, or a high one followed by anything but
                // a low one, makes the conversion throw.
                char16_t units[2] = {static_cast<char16_t>(unit), static_cast<char16_t>(second)};
                out += utf16ToUtf8(std::u16string_view(units, second < 0 ? 1 : 2));
                break;
            }
            default:
                fail("invalid \\ escape in Json string");
            }
        }
    }

    Src& in;
    std::vector<Json>& elementStack;
    std::vector<Json::Member>& memberStack;
    // Payloads of this document. The blocks count their payloads, so values
    // outlive the reader (and the arena) safely.
    JsonArena arena;
};

}  // namespace

Json Json::parse(const StringRange& text)
{
    MemorySource src(text.begin(), text.begin() + text.size());
    return Reader<MemorySource>(src, text.size()).value(0);
}

Json Json::read(std::istream& stream)
{
    StreamSource src(stream.rdbuf());
    // Errors are reported by the exception alone; the stream only learns
    // that its end was reached, so that a caller reading several values stops.
    struct MarkEnd {
        StreamSource& src;
        std::istream& stream;
        ~MarkEnd()
        {
            if (src.hitEnd && !(stream.exceptions() & std::ios::eofbit))
                stream.setstate(std::ios::eofbit);
        }
    } markEnd{src, stream};
    return Reader<StreamSource>(src, 0).value(0);
}

}  // namespace ky
