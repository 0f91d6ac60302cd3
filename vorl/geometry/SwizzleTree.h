// ky::SwizzleTree<T>: the dynamic tree of axis-aligned boxes over caller
// objects, with depth-first callback queries.
//
// Each leaf carries a T* and a 32-bit mask. There is no cost heuristic and no
// rebalancing: a new leaf descends towards the child whose reference point
// shares the longer prefix of interleaved ("swizzled") coordinate bits with
// its own, so the tree's shape is a pure function of the reference points and
// the order of operations. A leaf's reference point is the centre of its box
// at insertion and stays put while later boxes still contain it, so small
// moves only refit boxes.
//
// Masks: a leaf stores the caller's mask with bit 31 set, so a query mask with
// bit 31 set (~0u, what most callers pass) matches every leaf, and a query
// mask of 0 matches none. querySegment and forEachOverlappingPair ignore
// masks.
//
// Threads: there is no lock. Any number of queries may run at the same time,
// from any threads; they count themselves in an atomic. Modifications (insert,
// update, remove, clear) must never overlap a query or each other: owners make
// them from one thread between query phases. An insert, update or remove that
// starts while a query is counted ends the process ("Attempted to modify
// swizzle tree while it is enumerating!") instead of corrupting the tree, so a
// callback must never change the tree it is enumerating: collect the changes
// and make them after the query.
//
// The leaf returned by insert is the caller's handle for update and remove; it
// is freed by remove (or clear, or the tree's destruction) and must not be
// used after that.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "ky/AABB.h"
#include "ky/Vec.h"
#include "vorl/geometry/Capsule.h"
#include "vorl/geometry/Sphere.h"

namespace ky {

// The untyped tree behind every ky::SwizzleTree<T>; see the top of the file.
class SwizzleTreeCore {
public:
    // One heap node; leaves and interior nodes share the layout. A node is
    // one cache line, on a line of its own: a query's descent reads the box,
    // the flags and the children of every node it visits, and a node that
    // straddles two lines is two waits.
    struct alignas(64) Node {
        AABB box;                    // a leaf's is the caller's; an interior node's the union of its children's
        Vec3<float> referencePoint;  // an interior node's always equals its child 1's
        uint8_t flags = 0;           // kLeaf, kInUse
        uint8_t childIndex = 255;    // slot in the parent; 255 at the root
        Node* parent = nullptr;      // null at the root
        struct LeafSlots {
            void* data;
            uint32_t mask;  // the caller's mask | 2^31
        };
        union {
            Node* child[2];  // interior nodes
            LeafSlots leaf;  // leaves
        };

        bool isLeaf() const { return (flags & kLeaf) != 0; }
    };
    static_assert(sizeof(Node) == 64);
    static constexpr uint8_t kLeaf = 1;
    static constexpr uint8_t kInUse = 2;

    // Receives each matching leaf's data; false ends the query.
    using Visit = bool (*)(void* context, void* data);
    using VisitPair = void (*)(void* context, void* a, void* b);

    SwizzleTreeCore() = default;
    SwizzleTreeCore(const SwizzleTreeCore&) = delete;
    SwizzleTreeCore& operator=(const SwizzleTreeCore&) = delete;
    ~SwizzleTreeCore();

    Node* insert(const AABB& box, void* data, uint32_t mask);
    void update(Node* leaf, const AABB& box);
    // update for many leaves at once: when the new box still holds the
    // leaf's reference point, where update only refits the ancestors, sets
    // the box and leaves the ancestors to refitAll; false, changing nothing,
    // when the leaf must move in the tree, which update then does. Nothing
    // update, insert or remove decide reads an interior box, so the tree
    // takes the shape it would have taken from update alone; until
    // refitAll, the interior boxes may be stale and no query may run.
    bool setLeafBox(Node* leaf, const AABB& box);
    // setLeafBox for many leaves on several threads at once, each leaf from
    // one of them, while nothing else reads or changes the tree: it counts
    // no modification, which the caller adds once they are done
    // (countModifications). False, changing nothing, for a leaf that must
    // move and for the root leaf, whose answer a later insert could change.
    bool setLeafBoxAside(Node* leaf, const AABB& box);
    void countModifications(uint64_t n) { modifications += n; }
    // Every interior box made the union of its children's again, as the
    // updates since the last refit would have left it: the union of two
    // boxes is exact, and every interior box is that of its subtree's
    // leaves (to the sign of a zero where two bounds tie, which no
    // comparison tells apart). The subtrees below the top levels are refitted by
    // forEachPart(parts, refit), which calls refit(i) for every i < parts,
    // on any threads, and returns once all are done (each touches only its
    // own subtree); without it, on this thread.
    using ForEachPart = std::function<void(size_t parts, const std::function<void(size_t)>& refit)>;
    void refitAll(const ForEachPart& forEachPart = {});
    void remove(Node* leaf);
    // Frees every node; every leaf handle becomes invalid.
    void clear();

