// Mounts arbitrary bytes as a zip archive, then lists and reads every file it
// placed. Refusing an archive is fine; crashing or reading out of bounds is not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ky/Ref.h"
#include "vorl/fs/File.h"
#include "vorl/fs/MemoryFilesystemImpl.h"
#include "vorl/fs/posix/PosixFilesystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ky::Ref<vorl::PosixFilesystem> disk(new vorl::PosixFilesystem(false));
    ky::Ref<vorl::MemoryFilesystemImpl> mem(new vorl::MemoryFilesystemImpl(disk));
    mem->mountMemoryFile("/input.zip", data, size);
    if (!mem->mountZip("/input.zip", "/z/"))
        return 0;
    std::vector<std::string> paths;
    mem->listPaths("/z/", paths, 1);
    char buffer[4096];
    for (const std::string& path : paths) {
        if (mem->isDirectory(path + "/"))
            continue;
        auto file = mem->open(path, nullptr);
        if (!file)
            continue;
        while (file->read(buffer, sizeof buffer) > 0) {
        }
    }
    return 0;
}
