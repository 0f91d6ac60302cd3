#include "ky/Region.h"

#include <limits>
#include <utility>

namespace ky {

namespace {

Region::Band makeEmptyBand() {
    Region::Band b;
    b.row = std::numeric_limits<int32_t>::min();
    return b;
}

}  // namespace

const Region::Band Region::emptyBand = makeEmptyBand();

Region::Region(Region&& other) noexcept {
    // Put our head where the other's is in its ring, then take the other out:
    // the bands now hang off this head and the other is left empty.
    bands.insertBefore(&other.bands);
    other.bands.unlink();
}

Region& Region::operator=(Region&& other) noexcept {
    if (this != &other) {
        clear();
        bands.insertBefore(&other.bands);
        other.bands.unlink();
    }
    return *this;
}

Region::Band* Region::append(int32_t row, SpanList spans) {
    Band* b = new Band;
    b->row = row;
    b->spans = std::move(spans);
    b->insertBefore(&bands);
    return b;
}

Region Region::fromRect(const Rect& rect) {
    Region r;
    r.append(rect.y0, SpanList{rect.x0, rect.x1});
    r.append(rect.y1, SpanList{});
    return r;
}

Region::Band* Region::splitAt(int32_t row, Node*& cursor) {
    if (cursor == &bands)
        cursor = bands.nextItem();
    // A cursor left past `row` (a caller going back up) steps back first, so
    // the new band still lands in row order.
    while (cursor->prevItem() != &bands && cursor->prevItem()->item()->row >= row)
        cursor = cursor->prevItem();
    while (cursor != &bands && cursor->item()->row < row)
        cursor = cursor->nextItem();
    if (cursor != &bands && cursor->item()->row == row)
        return cursor->item();

    Band* b = new Band;
    b->row = row;
    if (cursor->prevItem() != &bands)
        b->spans = cursor->prevItem()->item()->spans;
    b->insertBefore(cursor);
    cursor = b;
    return b;
}

void Region::normalize(Band* from, Band* to) {
    Node* n = from;
    bool done = from == nullptr || to == nullptr;
    if (!done && n->prevItem() == &bands) {
        // The first band has nothing before it to merge into.
        done = n == to;
        n = n->nextItem();
    }
    while (!done && n != &bands) {
        Node* next = n->nextItem();
        done = n == to;
        if (n->prevItem()->item()->spans == n->item()->spans) {
            n->unlink();
            delete n->item();
        }
        n = next;
    }
    while (!bands.empty() && bands.nextItem()->item()->spans.empty()) {
        Node* first = bands.nextItem();
        first->unlink();
        delete first->item();
    }
}

void Region::subtract(const Rect& rect) {
    if (rect.x0 >= rect.x1 || rect.y0 >= rect.y1 || bands.empty())
        return;
    Node* cursor = &bands;
    Band* top = splitAt(rect.y0, cursor);
    Band* bottom = splitAt(rect.y1, cursor);
    for (Node* n = top; n != bottom; n = n->nextItem())
        n->item()->spans.subtract(rect.x0, rect.x1);
    normalize(top, bottom);
}

Region Region::intersect(const Region& a, const Region& b) {
    Region out;
    const Band* curA = &emptyBand;
    const Band* curB = &emptyBand;
    const Band* pa = a.firstBand();
    const Band* pb = b.firstBand();
    while (pa && pb) {
        int32_t row;
        if (pa->row < pb->row) {
            row = pa->row;
            curA = pa;
            pa = a.nextBand(pa);
        } else if (pb->row < pa->row) {
            row = pb->row;
            curB = pb;
            pb = b.nextBand(pb);
        } else {
            row = pa->row;
            curA = pa;
            curB = pb;
            pa = a.nextBand(pa);
            pb = b.nextBand(pb);
        }
        out.append(row, SpanList::intersect(curA->spans, curB->spans));
    }
    // The region that ran out has ended: nothing below is in both.
    for (; pa; pa = a.nextBand(pa))
        out.append(pa->row, SpanList{});
    for (; pb; pb = b.nextBand(pb))
        out.append(pb->row, SpanList{});
    if (!out.empty())
        out.normalize(out.firstBand(), out.bands.prevItem()->item());
    return out;
}

void Region::clear() {
    while (!bands.empty()) {
        Node* n = bands.nextItem();
        n->unlink();
        delete n->item();
    }
}

}  // namespace ky
