/*
 * Keeps a canvas's item list and routes a walk over it: a canvas passes the visitor on to its
 * children with the combined transform, and a leaf calls the visitor method for its own type.
 */
#include "vorl/canvas/Canvas.h"

#include <utility>

#include "ky/Fatal.h"

namespace vorl {

Canvas& Canvas::add(ky::Ref<CanvasItem> item)
{
    items.push_back(std::move(item));
    return *this;
}

Canvas& Canvas::remove(const ky::Ref<CanvasItem>& item, bool mustExist)
{
    for (auto it = items.begin(); it != items.end(); ++it)
        if (it->get() == item.get()) {
            // Returning right after the erase avoids stepping an iterator that is no longer valid;
            // a second entry of the same item stays.
            items.erase(it);
            return *this;
        }
    if (mustExist)
        ky::fatal("Trying to remove canvas element not contained in canvas which is invalid.");
    return *this;
}

void Canvas::clear() { items.clear(); }

void Canvas::accept(CanvasVisitor& visitor, const ky::Mat4& outer)
{
    const ky::Mat4 combined = outer * transform;
    // Null entries can be in the list, as add does not refuse them; they are skipped here.
    for (const ky::Ref<CanvasItem>& item : items)
        if (item && !item->hidden)
            item->accept(visitor, combined);
}

void TextItem::accept(CanvasVisitor& visitor, const ky::Mat4& transform) { visitor.visitText(*this, transform); }

PolyLineItem& PolyLineItem::setLine(const ky::Vec3<float>& a, const ky::Vec3<float>& b)
{
    points.assign({a, b});
    return *this;
}

void PolyLineItem::accept(CanvasVisitor& visitor, const ky::Mat4& transform)
{
    visitor.visitPolyLine(*this, transform);
}

void QuadItem::accept(CanvasVisitor& visitor, const ky::Mat4& transform) { visitor.visitQuad(*this, transform); }

}  // namespace vorl
