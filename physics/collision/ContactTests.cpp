/*
 * Finds whether two shapes touch and, if so, the direction and depth of their overlap. The sphere
 * test works along the box's own axes and clamps the centre to its footprint. The box test
 * projects both boxes on candidate axes and keeps the one of least depth.
 */
#include "physics/collision/ContactTests.h"

#include <algorithm>
#include <cmath>

namespace {
using V3 = ky::Vec3<float>;
constexpr float kGuard = 1.1754944e-38f;  // 2^-126

// The box's projected interval on axis L.
void project(const ky::OBB& box, const V3& axis, float& lo, float& hi)
{
    float c = ky::dot(box.center, axis);
    float r = 0;
    // Each half extent counts by its absolute share along the axis. The axis need not be unit: its
    // length scales the intervals of both boxes alike.
    for (int k = 0; k < 3; ++k)
        r += std::fabs(ky::dot(box.axes[k], axis)) * box.halfExtents[k];
    lo = c - r;
    hi = c + r;
}
}  // namespace

std::optional<SphereContact> sphereObbContact(const V3& centre, float radius, const ky::OBB& box)
{
    V3 rel = centre - box.center;
    float h0 = box.halfExtents.x, h1 = box.halfExtents.y;
    float rx = ky::dot(rel, box.axes[0]);
    float ry = ky::dot(rel, box.axes[1]);
    float z = ky::dot(rel, box.axes[2]);
    float x = std::clamp(rx, -h0, h0);
    float y = std::clamp(ry, -h1, h1);
    if (x != rx || y != ry) {
        // z is left unclamped, so it cancels in diff and only distance across the footprint
        // counts.
        V3 closest = box.axes[0] * x + box.axes[1] * y + box.axes[2] * z;
        V3 diff = rel - closest;
        float dist = ky::length(diff);
        if (radius - dist < 0)
            return std::nullopt;
        return SphereContact{box.center + closest, diff / (dist + kGuard), radius - dist};
    }
    float dx = h0 - std::fabs(x);
    float dy = h1 - std::fabs(y);
    // The centre is over the footprint, so the nearer side wins: with half extents 4 and 2 and the
    // centre at (3.5, 0), dx = 0.5 and dy = 2 give +axis 0 and a depth of 0.5 + radius.
    V3 normal = dx > dy ? box.axes[1] * (y > 0 ? 1.0f : -1.0f) : box.axes[0] * (x > 0 ? 1.0f : -1.0f);
    return SphereContact{centre, normal, std::min(dx, dy) + radius};
}

std::optional<BoxContact> obbContact(const ky::OBB& a, const ky::OBB& b)
{
    static constexpr int kOrder[3] = {0, 2, 1};
    V3 axes[15];
    int n = 0;
    for (int i : kOrder)
        axes[n++] = a.axes[i];
    for (int j : kOrder)
        axes[n++] = b.axes[j];
    int crossI[15] = {}, crossJ[15] = {};
    for (int i : kOrder)
        for (int j : kOrder) {
            crossI[n] = i;
            crossJ[n] = j;
            axes[n++] = ky::cross(a.axes[i], b.axes[j]);
        }

    float overlaps[15];
    for (int k = 0; k < 15; ++k) {
        float minA, maxA, minB, maxB;
        project(a, axes[k], minA, maxA);
        project(b, axes[k], minB, maxB);
        if (maxA < minB || maxB < minA)
            return std::nullopt;
        overlaps[k] = std::min(maxA, maxB) - std::max(minA, minB);
    }

    int best = -1;
    float bestDepth = 1e9f;
    V3 bestNormal{};
    for (int k = 0; k < 15; ++k) {
        float lenSq = ky::lengthSquared(axes[k]);
        // Nearly parallel edges have a cross product near zero, whose direction is largely
        // rounding. The limit is on the square, so it skips lengths below 0.01.
        if (lenSq < 0.0001f)
            continue;
        float len = std::sqrt(lenSq);
        // An axis of length 0.5 halves the projections, so an overlap of 0.2 there is a depth of
        // 0.4.
        float depth = overlaps[k] / len;
        if (depth < bestDepth) {
            bestDepth = depth;
            bestNormal = axes[k] / len;
            best = k;
        }
    }
    if (best < 0)
        return std::nullopt;
    if (ky::dot(b.center - a.center, bestNormal) > 0)
        bestNormal = -bestNormal;
    if (best >= 6 && std::fabs(ky::dot(ky::cross(bestNormal, b.axes[crossJ[best]]), a.axes[crossI[best]])) < 0.0001f)
        return std::nullopt;
    return BoxContact{bestNormal, bestDepth};
}
