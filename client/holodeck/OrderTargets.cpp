/*
 * Turns order targets into JSON, names order kinds, and gives a drawn line of points one position
 * and one orientation. The two builders work alike: they take an up axis from a normalised
 * position, derive the remaining axes by cross products, let basis turn the three into a
 * quaternion, and place the target from the line's outermost points. Because up is a normalised
 * position, the points must be measured from the origin that up should point away from. The points
 * are handed to the target in the order given.
 */
#include "client/holodeck/OrderTargets.h"

#include <cmath>

#include "ky/Log.h"
#include "ky/Mat3.h"
#include "ky/Quat.h"

namespace client {

namespace {

using Vec = ky::Vec3<float>;

// Written as a negated comparison so that a vector holding NaN counts as zero too, since NaN > 0
// is false. basis and the tangent loop rely on this to turn such input away.
bool zero(const Vec& v) { return !(ky::lengthSquared(v) > 0); }

// The rotation whose matrix has rows a, b and c; the identity when an axis
// has no length (the basis is degenerate) or anything is not a number.
ky::Quat<float> basis(const Vec& a, const Vec& b, const Vec& c, bool normalise)
{
    if (zero(a) || zero(b) || zero(c))
        return {};
    ky::Mat3T<float> m;
    const Vec rows[3] = {a, b, c};
    for (int r = 0; r < 3; ++r) {
        m(r, 0) = rows[r].x;
        m(r, 1) = rows[r].y;
        m(r, 2) = rows[r].z;
    }
    ky::Quat<float> q = ky::Quat<float>::fromMatrix(m);
    if (normalise)
        q = q.normalized();
    // The length checks above let infinite components through, and those can still become NaN in
    // the conversion; this test keeps them out of the target.
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w))
        return {};
    return q;
}

TargetMessage multiPos(uint32_t planetId, const Vec& position, const ky::Quat<float>& orientation,
                       const std::vector<Vec>& positions)
{
    TargetMessage t;
    t.planetId = planetId;
    t.position = position;
    t.orientation = orientation;
    t.data.setPositions(positions);
    return t;
}

}  // namespace

ky::Json targetToJson(const TargetMessage& target)
{
    static const char* const types[] = {"spot", "entity", "sphere", "rect", "line", "multipos"};
    ky::Json j = ky::Json::makeObject();
    j.set("planetId", ky::Json(double(target.planetId)));
    j.set("position", ky::Json(target.position));
    j.set("orientation", ky::Json(target.orientation));
    TargetPayload& data = const_cast<TargetPayload&>(target.data);  // the accessors are not const
    const int32_t kind = int32_t(data.kind());
    // The kind indexes types, so it is checked first. A kind outside 0 to 5 yields only the three
    // common members, without "type".
    if (kind < 0 || kind > 5)
        return j;
    j.set("type", ky::Json(types[kind]));
    switch (data.kind()) {
    case TargetType::Entity:
        j.set("entity", ky::Json(double(data.entityId())));
        break;
    case TargetType::Sphere:
        j.set("radius", ky::Json(data.radius()));
        break;
    case TargetType::Rect:
        j.set("bounds", ky::Json(data.bounds()));
        break;
    case TargetType::Line:
        j.set("endpoint", ky::Json(data.endPoint()));
        break;
    case TargetType::MultiPos: {
        ky::Json list = ky::Json::makeArray();
        for (const Vec& p : data.positions())
            list.push_back(ky::Json(p));
        j.set("positions", list);
        break;
    }
    // Spot ends here: it has no member of its own beyond the common ones.
    default:
        break;
    }
    return j;
}

std::string orderKindToString(int32_t kind)
{
    // The null at index 6 keeps the later names on their own kinds, so that 7 gives "Reclaim"; the
    // test below sends 6 down the same path as a kind out of range.
    static const char* const names[16] = {"Move",   "SpecialMove", "Patrol", "Build",  "FactoryBuild",
                                          "Attack", nullptr,       "Reclaim", "Repair", "Assist",
                                          "Use",    "Load",        "Unload", "FireSecondaryWeapon",
                                          "Ping",   "MassTeleport"};
    if (kind >= 0 && kind < 16 && names[kind])
        return names[kind];
    KY_LOG(Error) << "orderKindToString" << " : unhandled case.";
    return "Invalid";
}

