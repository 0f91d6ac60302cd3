// PathRequest: one platoon's request for a coarse route over its planet,
// queued on the strategic manager and searched a budget at a time, so that a
// long search is spread over ticks. Ground movement on terrain planets
// searches the navigation graph's sector borders; air, orbital and planets
// without terrain search the intel lattice. The search runs backward, from
// the destination toward the source; the route is every second node from
// the goal on, then the destination.
//
// Open nodes are kept in a binary heap ordered by (cost, creation index):
// the order a full sort by cost would give with ties by list position, at
// a log cost per step instead of a sort of every node.
//
// Life: the strategic manager's queue does not own a request; dropping the
// last reference unlinks it, which is how a requester cancels. The
// completion callback runs while the request is queued; processing holds a
// reference across it, so a callback may drop its own last one.
//
// Threads: the owning brain's AI step. No locks.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "ai/strategy/StrategicManager.h"
#include "ky/Counted.h"
#include "ky/DListItem.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

class IntelPosition;
namespace nav {
class Border;
}

class AStarNode : public ky::Counted {
public:
    float estimate = 0;
    float cost = 0;  // the heap's key
    bool open = true;
    AStarNode* parent = nullptr;  // null at the roots
    uint32_t index = 0;           // creation order within the request
    ky::Vec3<float> point{};
};

class AStarIntelNode : public AStarNode {
public:
    IntelPosition* intel = nullptr;  // borrowed: positions live as long as the intel manager
};

class AStarBorderNode : public AStarNode {
public:
    std::pair<int32_t, int32_t> side{0, -1};  // (sector id, small island) the search entered by
    ky::Ref<nav::Border> border;
};

class PathRequest : public ky::Counted, public ky::DListItem<PathRequest> {
public:
    PathRequest() = default;
    ~PathRequest() override { unlink(); }

    ky::Vec3<float> from{}, to{};
    uint8_t moveType = 0;  // ground 0-7, air 8, orbital 9
    StrategicManager::PathCost costFunction;
    StrategicManager::PathDone onComplete;

    // Search state, kept between ticks.
    std::vector<ky::Ref<AStarNode>> nodes;  // creation order
    std::vector<AStarNode*> heap;           // open nodes
    bool started = false;
    int32_t fromSector = 0, fromIsland = -1;  // border search: the source's location

    // Heap order: lower cost first, then earlier creation.
    static bool after(const AStarNode* a, const AStarNode* b)
    {
        return a->cost != b->cost ? a->cost > b->cost : a->index > b->index;
    }
    void pushOpen(AStarNode* node);
    // The best open node, or null; closed nodes left in the heap are skipped.
    AStarNode* topOpen();
    void popTop();
    // A node reopened with a lower cost: restore the heap.
    void reopen(AStarNode* node);
};
