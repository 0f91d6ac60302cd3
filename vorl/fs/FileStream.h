// vorl::FileStream: a standard input stream over a vorl::File, read through
// vorl::FileStreamBuf in 4096-byte blocks. Bulk reads larger than what is
// buffered go straight from the file into the caller's memory.
#pragma once

#include <cstdint>
#include <istream>
#include <streambuf>

namespace vorl {

class File;

class FileStreamBuf : public std::streambuf {
public:
    static constexpr int kBufferBytes = 4096;

    // With `owning` set the buffer destroys the file when it is destroyed.
    FileStreamBuf(File* file, bool owning);
    ~FileStreamBuf() override;
    FileStreamBuf(const FileStreamBuf&) = delete;
    FileStreamBuf& operator=(const FileStreamBuf&) = delete;

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char* out, std::streamsize n) override;
    std::streamsize showmanyc() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
    int sync() override;
    int_type pbackfail(int_type c) override;

private:
    int64_t unread() const { return int64_t(egptr() - gptr()); }
    // Moves the file back by `bytes` from where it is; false before its start.
    bool stepBack(int64_t bytes);
    void emptyGetArea() { setg(buffer, buffer, buffer); }

    File* file;
    bool owning;
    char buffer[kBufferBytes];
};

// Borrows the file: the caller keeps it alive as long as the stream.
class FileStream : public std::istream {
public:
    explicit FileStream(File* file) : std::istream(nullptr), buf(file, false) { rdbuf(&buf); }

private:
    FileStreamBuf buf;
};

}  // namespace vorl
