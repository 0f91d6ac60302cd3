// The texture import's sRGB expression from raw bytes: the first line is the
// "srgb-texname-expression" of the asset's ".settings" file, the rest (up to
// 200 bytes) the asset's file name, and a small image is imported under
// them. Any expression a mod can write must compile or be refused, and
// match, in time linear in the path and without deep recursion; the import
// goes on either way.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ky/Ref.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/MemoryFilesystemImpl.h"
#include "vorl/fs/posix/PosixFilesystem.h"
#include "vorl/resources/SettingsFile.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/resources/TextureData.h"
#include "vorl/resources/TextureImport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string expression = input.substr(0, newline);
    std::string name = newline == std::string::npos ? "tank_diffuse" : input.substr(newline + 1, 200);
    for (char& c : name)
        if (c == '/' || c == '\0' || c == '\n' || c == '\r')
            c = '_';
    const std::string path = "/qv/units/" + name + ".png";
    const std::string settings = "srgb-texname-expression: " + expression + "\n";

    ky::Ref<vorl::PosixFilesystem> disk(new vorl::PosixFilesystem(false));
    ky::Ref<vorl::MemoryFilesystemImpl> mem(new vorl::MemoryFilesystemImpl(disk));
    mem->mountMemoryFile(path + ".settings", settings.data(), settings.size());
    ky::ThreadSafeTaskQueue pool;
    {
        vorl::SettingsCache cache(mem, pool, false);
        vorl::TextureData image;
        image.format = vorl::TF_A8R8G8B8;
        image.width = 4;
        image.height = 4;
        image.mipCount = 1;
        image.data.assign(64, 0x80);
        vorl::TextureImportContext ctx{image, cache.getAssetSettings(path), path, nullptr};
        vorl::importTexture(ctx);
        if (image.mipCount != 2)
            __builtin_trap();  // the import stopped at the expression
    }
    pool.run();
    return 0;
}
