// client::ClientView's box snapping: a structure placed next to others is
// turned to line up with the nearest and set beside it with a gap, as the
// placement ghost and the pages' build fix-ups do.
//
// Callers: the placement ghost's step (updateFabPreview) and the pages'
// "worldview.fixupBuildLocations", which snap a blocked footprint to its
// neighbours' boxes; the area placement step and issueBuild, which test the
// drag and order the area's positions.
#include <algorithm>
#include <cmath>
#include <limits>

#include "client/game/ClientView.h"
#include "ky/Log.h"
#include "ky/Quat.h"
#include "specs/UnitSpec.h"
#include "vorl/geometry/OBB.h"

namespace client {

namespace {

// The box's extent along a unit direction.
float extentAlong(const ky::OBB& box, const ky::Vec3<float>& direction)
{
    float e = 0;
    for (int i = 0; i < 3; ++i)
        e += box.halfExtents[i] * std::fabs(ky::dot(box.axes[i], direction));
    return e;
}

}  // namespace

void ClientView::snapBoxBeside(const ky::OBB& neighbour, ky::OBB& box, float gap, ContactPlane* plane,
                               float* distance)
{
    // A quarter-turn multiple about the box's own up: none when its first
    // axis already runs with the neighbour's, half a turn when against it,
    // a quarter either way when its second axis does.
    const float h = ky::dot(box.axes[0], neighbour.axes[0]);
    const float t = ky::dot(box.axes[1], neighbour.axes[0]);
    float halfAngle = 0;  // of the turn's quaternion
    if (std::fabs(h) > std::fabs(t))
        halfAngle = h > 0 ? 0.0f : 1.5707964f;
    else
        halfAngle = t > 0 ? -0.7853982f : 0.7853982f;
    if (halfAngle != 0) {
        const ky::Vec3<float> up = box.axes[2];
        const ky::Quat<float> turn{up.x * std::sin(halfAngle), up.y * std::sin(halfAngle),
                                   up.z * std::sin(halfAngle), std::cos(halfAngle)};
        box.axes[0] = ky::normalize(ky::Quat<float>::rotate(turn, box.axes[0]));
        box.axes[1] = ky::normalize(ky::Quat<float>::rotate(turn, box.axes[1]));
    }

    // Beside the neighbour along the nearer of its horizontal axes.
    const ky::Vec3<float> offset = box.center - neighbour.center;
    const float along0 = ky::dot(offset, neighbour.axes[0]);
    const float along1 = ky::dot(offset, neighbour.axes[1]);
    const int k = std::fabs(along0) >= std::fabs(along1) ? 0 : 1;
    const float along = k == 0 ? along0 : along1;
    const ky::Vec3<float> axis = neighbour.axes[k] * (along >= 0 ? 1.0f : -1.0f);
    const float e = extentAlong(box, axis);
    const float wanted = neighbour.halfExtents[k] + e + gap;
    box.center = box.center + axis * (wanted - std::fabs(along));
    if (plane)
        *plane = {box.center - axis * e, axis};
    if (distance)
        *distance = e;
}

bool ClientView::findBoxOrientation(const std::vector<ky::OBB>& neighbours, ky::OBB& box)
{
    const ky::OBB entry = box;
    size_t nearest = neighbours.size();
    float best = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < neighbours.size(); ++i) {
        const ky::Vec3<float> d = neighbours[i].center - box.center;
        const float d2 = ky::dot(d, d);
        if (nearest == neighbours.size() || d2 < best) {
            best = d2;
            nearest = i;
        }
    }
    if (nearest == neighbours.size()) {
        KY_LOG(Error) << "ClientView::findBoxOrientation failed to find closest OBB";
        return false;
    }
    constexpr float kGap = 2;
    ContactPlane plane;
    float e = 0;
    snapBoxBeside(neighbours[nearest], box, kGap, &plane, &e);
    // Along the contact axis (either way) another neighbour closer than the
    // gap to the box's faces pushes the box back from it.
    for (size_t i = 0; i < neighbours.size(); ++i) {
        if (i == nearest)
            continue;
        for (float sense : {1.0f, -1.0f}) {
            const ky::Vec3<float> direction = plane.axis * sense;
            float d = 0;
            if (vorl::rayIntersectsObb(box.center, direction, neighbours[i], &d) && d < e + kGap)
                box.center = box.center - direction * (e - d + kGap);
        }
    }
    for (const ky::OBB& n : neighbours)
        if (box.overlaps(n)) {
            box = entry;
            return false;
        }
    return true;
}

bool ClientView::isAreaDragLongEnough(const UnitSpec& spec, const ky::Vec3<float>& start,
                                      const ky::Vec3<float>& current, bool alternative)
{
    const float separation = alternative ? spec.alt_area_build_separation : spec.area_build_separation;
    float e = spec.placement_size.y * 0.5f + separation;
    e = std::max(2 * e, 25.0f);
    return ky::length(current - start) >= e;
}

void ClientView::orderAreaBuildPositions(std::vector<ky::Vec3<float>>& positions, const ky::Vec3<float>& from,
                                         bool sphere)
{
    if (sphere && positions.size() > 1) {
        // Nearest first from the builder, each taken out by moving the last
        // remaining one into its place; the one left over comes last.
        std::vector<ky::Vec3<float>> left = positions, chain;
        chain.reserve(left.size());
        ky::Vec3<float> at = from;
        while (left.size() > 1) {
            size_t nearest = 0;
            float best = std::numeric_limits<float>::infinity();
            for (size_t i = 0; i < left.size(); ++i) {
                const ky::Vec3<float> d = left[i] - at;
                const float d2 = ky::dot(d, d);
                if (d2 < best) {  // the first of equals
                    best = d2;
                    nearest = i;
                }
            }
            at = left[nearest];
            chain.push_back(at);
            left[nearest] = left.back();
            left.pop_back();
        }
        chain.push_back(left.front());
        positions = std::move(chain);
    }
    std::reverse(positions.begin(), positions.end());
}

}  // namespace client
