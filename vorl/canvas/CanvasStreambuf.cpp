/*
 * Turns a byte stream into text items, one putChar at a time. No put area is ever installed, so
 * bytes written through a stream arrive by overflow and are laid out at once, leaving sync nothing
 * to drain. The line's metrics, its items and the pen are shared state that a newline resets.
 */
#include "vorl/canvas/CanvasStreambuf.h"

#include <algorithm>
#include <utility>

namespace vorl {

namespace {

// From the line's top down to its baseline: the slack left by ascent and
// descent is shared above and below.
float baseline(float lineHeight, float ascent, float descent)
{
    // With line height 20, ascent 12 and descent 4, the slack is 4, half of it goes above, and the
    // baseline lies 14 below the top.
    return (lineHeight - ascent - descent) * 0.5f + ascent;
}

}  // namespace

CanvasStreambuf::CanvasStreambuf(ky::Ref<Canvas> canvas, ky::Ref<Font> font, const ky::Vec3<float>& right,
                                 const ky::Vec3<float>& up, const ky::Color& colour, const ky::Vec3<float>& start)
    : canvas(std::move(canvas)), right(right), up(up), colour(colour), font(std::move(font)), lineOrigin(start),
      pen(start)
{
}

CanvasStreambuf::~CanvasStreambuf() { sync(); }

void CanvasStreambuf::putChar(char c)
{
    const float before = baseline(lineHeightMax, ascentMax, descentMax);
    lineHeightMax = std::max(lineHeightMax, font->lineHeight);
    ascentMax = std::max(ascentMax, font->ascent);
    descentMax = std::max(descentMax, font->descent);
    const float base = baseline(lineHeightMax, ascentMax, descentMax);
    const float shift = base - before;
    if (shift > 0.0001f)
        for (TextItem* item : lineItems)
            item->position -= up * shift;

    // Signed, so that bytes from 0x80 up fall below the printable range.
    const signed char s = static_cast<signed char>(c);
    if (s >= 0x20) {
        if (!currentItem) {
            ky::Ref<TextItem> item(new TextItem);
            // The pen marks the line's top, so the item starts one baseline lower: with up (0, 1,
            // 0), a pen at y 100 and a base of 14, y is 86.
            item->position = pen - up * base;
            item->right = right;
            item->up = up;
            item->font = font;
            item->colour = colour;
            canvas->add(item);
            // A bare pointer: the canvas must keep the item for as long as the line is open.
            lineItems.push_back(item.get());
            currentItem = item.get();
        }
        currentItem->text.push_back(c);
    } else if (c == '\n') {
        lineItems.clear();
        currentItem = nullptr;
        // Must come before the maxima are reset. The newline has already counted its font, so an
        // empty line advances too: at line height 20, from y 100 to 80.
        lineOrigin -= up * lineHeightMax;
        pen = lineOrigin;
        lineHeightMax = ascentMax = descentMax = 0;
    }
}

CanvasStreambuf::int_type CanvasStreambuf::overflow(int_type c)
{
    sync();
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        putChar(traits_type::to_char_type(c));
    // Zero is not eof, so the stream takes the byte as written.
    return 0;
}

int CanvasStreambuf::sync()
{
    for (char* p = pbase(); p != pptr(); ++p)
        putChar(*p);
    setp(pbase(), epptr());
    return 0;
}

}  // namespace vorl
