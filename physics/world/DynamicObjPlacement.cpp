// Placement of a DynamicObj after it moved: ground bodies onto the planet's
// collision surfaces or the structures standing on them, underwater bodies
// onto the ground below the water, free bodies (air, orbit, water) get their
// altitude and layer changes, and a body without a layer chooses one. Serial:
// the post-update's serial phase, warp, setWorldLayer and construction; a
// ground body whose prepared probe holds and keeps its layer is placed on
// any thread (DynamicObj::postUpdateAlone), which reads and writes only the
// body and the collision geometry's answers.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ky/Log.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "vorl/geometry/GeometricTests.h"

namespace {
using V3 = ky::Vec3<float>;
// Bits 0 to 3 and 6. A body is tilted onto its ground triangle, or probed ahead, just while its
// layer is one of these.
constexpr int32_t kGroundLayers = 0x4f;

// A placement candidate: a copy of the body's point, mesh and triangle.
struct Candidate {
    // Keeps the mesh reference beside the triangle, which points into that mesh. Probes write into
    // these copies, so a rejected candidate leaves the body as it was.
    V3 point;
    ky::Ref<CollisionMesh> mesh;
    const CollisionTriangle* triangle;
};

// True when p lies straight above or below q along up, within 1e-4 units: p = q + up * 3 passes,
// while a point that slid sideways by 0.01 fails.
bool onVerticalLine(const V3& p, const V3& q, const V3& up) { return vorl::distanceToLine(p, q, q + up) < 1e-4f; }
// Positions are planet-centred, so a larger length is a higher point; squares spare the root.
// Equal heights give false.
bool higher(const Candidate& a, const Candidate& b) { return ky::lengthSquared(a.point) > ky::lengthSquared(b.point); }
// Bit for bit: a probe's answer is the same only for the same input.
bool same(const V3& a, const V3& b) { return std::memcmp(&a, &b, sizeof(V3)) == 0; }
bool same(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }
}  // namespace

// Takes both a structure flag and the WL_Structure bit to leave the plain probe. Clearing the bit
// in collisionLayers is therefore enough to send later placements back to it.
bool DynamicObj::probesPlainGround() const
{
    return !((structureSeek || structurePlacement) && (collisionLayers & WL_Structure) != 0);
}

void DynamicObj::prepareGroundProbe()
{
    // Cleared before the early returns, so a body that isn't probed this time can't offer an
    // earlier answer.
    prepared_.valid = false;
    // The bodies placeByLayer sends to the plain ground probe.
    if (!active || !posDirty || worldLayer == 0 || (worldLayer & kGroundLayers) == 0 || !probesPlainGround())
        return;
    const CollisionGeometry* g = world().collisionGeometry.get();
    if (!g)
        return;
    PreparedProbe& p = prepared_;
    // The from fields, direction, radius, layers and requireC record the input for
    // preparedProbeHolds. The probe works in place on position, mesh and triangle, which start as
    // copies, so the body itself stays unchanged here.
    p.geometryChanges = g->changeCount();
    p.from = pos;
    p.fromMesh = groundMesh.get();
    p.fromTriangle = groundTriangle;
    p.direction = up;
    // A body of radius 2 probes with 5, one of radius 8 with 8. preparedProbeHolds and probeGround
    // must use the same expression, or the prepared answer stops matching the serial one.
    p.radius = std::max(5.0f, radius);
    p.layers = collisionLayers;
    p.requireC = !anySurfaceMesh;
    p.position = pos;
    p.mesh = groundMesh;
    p.triangle = groundTriangle;
    p.found = g->probeSurface(p.position, p.mesh, p.triangle, p.direction, p.radius, p.layers, p.requireC);
    p.valid = true;
}

bool DynamicObj::preparedProbeHolds(const CollisionGeometry& g) const
{
    const PreparedProbe& p = prepared_;
    return p.valid && p.geometryChanges == g.changeCount() && same(p.from, pos) && p.fromMesh == groundMesh.get() &&
           p.fromTriangle == groundTriangle && same(p.direction, up) && same(p.radius, std::max(5.0f, radius)) &&
           p.layers == collisionLayers && p.requireC == !anySurfaceMesh;
}

bool DynamicObj::probeGround(const CollisionGeometry& g)
{
    PreparedProbe& p = prepared_;
    const bool holds = preparedProbeHolds(g);
    // An answer serves once: it is spent here whether or not it still holds.
    p.valid = false;
    if (!holds) {
        // Drops the reference, so an unused answer doesn't keep its mesh alive.
        p.mesh = nullptr;
        return g.probeSurface(pos, groundMesh, groundTriangle, up, std::max(5.0f, radius), collisionLayers,
                              !anySurfaceMesh);
    }
    // Taken even when found is false, because the direct probe above also works in place on the
    // body's own fields; the caller sees the same result on either path.
    pos = p.position;
    groundMesh = std::move(p.mesh);
    groundTriangle = p.triangle;
    p.mesh = nullptr;
    return p.found;
}

