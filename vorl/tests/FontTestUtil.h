// Fonts for tests: the stock DejaVu files mounted at "/fonts" from the
// machine's fonts-dejavu-core, under a memory filesystem that can replace or
// hide any of them, and byte edits of a real font file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "ky/Ref.h"
#include "vorl/fonts/StbttFontEngine.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/fs/MemoryFilesystemImpl.h"

namespace vorl::test {

inline const char* const kDejaVuDir = "/usr/share/fonts/truetype/dejavu";

inline std::string readNativeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string dejaVuBytes(const char* name)
{
    std::string path = kDejaVuDir;
    path.append("/").append(name);
    return readNativeFile(path);
}

// The offset of a table's record in a font's table directory, or 0.
inline size_t fontTableRecord(const std::string& font, const char tag[5])
{
    auto u16 = [&](size_t at) { return size_t(uint8_t(font[at])) << 8 | uint8_t(font[at + 1]); };
    const size_t count = u16(4);
    for (size_t i = 0; i < count; ++i)
        if (std::memcmp(font.data() + 12 + 16 * i, tag, 4) == 0)
            return 12 + 16 * i;
    return 0;
}

inline size_t fontTableOffset(const std::string& font, const char tag[5])
{
    const size_t record = fontTableRecord(font, tag);
    size_t at = 0;
    for (int i = 0; i < 4; ++i)
        at = at << 8 | uint8_t(font[record + 8 + i]);
    return at;
}

inline void putI16(std::string& bytes, size_t at, int v)
{
    bytes[at] = char(uint16_t(v) >> 8);
    bytes[at + 1] = char(uint16_t(v) & 0xFF);
}

// The font with its horizontal header's ascender, descender and line gap
// replaced (font units).
inline std::string withVerticalMetrics(std::string font, int ascender, int descender, int lineGap)
{
    const size_t hhea = fontTableOffset(font, "hhea");
    putI16(font, hhea + 4, ascender);
    putI16(font, hhea + 6, descender);
    putI16(font, hhea + 8, lineGap);
    return font;
}

// The stock fonts under "/fonts", seen through a memory filesystem.
struct StockFonts {
    StockFonts()
    {
        disk = createNativeFilesystem(false);
        disk->mount(kDejaVuDir, "/fonts", false);
        mem = new MemoryFilesystemImpl(disk);
    }
    void replace(const char* path, const std::string& bytes) { mem->mountMemoryFile(path, bytes.data(), bytes.size()); }
    std::unique_ptr<StbttFontEngine> engine()
    {
        StbttFilesystemFontLoader loader(mem);
        return std::make_unique<StbttFontEngine>(loader);
    }

    ky::Ref<Filesystem> disk;
    ky::Ref<MemoryFilesystemImpl> mem;
};

}  // namespace vorl::test
