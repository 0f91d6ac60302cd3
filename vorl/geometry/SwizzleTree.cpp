#include "vorl/geometry/SwizzleTree.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#include "ky/Fatal.h"
#include "vorl/geometry/GeometricTests.h"

namespace ky {

namespace {

using Node = SwizzleTreeCore::Node;

AABB unionOf(const AABB& a, const AABB& b)
{
    AABB u = a;
    u.merge(b);
    return u;
}

// The value of one axis' candidate, trunc(3·L + c) with L = float(ln d) ×
// 1.442695f, exactly as the single-precision formula gives it.
int axisCandidateExact(uint32_t d, float c)
{
    float l = d == 0 ? 0.0f : float(std::log(double(d))) * 1.442695f;
    return int(3.0f * l + c);
}

// Relative distance from a step of floor(3·log2 d) within which the
// single-precision formula is evaluated itself. Its rounding moves 3·L by at
// most about 5e-5 (1.2e-5 relative in d); 1e-4 leaves a wide margin.
constexpr double kNearStep = 1e-4;

// For each step j of floor(3·log2 d), at d = 2^(j/3): the integers around it
// that count as near, and the last integer below it.
struct Step {
    uint64_t nearFrom;  // smallest d within kNearStep below the step
    uint64_t nearTo;    // largest d within kNearStep above it
    uint64_t below;     // floor(2^(j/3)); a d above it is past the step
};

const std::array<Step, 97>& steps()
{
    static const std::array<Step, 97> table = [] {
        std::array<Step, 97> t{};
        for (int j = 0; j < 97; ++j) {
            double b = std::exp2(j / 3.0);
            t[size_t(j)] = {uint64_t(std::ceil(b * (1 - kNearStep))), uint64_t(std::floor(b * (1 + kNearStep))),
                            uint64_t(std::floor(b))};
        }
        return t;
    }();
    return table;
}

// trunc(3·L + c) for one axis. Away from the steps of floor(3·log2 d) the
// formula's rounding cannot change the result, so it is floor(3·log2 d) + c,
// found from the bit length and two comparisons; near a step (powers of two
// among them) the formula itself decides.
int axisCandidate(uint32_t d, int c)
{
    if (d <= 1)
        return c;  // L = 0
    int k = 31 - std::countl_zero(d);
    const Step* s = &steps()[size_t(3 * k)];
    uint64_t x = d;
    if (x <= s[0].nearTo || x >= s[3].nearFrom || (x >= s[1].nearFrom && x <= s[1].nearTo) ||
        (x >= s[2].nearFrom && x <= s[2].nearTo))
        return axisCandidateExact(d, float(c));
    return 3 * k + (x > s[1].below) + (x > s[2].below) + c;
}

// AABB::overlaps without its early exits: the walks test boxes that overlap
// on some axes and not on others, with no pattern a branch could learn.
bool boxOverlaps(const AABB& a, const AABB& b)
{
    return (a.max.x >= b.min.x) & (b.max.x >= a.min.x) & (a.max.y >= b.min.y) & (b.max.y >= a.min.y) &
           (a.max.z >= b.min.z) & (b.max.z >= a.min.z);
}

// The query tests, applied to every visited box.
struct NoTest {
    bool operator()(const AABB&) const { return true; }
};
struct BoxTest {
    const AABB& query;
    bool operator()(const AABB& b) const { return boxOverlaps(b, query); }
};
struct SphereTest {
    const Sphere& sphere;
    bool operator()(const AABB& b) const { return b.overlapsSphere(sphere.center, sphere.radius); }
};
struct CapsuleTest {
    const Capsule& capsule;
    bool operator()(const AABB& b) const { return vorl::capsuleOverlapsAabb(capsule, b); }
};
struct SegmentTest {
    const Vec3<float>& p0;
    const Vec3<float>& p1;
    bool operator()(const AABB& b) const { return vorl::segmentOverlapsAabb(p0, p1, b.min, b.max); }
};

// Recursion only into child 0; child 1 continues the loop, so chains that grow
// on the child-1 side cost no stack.
template <class Test>
bool descend(const Node* n, const Test& test, SwizzleTreeCore::Visit visit, void* context, uint32_t mask)
{
    while (!n->isLeaf()) {
        if (!test(n->box))
            return true;
        __builtin_prefetch(n->child[1]);  // on its way while child 0's subtree is walked
        if (!descend(n->child[0], test, visit, context, mask))
            return false;
        n = n->child[1];
    }
    if ((n->leaf.mask & mask) == 0 || !test(n->box))
        return true;
    return visit(context, n->leaf.data);
}

template <class Test> bool anyLeaf(const Node* n, const Test& test, uint32_t mask)
{
    while (!n->isLeaf()) {
        if (!test(n->box))
            return false;
        __builtin_prefetch(n->child[1]);
        if (anyLeaf(n->child[0], test, mask))
            return true;
        n = n->child[1];
    }
    return (n->leaf.mask & mask) != 0 && test(n->box);
}

// The larger of two interior boxes, by the sum of its extents, is the one
// the pair walk splits: its children are each tested against the smaller box
// whole, instead of every child of one against every child of the other,
// most of which pairs a small box's children never reach.
bool splitsFirst(const AABB& a, const AABB& b)
{
    const Vec3<float> ea = a.max - a.min, eb = b.max - b.min;
    return ea.x + ea.y + ea.z >= eb.x + eb.y + eb.z;
}

void pairs(const Node* a, const Node* b, SwizzleTreeCore::VisitPair visit, void* context)
{
    for (;;) {
        if (a->isLeaf() && b->isLeaf()) {
            if (a->leaf.mask != 0 && b->leaf.mask != 0 && boxOverlaps(a->box, b->box))
                visit(context, a->leaf.data, b->leaf.data);
            return;
        }
        if (!boxOverlaps(a->box, b->box))
            return;
        // One side splits, child 0 before child 1, so each leaf meets the
        // other tree's leaves in that tree's depth-first order. The child
        // visited next is asked for while the first one's sub-walk runs.
        if (a->isLeaf() || (!b->isLeaf() && !splitsFirst(a->box, b->box))) {
            __builtin_prefetch(b->child[1]);
            pairs(a, b->child[0], visit, context);
            b = b->child[1];
        } else {
            __builtin_prefetch(a->child[1]);
            pairs(a->child[0], b, visit, context);
            a = a->child[1];
        }
    }
}

// pairs against a copy of the other tree, step for step: b is the copy's
// node at index bi, its child 0 the node after it and its child 1 the node
// after child 0's subtree. Every leaf's mask has bit 31 set, so the copy
// keeps no masks for the test the tree's walk makes.
void pairsWithCopy(const Node* a, const SwizzleTreeCore::CopyNode* nodes, uint32_t bi, void* const* data,
                   SwizzleTreeCore::VisitPair visit, void* context)
{
    for (;;) {
        if (a->isLeaf()) {
            // With a leaf the walk goes down the other side alone: the
            // subtree's nodes in depth-first order, each whose box misses
            // the leaf's passed over with everything under it.
            if (a->leaf.mask == 0)
                return;
            const AABB box = a->box;
            void* const aData = a->leaf.data;
            const uint32_t end = nodes[bi].skip;
            for (uint32_t i = bi; i < end;) {
                const SwizzleTreeCore::CopyNode& b = nodes[i];
                const bool meets = boxOverlaps(box, b.box);
                if (meets && b.skip == i + 1)
                    visit(context, aData, data[b.leaf]);
                i = meets ? i + 1 : b.skip;
            }
            return;
        }
        const SwizzleTreeCore::CopyNode& b = nodes[bi];
        if (!boxOverlaps(a->box, b.box))
            return;
        if (b.skip != bi + 1 && !splitsFirst(a->box, b.box)) {
            const uint32_t child1 = nodes[bi + 1].skip;
            __builtin_prefetch(&nodes[child1]);
            pairsWithCopy(a, nodes, bi + 1, data, visit, context);
            bi = child1;
        } else {
            __builtin_prefetch(a->child[1]);
            pairsWithCopy(a->child[0], nodes, bi, data, visit, context);
            a = a->child[1];
        }
    }
}

// The child slots from the root down to n.
void pathOf(const Node* n, std::vector<uint8_t>& path)
{
    path.clear();
    for (; n->parent != nullptr; n = n->parent)
        path.push_back(n->childIndex);
    std::reverse(path.begin(), path.end());
}

// The sub-walk the both-descend walk of pairWalkKey takes at step k on the
// way to the pair of leaves at paths a and b, by the order it takes them
// in: while both nodes are interior both descend, child pair (i, j) coming
// 2i + j-th; once one is a leaf the other descends alone.
int pairStep(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t k)
{
    const bool aDown = k < a.size(), bDown = k < b.size();
    if (aDown && bDown)
        return 2 * a[k] + b[k];
    return aDown ? a[k] : b[k];
}

// Copies reference points up the child-1 chain that starts at n.
void repairReferencePoints(Node* n)
{
    while (n->parent != nullptr && n->childIndex == 1) {
        n->parent->referencePoint = n->referencePoint;
        n = n->parent;
    }
}

}  // namespace

// The chunks free every node at once.
SwizzleTreeCore::~SwizzleTreeCore() = default;

int SwizzleTreeCore::swizzleDistance(const Vec3<float>& a, const Vec3<float>& b)
{
    uint32_t dx = std::bit_cast<uint32_t>(a.x) ^ std::bit_cast<uint32_t>(b.x);
    uint32_t dy = std::bit_cast<uint32_t>(a.y) ^ std::bit_cast<uint32_t>(b.y);
    uint32_t dz = std::bit_cast<uint32_t>(a.z) ^ std::bit_cast<uint32_t>(b.z);
    // trunc is monotonic, so the largest truncated candidate is the truncated
    // largest one.
    int best = axisCandidate(dz, 0);
    best = std::max(best, axisCandidate(dy, 1));
    best = std::max(best, axisCandidate(dx, 2));
    return best;
}

void SwizzleTreeCore::checkNotEnumerating() const
{
    if (enumerations.load() > 0)
        fatal("Attempted to modify swizzle tree while it is enumerating!");
}

Node* SwizzleTreeCore::allocNode()
{
    Node* n = freeNodes;
    if (n != nullptr) {
        freeNodes = n->parent;
    } else {
        if (chunkUsed == chunkSize) {
            chunkSize = std::min<size_t>(std::max<size_t>(chunkSize * 2, 64), 4096);
            chunks.push_back(std::make_unique<Node[]>(chunkSize));
            chunkUsed = 0;
        }
        n = &chunks.back()[chunkUsed++];
    }
    n->referencePoint = {};
    n->box = AABB::empty();
    n->parent = nullptr;
    n->flags = kInUse;
    n->childIndex = 255;
    n->child[0] = nullptr;
    n->child[1] = nullptr;
    return n;
}

void SwizzleTreeCore::freeNode(Node* n)
{
    n->flags = 0;
    n->parent = freeNodes;
    freeNodes = n;
}

Node* SwizzleTreeCore::insert(const AABB& box, void* data, uint32_t mask)
{
    ++modifications;
    checkNotEnumerating();
    Node* leaf = allocNode();
    leaf->referencePoint = {(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                            (box.min.z + box.max.z) * 0.5f};
    leaf->box = box;
    leaf->flags = kLeaf | kInUse;
    leaf->leaf.data = data;
    leaf->leaf.mask = mask | 0x80000000u;
    insertLeaf(leaf, allocNode());
    return leaf;
}

void SwizzleTreeCore::insertLeaf(Node* leaf, Node* spare)
{
    if (root == nullptr) {
        root = leaf;
        leaf->parent = nullptr;
        leaf->childIndex = 255;
        freeNode(spare);
        return;
    }
    if (root->isLeaf()) {
        attachSibling(&root, leaf, spare);
        return;
    }
    Node** slot = &root;
    int c1 = swizzleDistance(leaf->referencePoint, root->child[1]->referencePoint);
    for (;;) {
        Node* current = *slot;
        int c0 = swizzleDistance(leaf->referencePoint, current->child[0]->referencePoint);
        if (c0 < c1) {
            slot = &current->child[0];
            c1 = c0;
        } else if (c0 > c1) {
            slot = &current->child[1];
        } else {
            attachSibling(slot, leaf, spare);
            return;
        }
        if ((*slot)->isLeaf()) {
            attachSibling(slot, leaf, spare);
            return;
        }
    }
}

void SwizzleTreeCore::attachSibling(Node** slot, Node* leaf, Node* spare)
{
    Node* s = *slot;
    spare->parent = s->parent;
    spare->childIndex = s->childIndex;
    spare->referencePoint = s->referencePoint;
    spare->flags = kInUse;
    *slot = spare;
    spare->child[0] = leaf;
    leaf->childIndex = 0;
    leaf->parent = spare;
    spare->child[1] = s;
    s->childIndex = 1;
    s->parent = spare;
    spare->box = unionOf(leaf->box, s->box);
    for (Node* n = spare->parent; n != nullptr; n = n->parent)
        n->box.merge(leaf->box);
}

void SwizzleTreeCore::refitUpward(Node* node)
{
    for (; node != nullptr; node = node->parent) {
        AABB b = unionOf(node->child[0]->box, node->child[1]->box);
        bool same = b == node->box;
        node->box = b;
        if (same)
            return;
    }
}

Node* SwizzleTreeCore::detachLeaf(Node* leaf)
{
    Node* p = leaf->parent;
    if (p == nullptr) {
        root = nullptr;
        return nullptr;
    }
    Node* g = p->parent;
    Node* s = p->child[1 - leaf->childIndex];
    s->childIndex = p->childIndex;
    s->parent = g;
    if (g != nullptr)
        g->child[p->childIndex] = s;
    else
        root = s;
    refitUpward(g);
    if (leaf->childIndex == 1)
        repairReferencePoints(s);
    p->parent = nullptr;
    p->childIndex = 255;
    p->child[0] = nullptr;
    p->child[1] = nullptr;
    return p;
}

void SwizzleTreeCore::update(Node* leaf, const AABB& box)
{
    checkNotEnumerating();
    ++modifications;
    leaf->box = box;
    Node* p = leaf->parent;
    if (p == nullptr)
        return;
    if (box.contains(leaf->referencePoint)) {
        refitUpward(p);
        return;
    }
    leaf->referencePoint = {(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                            (box.min.z + box.max.z) * 0.5f};
    Node* g = p->parent;
    if (g == nullptr) {
        p->referencePoint = p->child[1]->referencePoint;
        refitUpward(p);
        return;
    }
    Node* sibling = p->child[1 - leaf->childIndex];
    Node* uncle = g->child[1 - p->childIndex];
    int rc = swizzleDistance(leaf->referencePoint, sibling->referencePoint);
    int l = swizzleDistance(sibling->referencePoint, uncle->referencePoint);
    int m = sibling->isLeaf() ? -1
                              : swizzleDistance(sibling->child[0]->referencePoint, sibling->child[1]->referencePoint);
    if (m < rc && rc < l) {
        repairReferencePoints(leaf);
        refitUpward(p);
        return;
    }
    insertLeaf(leaf, detachLeaf(leaf));
}

bool SwizzleTreeCore::setLeafBox(Node* leaf, const AABB& box)
{
    checkNotEnumerating();
    if (leaf->parent != nullptr && !box.contains(leaf->referencePoint))
        return false;
    ++modifications;
    leaf->box = box;
    return true;
}

bool SwizzleTreeCore::setLeafBoxAside(Node* leaf, const AABB& box)
{
    checkNotEnumerating();
    if (leaf->parent == nullptr || !box.contains(leaf->referencePoint))
        return false;
    leaf->box = box;
    return true;
}

namespace {

// The subtree's interior boxes from its leaves up: every interior node is
// listed after its parent, so the list read backwards meets children first.
void refitSubtree(Node* top, std::vector<Node*>& order)
{
    order.clear();
    order.push_back(top);
    for (size_t i = 0; i < order.size(); ++i)
        for (Node* c : order[i]->child)
            if (!c->isLeaf())
                order.push_back(c);
    for (size_t i = order.size(); i-- > 0;)
        order[i]->box = unionOf(order[i]->child[0]->box, order[i]->child[1]->box);
}

}  // namespace

void SwizzleTreeCore::refitAll(const ForEachPart& forEachPart)
{
    checkNotEnumerating();
    if (root == nullptr || root->isLeaf())
        return;
    // The top levels, breadth first, down to a level of enough interior
    // nodes to share among the threads: those are the parts, refitted
    // apart, and then the top nodes, deepest first.
    constexpr size_t kParts = 64;
    constexpr int kMaxTopLevels = 16;
    std::vector<Node*> top, parts{root}, next;
    for (int level = 0; forEachPart && parts.size() < kParts && level < kMaxTopLevels; ++level) {
        next.clear();
        for (Node* n : parts)
            for (Node* c : n->child)
                if (!c->isLeaf())
                    next.push_back(c);
        if (next.empty())
            break;
        top.insert(top.end(), parts.begin(), parts.end());
        parts.swap(next);
    }
    if (forEachPart && parts.size() > 1) {
        forEachPart(parts.size(), [&parts](size_t i) {
            std::vector<Node*> order;
            refitSubtree(parts[i], order);
        });
    } else {
        std::vector<Node*> order;
        for (Node* n : parts)
            refitSubtree(n, order);
    }
    for (size_t i = top.size(); i-- > 0;)
        top[i]->box = unionOf(top[i]->child[0]->box, top[i]->child[1]->box);
}

void SwizzleTreeCore::remove(Node* leaf)
{
    checkNotEnumerating();
    ++modifications;
    Node* p = detachLeaf(leaf);
    freeNode(leaf);
    if (p != nullptr)
        freeNode(p);
}

void SwizzleTreeCore::destroyNodes(Node* subtreeRoot)
{
    if (subtreeRoot == nullptr)
        return;
    std::vector<Node*> stack{subtreeRoot};
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (!n->isLeaf()) {
            stack.push_back(n->child[0]);
            stack.push_back(n->child[1]);
        }
        freeNode(n);
    }
}

void SwizzleTreeCore::clear()
{
    destroyNodes(root);
    root = nullptr;
}

bool SwizzleTreeCore::forEach(uint32_t mask, Visit visit, void* context) const
{
    Enumeration e(*this);
    return root == nullptr || descend(root, NoTest{}, visit, context, mask);
}

bool SwizzleTreeCore::queryBox(const AABB& box, Visit visit, void* context, uint32_t mask) const
{
    Enumeration e(*this);
    return root == nullptr || descend(root, BoxTest{box}, visit, context, mask);
}

bool SwizzleTreeCore::querySphere(const Sphere& sphere, Visit visit, void* context, uint32_t mask) const
{
    Enumeration e(*this);
    return root == nullptr || descend(root, SphereTest{sphere}, visit, context, mask);
}

bool SwizzleTreeCore::queryCapsule(const Capsule& capsule, Visit visit, void* context, uint32_t mask) const
{
    Enumeration e(*this);
    return root == nullptr || descend(root, CapsuleTest{capsule}, visit, context, mask);
}

bool SwizzleTreeCore::querySegment(const Vec3<float>& p0, const Vec3<float>& p1, Visit visit, void* context) const
{
    Enumeration e(*this);
    return root == nullptr || descend(root, SegmentTest{p0, p1}, visit, context, ~0u);
}

bool SwizzleTreeCore::anyInSphere(const Sphere& sphere, uint32_t mask) const
{
    Enumeration e(*this);
    return root != nullptr && anyLeaf(root, SphereTest{sphere}, mask);
}

bool SwizzleTreeCore::anyOnSegment(const Vec3<float>& p0, const Vec3<float>& p1, uint32_t mask) const
{
    Enumeration e(*this);
    return root != nullptr && anyLeaf(root, SegmentTest{p0, p1}, mask);
}

void SwizzleTreeCore::forEachOverlappingPair(const SwizzleTreeCore& other, VisitPair visit, void* context,
                                             const Node* below) const
{
    Enumeration mine(*this);
    Enumeration theirs(other);
    const Node* from = below != nullptr ? below : root;
    if (from != nullptr && other.root != nullptr)
        pairs(from, other.root, visit, context);
}

void SwizzleTreeCore::forEachOverlappingPair(const Copy& other, VisitPair visit, void* context,
                                             const Node* below) const
{
    Enumeration mine(*this);
    const Node* from = below != nullptr ? below : root;
    if (from != nullptr && !other.nodes.empty())
        pairsWithCopy(from, other.nodes.data(), 0, other.data.data(), visit, context);
}

void SwizzleTreeCore::Copy::assign(const SwizzleTreeCore& tree)
{
    Enumeration e(tree);
    nodes.clear();
    data.clear();
    order.clear();
    byOrder.clear();
    firstChild.clear();
    if (tree.root == nullptr)
        return;
    // Breadth first, each node's children fetched as they join the queue:
    // many nodes are on their way at once, where a depth-first copy would
    // wait on each child in turn.
    order.push_back(tree.root);
    for (size_t i = 0; i < order.size(); ++i) {
        const Node* n = order[i];
        CopyNode c{n->box, 0, 0};
        if (n->isLeaf()) {
            c.leaf = uint32_t(data.size());
            data.push_back(n->leaf.data);
            firstChild.push_back(0);
        } else {
            __builtin_prefetch(n->child[0]);
            __builtin_prefetch(n->child[1]);
            firstChild.push_back(uint32_t(order.size()));
            order.push_back(n->child[0]);
            order.push_back(n->child[1]);
        }
        byOrder.push_back(c);
    }
    // Children come after their parent in the queue, so the sizes of the
    // subtrees follow from the back, and the depth-first places from the
    // front: child 0 right after its parent, child 1 after child 0's subtree.
    const size_t count = order.size();
    size.assign(count, 1);
    for (size_t i = count; i-- > 0;)
        if (firstChild[i] != 0)
            size[i] = 1 + size[firstChild[i]] + size[firstChild[i] + 1];
    place.resize(count);
    place[0] = 0;
    for (size_t i = 0; i < count; ++i)
        if (firstChild[i] != 0) {
            const uint32_t c0 = firstChild[i];
            place[c0] = place[i] + 1;
            place[c0 + 1] = place[i] + 1 + size[c0];
        }
    nodes.resize(count);
    for (size_t i = 0; i < count; ++i) {
        CopyNode c = byOrder[i];
        c.skip = place[i] + size[i];
        nodes[place[i]] = c;
    }
}

void SwizzleTreeCore::subtreesAt(int depth, std::vector<const Node*>& out) const
{
    out.clear();
    if (root == nullptr)
        return;
    std::vector<std::pair<const Node*, int>> stack{{root, 0}};
    while (!stack.empty()) {
        const auto [n, d] = stack.back();
        stack.pop_back();
        if (d >= depth || n->isLeaf()) {
            out.push_back(n);
            continue;
        }
        stack.push_back({n->child[1], d + 1});
        stack.push_back({n->child[0], d + 1});
    }
}

void SwizzleTreeCore::pairWalkKey(const Node* a, const Node* b, std::vector<uint8_t>& key)
{
    // Two pairs share the walk's steps up to the first step that differs,
    // and so meet it from the same two nodes: the earlier sub-walk there
    // holds the earlier pair. A pair's steps end where both are leaves, so
    // no pair's key begins another's.
    std::vector<uint8_t> pa, pb;
    pathOf(a, pa);
    pathOf(b, pb);
    const size_t steps = std::max(pa.size(), pb.size());
    key.resize(steps);
    for (size_t k = 0; k < steps; ++k)
        key[k] = uint8_t(pairStep(pa, pb, k));
}

}  // namespace ky
