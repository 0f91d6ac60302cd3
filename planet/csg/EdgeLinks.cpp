/*
 * Finds, for each triangle edge, the triangle on its other side, using hash tables in place of a
 * tree search per edge. Vertices are first reduced to numbered distinct positions, then positions
 * lying almost together are paired, and directed edges between position numbers are hashed to the
 * triangles that have them. Each triangle then looks up its edges reversed. Where an edge has
 * several candidates, the triangle tree's pre-order decides between them, and the tree is built
 * only when that first happens.
 */
#include "planet/csg/EdgeLinks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "planet/csg/PositionKeys.h"

using position_keys::mix;
using position_keys::positionKey;
using position_keys::slotCountFor;

// Returns false, with the neighbours untouched, when there are too many triangles, an index is out
// of range or a used position is not finite; the caller must then link the edges another way. On
// true every neighbour has been written, -1 meaning none, and g may have gained a triangle tree.
bool linkEdgesAsTheSearchDoes(vorl::ManifoldGeometry& g) {
    constexpr uint32_t kNone = ~0u;
    const size_t vertexCount = g.vertices.size();
    const size_t triangleCount = g.triangles.size();
    // Keeps 3 * i + k, the number of a triangle's edge, within 31 bits, so it fits the 32-bit
    // entries and cannot equal kNone.
    if (triangleCount >= size_t(std::numeric_limits<int32_t>::max()) / 3)
        return false;
    // Each distinct position once, numbered in first-seen order.
    std::vector<uint32_t> positionOf(vertexCount, kNone);
    std::vector<std::array<uint32_t, 3>> keys;
    std::vector<ky::Vec3<float>> distinct;
    {
        // Masking with slots - 1 needs a power of two, and the probing loop needs at least one
        // free slot to end on.
        const size_t slots = slotCountFor(vertexCount);
        std::vector<uint32_t> table(slots, kNone);
        for (const vorl::ManifoldTriangle& t : g.triangles)
            for (const int32_t v : t.index) {
                if (v < 0 || size_t(v) >= vertexCount)
                    return false;
                if (positionOf[size_t(v)] != kNone)
                    continue;
                const ky::Vec3<float>& p = g.vertices[size_t(v)].position;
                // A NaN would break the ordering that the sort in x below depends on.
                if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
                    return false;
                const std::array<uint32_t, 3> key = positionKey(p);
                size_t at = mix((uint64_t(key[0]) << 32 | key[1]) ^ mix(key[2])) & (slots - 1);
                // Whole keys are compared, so two positions that hash alike only lengthen the
                // probe and are never merged.
                while (table[at] != kNone && keys[table[at]] != key)
                    at = (at + 1) & (slots - 1);
                if (table[at] == kNone) {
                    table[at] = uint32_t(keys.size());
                    keys.push_back(key);
                    distinct.push_back(p);
                }
                positionOf[size_t(v)] = table[at];
            }
    }
    // The other positions within the search's distance of each (the test
    // is the search's own): such a pair differs by less than 0.002 on x, so
    // a sweep in x meets it. Listed per position, most of which have none.
    const size_t positionCount = distinct.size();
    std::vector<std::pair<uint32_t, uint32_t>> close;
    {
        std::vector<std::pair<float, uint32_t>> alongX(positionCount);
        for (uint32_t k = 0; k < positionCount; ++k)
            alongX[k] = {distinct[k].x, k};
        std::sort(alongX.begin(), alongX.end());
        for (size_t k = 0; k < alongX.size(); ++k) {
            const ky::Vec3<float>& a = distinct[alongX[k].second];
            // Sorted by x, so the first one too far away ends the search. For x of 5.0, 5.0008 and
            // 5.003, the first is tested against the second and stops at the third.
            for (size_t j = k + 1; j < alongX.size() && alongX[j].first - alongX[k].first < 0.002f; ++j)
                if (ky::length(a - distinct[alongX[j].second]) < 0.001f) {
                    // Stored both ways round, so that either position finds the other in its own
                    // list.
                    close.emplace_back(alongX[k].second, alongX[j].second);
                    close.emplace_back(alongX[j].second, alongX[k].second);
                }
        }
    }
    std::sort(close.begin(), close.end());
    // Becomes the start of each position's run in close, and stays empty when there are no pairs.
    // For three positions with pairs (0,2) and (2,0), the counts {0,1,0,1} sum to {0,1,1,2}:
    // position 1 has an empty run and position 2 has entry 1.
    std::vector<uint32_t> closeFirst(close.empty() ? 0 : positionCount + 1, 0);
    if (!close.empty()) {
        for (const auto& c : close)
            ++closeFirst[c.first + 1];
        for (size_t k = 0; k < positionCount; ++k)
            closeFirst[k + 1] += closeFirst[k];
    }
    // Every directed edge between position numbers, listing the triangles
    // that have it.
    std::vector<std::array<uint32_t, 3>> corners(triangleCount);
    for (size_t i = 0; i < triangleCount; ++i)
        for (int k = 0; k < 3; ++k)
            corners[i][size_t(k)] = positionOf[size_t(g.triangles[i].index[k])];
    auto edgeKey = [](uint32_t from, uint32_t to) { return (uint64_t(from) << 32) | to; };
    const size_t slots = slotCountFor(3 * triangleCount);
    // All ones marks a free slot; no edge has that key, since position numbers stay below kNone.
    std::vector<uint64_t> edgeKeys(slots, ~0ull);
    std::vector<uint32_t> edgeHead(slots, kNone);
    std::vector<uint32_t> nextWithEdge(3 * triangleCount, kNone);
    auto slotOf = [&](uint64_t key) {
        size_t at = mix(key) & (slots - 1);
        while (edgeKeys[at] != ~0ull && edgeKeys[at] != key)
            at = (at + 1) & (slots - 1);
        return at;
    };
    // Each entry goes in at the head of its list, so running backwards leaves the lists in
    // ascending triangle order.
    for (size_t i = triangleCount; i-- > 0;)
        for (size_t k = 0; k < 3; ++k) {
            const uint64_t key = edgeKey(corners[i][k], corners[i][(k + 1) % 3]);
            const size_t at = slotOf(key);
            edgeKeys[at] = key;
            // Packs triangle and edge: triangle 4, edge 2 is entry 14, and 14 / 3 gives back 4.
            const uint32_t entry = uint32_t(3 * i + k);
            nextWithEdge[entry] = edgeHead[at];
            edgeHead[at] = entry;
        }
    // Each edge's matches, distinct; most edges have one or none.
    std::vector<std::array<int32_t, 3>> found(triangleCount);
    std::vector<uint32_t> rank;  // a triangle's place in the tree's pre-order, once needed
    std::vector<int32_t> matches[3];
    std::vector<std::pair<uint32_t, int32_t>> order;
    for (size_t i = 0; i < triangleCount; ++i) {
        bool several = false;
        for (size_t e = 0; e < 3; ++e) {
            const uint32_t a = corners[i][e], b = corners[i][(e + 1) % 3];
            std::vector<int32_t>& m = matches[e];
            m.clear();
            auto take = [&](uint32_t from, uint32_t to) {
                const size_t at = slotOf(edgeKey(from, to));
                for (uint32_t entry = edgeHead[at]; entry != kNone; entry = nextWithEdge[entry]) {
                    const int32_t r = int32_t(entry / 3);
                    if (size_t(r) != i && std::find(m.begin(), m.end(), r) == m.end())
                        m.push_back(r);
                }
            };
            auto eachClose = [&](uint32_t p, auto&& each) {
                each(p);
                if (!closeFirst.empty())
                    for (uint32_t c = closeFirst[p]; c < closeFirst[p + 1]; ++c)
                        each(close[c].second);
            };
            // A neighbour wound the same way runs along the shared edge from b to a. Positions
            // close to either end are tried too, so edges that nearly coincide still match.
            eachClose(b, [&](uint32_t from) { eachClose(a, [&](uint32_t to) { take(from, to); }); });
            found[i][e] = m.empty() ? -1 : m[0];
            several = several || m.size() > 1;
        }
        // With at most one candidate per edge the visiting order cannot change the result.
        if (!several)
            continue;
        if (rank.empty()) {
            g.buildTriangleTree();
            const std::vector<vorl::BVHTree::Node>& nodes = g.triangleTree.nodes;
            rank.assign(triangleCount, 0);
            std::vector<int32_t> stack;
            if (!nodes.empty())
                stack.push_back(0);
            uint32_t next = 0;
            while (!stack.empty()) {
                const vorl::BVHTree::Node& n = nodes[size_t(stack.back())];
                stack.pop_back();
                rank[size_t(n.primitive)] = next++;
                // Right is pushed before left so that left is popped first, as pre-order requires.
                // Node 0 is the root and nobody's child, so 0 can mean no child.
                if (n.right != 0)
                    stack.push_back(n.right);
                if (n.left != 0)
                    stack.push_back(n.left);
            }
        }
        order.clear();
        for (const std::vector<int32_t>& m : matches)
            for (const int32_t r : m)
                order.emplace_back(rank[size_t(r)], r);
        std::sort(order.begin(), order.end());
        // A triangle that matches two edges was listed twice.
        order.erase(std::unique(order.begin(), order.end()), order.end());
        std::array<int32_t, 3>& f = found[i];
        f = {-1, -1, -1};
        // A later match overwrites an earlier one until all three edges are filled. Say 7, 8 and 9
        // come in that order, edge 0 matches 7 and 9, and edge 1 matches 8. With no match for edge
        // 2 the result is {9, 8, -1}; if 8 also matches edge 2, the loop stops before 9 and gives
        // {7, 8, 8}.
        for (const auto& [place, r] : order) {
            if (f[0] != -1 && f[1] != -1 && f[2] != -1)
                break;
            for (size_t e = 0; e < 3; ++e)
                if (std::find(matches[e].begin(), matches[e].end(), r) != matches[e].end())
                    f[e] = r;
        }
    }
    for (size_t i = 0; i < triangleCount; ++i)
        for (size_t e = 0; e < 3; ++e)
            g.triangles[i].neighbour[e] = found[i][e];
    return true;
}
