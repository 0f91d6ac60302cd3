// The build shared by vorl::CornerQuadtree and vorl::CornerOctree: centre
// partition with a rank split, tight stored corners, node words.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "vorl/geometry/CornerOctree.h"
#include "vorl/geometry/CornerQuadtree.h"

namespace vorl {
namespace {

// Builds a bounding tree over 2D or 3D items and packs it into 32-bit node words, one corner point
// per node and a permutation of item numbers. Both public build methods clear their members, wrap
// the caller's boxes as Box values and run the shared buildCornerTree. It reads each item's box
// once, then splits index ranges from a work stack until they are small enough for a leaf. The
// nodes are packed last, when the child numbers are known, and the callers then move or copy the
// arrays into their own members.
template <int D> struct Box {
    std::array<float, D> lo, hi;
};

// Working form of a node before packing. Its items are order[first, last), and a childMask of 0
// marks a leaf, since a node that is split gets at least two children.
template <int D> struct BuildNode {
    Box<D> bounds;
    uint32_t childMask = 0;
    uint64_t firstChild = 0;
    uint64_t first = 0;
    uint64_t last = 0;  // exclusive
};

template <int D> inline constexpr int kChildren = 1 << D;

// nodes and corners run in parallel, one entry per node with the root at 0. depth is the deepest
// level holding a split node, or 1 when the root is itself a leaf.
template <int D> struct BuiltTree {
    std::vector<uint32_t> nodes;
    std::vector<std::array<float, D>> corners;
    std::vector<uint64_t> order;
    uint64_t depth = 0;
};

// The two trees differ in their centre formula (which decides the child of an
// item whose centroid lies on a centre, so it must not be unified) and in the
// empty bounds the tight corners grow from.
template <int D> float centreOf(float lo, float hi) {
    if constexpr (D == 3)
        return (lo + hi) * 0.5f;
    else
        return (hi - lo) * 0.5f + lo;
}

template <int D> Box<D> emptyBox() {
    Box<D> b;
    if constexpr (D == 3) {
        b.lo.fill(std::numeric_limits<float>::infinity());
        b.hi.fill(-std::numeric_limits<float>::infinity());
    } else {
        b.lo.fill(3.4028235e38f);
        b.hi.fill(1.1754944e-38f);
    }
    return b;
}

// Ascending with NaN after everything, so a NaN centroid cannot break the sort.
bool lessNanLast(float a, float b) {
    if (std::isnan(a))
        return false;
    if (std::isnan(b))
        return true;
    return a < b;
}

template <int D>
BuiltTree<D> buildCornerTree(const char* what, const Box<D>& root, uint64_t count,
                             const std::function<Box<D>(uint64_t)>& itemBox, uint32_t maxLeafItems, uint32_t k) {
    // A node word spends one bit on the leaf flag and k on the count or child mask, leaving 31 - k
    // for an index. With k = 8 the limit is 2^23 = 8388608, for items and nodes alike.
    const uint64_t limit = uint64_t(1) << (31 - k);
    if (count > limit)
        throw std::length_error(std::string(what) + "::build: " + std::to_string(count) +
                                " items exceed the index field's limit of " + std::to_string(limit));
    BuiltTree<D> out;
    if (count == 0)
        return out;

    std::vector<Box<D>> boxes(count);
    std::vector<std::array<float, D>> cent(count);
    out.order.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
        out.order[i] = i;
        boxes[i] = itemBox(i);
        for (int a = 0; a < D; ++a)
            cent[i][a] = centreOf<D>(boxes[i].lo[a], boxes[i].hi[a]);
    }

    std::vector<BuildNode<D>> nodes;
    nodes.push_back({root, 0, 0, 0, count});
    out.corners.push_back(root.lo);
    out.depth = 1;

