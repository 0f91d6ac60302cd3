// Csg: creation of brushes (placed, base, mirrored, read from a planet source)
// and the brush JSON of an export.
#include <cmath>
#include <iterator>

#include "ky/Mat4.h"
#include "planet/PlanetSurface.h"
#include "planet/csg/Csg.h"

namespace {

// Smallest normal float. Added to an ordinary length it is lost in rounding, while a zero length
// becomes non-zero, so dividing a zero vector by the sum gives zero instead of NaN.
constexpr float kGuard = 1.1754944e-38f;
constexpr float kDegreesToRadians = 0.017453292f;

// Sets just the three diagonal entries, so it relies on a default-constructed Mat4 being the
// identity.
ky::Mat4 scaling(const ky::Vec3<float>& s) {
    ky::Mat4 m;
    m.m[0] = s.x;
    m.m[5] = s.y;
    m.m[10] = s.z;
    return m;
}

}  // namespace

// Places the brush and one level of its spec's children. A null spec adds nothing and returns
// null. The pointer returned stays owned by brushes.
Brush* Csg::addBrush(PlanetSurface* surface, const BrushSpec* spec, BrushProjection proj, BrushOp op,
                     const ky::Mat4& transform, int time) {
    if (!spec)
        return nullptr;
    // Held to the end, so a parent and its children sit next to each other in brushes, parent
    // first.
    ky::CriticalSectionLock hold(brushLock);
    brushes.push_back(std::make_unique<Brush>(surface, spec, proj, op, transform, time, false));
    // Stays valid while the loop below grows the vector, because only the owning pointers move,
    // not the Brush objects.
    Brush* parent = brushes.back().get();
    const ky::Vec3<float> p = transform.translation();
    const float g = ky::length(p);
    for (const BrushSpec::Child& c : spec->children) {
        const ky::Vec3<float> o = c.position;
        // A child set off sideways is tilted by the arc it stands away from
        // its parent, so that it stands on the sphere as its parent does.
        ky::Mat4 bendRotation;
        const ky::Vec3<float> axis = ky::cross(ky::Vec3<float>{0, 0, 1}, o / (ky::length(o) + kGuard));
        // The axis is as long as the sine of the angle between the offset and z, so a child
        // straight above or below its parent gets no tilt.
        if (ky::length(axis) > 1e-4f) {
            // The offset's z is dropped so that height adds nothing to the angle. With the parent
            // 1000 from the centre and the child 100 sideways, unscaled, the tilt is 100 / 1000 =
            // 0.1 radians.
            const float h = ky::length(transform.transformPoint({o.x, o.y, 0}) - p);
            bendRotation = ky::Mat4::rotation(axis, h / g);
        }
        // Applied from right to left: scale, turn about the child's own z, tilt, offset, then the
        // parent's transform.
        ky::Mat4 m = transform * ky::Mat4::fromTranslation(o) * bendRotation *
                     ky::Mat4::rotation({0, 0, 1}, c.rotation * kDegreesToRadians) * scaling(c.scale);
        // Snap the child's origin onto the terrain under it.
        const ky::Vec3<float> q = m.translation();
        // With no surface to ask, the child keeps its own distance from the centre.
        const float j = (surface ? surface->heightAt(q) + surface->radius : ky::length(q));
        const ky::Vec3<float> snapped = q / (ky::length(q) + kGuard) * j;
        m.m[12] = snapped.x;
        m.m[13] = snapped.y;
        m.m[14] = snapped.z;
        BrushOp childOp = c.op;
        // Under a subtracting parent the child's sense flips: Add becomes Subtract and Subtract
        // becomes Add. Other operations pass through unchanged.
        if (op == BO_Subtract && childOp == BO_Add)
            childOp = BO_Subtract;
        else if (op == BO_Subtract && childOp == BO_Subtract)
            childOp = BO_Add;
        brushes.push_back(std::make_unique<Brush>(surface, c.spec, proj, childOp, m, time, false));
        Brush* child = brushes.back().get();
        child->position = snapped;
        child->scale = c.scale;
        child->rotation = c.rotation * kDegreesToRadians;
        child->height = j;
        // A plain reference for the parent; brushes owns the child.
        parent->children.push_back(child);
    }
    return parent;
}

// Goes in at the front, ahead of the brushes already there, and places no children.
Brush* Csg::addBaseBrush(PlanetSurface* surface, const BrushSpec* spec, BrushProjection proj, BrushOp op,
                         const ky::Mat4& transform) {
    ky::CriticalSectionLock hold(brushLock);
    brushes.insert(brushes.begin(), std::make_unique<Brush>(surface, spec, proj, op, transform, -1, false));
    return brushes.front().get();
}

// Inserted back to front, which gives the order that repeated addBaseBrush calls would: made {A,
// B, C} leaves C, B, A at the front.
void Csg::addBaseBrushes(std::vector<std::unique_ptr<Brush>> made) {
    ky::CriticalSectionLock hold(brushLock);
    brushes.insert(brushes.begin(), std::make_move_iterator(made.rbegin()), std::make_move_iterator(made.rend()));
}

void Csg::mirrorBrushes(PlanetSurface* surface, std::vector<Brush*>& out) {
    const size_t first = out.size();
    const size_t count = brushes.size();
    int twin = 1;
    for (size_t i = 0; i < count; ++i) {
        Brush& s = *brushes[i];
        if (s.op == BO_Base)
            continue;
        bool below = false;
        // One vertex below z = 0 is enough to leave the brush without a twin; a vertex exactly on
        // the plane does not count.
        for (const vorl::VertexP3N3G3B3C4T4& v : s.geometry.vertices)
            below = below || v.position.z < 0;
        if (below)
            continue;
        // The reflection in the equatorial plane applied after the transform:
        // its third row, translation included, negated.
        ky::Mat4 m = s.transform;
        for (int col = 0; col < 4; ++col)
            m(2, col) = -m(2, col);
        auto copy = std::make_unique<Brush>(surface, s.spec, s.proj, s.op, m, -1, true);
        copy->weight = s.weight;
        copy->weightHard = s.weightHard;
        copy->weightScale = s.weightScale;
        copy->position = s.position;
        copy->scale = s.scale;
        copy->rotation = s.rotation;
        copy->height = s.height;
        copy->color = s.color;
        copy->useColor = true;
        // Both halves of a pair carry the same number, which ties them together.
        s.twinId = twin;
        copy->twinId = twin;
        ++twin;
        out.push_back(copy.release());
    }
    // Ownership passes to brushes here, after the loop, so that the loop never meets its own
    // copies. Entries that out held before the call are skipped, since they start below first.
    for (size_t k = first; k < out.size(); ++k)
        brushes.emplace_back(out[k]);
}

void Csg::loadSourceBrushes(PlanetSurface* surface, const ky::Json& json, vorl::SpecLib& specLibrary) {
    if (json.type() != ky::Json::TYPE_Array)
        return;
    for (uint64_t i = 0; i < json.size(); ++i) {
        auto b = std::make_unique<Brush>(surface, json.at(i), specLibrary);
        // An entry whose spec did not resolve is dropped and the rest still load.
        if (b->spec)
            brushes.push_back(std::move(b));
    }
}

ky::Json Csg::writeBrushesJson() const {
    ky::Json out = ky::Json::makeArray();
    for (const Brush* b : brushList())
        if (b->op != BO_Base)
            out.push_back(b->writeJson());
    return out;
}
