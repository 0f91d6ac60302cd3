// ky::StringRangeStream: an input stream that reads a ky::StringRange in place.
// Nothing is copied, so the range must outlive the stream.
#pragma once

#include <istream>
#include <streambuf>

#include "ky/StringRange.h"

namespace ky {

class StringRangeStreamBuffer : public std::streambuf {
public:
    explicit StringRangeStreamBuffer(StringRange range);

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
};

class StringRangeStream : public std::istream {
public:
    explicit StringRangeStream(StringRange range);

private:
    StringRangeStreamBuffer buffer;
};

}  // namespace ky
