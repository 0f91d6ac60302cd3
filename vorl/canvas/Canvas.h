// vorl::Canvas and its items: the engine's retained list of simple debug and
// overlay drawings (text lines, poly-lines, textured quads), grouped into
// canvases that nest and carry a transform. Game code builds and edits
// canvases and never talks to the renderer for them; a
// vorl::CanvasScenePresence turns one into meshes and text instances of a
// scene when its owner updates it, so edits show at the next update.
//
// Visiting a canvas hands every item that is not hidden, front to back of the
// list and nested canvases depth first at their place, to a
// vorl::CanvasVisitor with the product of the enclosing transforms (outer on
// the left). A hidden canvas hides everything below it; its parent tests the
// flag, so its own items keep theirs.
//
// Threads: one at a time, no lock; the counts are atomic, so items may be
// shared between canvases.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "ky/Color.h"
#include "ky/Counted.h"
#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/fonts/Font.h"
#include "vorl/resources/Material.h"

namespace vorl {

class CanvasVisitor;
class PolyLineItem;
class QuadItem;
class TextItem;

class CanvasItem : public ky::Counted {
public:
    bool hidden = false;  // skipped, with everything below it, when its canvas is visited

    virtual void accept(CanvasVisitor& visitor, const ky::Mat4& transform) = 0;

protected:
    ~CanvasItem() override = default;
};

// Receives each visible leaf item with the transform accumulated above it.
class CanvasVisitor {
public:
    virtual void visitText(TextItem& item, const ky::Mat4& transform) = 0;
    virtual void visitQuad(QuadItem& item, const ky::Mat4& transform) = 0;
    virtual void visitPolyLine(PolyLineItem& item, const ky::Mat4& transform) = 0;
    virtual ~CanvasVisitor() = default;
};

class Canvas : public CanvasItem {
public:
    ky::Mat4 transform;                       // applied to the items, inside the parent's
    std::list<ky::Ref<CanvasItem>> items;     // in drawing order

    // Appends and returns this canvas, so that calls chain: add(a).add(b).
    Canvas& add(ky::Ref<CanvasItem> item);
    // Takes the first entry holding `item` out of the list and returns this
    // canvas. An item the canvas does not hold changes nothing, unless
    // `mustExist`: then its owner's bookkeeping is broken and the program
    // stops. (Missing caller: the holodeck's drag-selection rectangle.)
    Canvas& remove(const ky::Ref<CanvasItem>& item, bool mustExist);
    void clear();
    void accept(CanvasVisitor& visitor, const ky::Mat4& transform) override;
};

class TextItem : public CanvasItem {
public:
    ky::Vec3<float> position;    // the start of the baseline
    ky::Vec3<float> right{1, 0, 0};  // writing direction
    ky::Vec3<float> up{0, 1, 0};     // up direction of the glyphs
    ky::Ref<Font> font;
    std::string text;  // UTF-8
    ky::Color colour{1, 1, 1, 1};

    void accept(CanvasVisitor& visitor, const ky::Mat4& transform) override;
};

// Draws nothing with fewer than two points.
class PolyLineItem : public CanvasItem {
public:
    std::vector<ky::Vec3<float>> points;
    ky::Color colour{1, 1, 1, 1};

    // Exactly the two points (a, b); returns the item.
    PolyLineItem& setLine(const ky::Vec3<float>& a, const ky::Vec3<float>& b);
    void accept(CanvasVisitor& visitor, const ky::Mat4& transform) override;
};

class QuadItem : public CanvasItem {
public:
    // Corner 3 is diagonal to corner 0.
    ky::Vec3<float> corners[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    ky::Vec2<float> texCoords[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    Material material;
    ky::Color colour{1, 1, 1, 1};

    void accept(CanvasVisitor& visitor, const ky::Mat4& transform) override;
};

}  // namespace vorl