    bool empty() const { return root == nullptr; }
    const Node* rootNode() const { return root; }
    uint64_t modificationCount() const { return modifications; }
    int32_t enumerationCount() const { return enumerations.load(); }

    // Ordering measure between two reference points, 2 (equal) to 98: three
    // times the rounded base-2 logarithm of the differing bits of each
    // coordinate, plus 0 for z, 1 for y, 2 for x, the largest truncated. A
    // smaller value means a longer common prefix of the interleaved bits.
    static int swizzleDistance(const Vec3<float>& a, const Vec3<float>& b);

    bool forEach(uint32_t mask, Visit visit, void* context) const;
    bool queryBox(const AABB& box, Visit visit, void* context, uint32_t mask) const;
    bool querySphere(const Sphere& sphere, Visit visit, void* context, uint32_t mask) const;
    bool queryCapsule(const Capsule& capsule, Visit visit, void* context, uint32_t mask) const;
    bool querySegment(const Vec3<float>& p0, const Vec3<float>& p1, Visit visit, void* context) const;
    bool anyInSphere(const Sphere& sphere, uint32_t mask) const;
    bool anyOnSegment(const Vec3<float>& p0, const Vec3<float>& p1, uint32_t mask) const;
    // Each leaf of either tree meets its pairs with the other tree in that
    // tree's depth-first order, child 0 before child 1, as the callback
    // queries find them; between leaves the walk goes where the boxes lead.
    // With `below`, a node of this tree, only the leaves under it pair.
    void forEachOverlappingPair(const SwizzleTreeCore& other, VisitPair visit, void* context,
                                const Node* below = nullptr) const;
    // A tree's boxes and leaves copied into one array in depth-first order,
    // child 0 before child 1, each subtree one run of the array: a pair walk
    // against the copy meets the same nodes in the same order as against the
    // tree, but a subtree's nodes lie together, two to a cache line, where
    // the tree's own lie wherever their chunks put them, and a leaf's walk
    // down the other tree is one pass along a run that jumps past the
    // subtrees its box misses, with no calls and no stack. The copy holds no
    // link to the tree: it answers for the tree as it was at assign, so it is
    // made again whenever the tree may have changed.
    struct alignas(32) CopyNode {
        AABB box;
        uint32_t skip;  // one past the node's subtree: a leaf's is its own index + 1
        uint32_t leaf;  // a leaf's index in the copy's data
    };
    static_assert(sizeof(CopyNode) == 32);
    class Copy {
    public:
        // Copies `tree` as it is now (the tree counts as enumerating meanwhile).
        void assign(const SwizzleTreeCore& tree);
        bool empty() const { return nodes.empty(); }

