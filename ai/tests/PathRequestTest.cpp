// Path requests over the intel lattice: the early answers, the routes
// against a search that sorts every node each step, the shared budget, and
// requests cancelled or released by their own callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "ai/PlanetUtilities.h"
#include "ai/strategy/PathRequest.h"
#include "StrategyTestSupport.h"

namespace {

using strattest::World;
using V = ky::Vec3<float>;

// Builds a world with a gas giant, queues requests on that planet's strategic manager and drives
// processPathRequests by hand until the queue is empty. Routes come back through callbacks into a
// Done collector and are compared exactly with sortedSearch, a slow model kept here, or with the
// same request run alone. A request lives as long as someone holds its reference, so the tests
// keep the returned Ref even where they never read it. The last two tests turn on that lifetime:
// who releases the request, and when.
constexpr size_t kGas = 1;  // the gas giant: no terrain, every movement type searches the lattice

// The search as first written: every step sorts all nodes, open first and
// cheapest first, equal costs in the order the nodes were made.
std::vector<V> sortedSearch(StrategicManager& s, const V& from, const V& to,
                            const StrategicManager::PathCost& costFunction = {})
{
    // The search grows from the destination towards the source, so following parents from the last
    // node already gives the route in travel order. It stops once the cheapest open node is within
    // max(3 base radii, half the trip) of the source: with a base radius of 100, a trip of 1000
    // stops 500 short and one of 400 stops 300 short.
    SimPlanet& planet = *s.planet();
    struct Node {
        IntelPosition* intel;
        float cost;
        bool open;
        int parent;
        size_t index;
    };
    const float d = surfaceDistance(from, to, planet);
    const float near = std::max(3.0f * s.baseRadius(), d / 2.0f);
    IntelPosition* root = s.intelManager()->nearestIntelPosition(to);
    std::vector<Node> nodes;
    float edge = ky::length(root->position - to);
    float rootCost = edge + (costFunction ? costFunction(root->position, edge) : 0.0f);
    nodes.push_back({root, rootCost, true, -1, 0});
    for (;;) {
        // Indices are sorted, not the nodes, because parent links are positions in the nodes
        // vector and must stay valid.
        std::vector<size_t> order(nodes.size());
        std::iota(order.begin(), order.end(), size_t(0));
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            if (nodes[a].open != nodes[b].open)
                return nodes[a].open;
            return nodes[a].cost < nodes[b].cost;
        });
        const size_t c = order[0];
        // Open nodes sort first, so a closed one in front means none is left to expand: no route.
        if (!nodes[c].open)
            return {};
        if (surfaceDistance(nodes[c].intel->position, from, planet) <= near) {
            std::vector<V> route;
            int k = 0;
            // Every second node of the chain is kept, counted from the source end. A chain of four
            // gives nodes 0 and 2, dropping the root, and the exact destination is added after
            // them.
            for (int n = int(c); n >= 0; n = nodes[size_t(n)].parent, ++k)
                if (k % 2 == 0)
                    route.push_back(nodes[size_t(n)].intel->position);
            route.push_back(to);
            return route;
        }
        for (IntelPosition* next : nodes[c].intel->neighbours) {
            float e = ky::length(next->position - nodes[c].intel->position);
            // The step's own length counts only through the cost function; what is added is the
            // distance still left to the source. From a parent at cost 10, a neighbour 40 from the
            // source costs 50, or 53 if the function charges 3.
            const float estimate = ky::length(next->position - from) + (costFunction ? costFunction(next->position, e) : 0.0f);
            const float cost = nodes[c].cost + estimate;
            auto it = std::find_if(nodes.begin(), nodes.end(), [next](const Node& n) { return n.intel == next; });
            if (it != nodes.end()) {
                // Strictly cheaper, so on a tie the first parent stays. A closed node that gets
                // cheaper is opened again and expanded once more.
                if (cost < it->cost) {
                    it->cost = cost;
                    it->parent = int(c);
                    it->open = true;
                }
                continue;
            }
            nodes.push_back({next, cost, true, int(c), nodes.size()});
        }
        nodes[c].open = false;
    }
}

struct Done {
    std::vector<std::vector<V>> routes;
    StrategicManager::PathDone callback()
    {
        // Captures this, so a Done has to outlive its requests; the tests declare it before the
        // Ref.
        return [this](const std::vector<V>& route) { routes.push_back(route); };
    }
};

void processUntilEmpty(StrategicManager& s, int limit = 1000)
{
    // The limit lets a request that never finishes fail the caller's checks instead of hanging the
    // test.
    for (int i = 0; i < limit && s.queuedPathRequests() > 0; ++i)
        s.processPathRequests();
}

TEST(PathRequest, NearbyDestinationsAreReachedDirectly)
{
    World w(World::withGasGiant());
    StrategicManager& s = w.strategy(kGas);
    const auto& positions = s.intelManager()->positions();
    const V from = positions[10]->position;
    const V close = positions[10]->neighbours.front()->position;  // well within three base radii
    Done done;
    ky::Ref<PathRequest> r = s.requestPath(from, close, 0, {}, done.callback());
    // Even a direct answer waits in the queue; requestPath does not call back by itself.
    EXPECT_EQ(s.queuedPathRequests(), 1u);
    s.processPathRequests();
    ASSERT_EQ(done.routes.size(), 1u);
    EXPECT_EQ(done.routes[0], std::vector<V>{close});
    EXPECT_EQ(s.queuedPathRequests(), 0u);
}

