#include "ky/StringRange.h"

#include <ostream>

#include "ky/StringRangeStream.h"

namespace ky {

namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

bool StringRange::endsWith(StringRange suffix) const
{
    return size() >= suffix.size() &&
           (suffix.empty() || std::memcmp(last - suffix.size(), suffix.first, suffix.size()) == 0);
}

bool StringRange::startsWithNoCase(StringRange prefix) const
{
    if (prefix.size() > size())
        return false;
    if (prefix.first == first)
        return true;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (asciiLower(first[i]) != asciiLower(prefix.first[i]))
            return false;
    return true;
}

bool StringRange::parseInt(int32_t& out) const
{
    const char* p = first;
    bool negative = p != last && *p == '-';
    if (negative)
        ++p;
    if (p == last)
        return false;
    // Accumulate as a magnitude in 64 bits; one digit past 2^31 already fails.
    int64_t magnitude = 0;
    for (; p != last; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > int64_t(2147483648LL))
            return false;
    }
    if (!negative && magnitude > 2147483647LL)
        return false;
    out = int32_t(negative ? -magnitude : magnitude);
    return true;
}

std::ostream& operator<<(std::ostream& out, StringRange r)
{
    if (!r.empty())
        out.write(r.data(), std::streamsize(r.size()));
    return out;
}

StringRangeStreamBuffer::StringRangeStreamBuffer(StringRange range)
{
    char* b = const_cast<char*>(range.begin());
    char* e = const_cast<char*>(range.end());
    setg(b, b, e);
}

StringRangeStreamBuffer::pos_type StringRangeStreamBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                                   std::ios_base::openmode which)
{
    if (!(which & std::ios_base::in))
        return pos_type(off_type(-1));
    off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? gptr() - eback() : egptr() - eback();
    off_type target = base + off;
    if (target < 0 || target > egptr() - eback())
        return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
}

StringRangeStreamBuffer::pos_type StringRangeStreamBuffer::seekpos(pos_type pos, std::ios_base::openmode which)
{
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

StringRangeStream::StringRangeStream(StringRange range) : std::istream(nullptr), buffer(range)
{
    rdbuf(&buffer);
}

}  // namespace ky
