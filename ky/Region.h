// ky::Region: a set of integer pixels kept band by band.
//
// A region is a list of bands in strictly ascending row order. A band covers
// the rows from its `row` up to the next band's `row`, with the columns of its
// span list; the last band ends the region and has no spans in a well-formed
// region. Rows above the first band and from the last band on are outside.
// A normalised region has no band equal to the one before it and no empty
// band at its front, so it is empty exactly when it has no bands.
//
// The renderer uses regions to find which viewports are still visible: start
// from the screen, intersect each viewport's rectangle with what is left, and
// subtract the opaque ones. Not thread-safe; one owner.
#pragma once

#include <cstdint>

#include "ky/DListItem.h"
#include "ky/SpanList.h"

namespace ky {

class Region {
public:
    struct Band : DListItem<Band> {
        int32_t row = 0;  // first row the band covers
        SpanList spans;
    };
    using Node = DListItem<Band>;

    // Minimum corner inclusive, maximum exclusive.
    struct Rect {
        int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };

    // Stands for the rows above a region's first band when intersecting: row
    // INT32_MIN, no spans. Never linked into a region.
    static const Band emptyBand;

    Region() = default;
    Region(Region&& other) noexcept;
    Region& operator=(Region&& other) noexcept;
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    ~Region() { clear(); }

    // The bands (y0, [x0, x1)) and (y1, none), taken as they come: a rectangle
    // with x0 >= x1 or y0 >= y1 gives a region that is not normalised.
    static Region fromRect(const Rect& rect);

    // The pixels in both a and b, normalised.
    static Region intersect(const Region& a, const Region& b);

    // Removes the rectangle's pixels: splits bands at y0 and y1, subtracts
    // [x0, x1) from the bands between and normalises them. An empty or
    // reversed rectangle changes nothing.
    void subtract(const Rect& rect);

    // Makes sure a band starts exactly at `row` and returns it. `cursor` is a
    // position the caller keeps between calls (start it at head()); calls
    // with rising rows then walk each band once. A new band copies the spans
    // of the band before it, so the set of pixels does not change.
    Band* splitAt(int32_t row, Node*& cursor);

    // Restores the normal form after changes to the bands from `from` to `to`
    // (inclusive, `to` not before `from`): drops each band equal to the one
    // before it, then every empty band at the front.
    void normalize(Band* from, Band* to);

    // Unlinks and frees every band.
    void clear();

    bool empty() const { return bands.empty(); }
    Node* head() { return &bands; }
    // Null past the last band.
    Band* firstBand() { return nextBand(&bands); }
    const Band* firstBand() const { return nextBand(&bands); }
    Band* nextBand(Node* n) { return n->nextItem() == &bands ? nullptr : n->nextItem()->item(); }
    const Band* nextBand(const Node* n) const {
        return n->nextItem() == &bands ? nullptr : n->nextItem()->item();
    }

private:
    Band* append(int32_t row, SpanList spans);

    Node bands;  // list head
};

}  // namespace ky