    if (count > maxLeafItems) {
        struct Work {
            uint64_t node, level;
        };
        std::vector<Work> work{{0, 1}};
        uint64_t* ord = out.order.data();
        while (!work.empty()) {
            Work w = work.back();
            work.pop_back();
            // A copy, not a reference: the push_back of children below can reallocate nodes. The
            // work stack holds node numbers for the same reason.
            const Box<D> nb = nodes[w.node].bounds;
            std::array<float, D> c;
            for (int a = 0; a < D; ++a)
                c[a] = centreOf<D>(nb.lo[a], nb.hi[a]);

            // Ranges [cut[i], cut[i + 1]) per child number, highest axis outermost.
            auto splitBy = [&](bool byRank) {
                std::array<uint64_t, kChildren<D> + 1> cut{};
                std::vector<uint64_t> seg{nodes[w.node].first, nodes[w.node].last};
                for (int a = D - 1; a >= 0; --a) {
                    // Each axis doubles the segments, and empty ones are kept so that a segment's
                    // position stays equal to its child number. In 2D the y pass gives [low, high]
                    // and the x pass then splits both, so bit 0 means high x and bit 1 high y.
                    std::vector<uint64_t> next{seg.front()};
                    for (size_t s = 0; s + 1 < seg.size(); ++s) {
                        uint64_t* b = ord + seg[s];
                        uint64_t* e = ord + seg[s + 1];
                        uint64_t* m;
                        if (byRank) {
                            std::sort(b, e, [&](uint64_t x, uint64_t y) { return lessNanLast(cent[x][a], cent[y][a]); });
                            m = b + (e - b) / 2;
                        } else {
                            // A centroid exactly on the centre goes to the high side, and so does
                            // a NaN one, as the comparison is false for it.
                            m = std::partition(b, e, [&](uint64_t x) { return cent[x][a] < c[a]; });
                        }
                        next.push_back(uint64_t(m - ord));
                        next.push_back(seg[s + 1]);
                    }
                    seg = std::move(next);
                }
                std::copy(seg.begin(), seg.end(), cut.begin());
                return cut;
            };
            auto cut = splitBy(false);
            int nonEmpty = 0;
            for (int i = 0; i < kChildren<D>; ++i)
                nonEmpty += cut[i + 1] > cut[i];
            // All centroids fell in one cell, for example because they coincide, so another centre
            // split might never separate them. Halving by rank always makes progress: a split
            // range has at least two items, and two items already end up in different children.
            if (nonEmpty == 1)
                cut = splitBy(true);

            // The children are appended together in ascending child number with empty ones
            // skipped. With mask 1010 in binary, child 1 is at f and child 3 at f + 1.
            const uint64_t f = nodes.size();
            for (int i = 0; i < kChildren<D>; ++i) {
                if (cut[i + 1] == cut[i])
                    continue;
                Box<D> tight = emptyBox<D>();
                for (uint64_t p = cut[i]; p < cut[i + 1]; ++p) {
                    const Box<D>& b = boxes[ord[p]];
                    for (int a = 0; a < D; ++a) {
                        // A NaN coordinate fails both comparisons and leaves the bounds as they
                        // were.
                        if (b.lo[a] < tight.lo[a])
                            tight.lo[a] = b.lo[a];
                        if (b.hi[a] > tight.hi[a])
                            tight.hi[a] = b.hi[a];
                    }
                }
                BuildNode<D> child{nb, 0, 0, cut[i], cut[i + 1]};
                std::array<float, D> corner;
                for (int a = 0; a < D; ++a) {
                    // One side per axis moves to the items' extent while the other stays the
                    // parent's. The corner together with the child number and the parent's box is
                    // therefore enough to recover the child's box.
                    if (i & (1 << a)) {
                        corner[a] = tight.lo[a];
                        child.bounds.lo[a] = tight.lo[a];
                    } else {
                        corner[a] = tight.hi[a];
                        child.bounds.hi[a] = tight.hi[a];
                    }
                }
                if (nodes.size() >= limit)
                    throw std::length_error(std::string(what) + "::build: node numbers exceed the index field's limit of " +
                                            std::to_string(limit));
                nodes.push_back(child);
                out.corners.push_back(corner);
                nodes[w.node].childMask |= 1u << i;
                if (cut[i + 1] - cut[i] <= maxLeafItems) {
                    // Partitioning and sorting by centroid leave items in no useful order, so a
                    // leaf's range is put back into ascending item number.
                    std::sort(ord + cut[i], ord + cut[i + 1]);
                } else {
                    work.push_back({nodes.size() - 1, w.level + 1});
                    out.depth = std::max(out.depth, w.level + 1);
                }
            }
            nodes[w.node].firstChild = f;
        }
    }

    out.nodes.reserve(nodes.size());
    for (const BuildNode<D>& n : nodes) {
        // The count is stored less one, so 2^k items still fit in k bits. With k = 4, a leaf of 3
        // items starting at 5 becomes 1 + (2 << 1) + (5 << 5) = 165. An inner node keeps bit 0
        // clear: mask 1010 in binary with first child 1 gives 20 + 32 = 52.
        if (n.childMask == 0)
            out.nodes.push_back(uint32_t(1u | ((n.last - n.first - 1) << 1) | (n.first << (k + 1))));
        else
            out.nodes.push_back(uint32_t((n.childMask << 1) | (n.firstChild << (k + 1))));
    }
    return out;
}

// Bits needed to write v: 0 gives 0, 7 gives 3 and 8 gives 4.
uint32_t bitsFor(uint64_t v) {
    uint32_t b = 0;
    while (v) {
        ++b;
        v >>= 1;
    }
    return b;
}

}  // namespace

