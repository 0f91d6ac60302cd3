/*
 * Buffers reads from a File behind the standard stream interface. The file stands at the end of
 * the get area, so the reader's position is file->tell() minus unread(). Seeking, syncing and
 * putting back rely on that: they allow for the unread bytes before they discard the buffer.
 */
#include "vorl/fs/FileStream.h"

#include <cstring>

#include "vorl/fs/File.h"

namespace vorl {

FileStreamBuf::FileStreamBuf(File* file, bool owning) : file(file), owning(owning)
{
    emptyGetArea();
}

FileStreamBuf::~FileStreamBuf()
{
    if (owning)
        delete file;
}

bool FileStreamBuf::stepBack(int64_t bytes)
{
    // Checked first: a native seek before the start fails by throwing.
    if (file->tell() < bytes)
        return false;
    return file->seek(-bytes, 1) >= 0;
}

FileStreamBuf::int_type FileStreamBuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    int64_t n = file->read(buffer, kBufferBytes);
    if (n <= 0)
        return traits_type::eof();
    setg(buffer, buffer, buffer + n);
    return traits_type::to_int_type(buffer[0]);
}

std::streamsize FileStreamBuf::xsgetn(char* out, std::streamsize n)
{
    if (n <= 0)
        return 0;
    // At most 4096 bytes are buffered, so the int cast for gbump below cannot overflow.
    int64_t have = unread();
    if (have >= n) {
        std::memcpy(out, gptr(), size_t(n));
        gbump(int(n));
        return n;
    }
    std::memcpy(out, gptr(), size_t(have));
    emptyGetArea();
    std::streamsize done = have;
    // One read may return less than asked, so keep going until the file gives nothing; a short
    // count tells the istream that the end was reached.
    while (done < n) {
        int64_t got = file->read(out + done, n - done);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

std::streamsize FileStreamBuf::showmanyc() { return unread(); }

FileStreamBuf::pos_type FileStreamBuf::seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode)
{
    int64_t pos;
    if (dir == std::ios_base::beg)
        pos = file->seek(offset, 0);
    else if (dir == std::ios_base::cur)
        // The file is ahead of the reader by the unread bytes.
        pos = file->seek(offset - unread(), 1);
    else if (dir == std::ios_base::end)
        pos = file->seek(offset, 2);
    else
        return pos_type(off_type(-1));
    // With 4096 bytes read and 100 consumed, offset 10 from the current position seeks by 10 -
    // 3996 = -3986, to 110. Even a plain position query (offset 0) drops the buffer, so the next
    // read refills it.
    emptyGetArea();
    return pos_type(off_type(pos));
}

FileStreamBuf::pos_type FileStreamBuf::seekpos(pos_type pos, std::ios_base::openmode)
{
    int64_t at = file->seek(off_type(pos), 0);
    emptyGetArea();
    return pos_type(off_type(at));
}

int FileStreamBuf::sync()
{
    if (unread() > 0 && !stepBack(unread()))
        return -1;
    emptyGetArea();
    return 0;
}

FileStreamBuf::int_type FileStreamBuf::pbackfail(int_type c)
{
    if (gptr() > eback()) {
        gbump(-1);
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            *gptr() = traits_type::to_char_type(c);
        return traits_type::to_int_type(*gptr());
    }
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        // Nothing before the next byte is buffered: step the file back so the
        // next read starts one byte earlier.
        if (!stepBack(unread() + 1))
            return traits_type::eof();
        emptyGetArea();
        // Any value but eof means success; this is not the character stepped back to.
        return 0;
    }
    // The unread bytes are about to be overwritten, so the file goes back to deliver them again
    // after c.
    if (unread() > 0 && !stepBack(unread()))
        return traits_type::eof();
    buffer[0] = traits_type::to_char_type(c);
    setg(buffer, buffer, buffer + 1);
    return c;
}

}  // namespace vorl
