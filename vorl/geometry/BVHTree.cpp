#include "vorl/geometry/BVHTree.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "ky/Heap.h"
#include "ky/Log.h"

namespace vorl {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

bool isResetBox(const ky::AABB& b)
{
    return b.min.x == kInf && b.min.y == kInf && b.min.z == kInf && b.max.x == -kInf && b.max.y == -kInf &&
           b.max.z == -kInf;
}

bool allFinite(const ky::Vec3<float>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Closed on every axis: touching boxes overlap.
bool boxesOverlap(const ky::AABB& a, const ky::AABB& b)
{
    return a.max.x >= b.min.x && b.max.x >= a.min.x && a.max.y >= b.min.y && b.max.y >= a.min.y &&
           a.max.z >= b.min.z && b.max.z >= a.min.z;
}

// Whether every union of some of these boxes comes out the same bits in any
// order: a union is a minimum or maximum per component, which only order
// decides where the extreme is a zero present with both signs. So: no
// component holds both +0 and -0 across the boxes.
template <class Entry> bool unionsIgnoreOrder(const std::vector<Entry>& list)
{
    bool seen[2][6] = {};
    for (const Entry& e : list) {
        const float c[6] = {e.box.min.x, e.box.min.y, e.box.min.z, e.box.max.x, e.box.max.y, e.box.max.z};
        for (int k = 0; k < 6; ++k)
            if (c[k] == 0.0f)
                seen[std::signbit(c[k]) ? 1 : 0][k] = true;
    }
    for (int k = 0; k < 6; ++k)
        if (seen[0][k] && seen[1][k])
            return false;
    return true;
}

// Moves the entries of [first, last) that are `less` than the pivot before
// the others, in no particular order, and returns where the others begin.
// Both ends are read a block at a time into lists of the misplaced entries,
// which are then swapped pairwise: each entry is compared once without a
// branch on the answer (on geometric data a coin toss the branch predictor
// loses), and only misplaced entries move. What is left between the ends,
// at most two blocks, is partitioned one entry at a time, again by the
// answer rather than a branch on it.
template <class Entry, class Less>
Entry* partitionLess(Entry* first, Entry* last, const Entry& pivot, const Less& less)
{
    constexpr int kBlock = 64;
    uint8_t misplacedLeft[kBlock], misplacedRight[kBlock];
    int leftCount = 0, rightCount = 0, leftStart = 0, rightStart = 0;
    // [first, l) holds only lesser entries and [r, last) none; the blocks
    // [l, l + kBlock) and [r - kBlock, r) are scanned whenever their lists
    // are empty, and move on once every entry listed has been swapped.
    Entry* l = first;
    Entry* r = last;
    while (r - l > 2 * kBlock) {
        if (leftCount == 0) {
            leftStart = 0;
            for (int i = 0; i < kBlock; ++i) {
                misplacedLeft[leftCount] = uint8_t(i);
                leftCount += !less(l[i], pivot);
            }
        }
        if (rightCount == 0) {
            rightStart = 0;
            for (int i = 0; i < kBlock; ++i) {
                misplacedRight[rightCount] = uint8_t(i);
                rightCount += less(*(r - 1 - i), pivot);
            }
        }
        const int pairs = std::min(leftCount, rightCount);
        for (int k = 0; k < pairs; ++k)
            std::swap(l[misplacedLeft[leftStart + k]], *(r - 1 - misplacedRight[rightStart + k]));
        leftCount -= pairs;
        rightCount -= pairs;
        leftStart += pairs;
        rightStart += pairs;
        if (leftCount == 0)
            l += kBlock;
        if (rightCount == 0)
            r -= kBlock;
    }
    Entry* split = l;
    for (Entry* it = l; it != r; ++it) {
        const bool lesser = less(*it, pivot);
        std::swap(*split, *it);
        split += lesser;
    }
    return split;
}

// Ranges of at least kSampledSelection entries take their pivot from a
// sample of kSample.
constexpr size_t kSampledSelection = 2048;
constexpr size_t kSample = 63;

// Puts the entry of rank nth under the strict total order `less` at nth, the
// lesser ones before it and the greater after, in no particular order. The
// sets, and so everything but the order inside each part, are those any
// selection gives.
template <class Entry, class Less> void selectNth(Entry* first, Entry* nth, Entry* last, const Less& less)
{
    // Enough rounds for any input a median of three keeps balanced; past
    // them the library's selection finishes.
    int rounds = 2 * std::bit_width(size_t(last - first)) + 8;
    while (last - first > 8) {
        if (--rounds < 0) {
            std::nth_element(first, nth, last, less);
            return;
        }
        const size_t count = size_t(last - first);
        if (count >= kSampledSelection) {
            // A long range is cut at the entry of a spread sample whose rank
            // in the sample is nth's in the range, so every cut falls close
            // to nth: the first keeps about half the range with nth near
            // its end, and the next cuts close beside nth, where a median
            // of three cuts wherever its three entries happen to lie. The
            // pivot is copied out and left in place, among the entries not
            // less than it.
            Entry sample[kSample];
            for (size_t i = 0; i < kSample; ++i)
                sample[i] = first[(2 * i + 1) * count / (2 * kSample)];
            std::sort(sample, sample + kSample, less);
            const size_t rank = size_t(nth - first);
            const Entry pivot = sample[(2 * rank + 1) * kSample / (2 * count)];
            Entry* split = partitionLess(first, last, pivot, less);
            if (split != first) {
                if (nth < split)
                    last = split;
                else
                    first = split;
                continue;
            }
            // The pivot was the range's least entry: nothing was cut, and
            // the median of three below takes this round.
        }
        Entry* mid = first + (last - first) / 2;
        Entry* back = last - 1;
        // The median of the first, middle and last entries to the back.
        if (less(*mid, *first))
            std::swap(*mid, *first);
        if (less(*back, *mid)) {
            std::swap(*back, *mid);
            if (less(*mid, *first))
                std::swap(*mid, *first);
        }
        std::swap(*mid, *back);
        const Entry pivot = *back;
        Entry* split = partitionLess(first, back, pivot, less);
        std::swap(*split, *back);
        if (split == nth)
            return;
        if (nth < split)
            last = split;
        else
            first = split + 1;
    }
    // Insertion sort of the last few, at most eight: every comparison there
    // is a branch on its answer, which on geometric data the predictor
    // mostly loses, so beyond eight another round of the partition, which
    // takes none, costs less. Each entry is held aside while the greater ones
    // before it move up one place, rather than swapped down place by place.
    for (Entry* it = first + 1; it < last; ++it) {
        if (!less(*it, *(it - 1)))
            continue;
        const Entry held = *it;
        Entry* j = it;
        do {
            *j = *(j - 1);
            --j;
        } while (j != first && less(held, *(j - 1)));
        *j = held;
    }
}

// The axis along which `extent` is longest; of equal ones, the first.
int longestAxis(const ky::Vec3<float>& extent) {
    int axis = 0;
    if (extent.y > extent[axis])
        axis = 1;
    if (extent.z > extent[axis])
        axis = 2;
    return axis;
}

}  // namespace

bool BVHTree::primitiveIsValid(const ky::AABB& box)
{
    if (isResetBox(box))
        return false;
    if (!allFinite(box.min)) {
        KY_LOG(Error) << "BVHTree::primitiveIsValid skipping over AABB with non-finite min vector!";
        return false;
    }
    if (!allFinite(box.max)) {
        KY_LOG(Error) << "BVHTree::primitiveIsValid skipping over AABB with non-finite max vector!";
        return false;
    }
    return true;
}

void BVHTree::build(std::span<const ky::AABB> input)
{
    if (input.data() != boxes.data() || input.size() != boxes.size()) {
        // Through a copy: the input may be part of the tree's own array.
        std::vector<ky::AABB> copy(input.begin(), input.end());
        boxes.swap(copy);
    }

    checkBoxCount(boxes.size());
    std::vector<Entry> list;
    list.reserve(boxes.size());
    for (uint64_t i = 0; i < boxes.size(); ++i)
        if (primitiveIsValid(boxes[i]))
            list.push_back({boxes[i], uint32_t(i), 0.0f});
    buildNodes(list);
}

void BVHTree::checkBoxCount(size_t count)
{
    if (count > uint64_t(std::numeric_limits<uint32_t>::max()))
        throw std::length_error("BVHTree::build: more boxes than 32-bit primitive indices can reach");
}

void BVHTree::buildNodes(std::vector<Entry>& list)
{
    nodes.clear();
    if (list.empty())
        return;
    if (list.size() > uint64_t(std::numeric_limits<int32_t>::max()))
        throw std::length_error("BVHTree::build: more valid boxes than 32-bit node indices can reach");
    nodes.reserve(list.size());
    ky::adviseHugePages(nodes);
    buildNode(list, SortKey{}, unionsIgnoreOrder(list));
}

void BVHTree::buildAndRelease(std::vector<ky::AABB>&& input)
{
    boxes.swap(input);
    std::vector<ky::AABB>().swap(input);
    build(boxes);
    std::vector<ky::AABB>().swap(boxes);
}

void BVHTree::buildNode(std::span<Entry> list, SortKey key, bool anyOrder)
{
    if (list.size() == 1) {
        // A leaf, half of all nodes: its box is its primitive's.
        nodes.push_back(Node{list[0].box, list[0].box, 0, 0, list[0].primitive});
        return;
    }
    if (list.size() <= 3) {
        // A node over two or three leaves, about a quarter of all nodes: its
        // median and leaves come from at most three comparisons, and no list
        // of more than one entry is left to order.
        makeSmallNode(list, key);
        return;
    }
    size_t index = nodes.size();
    size_t middle = makeNode(list, key, anyOrder);
    if (middle > 0) {
        nodes[index].left = int32_t(nodes.size());
        buildNode(list.first(middle), key, anyOrder);
    }
    if (middle + 1 < list.size()) {
        nodes[index].right = int32_t(nodes.size());
        buildNode(list.subspan(middle + 1), key, anyOrder);
    }
}

void BVHTree::makeSmallNode(std::span<const Entry> list, SortKey key)
{
    // The union, axis and key exactly as makeNode works them out.
    ky::AABB u = list[0].box;
    for (size_t i = 1; i < list.size(); ++i) {
        const ky::AABB& b = list[i].box;
        u.min = {std::min(u.min.x, b.min.x), std::min(u.min.y, b.min.y), std::min(u.min.z, b.min.z)};
        u.max = {std::max(u.max.x, b.max.x), std::max(u.max.y, b.max.y), std::max(u.max.z, b.max.z)};
    }
    const int axis = longestAxis(u.max - u.min);
    SortKey next;
    next.axes[next.count++] = uint8_t(axis);
    for (int i = 0; i < key.count; ++i)
        if (key.axes[i] != axis)
            next.axes[next.count++] = key.axes[i];
    // Each entry's centres on the key's axes, most recent split first, as
    // the comparisons of makeNode read them.
    float c[3][3];
    for (size_t i = 0; i < list.size(); ++i) {
        const ky::AABB& b = list[i].box;
        const float all[3] = {(b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f, (b.min.z + b.max.z) * 0.5f};
        for (int k = 0; k < next.count; ++k)
            c[i][k] = all[next.axes[k]];
    }
    auto before = [&](size_t a, size_t b) {
        for (int k = 0; k < next.count; ++k)
            if (c[a][k] != c[b][k])
                return c[a][k] < c[b][k];
        return list[a].primitive < list[b].primitive;
    };
    auto leaf = [](const Entry& e) { return Node{e.box, e.box, 0, 0, e.primitive}; };
    const int32_t index = int32_t(nodes.size());
    if (list.size() == 2) {
        // The median is the later entry in the order, with the other on its
        // left.
        const bool inOrder = before(0, 1);
        const Entry& lesser = list[inOrder ? 0 : 1];
        const Entry& median = list[inOrder ? 1 : 0];
        nodes.push_back(Node{u, median.box, index + 1, 0, median.primitive});
        nodes.push_back(leaf(lesser));
        return;
    }
    size_t e[3] = {0, 1, 2};
    if (before(e[1], e[0]))
        std::swap(e[0], e[1]);
    if (before(e[2], e[1])) {
        std::swap(e[1], e[2]);
        if (before(e[1], e[0]))
            std::swap(e[0], e[1]);
    }
    nodes.push_back(Node{u, list[e[1]].box, index + 1, index + 2, list[e[1]].primitive});
    nodes.push_back(leaf(list[e[0]]));
    nodes.push_back(leaf(list[e[2]]));
}

size_t BVHTree::makeNode(std::span<Entry> list, SortKey& key, bool anyOrder)
{
    // In list order unless anyOrder: where a zero is the extreme, the first
    // one listed gives the union its sign. Only then does the order inside a
    // part matter, and the library's selection, which gives the same order
    // for the same input, keeps it.
    // The three axes side by side in lanes 0 to 2, each lane choosing as
    // std::min and std::max do; lane 3 reads the entry's next field and is
    // never stored.
    typedef float Float4 __attribute__((vector_size(16)));
    static_assert(sizeof(Entry) >= offsetof(Entry, box.max) + sizeof(Float4));
    auto lanesAt = [](const Entry& e, size_t offset) {
        Float4 f;
        std::memcpy(&f, reinterpret_cast<const unsigned char*>(&e) + offset, sizeof f);
        return f;
    };
    constexpr size_t kMin = offsetof(Entry, box.min), kMax = offsetof(Entry, box.max);
    Float4 lo = lanesAt(list[0], kMin);
    Float4 hi = lanesAt(list[0], kMax);
    size_t unionFrom = 1;
    if (anyOrder && list.size() >= 8) {
        // Four unions side by side, each waiting only on its own last
        // minimum and maximum, then merged.
        Float4 l[4], h[4];
        for (int k = 0; k < 4; ++k) {
            l[k] = lanesAt(list[size_t(k)], kMin);
            h[k] = lanesAt(list[size_t(k)], kMax);
        }
        for (unionFrom = 4; unionFrom + 4 <= list.size(); unionFrom += 4)
            for (int k = 0; k < 4; ++k) {
                const Float4 bl = lanesAt(list[unionFrom + size_t(k)], kMin);
                const Float4 bh = lanesAt(list[unionFrom + size_t(k)], kMax);
                l[k] = bl < l[k] ? bl : l[k];
                h[k] = h[k] < bh ? bh : h[k];
            }
        for (int k = 1; k < 4; ++k) {
            l[0] = l[k] < l[0] ? l[k] : l[0];
            h[0] = h[0] < h[k] ? h[k] : h[0];
        }
        lo = l[0];
        hi = h[0];
    }
    for (size_t i = unionFrom; i < list.size(); ++i) {
        const Float4 bl = lanesAt(list[i], kMin);
        const Float4 bh = lanesAt(list[i], kMax);
        lo = bl < lo ? bl : lo;
        hi = hi < bh ? bh : hi;
    }
    const ky::AABB u = {{lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}};

    size_t middle = 0;
    if (list.size() > 1) {
        const int axis = longestAxis(u.max - u.min);

        const bool sameAxis = key.count > 0 && key.axes[0] == axis;
        // Move the split axis to the front of the key; the others keep their
        // order behind it.
        SortKey next;
        next.axes[next.count++] = uint8_t(axis);
        for (int i = 0; i < key.count; ++i)
            if (key.axes[i] != axis)
                next.axes[next.count++] = key.axes[i];
        key = next;

        // The centre each comparison reads is the same expression for the
        // same box, so every answer, and with them the selection's moves,
        // depend on the boxes alone. The split axis's centre is worked out
        // once per entry here, each axis in its own loop, rather than for
        // both sides of every comparison.
        auto centre = [](const Entry& e, int a) { return (e.box.min[a] + e.box.max[a]) * 0.5f; };
        auto fillKeys = [list](auto axisMin, auto axisMax) {
            for (Entry& e : list)
                e.key = (axisMin(e.box) + axisMax(e.box)) * 0.5f;
        };
        // The entries come with their keys on the parent's split axis (the
        // front of the key it passed down), which a split on the same axis
        // reuses.
        if (!sameAxis && axis == 0)
            fillKeys([](const ky::AABB& b) { return b.min.x; }, [](const ky::AABB& b) { return b.max.x; });
        else if (!sameAxis && axis == 1)
            fillKeys([](const ky::AABB& b) { return b.min.y; }, [](const ky::AABB& b) { return b.max.y; });
        else if (!sameAxis)
            fillKeys([](const ky::AABB& b) { return b.min.z; }, [](const ky::AABB& b) { return b.max.z; });
        auto before = [&centre, &key](const Entry& a, const Entry& b) {
            if (a.key != b.key)
                return a.key < b.key;
            for (int i = 1; i < key.count; ++i) {
                const float ca = centre(a, key.axes[i]);
                const float cb = centre(b, key.axes[i]);
                if (ca != cb)
                    return ca < cb;
            }
            return a.primitive < b.primitive;
        };
        middle = list.size() / 2;
        if (anyOrder)
            selectNth(list.data(), list.data() + middle, list.data() + list.size(), before);
        else
            std::nth_element(list.begin(), list.begin() + ptrdiff_t(middle), list.end(), before);
    }

    const Entry& m = list[middle];
    nodes.push_back(Node{u, m.box, 0, 0, m.primitive});
    return middle;
}

void BVHTree::queryBox(const ky::AABB& box, std::vector<uint64_t>& out) const
{
    out.clear();
    if (nodes.empty())
        return;
    // Pre-order with an explicit stack: the right child waits below the left.
    // A built tree's parts hold at most half their node's entries, so it is
    // at most 32 nodes deep and at most one right child per level waits: the
    // stack lives on the call's frame, as visitors call this once per cell.
    // Nodes edited into a deeper shape spill onto the heap.
    constexpr size_t kInline = 64;
    int32_t inlineStack[kInline];
    std::vector<int32_t> spill;
    size_t depth = 0;
    inlineStack[depth++] = 0;
    auto push = [&](int32_t index) {
        if (depth < kInline)
            inlineStack[depth++] = index;
        else
            spill.push_back(index);
    };
    while (depth != 0) {
        int32_t index;
        if (!spill.empty()) {
            index = spill.back();
            spill.pop_back();
        } else {
            index = inlineStack[--depth];
        }
        const Node& n = nodes[size_t(index)];
        if (!boxesOverlap(n.box, box))
            continue;
        if (boxesOverlap(n.primitiveBox, box))
            out.push_back(n.primitive);
        if (n.right != 0)
            push(n.right);
        if (n.left != 0)
            push(n.left);
    }
}

int classifyRayAgainstNode(const ky::Vec3<float>& origin, const ky::Vec3<float>& direction,
                           const BVHTree::Node& node)
{
    return RayNodeTest(origin, direction).classify(node);
}

}  // namespace vorl
