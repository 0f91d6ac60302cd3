// A PNG file from raw bytes, decoded as the texture loader decodes mod
// content. Refusing is fine; crashing, reading past the input or sizing a
// buffer from an unchecked header is not.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ky/Ref.h"
#include "vorl/fs/File.h"
#include "vorl/fs/MemoryFilesystemImpl.h"
#include "vorl/fs/posix/PosixFilesystem.h"
#include "vorl/resources/Png.h"
#include "vorl/resources/TextureData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ky::Ref<vorl::PosixFilesystem> disk(new vorl::PosixFilesystem(false));
    ky::Ref<vorl::MemoryFilesystemImpl> mem(new vorl::MemoryFilesystemImpl(disk));
    mem->mountMemoryFile("/qv/t.png", data, size);
    std::unique_ptr<vorl::File> file = mem->open("/qv/t.png", nullptr);
    if (!file)
        return 0;
    vorl::TextureData target;
    vorl::PngReadResult result = vorl::readPng(*file, target);
    if (result.ok && int64_t(target.data.size()) != target.dataSize(1))
        __builtin_trap();
    return 0;
}
