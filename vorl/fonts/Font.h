// vorl::Font: one face at one pixel size, as text layout and text drawing see
// it: line metrics, the advance of a code point, the pixel box of a code
// point's bitmap, the bitmap itself and the width of a UTF-8 text.
//
// vorl::FontDesc names a font (family and size) and vorl::GlyphBox is the
// answer of a glyph-box query.
//
// Threads: fonts never change after creation, so any thread may measure and
// rasterise at once (the main thread and the renderer do).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "ky/Counted.h"
#include "ky/StringRange.h"

namespace vorl {

struct FontDesc {
    std::string family;  // the built-in engine knows "serif", "sansserif" and "mono"
    float size = 0;      // pixels; becomes the font's line height
};

struct GlyphBox {
    int32_t width = 0;  // bitmap size in pixels
    int32_t height = 0;
    // The bitmap's top-left corner relative to the pen on the baseline, y
    // growing downwards: a glyph rising above the baseline has yOffset < 0.
    int32_t xOffset = 0;
    int32_t yOffset = 0;
};

class Font : public ky::Counted {
public:
    Font(FontDesc desc, float ascent, float descent)
        : desc(std::move(desc)), lineHeight(this->desc.size), ascent(ascent), descent(descent)
    {
    }

    const FontDesc desc;     // what it was made for
    const float lineHeight;  // pixels between baselines, always desc.size
    const float ascent;      // pixels from the baseline up to the ascender line
    const float descent;     // pixels from the baseline down to the descender line, positive

    // Horizontal advance in pixels. A code point without a glyph measures as
    // the font's missing glyph.
    virtual float getAdvance(int32_t codePoint) const = 0;
    // All zeros for a glyph with no outline (a space), which still advances.
    virtual GlyphBox getGlyphBox(int32_t codePoint) const = 0;
    // Writes 8-bit coverage (0 empty, 255 full) as `height` rows of `width`
    // pixels, `stride` bytes apart; size the buffer from getGlyphBox. Writes
    // nothing unless width and height are positive and stride >= width.
    virtual void renderGlyph(int32_t codePoint, uint8_t* buffer, int32_t width, int32_t height,
                             int32_t stride) const = 0;

    // The sum of the advances of the text's code points, without kerning; 0
    // for an empty text. A byte that starts no well-formed UTF-8 sequence
    // counts as its own Latin-1 value (ky::utf8DecodeNext), so the lone byte
    // E9 is U+00E9 and text in a single-byte Latin encoding measures as
    // Latin-1.
    float measureText(ky::StringRange text) const;

protected:
    ~Font() override = default;
};

}  // namespace vorl