bool DynamicObj::groundUpdatePlacement()
{
    bool result = false;
    if (!probesPlainGround()) {
        result = groundUpdatePlacementOnStructure();
    } else if (const CollisionGeometry* g = world().collisionGeometry.get()) {
        result = probeGround(*g);
    }
    layersChanged = false;
    if (result) {
        // The surface decides the layer: landing on a mesh of another layer moves the body there.
        if (groundMesh && groundMesh->mLayers != worldLayer)
            setWorldLayer(groundMesh->mLayers);
        posDirty = true;
    }
    return result;
}

bool DynamicObj::groundUpdateUnderwater()
{
    bool found = false;
    if (const CollisionGeometry* g = world().collisionGeometry.get())
        found = g->probeSurface(pos, groundMesh, groundTriangle, up, std::max(5.0f, radius), collisionLayers, true);
    layersChanged = false;
    // Computed after the probe, which works on pos in place, so the three units are measured from
    // the probed point.
    V3 sunk = pos - up * 3;
    if (found) {
        pos = sunk;
        posDirty = true;
    } else if (ky::length(sunk) >= world().minGroundRadius) {
        // With minGroundRadius 1000 and up radial, a body at 1010 sinks to 1007. One at 1002 would
        // reach 999, so the next branch stops it at 1000; one already at or below 1000 stays put.
        pos = sunk;
    } else if (ky::length(pos) > world().minGroundRadius) {
        // Nothing below to rest on: sink no further than the lowest ground.
        pos = pos.normalized() * world().minGroundRadius;
    }
    waterDepth = world().waterRadius - ky::length(pos);
    return found;
}

bool DynamicObj::groundUpdatePlacementOnStructure()
{
    const CollisionGeometry* g = world().collisionGeometry.get();
    if (!g) {
        KY_LOG(Error) << "DynamicObj::groundUpdatePlacementOnStructure - Failed to find structure. This is unexpected.";
        return false;
    }
    const V3 p0 = pos;
    const float r = std::max(radius, 20.0f);
    // Reaches 2r to each side of p along up: with the minimum r of 20, a segment 80 units long.
    auto seg = [&](const V3& p) { return CollisionSegment{p + up * (2 * r), p - up * (2 * r)}; };
    // Ground and structures are searched separately, so that the two hits can be compared by
    // height.
    const int32_t groundMask = collisionLayers & ~WL_Structure;
    Candidate s{pos, groundMesh, groundTriangle};
    Candidate gr = s;
    auto take = [&](const Candidate& c) {
        pos = c.point;
        groundMesh = c.mesh;
        groundTriangle = c.triangle;
    };

    if (structureSeek) {
        bool foundS = g->rayHitTest(s.point, s.mesh, s.triangle, seg(p0), up, r, WL_Structure, true);
        // A structure hit counts as underfoot just when it lies on the body's own vertical; a hit
        // off to the side doesn't put the body on the structure.
        bool below = foundS && onVerticalLine(s.point, p0, up);
        if (!onStructure) {
            if (!foundS) {
                KY_LOG(Error)
                    << "DynamicObj::groundUpdatePlacementOnStructure - Failed to find structure. This is unexpected.";
                return false;
            }
            if (below) {
                onStructure = true;
                gr = s;
                bool foundG = g->rayHitTest(gr.point, gr.mesh, gr.triangle, seg(gr.point), up, r, groundMask, true);
                if (foundG && vorl::distanceToLine(gr.point, s.point, s.point + up) != 0)
                    take(higher(gr, s) ? gr : s);
                else
                    take(s);
                return true;
            }
            // The structure was found but isn't underfoot: the body takes the ground and
            // onStructure stays false, so the next placement seeks again.
            bool foundG = g->rayHitTest(gr.point, gr.mesh, gr.triangle, seg(p0), up, r, groundMask, true);
            if (foundG) {
                take(gr);
                return true;
            }
            KY_LOG(Error) << "DynamicObj::groundUpdatePlacementOnStructure - Failed to find structure or ground. "
                             "This is highly unexpected.";
            return false;
        }
        if (!foundS) {
            KY_LOG(Error) << "DynamicObj::groundUpdatePlacementOnStructure - Failed to stay on structure. This is "
                             "unexpected.";
            return false;
        }
        gr = s;
        bool foundG = g->probeSurface(gr.point, gr.mesh, gr.triangle, up, r, groundMask, true);
        // Ground on the structure point's vertical yields to the structure. Ground found off to
        // the side wins if it is higher: 1004 against 1002 takes the ground, 1002 against 1002 the
        // structure.
        if (foundG && !onVerticalLine(gr.point, s.point, up))
            take(higher(gr, s) ? gr : s);
        else
            take(s);
        return true;
    }

    g->probeSurface(gr.point, gr.mesh, gr.triangle, up, r, groundMask, true);
    if (!onStructure) {
        take(gr);
        return true;
    }
    bool foundS = g->probeSurface(s.point, s.mesh, s.triangle, up, r, WL_Structure, true);
    // The body stays on the structure while that is found, on its vertical and strictly higher
    // than the ground. Structure at 1004 over ground at 1000 keeps it; both at 1000 ends it.
    if (!foundS || !onVerticalLine(s.point, p0, up) || !higher(s, gr)) {
        onStructure = false;
        if ((collisionLayers & WL_Structure) != 0) {
            // From the next placement on, probesPlainGround is true and the body follows the plain
            // surface.
            collisionLayers &= ~WL_Structure;
            layersChanged = true;
        }
        take(gr);
    } else {
        take(s);
    }
    return true;
}

