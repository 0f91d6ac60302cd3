// vorl::File: an owned, read-only byte source with a position. Whoever
// receives one owns it alone and destroys it through the virtual destructor.
#pragma once

#include <cstdint>
#include <string>

namespace vorl {

class File {
public:
    virtual ~File() = default;
    // Bytes read into buffer, 0 at the end of the file.
    virtual int64_t read(void* buffer, int64_t length) = 0;
    virtual int64_t tell() = 0;
    // whence: 0 from the start, 1 from the current position, 2 from the end.
    // Returns the new position.
    virtual int64_t seek(int64_t offset, int whence) = 0;
    virtual int64_t size() = 0;
    // Seconds since 1970-01-01 00:00 UTC, or -1.
    virtual int64_t modificationTime() = 0;
    virtual std::string name() = 0;
};

}  // namespace vorl
