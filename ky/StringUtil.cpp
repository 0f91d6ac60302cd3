#include "ky/StringUtil.h"

#include <array>
#include <cstdio>
#include <memory>
#include <ostream>

namespace ky {

std::string format(const char* fmt, ...)
{
    std::string out;
    va_list args;
    va_start(args, fmt);
    vformatAppend(out, fmt, args);
    va_end(args);
    return out;
}

void formatAppend(std::string& out, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vformatAppend(out, fmt, args);
    va_end(args);
}

void vformatAppend(std::string& out, const char* fmt, va_list args)
{
    char small[256];
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return;  // an encoding error: nothing sensible to append
    if (size_t(n) < sizeof small) {
        out.append(small, size_t(n));
        return;
    }
    for (size_t capacity = 512;; capacity *= 2) {
        std::unique_ptr<char[]> big(new char[capacity]);
        va_copy(copy, args);
        n = vsnprintf(big.get(), capacity, fmt, copy);
        va_end(copy);
        if (n < 0)
            return;
        if (size_t(n) < capacity) {
            out.append(big.get(), size_t(n));
            return;
        }
    }
}

void writeEscaped(std::ostream& out, StringRange text)
{
    static const char kHex[] = "0123456789abcdef";
    char buffer[1024];
    size_t pending = 0;
    for (char ch : text) {
        uint8_t b = uint8_t(ch);
        if (b >= 7 && b <= 13) {
            buffer[pending++] = '\\';
            buffer[pending++] = "abtnvfr"[b - 7];
        } else if (b == '"' || b == '\\') {
            buffer[pending++] = '\\';
            buffer[pending++] = char(b);
        } else if (b < 32 || b >= 127) {
            buffer[pending++] = '\\';
            buffer[pending++] = 'x';
            buffer[pending++] = kHex[b >> 4];
            buffer[pending++] = kHex[b & 15];
        } else {
            buffer[pending++] = char(b);
        }
        if (pending >= 1020) {
            out.write(buffer, std::streamsize(pending));
            pending = 0;
        }
    }
    out.write(buffer, std::streamsize(pending));
}

std::vector<std::string> split(StringRange text, char delimiter)
{
    std::vector<std::string> pieces;
    const char* start = text.begin();
    for (const char* p = text.begin(); p != text.end(); ++p) {
        if (*p == delimiter) {
            pieces.emplace_back(start, p);
            start = p + 1;
        }
    }
    if (start != text.end())
        pieces.emplace_back(start, text.end());
    return pieces;
}

void splitAny(StringRange text, StringRange delimiters, std::vector<std::string>& out)
{
    out.clear();
    std::array<bool, 256> isDelimiter{};
    for (char d : delimiters)
        isDelimiter[uint8_t(d)] = true;
    const char* start = text.begin();
    for (const char* p = text.begin(); p != text.end(); ++p) {
        if (isDelimiter[uint8_t(*p)]) {
            out.emplace_back(start, p);
            start = p + 1;
        }
    }
    out.emplace_back(start, text.end());
}

std::string toLower(StringRange text)
{
    std::string out = text.toString();
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

namespace {

// Letters, digits and "._~-"; built once at static initialisation.
const std::array<bool, 256> kUrlUnreserved = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    for (char c : std::string_view("._~-"))
        t[uint8_t(c)] = true;
    return t;
}();

}  // namespace

std::string urlEncode(StringRange text)
{
    static const char kHex[] = "0123456789abcdef";
    static constexpr std::string_view kAlsoKept = "/'!*:(),";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        uint8_t b = uint8_t(ch);
        if (kUrlUnreserved[b] || kAlsoKept.find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

}  // namespace ky