    private:
        friend class SwizzleTreeCore;
        std::vector<CopyNode> nodes;
        std::vector<void*> data;
        // Room for assign's breadth-first pass, kept between copies.
        std::vector<const Node*> order;
        std::vector<CopyNode> byOrder;
        std::vector<uint32_t> firstChild;  // of the node at order[i]; 0 at a leaf
        std::vector<uint32_t> size;        // of the subtree of the node at order[i]
        std::vector<uint32_t> place;       // in nodes, of the node at order[i]
    };
    // The same walk as the other forEachOverlappingPair, with a copy of the
    // other tree: the same pairs, in the same order.
    void forEachOverlappingPair(const Copy& other, VisitPair visit, void* context,
                                const Node* below = nullptr) const;
    // The nodes `depth` steps below the root and the leaves above them, depth
    // first: the subtrees that hold every leaf once, for walks to share out.
    void subtreesAt(int depth, std::vector<const Node*>& out) const;
    // The steps a pair walk of a tree with another, neither changed since,
    // takes down to the pair of leaves (a, b), a of the first tree, b of the
    // other, when it descends both nodes at once while both are interior:
    // keys compare lexicographically in that walk's order, so that a caller
    // that finds pairs some other way can take them in that order without
    // the walk. Of the pairs of one leaf a, that order takes first the leaf b
    // that comes first depth first, child 0 before child 1, as the callback
    // queries and forEachOverlappingPair find them.
    static void pairWalkKey(const Node* a, const Node* b, std::vector<uint8_t>& key);

    // A hint to the cache for a coming update of `leaf`, which refits its
    // ancestors from both their children: fetches the ancestor `level`
    // (>= 1) steps up, and the child of the ancestor one step below that
    // which is off the leaf's path. Getting there reads every node below,
    // so a caller asks for levels 1, 2, 3 on successive steps, each finding
    // the lines the step before asked for on hand. Reads only, and follows
    // only parent links, which lead to nodes of this tree's chunks or
    // nowhere even in nodes moved or freed since: what it fetches is then
    // just of no use.
    static void prefetchAncestor(const Node* leaf, int level)
    {
        const Node* prev = nullptr;
        const Node* below = leaf;
        const Node* n = leaf->parent;
        for (int k = 1; k < level && n != nullptr; ++k) {
            prev = below;
            below = n;
            n = n->parent;
        }
        if (n != nullptr)
            __builtin_prefetch(n);
        if (prev != nullptr && prev->childIndex < 2)
            __builtin_prefetch(below->child[1 - prev->childIndex]);
    }

private:
    // The scope of one query: counts it in, and out again on any exit.
    class Enumeration {
    public:
        explicit Enumeration(const SwizzleTreeCore& t) : tree(t) { tree.enumerations.fetch_add(1); }
        ~Enumeration() { tree.endEnumeration(); }
        Enumeration(const Enumeration&) = delete;
        Enumeration& operator=(const Enumeration&) = delete;

    private:
        const SwizzleTreeCore& tree;
    };

    void endEnumeration() const { enumerations.fetch_sub(1); }
    void checkNotEnumerating() const;

    Node* allocNode();
    void freeNode(Node* n);
    void insertLeaf(Node* leaf, Node* spare);
    void attachSibling(Node** slot, Node* leaf, Node* spare);
    void refitUpward(Node* node);
    Node* detachLeaf(Node* leaf);
    void destroyNodes(Node* subtreeRoot);

    Node* root = nullptr;
    uint64_t modifications = 0;  // every insert, update and remove
    mutable std::atomic<int32_t> enumerations{0};  // queries in progress
    // Nodes come from chunks that live as long as the tree, so that nodes
    // made together sit together; freed nodes wait for reuse, chained
    // through parent.
    std::vector<std::unique_ptr<Node[]>> chunks;
    size_t chunkSize = 0;  // nodes in the last chunk
    size_t chunkUsed = 0;  // of which handed out
    Node* freeNodes = nullptr;
};

template <class T> class SwizzleTreeCopy;

template <class T>
class SwizzleTree : private SwizzleTreeCore {
public:
    using Node = SwizzleTreeCore::Node;

    // Allocation failure propagates. Every modification is fatal during a query.
    Node* insert(const AABB& box, T* data, uint32_t mask) { return SwizzleTreeCore::insert(box, data, mask); }
    void update(Node* leaf, const AABB& box) { SwizzleTreeCore::update(leaf, box); }
    bool setLeafBox(Node* leaf, const AABB& box) { return SwizzleTreeCore::setLeafBox(leaf, box); }
    bool setLeafBoxAside(Node* leaf, const AABB& box) { return SwizzleTreeCore::setLeafBoxAside(leaf, box); }
    using SwizzleTreeCore::countModifications;
    using SwizzleTreeCore::ForEachPart;
    using SwizzleTreeCore::refitAll;
    void remove(Node* leaf) { SwizzleTreeCore::remove(leaf); }
    using SwizzleTreeCore::clear;