TEST(PathRequest, RoutesFollowTheSortedSearch)
{
    World w(World::withGasGiant());
    StrategicManager& s = w.strategy(kGas);
    const auto& positions = s.intelManager()->positions();
    const size_t n = positions.size();
    // Charges half the edge length where y is above 0 and leaves the edge itself unchanged.
    const StrategicManager::PathCost detour = [](const V& p, float& edge) { return p.y > 0 ? edge * 0.5f : 0.0f; };
    const struct {
        size_t from, to;
        uint8_t moveType;
        bool cost;
    } kCases[] = {{0, n - 1, 0, false}, {n / 3, n - 5, 8, false}, {5, n / 2, 9, true}, {n - 1, 0, 2, true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.from);
        // Scaling moves both ends off the lattice nodes, so a route ending at the nearest node
        // instead of the given point would show.
        const V from = positions[c.from]->position * 0.99f, to = positions[c.to]->position * 1.01f;
        Done done;
        ky::Ref<PathRequest> r = s.requestPath(from, to, c.moveType, c.cost ? detour : StrategicManager::PathCost{},
                                               done.callback());
        processUntilEmpty(s);
        ASSERT_EQ(done.routes.size(), 1u);
        const std::vector<V>& route = done.routes[0];
        // A direct answer has one point; a searched one has at least a node and the destination.
        ASSERT_GE(route.size(), 2u) << "far apart: a searched route";
        EXPECT_EQ(route.back(), to);
        EXPECT_LE(surfaceDistance(route.front(), from, *s.planet()),
                  std::max(3 * s.baseRadius(), surfaceDistance(from, to, *s.planet()) / 2))
            << "the route starts near the source";
        // Exact float equality: costs must be summed alike and ties broken alike, or the routes
        // part.
        EXPECT_EQ(route, sortedSearch(s, from, to, c.cost ? detour : StrategicManager::PathCost{}));
    }
}

TEST(PathRequest, RequestsShareTheBudgetAndResumeOnLaterTicks)
{
    World w(World::withGasGiant());
    StrategicManager& s = w.strategy(kGas);
    const auto& positions = s.intelManager()->positions();
    const size_t n = positions.size();
    Done together;
    std::vector<ky::Ref<PathRequest>> held;
    // The last pair uses positions 77 and n - 122.
    for (size_t i = 0; i < 12; ++i)
        held.push_back(s.requestPath(positions[i * 7]->position, positions[n - 1 - i * 11]->position, 8, {},
                                     together.callback()));
    s.processPathRequests();
    EXPECT_GT(s.queuedPathRequests(), 0u) << "3500 a tick is not enough for twelve long searches";
    EXPECT_LT(s.queuedPathRequests(), 12u);
    processUntilEmpty(s);
    ASSERT_EQ(together.routes.size(), 12u);
    // Oldest first, each as if alone.
    for (size_t i = 0; i < 12; ++i) {
        // The same ends again with an empty queue, so a search split over ticks must lose nothing
        // of its state. Comparing by i also checks the order of the answers.
        Done alone;
        ky::Ref<PathRequest> r = s.requestPath(positions[i * 7]->position, positions[n - 1 - i * 11]->position, 8, {},
                                               alone.callback());
        processUntilEmpty(s);
        ASSERT_EQ(alone.routes.size(), 1u);
        EXPECT_EQ(together.routes[i], alone.routes[0]) << i;
    }
}

TEST(PathRequest, ACallbackMayReleaseItsOwnRequestAndDroppingOneCancelsIt)
{
    World w(World::withGasGiant());
    StrategicManager& s = w.strategy(kGas);
    const auto& positions = s.intelManager()->positions();
    // The requester's reference is the last one; its callback drops it.
    struct Requester {
        ky::Ref<PathRequest> request;
        int calls = 0;
    } requester;
    requester.request = s.requestPath(positions[0]->position, positions.back()->position, 9, {},
                                      [&requester](const std::vector<V>&) {
                                          ++requester.calls;
                                          // The reference goes while the callback is still
                                          // running, so processing has to survive the release of
                                          // the very request it is answering.
                                          requester.request = nullptr;
                                      });
    processUntilEmpty(s);
    EXPECT_EQ(requester.calls, 1);
    EXPECT_EQ(requester.request.get(), nullptr);
    EXPECT_EQ(s.queuedPathRequests(), 0u);

    int calls = 0;
    ky::Ref<PathRequest> dropped = s.requestPath(positions[1]->position, positions.back()->position, 9, {},
                                                 [&calls](const std::vector<V>&) { ++calls; });
    EXPECT_EQ(s.queuedPathRequests(), 1u);
    // The count falls at once, without a processing pass in between.
    dropped = nullptr;
    EXPECT_EQ(s.queuedPathRequests(), 0u) << "released: cancelled";
    processUntilEmpty(s);
    EXPECT_EQ(calls, 0);
}

TEST(PathRequest, AQueuedRequestOutlivesItsManager)
{
    // Declared outside the block so that it is released after the world is gone.
    ky::Ref<PathRequest> kept;
    {
        World w(World::withGasGiant());
        StrategicManager& s = w.strategy(kGas);
        // Never processed, so it is still queued when the manager is destroyed.
        kept = s.requestPath(s.intelManager()->positions()[0]->position, s.intelManager()->positions().back()->position,
                             8, {}, [](const std::vector<V>&) {});
    }
    EXPECT_FALSE(kept->isLinked()) << "the manager let go of its queue";
    kept = nullptr;
}

}  // namespace