bool DynamicObj::updateAltitude()
{
    PhysicsWorld& w = world();
    centreDistance = ky::length(pos);
    // Needs a position away from the planet's centre, where no radial direction exists.
    radialUp = pos / centreDistance;
    if (worldLayer != WL_Orbital) {
        float top = std::max({w.maxGroundRadius, w.waterRadius, w.secondSurfaceRadius}) + 5;
        float bottom = w.minGroundRadius - 5;
        // The segment starts top units above the body, so that ground over a sunken body is met
        // too, and subtracting top gives a signed height. With top 1025 and ground at 1000, a body
        // at 1010 starts from 2035, hits after 1035 and gets 10; a body at 990 gets -10.
        V3 from = pos + radialUp * top, to = radialUp * bottom;
        float fraction;
        // Tries the triangle already known first, which spares the search through the whole
        // geometry when it is hit.
        if (groundTriangle &&
            vorl::segmentHitsTriangle(from, to, groundTriangle->a, groundTriangle->b, groundTriangle->c, &fraction)) {
            heightAboveGround = ky::length(to - from) * fraction - top;
        } else {
            // Structures can count as ground for Air bodies, but not for the other layers handled
            // here.
            int32_t mask = worldLayer == WL_Air ? collisionLayers : collisionLayers & ~WL_Structure;
            SegmentHitResult hit;
            if (w.collisionGeometry)
                hit = w.collisionGeometry->segmentHitTest({from, to}, mask, false, false);
            heightAboveGround = hit.mesh ? hit.distance - top : centreDistance - w.minGroundRadius;
        }
        // At exactly waterRadius neither this test nor the one for negative depth fires, so a body
        // on the water line keeps its layer.
        if (worldLayer == WL_Air && w.waterRadius > centreDistance)
            setWorldLayer(WL_Underwater);
        if (worldLayer == WL_Underwater) {
            waterDepth = w.waterRadius - centreDistance;
            if (waterDepth < 0)
                setWorldLayer(WL_Air);
        }
    } else {
        heightAboveGround = centreDistance - w.planetRadius;
    }
    if (!spec().allowUnderground && heightAboveGround < 0) {
        // A height of -10 lifts the body by 10.0001, just clear of the surface.
        pos += radialUp * (0.0001f - heightAboveGround);
        posDirty = true;
        if (alignToGround) {
            groundUpdatePlacement();
            if (groundTriangle && (worldLayer & kGroundLayers) != 0)
                alignToGroundTriangle();
        }
    }
    return true;
}

bool DynamicObj::chooseInitialLayer()
{
    PhysicsWorld& w = world();
    int32_t layer;
    // The bound is inclusive: with planetRadius 1000, a body at 1390 or beyond starts in orbit and
    // skips the surface probes.
    if (ky::length(pos) >= w.planetRadius + 400 - 10) {
        layer = WL_Orbital;
    } else {
        if (spec().underwater) {
            groundUpdateUnderwater();
            if (groundTriangle && worldLayer == WL_Underwater) {
                alignToGroundTriangle();
                return true;
            }
        }
        if (alignToGround && snapToGroundAndAlign())
            return true;
        // Reached when no ground placement succeeded. A body exactly at waterRadius starts
        // Underwater.
        layer = ky::length(pos) > w.waterRadius ? WL_Air : WL_Underwater;
    }
    setWorldLayer(layer);
    // Must follow setWorldLayer, since the way altitude is measured depends on the layer.
    updateAltitude();
    return true;
}

bool DynamicObj::snapToGroundAndAlign()
{
    groundUpdatePlacement();
    // Judged by the triangle and layer the body now holds, not by the placement's return value.
    if (groundTriangle && (worldLayer & kGroundLayers) != 0) {
        alignToGroundTriangle();
        return true;
    }
    return false;
}

// Needs a groundTriangle; the callers here check it first. The turn from up to the normal is
// multiplied on the left, so it acts in world space on top of the present orientation. Normalizing
// keeps rounding from building up over repeated alignments.
void DynamicObj::alignToGroundTriangle()
{
    ky::Quat<float> q = ky::Quat<float>::fromTo(up, groundTriangle->normal);
    setOrient((q * orient).normalized());
}
