// vorl::CanvasStreambuf: a standard output stream buffer that lays the
// characters written through it out as text items of a canvas, one item a
// line, lines advancing against the up direction.
//
//   vorl::CanvasStreambuf buf(canvas, font, {1, 0, 0}, {0, 1, 0}, {1, 1, 1, 1}, {10, height - 10, 0});
//   std::ostream out(&buf);
//   out << "units: " << unitCount << '\n';
//
// The start point is the top-left corner of the first line. A line's items
// share one baseline: when a larger font joins the line, the items already
// on it move down to the new baseline. Printable bytes (0x20 to 0x7F) reach
// the text; other control bytes and bytes from 0x80 up (so UTF-8 beyond
// ASCII) are dropped, though every byte still takes the font's metrics into
// the line's height. The pen does not move along a line and items are not
// split at spaces.
//
// Short-lived: made on the stack, written once, destroyed; the items stay in
// the canvas, which holds their references.
#pragma once

#include <streambuf>
#include <vector>

#include "ky/Color.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/canvas/Canvas.h"

namespace vorl {

class CanvasStreambuf : public std::basic_streambuf<char> {
public:
    // `font` must not be null; its metrics are read for every byte.
    CanvasStreambuf(ky::Ref<Canvas> canvas, ky::Ref<Font> font, const ky::Vec3<float>& right,
                    const ky::Vec3<float>& up, const ky::Color& colour, const ky::Vec3<float>& start);
    ~CanvasStreambuf() override;

    // Lays out one byte.
    void putChar(char c);

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    ky::Ref<Canvas> canvas;
    ky::Vec3<float> right;
    ky::Vec3<float> up;
    ky::Color colour;
    ky::Ref<Font> font;
    ky::Vec3<float> lineOrigin;          // top-left of the current line
    ky::Vec3<float> pen;                 // where the current line's text is placed from
    std::vector<TextItem*> lineItems;    // borrowed from the canvas
    TextItem* currentItem = nullptr;     // borrowed, receives the bytes
    float lineHeightMax = 0;             // the largest metrics of the fonts on this line
    float ascentMax = 0;
    float descentMax = 0;
};

}  // namespace vorl
