// A ".settings" file from raw bytes, placed as an asset's own file and as the
// root default, then searched the way the texture import searches it: every
// key the file holds and a few fixed ones, read as text, integer and boolean,
// each with a watcher. Bad lines must be logged and skipped; crashing or
// reading past the line is not.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/fs/MemoryFilesystemImpl.h"
#include "vorl/resources/SettingsFile.h"
#include "vorl/fs/posix/PosixFilesystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    std::set<std::string> keys = {"inherit", "texture-max-size", "srgb-texname-expression", "$"};
    size_t start = 0;
    while (start <= size && keys.size() < 64) {
        size_t end = start;
        while (end < size && text[end] != '\n')
            ++end;
        std::string key, value;
        if (vorl::SettingsFile::parseLine(ky::StringRange(text + start, end - start), key, value) ==
            vorl::SettingsFile::LineKind::Setting)
            keys.insert(key);
        start = end + 1;
    }

    ky::Ref<vorl::PosixFilesystem> disk(new vorl::PosixFilesystem(false));
    ky::Ref<vorl::MemoryFilesystemImpl> mem(new vorl::MemoryFilesystemImpl(disk));
    mem->mountMemoryFile("/qv/t.png.settings", data, size);
    mem->mountMemoryFile("/qv/default.settings", "", 0);
    mem->mountMemoryFile("/default.settings", data, size);
    ky::ThreadSafeTaskQueue pool;
    {
        vorl::SettingsCache cache(mem, pool, false);
        vorl::AssetSettings& asset = cache.getAssetSettings("/qv/t.png");
        ky::Ref<vorl::ChangeWatcher> watcher(new vorl::ChangeWatcher([] {}, pool));
        for (const std::string& key : keys) {
            vorl::SettingValue v;
            if (asset.getString(key, v, watcher)) {
                bool b = false;
                v.asBool(b);
            }
            int32_t n = 0;
            asset.getInt(key, n, nullptr);
        }
        vorl::release(watcher);
    }
    pool.run();
    return 0;
}