    using SwizzleTreeCore::empty;
    using SwizzleTreeCore::enumerationCount;
    using SwizzleTreeCore::modificationCount;
    using SwizzleTreeCore::rootNode;
    using SwizzleTreeCore::swizzleDistance;

    static T* dataOf(const Node* leaf) { return static_cast<T*>(leaf->leaf.data); }

    // The callback queries call callback(T*) -> bool on each matching leaf,
    // depth first, child 0 before child 1, and return false exactly when a
    // callback did (which ends the query at once). Boxes are closed: touching
    // counts.
    template <class F> bool forEach(uint32_t mask, F&& callback) const
    {
        return SwizzleTreeCore::forEach(mask, &visit<F>, contextOf(callback));
    }
    template <class F> bool queryBox(const AABB& box, F&& callback, uint32_t mask) const
    {
        return SwizzleTreeCore::queryBox(box, &visit<F>, contextOf(callback), mask);
    }
    template <class F> bool querySphere(const Sphere& sphere, F&& callback, uint32_t mask) const
    {
        return SwizzleTreeCore::querySphere(sphere, &visit<F>, contextOf(callback), mask);
    }
    template <class F> bool queryCapsule(const Capsule& capsule, F&& callback, uint32_t mask) const
    {
        return SwizzleTreeCore::queryCapsule(capsule, &visit<F>, contextOf(callback), mask);
    }
    // Every leaf whose box the segment meets, whatever its mask.
    template <class F> bool querySegment(const Vec3<float>& p0, const Vec3<float>& p1, F&& callback) const
    {
        return SwizzleTreeCore::querySegment(p0, p1, &visit<F>, contextOf(callback));
    }
    using SwizzleTreeCore::anyInSphere;
    using SwizzleTreeCore::anyOnSegment;

    // callback(T*, U*) for every overlapping pair of a leaf here (under
    // `below` when given) and a leaf of `other`, each pair once; both trees
    // count as enumerating meanwhile.
    template <class U, class F>
    void forEachOverlappingPair(const SwizzleTree<U>& other, F&& callback, const Node* below = nullptr) const
    {
        SwizzleTreeCore::forEachOverlappingPair(other.core(), &visitPair<U, F>, contextOf(callback), below);
    }
    // The same pairs in the same order, against a copy of the other tree.
    template <class U, class F>
    void forEachOverlappingPair(const SwizzleTreeCopy<U>& other, F&& callback, const Node* below = nullptr) const
    {
        SwizzleTreeCore::forEachOverlappingPair(other.core(), &visitPair<U, F>, contextOf(callback), below);
    }
    using SwizzleTreeCore::subtreesAt;
    using SwizzleTreeCore::pairWalkKey;
    using SwizzleTreeCore::prefetchAncestor;

    const SwizzleTreeCore& core() const { return *this; }

private:
    template <class F> static void* contextOf(F& callback)
    {
        return const_cast<void*>(static_cast<const void*>(&callback));
    }
    template <class F> static bool visit(void* context, void* data)
    {
        return (*static_cast<std::remove_reference_t<F>*>(context))(static_cast<T*>(data));
    }
    template <class U, class F> static void visitPair(void* context, void* a, void* b)
    {
        (*static_cast<std::remove_reference_t<F>*>(context))(static_cast<T*>(a), static_cast<U*>(b));
    }
};

// A copy of a SwizzleTree<T> for pair walks against it; see
// SwizzleTreeCore::Copy. assign must not overlap a modification of the
// tree; walks against the copy may run from any threads at once.
template <class T>
class SwizzleTreeCopy {
public:
    void assign(const SwizzleTree<T>& tree) { copy.assign(tree.core()); }
    bool empty() const { return copy.empty(); }
    const SwizzleTreeCore::Copy& core() const { return copy; }

private:
    SwizzleTreeCore::Copy copy;
};

}  // namespace ky
