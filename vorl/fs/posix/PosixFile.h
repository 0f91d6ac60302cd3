// vorl::PosixFile: a vorl::File over one open file descriptor, which it owns.
// One system call per operation, no buffer of its own; the size asked before
// anything else is the one open's own stat saw.
#pragma once

#include <memory>
#include <string>

#include "vorl/fs/File.h"

namespace vorl {

class PosixFile : public File {
public:
    // Takes over fd; -1 means no descriptor. `openedSize`, when not -1, is
    // the size a stat of fd gave just now.
    explicit PosixFile(int fd, int64_t openedSize = -1) : fd(fd), openedSize(openedSize) {}
    ~PosixFile() override;
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    // One read of at most 2^31 - 1 bytes. Throws "read failed".
    int64_t read(void* buffer, int64_t length) override;
    // Throw "lseek failed".
    int64_t tell() override;
    int64_t seek(int64_t offset, int whence) override;
    // Throws "fstat failed". A first call before any read or seek answers
    // from open's stat: every whole-file reader asks first thing, and a
    // second fstat a moment later would tell it nothing new.
    int64_t size() override;
    int64_t modificationTime() override;
    // Always empty.
    std::string name() override;

    // Opens an existing file for reading; null when it cannot be opened (or is
    // a directory).
    static std::unique_ptr<File> open(const std::string& nativePath);

private:
    int fd;
    int64_t openedSize;  // -1 once used or once the file has been read or seeked
};

}  // namespace vorl