CornerOctree::CornerOctree(uint32_t maxLeafItems) : maxLeafItems(maxLeafItems) {
    // Zero has to be refused because a range of one item would then still be split, each time into
    // a single child.
    if (maxLeafItems < 1 || maxLeafItems > (1u << kFieldBits))
        throw std::invalid_argument("CornerOctree: leaf size must be 1 to 256, not " + std::to_string(maxLeafItems));
}

void CornerOctree::build(const ky::AABB& rootBounds, uint64_t itemCount,
                         const std::function<ky::AABB(uint64_t)>& itemBox) {
    // Cleared before the build, so if the item limit or the callback throws, the tree is left
    // empty rather than holding old nodes under new bounds.
    depth = 0;
    count = 0;
    bounds = rootBounds;
    nodes.clear();
    corners.clear();
    order.clear();
    Box<3> root{{rootBounds.min.x, rootBounds.min.y, rootBounds.min.z}, {rootBounds.max.x, rootBounds.max.y, rootBounds.max.z}};
    BuiltTree<3> t = buildCornerTree<3>(
        "CornerOctree", root, itemCount,
        [&](uint64_t i) {
            ky::AABB b = itemBox(i);
            return Box<3>{{b.min.x, b.min.y, b.min.z}, {b.max.x, b.max.y, b.max.z}};
        },
        maxLeafItems, kFieldBits);
    depth = t.depth;
    count = itemCount;
    nodes = std::move(t.nodes);
    order = std::move(t.order);
    corners.resize(t.corners.size());
    for (size_t i = 0; i < corners.size(); ++i)
        corners[i] = {t.corners[i][0], t.corners[i][1], t.corners[i][2]};
}

void CornerOctree::build(const ky::AABB& rootBounds, std::span<const ky::AABB> itemBoxes) {
    build(rootBounds, itemBoxes.size(), [&](uint64_t i) { return itemBoxes[i]; });
}

CornerQuadtree::CornerQuadtree(uint32_t maxLeafItems) : maxLeafItems(maxLeafItems) {
    if (maxLeafItems < 1 || maxLeafItems > (1u << 27))
        throw std::invalid_argument("CornerQuadtree: leaf size must be 1 to 2^27, not " + std::to_string(maxLeafItems));
    // At least 4 bits, as an inner node keeps its four-child mask in the same field. Leaf sizes up
    // to 16 give k = 4, while 17 gives 5, and each further bit halves the number of items and
    // nodes allowed.
    k = std::max<uint32_t>(4, bitsFor(maxLeafItems - 1));
}

void CornerQuadtree::build(const CornerRect& rootBounds, uint64_t itemCount,
                           const std::function<CornerRect(uint64_t)>& itemRect) {
    depth = 0;
    count = 0;
    bounds = rootBounds;
    nodes.clear();
    corners.clear();
    order.clear();
    stack.clear();
    Box<2> root{{rootBounds.minX, rootBounds.minY}, {rootBounds.maxX, rootBounds.maxY}};
    BuiltTree<2> t = buildCornerTree<2>(
        "CornerQuadtree", root, itemCount,
        [&](uint64_t i) {
            CornerRect r = itemRect(i);
            return Box<2>{{r.minX, r.minY}, {r.maxX, r.maxY}};
        },
        maxLeafItems, k);
    // Levels rather than the deepest inner level: the scratch stack needs one
    // entry per level, leaves included.
    depth = t.depth + (t.nodes.size() > 1 ? 1 : 0);
    count = itemCount;
    nodes = std::move(t.nodes);
    order = std::move(t.order);
    corners.resize(t.corners.size());
    for (size_t i = 0; i < corners.size(); ++i)
        corners[i] = {t.corners[i][0], t.corners[i][1]};
    stack.resize(depth);
}

void CornerQuadtree::build(const CornerRect& rootBounds, std::span<const CornerRect> itemRects) {
    build(rootBounds, itemRects.size(), [&](uint64_t i) { return itemRects[i]; });
}

}  // namespace vorl
