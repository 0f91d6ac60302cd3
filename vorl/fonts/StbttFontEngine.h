// The font engine over stb_truetype: font files read whole through a loader,
// one face per family over a file's bytes, and fonts that scale a face so
// that the line height (the font size) spans ascender, descender and line gap
// together, unlike stb_truetype's own pixel-height scale, which leaves the gap
// out.
//
// The stock families are "serif", "sansserif" and "mono", read from
// "/fonts/DejaVuSerif.ttf", "/fonts/DejaVuSans.ttf" and
// "/fonts/DejaVuSansMono.ttf". A file that does not load, or whose tables the
// engine refuses, leaves its family absent; the rest still work.
//
// stb_truetype trusts the bytes it is given. Before a face is made its table
// directory is checked against the file's size and stb_truetype's own
// initialisation must succeed; deeper structure is not checked, which is why
// "/fonts/" lies outside what mods may replace.
//
// Threads: an engine is built on one thread and only read afterwards; faces
// and fonts are immutable, and fonts keep their face (and its bytes) alive
// after the engine is gone.
#pragma once

#include <stb/stb_truetype.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ky/Counted.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "vorl/fonts/FontEngine.h"

namespace vorl {

class File;

// The complete content of one font file; never changes after loading.
class StbttFontFile : public ky::Counted {
public:
    std::vector<uint8_t> bytes;
};

// Raised when a file's tables are unusable; the engine logs it and leaves
// the family absent.
class StbttFontRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StbttFontFace : public ky::Counted {
public:
    // Throws std::runtime_error "invalid index in font file" when the bytes
    // hold no font number 0, and StbttFontRefused when the table directory
    // runs past the end of the file, stb_truetype's initialisation fails or
    // the vertical metrics span no height.
    explicit StbttFontFace(ky::Ref<StbttFontFile> file);

    const ky::Ref<StbttFontFile> file;
    stbtt_fontinfo info;  // over file->bytes
};

class StbttFont : public Font {
public:
    StbttFont(const FontDesc& desc, float ascent, float descent, ky::Ref<StbttFontFace> face, float scale)
        : Font(desc, ascent, descent), face(std::move(face)), scale(scale)
    {
    }

    float getAdvance(int32_t codePoint) const override;
    GlyphBox getGlyphBox(int32_t codePoint) const override;
    void renderGlyph(int32_t codePoint, uint8_t* buffer, int32_t width, int32_t height,
                     int32_t stride) const override;

    const ky::Ref<StbttFontFace> face;
    const float scale;  // pixels per font unit, equal in x and y
};

class StbttFontFileLoader {
public:
    // Null when the file cannot be had; the loader logs why, with the path.
    virtual ky::Ref<StbttFontFile> load(ky::StringRange path) = 0;
    virtual ~StbttFontFileLoader() = default;
};

class StbttFilesystemFontLoader : public StbttFontFileLoader {
public:
    explicit StbttFilesystemFontLoader(ky::Ref<Filesystem> filesystem);
    ~StbttFilesystemFontLoader() override;

    // A missing file logs "Failed to read font: " and the path at ERROR.
    // Read errors the file raises pass through.
    ky::Ref<StbttFontFile> load(ky::StringRange path) override;

    // Exactly file.size() bytes of an opened file, or null (logged like a
    // missing file, with the reason) when the file ends before its size or
    // reports none.
    static ky::Ref<StbttFontFile> readWhole(File& file, ky::StringRange path);

private:
    ky::Ref<Filesystem> filesystem;
};

class StbttFontEngine : public FontEngine {
public:
    // Loads the stock families through `loader`, used only here. Throws what
    // the face constructor throws, except StbttFontRefused, which is logged.
    explicit StbttFontEngine(StbttFontFileLoader& loader);

    ky::Ref<Font> createFont(const FontDesc& desc) override;

private:
    std::map<std::string, ky::Ref<StbttFontFace>> faces;  // by family
};

}  // namespace vorl