TargetMessage makeMultiPosTarget(uint32_t planetId, const std::vector<Vec>& positions)
{
    const size_t n = positions.size();
    if (n == 0)
        return multiPos(planetId, {0, 0, 0}, {}, positions);
    if (n == 1)
        return multiPos(planetId, positions[0], {}, positions);
    if (n == 2) {
        const Vec& p0 = positions[0];
        const Vec& p1 = positions[1];
        // Up is taken at the first point. With up (0,0,1) and dir (1,0,0), side is (0,1,0) and up2
        // is (0,0,1) again. When the line climbs, up2 points along up without its part along dir,
        // which keeps the three axes perpendicular.
        const Vec up = p0.normalized();
        const Vec dir = (p1 - p0).normalized();
        const Vec side = ky::cross(up, dir);
        const Vec up2 = ky::cross(dir, side);
        return multiPos(planetId, (p0 + p1) / 2.0f, basis(dir, side, up2, false), positions);
    }

    // The line's direction: the sum of the inner points' tangents that do
    // not double back on those taken before.
    Vec tangents{0, 0, 0}, ups{0, 0, 0};
    float count = 0;
    // The tangent at point i joins the midpoints of its two segments, which is the direction from
    // point i-1 to point i+1. Points at 0, 10 and 20 on one axis have midpoints 5 and 15, so the
    // tangent is +1. The first tangent with a length passes the dot test, because tangents is
    // still zero and the product is 0.
    for (size_t i = 1; i + 1 < n; ++i) {
        const Vec before = (positions[i - 1] + positions[i]) / 2.0f;
        const Vec after = (positions[i] + positions[i + 1]) / 2.0f;
        const Vec t = (after - before).normalized();
        if (zero(t) || ky::dot(t, tangents) < 0)
            continue;
        tangents = tangents + t;
        ups = ups + positions[i].normalized();
        count += 1;
    }
    // Points at 0, 10, 0, 10 on one axis get here: the neighbours of each inner point coincide, so
    // no tangent has a length. First to last then gives +1.
    if (count == 0) {
        // Every inner point doubles back: first to last.
        tangents = (positions[n - 1] - positions[0]).normalized();
        ups = ((positions[0] + positions[n - 1]) / 2.0f).normalized();
        count = 1;
    }
    const Vec up = (ups / count).normalized();
    const Vec dir = (tangents / count).normalized();
    const Vec side = ky::cross(up, dir);
    const Vec up2 = ky::cross(dir, side);
    const ky::Quat<float> orientation = basis(dir, side, up2, true);

    // back and front become the extreme points along dir, and s the farthest reach along side. The
    // strict comparisons keep the earlier point on a tie.
    const Vec back_dir = dir * -1.0f;
    Vec back = positions[0], front = positions[0];
    float backBest = ky::dot(positions[0], back_dir), frontBest = ky::dot(positions[0], dir);
    float s = -3.4028235e38f;
    for (const Vec& p : positions) {
        if (ky::dot(p, back_dir) > backBest) {
            backBest = ky::dot(p, back_dir);
            back = p;
        }
        if (ky::dot(p, dir) > frontBest) {
            frontBest = ky::dot(p, dir);
            front = p;
        }
        s = std::max(s, ky::dot(p, side));
    }
    // The middle of the two ends is moved along side until it is level with the farthest point. In
    // (dir, side) coordinates the points (0,0), (5,3), (10,0) give mid (5,0) and s 3, so the
    // target sits at (5,3).
    const Vec mid = (back + front) / 2.0f;
    return multiPos(planetId, mid + side * (s - ky::dot(side, mid)), orientation, positions);
}

TargetMessage makeFacingMultiPosTarget(uint32_t planetId, const std::vector<Vec>& positions, const Vec& reference,
                                       Vec& anchor)
{
    const size_t n = positions.size();
    if (n == 0) {
        anchor = {0, 0, 0};
        return multiPos(planetId, {0, 0, 0}, {}, positions);
    }
    // A single point takes the general path: it is its own centre, the segment loop does not run,
    // and both the anchor and the target land on it.
    Vec centre;
    if (n == 2) {
        centre = (positions[0] + positions[1]) / 2.0f;
    } else {
        // The middle of the bounding box, not the average, so that a dense cluster does not pull
        // the centre: 0, 1, 2 and 10 on one axis give 5, not 3.25.
        Vec lo = positions[0], hi = positions[0];
        for (const Vec& p : positions) {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
        centre = (lo + hi) / 2.0f;
    }
    const Vec up = centre.normalized();
    // fwd is the direction to the reference with its part along up removed, so it points from the
    // centre towards the reference but stays level. side lies across that view, whatever way the
    // line itself runs.
    const Vec to = (reference - centre).normalized();
    const Vec side = ky::cross(to, up);
    const Vec fwd = ky::cross(up, side);
    const ky::Quat<float> orientation = basis(side, fwd, up, true);
    if (n == 2) {
        anchor = centre;
        return multiPos(planetId, centre, orientation, positions);
    }

    Vec back = positions[0], front = positions[0];
    float backBest = -ky::dot(positions[0], side), frontBest = ky::dot(positions[0], side);
    float f = ky::dot(positions[0], fwd);
    for (const Vec& p : positions) {
        if (-ky::dot(p, side) > backBest) {
            backBest = -ky::dot(p, side);
            back = p;
        }
        if (ky::dot(p, side) > frontBest) {
            frontBest = ky::dot(p, side);
            front = p;
        }
        f = std::max(f, ky::dot(p, fwd));
    }

    // Where the drawn line crosses the plane through the centre across the
    // side axis, nearest the reference and in front of it.
    float best = ky::lengthSquared(reference - centre);
    anchor = centre;
    bool crossed = false;
    Vec crossing{0, 0, 0};
    for (size_t k = 1; k < n; ++k) {
        const Vec& a = positions[k - 1];
        const Vec step = positions[k] - a;
        const float d = ky::dot(step, side);
        // Segments almost parallel to the plane are passed over, which also keeps the division
        // away from zero. With a at side coordinate -4, a step of 10 and the centre at 0, u is
        // 0.4; only values from 0 to 1 lie on the segment.
        if (std::fabs(d) > 0.001f) {
            const float u = (ky::dot(side, centre) - ky::dot(side, a)) / d;
            if (u >= 0 && u <= 1) {
                crossing = a + step * u;
                crossed = true;
            }
        }
        // crossed stays set, so later segments test the last crossing again. That cannot move the
        // anchor: best never grows and the comparison is strict.
        if (crossed) {
            const float distance = ky::lengthSquared(reference - crossing);
            // 0.8 is the cosine of about 37 degrees: seen from the crossing, the reference must
            // lie within that angle of fwd.
            if (distance < best && ky::dot((reference - crossing).normalized(), fwd) >= 0.8f) {
                anchor = crossing;
                best = distance;
            }
        }
    }
    // The middle of the two side extremes, pushed along fwd until it is level with the point
    // nearest the reference's side.
    const Vec mid = (back + front) / 2.0f;
    return multiPos(planetId, mid + fwd * (f - ky::dot(fwd, mid)), orientation, positions);
}

}  // namespace client
