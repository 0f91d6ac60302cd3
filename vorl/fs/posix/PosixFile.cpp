/*
 * Reads, seeks and stats go straight to one descriptor, which open() hands to the object and the
 * destructor closes. open() also passes on the size it saw; size() gives that out once, and read()
 * and seek() discard it, so later calls ask the kernel again. Failures throw, except that
 * modificationTime() answers -1 and open() null.
 */
#include "vorl/fs/posix/PosixFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace vorl {

namespace {
constexpr int64_t kMaxReadBytes = 2147483647;
}

PosixFile::~PosixFile()
{
    if (fd != -1)
        ::close(fd);
}

int64_t PosixFile::read(void* buffer, int64_t length)
{
    if (length <= 0)
        return 0;
    // A 3 GiB request returns at most 2147483647 bytes, so a caller wanting them all has to loop.
    if (length > kMaxReadBytes)
        length = kMaxReadBytes;
    // An empty read returned above, so it leaves the stored size usable.
    openedSize = -1;
    for (;;) {
        ssize_t n = ::read(fd, buffer, size_t(length));
        if (n >= 0)
            return int64_t(n);
        // EINTR means a signal arrived before any byte was read, so repeating the call loses
        // nothing.
        if (errno != EINTR)
            throw std::runtime_error("read failed");
    }
}

int64_t PosixFile::tell()
{
    off_t pos = ::lseek(fd, 0, SEEK_CUR);
    if (pos < 0)
        throw std::runtime_error("lseek failed");
    return int64_t(pos);
}

int64_t PosixFile::seek(int64_t offset, int whence)
{
    int how = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : -1;
    if (how < 0)
        throw std::runtime_error("lseek failed");
    openedSize = -1;
    off_t pos = ::lseek(fd, off_t(offset), how);
    if (pos < 0)
        throw std::runtime_error("lseek failed");
    return int64_t(pos);
}

int64_t PosixFile::size()
{
    if (openedSize >= 0)
        return std::exchange(openedSize, -1);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        throw std::runtime_error("fstat failed");
    return int64_t(st.st_size);
}

int64_t PosixFile::modificationTime()
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return -1;
    return int64_t(st.st_mtime);
}

std::string PosixFile::name() { return {}; }

std::unique_ptr<File> PosixFile::open(const std::string& nativePath)
{
    int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // Opening a directory read-only succeeds, so it takes the stat to turn one away.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<PosixFile>(fd, int64_t(st.st_size));
}

}  // namespace vorl
