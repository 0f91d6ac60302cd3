// Path requests over the intel lattice of a planet of radius 400 (the AI's
// intel search, run to its end per request) beside Boost Graph's
// astar_search on the same lattice graph, with the same costs: the search
// adds, for every position it steps to, that position's straight distance
// to the source, and stops at the first position within reach of the source
// it takes from the queue. So Boost runs with edge weight |v - from|, a zero
// heuristic and a visitor that stops at that position. Before the timings
// the program checks that both give the same route for every pair searched.
// Boost Graph is header-only (Debian libboost-dev) and used here only.
#include "ai/AIBrain.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/strategy/IntelManager.h"
#include "ai/strategy/PathRequest.h"
#include "ai/strategy/StrategicManager.h"
#include "ai/testing/AIHarness.h"
#include "SimBenchPlanet.h"
#include "sim/planets/SimPlanet.h"
#include "sim/world/SimWorld.h"

#include <benchmark/benchmark.h>
// GCC's optimiser warns of a maybe-uninitialised optional inside Boost
// Graph's edge iterator once the search is inlined here; the warning is
// placed in Boost's header and is not about this file's code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>
#include <boost/property_map/function_property_map.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

using V = ky::Vec3<float>;
using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS>;
using Vertex = boost::graph_traits<Graph>::vertex_descriptor;
using Edge = boost::graph_traits<Graph>::edge_descriptor;

struct FoundGoal {
    Vertex vertex;
};

struct Lattice {
    Lattice()
    {
        AIHarnessOptions o;
        o.sim.armies = 0;
        sim_bench::addPlanet(o.sim, 400, {0.0f, 100.0f, 0.0f});
        o.personalities.push_back(ky::Json::parse(R"({"ai_path": "/qv/ai"})"));
        h = std::make_unique<AIHarness>(o);
        strategy = h->brains()[0]->planetManagers()[0]->strategicManager();
        planet = strategy->planet();
        const auto& positions = strategy->intelManager()->positions();
        std::unordered_map<const IntelPosition*, Vertex> index;
        for (size_t i = 0; i < positions.size(); ++i)
            index.emplace(positions[i].get(), Vertex(i));
        graph = Graph(positions.size());
        for (size_t i = 0; i < positions.size(); ++i)
            for (const IntelPosition* n : positions[i]->neighbours)
                boost::add_edge(Vertex(i), index.at(n), graph);
        points.reserve(positions.size());
        for (const auto& p : positions)
            points.push_back(p->position);
        // Pairs of positions far apart, so every request is searched.
        const size_t n = positions.size();
        for (size_t i = 0; i < n && pairs.size() < 32; i += 7) {
            const size_t j = (i * 13 + n / 2) % n;
            if (surfaceDistance(points[i], points[j], *planet) > 3 * strategy->baseRadius() + 200)
                pairs.push_back({points[i] * 0.99f, points[j] * 1.01f});
        }
    }

    std::vector<V> ours(const V& from, const V& to)
    {
        ky::Ref<PathRequest> r(new PathRequest);
        r->from = from;
        r->to = to;
        r->moveType = 8;
        std::vector<V> out;
        for (;;) {
            int32_t budget = 1 << 30;
            if (strategy->pathToLocationWithIntel(*r, out, budget))
                return out;
        }
    }

    std::vector<V> boost(const V& from, const V& to)
    {
        const float d = surfaceDistance(from, to, *planet);
        const float near = std::max(3.0f * strategy->baseRadius(), d / 2.0f);
        const IntelPosition* rootPosition = strategy->intelManager()->nearestIntelPosition(to);
        const Vertex root = Vertex(std::find(points.begin(), points.end(), rootPosition->position) - points.begin());
        const size_t n = boost::num_vertices(graph);
        predecessors.assign(n, 0);
        distances.assign(n, 0);
        costs.assign(n, 0);
        auto weight = boost::make_function_property_map<Edge, float>(
            [&](const Edge& e) { return ky::length(points[boost::target(e, graph)] - from); });
        struct Visitor : boost::default_astar_visitor {
            const std::vector<V>* points;
            const SimPlanet* planet;
            V from;
            float near;
            void examine_vertex(Vertex u, const Graph&)
            {
                if (surfaceDistance((*points)[u], from, *planet) <= near)
                    throw FoundGoal{u};
            }
        } visitor;
        visitor.points = &points;
        visitor.planet = planet;
        visitor.from = from;
        visitor.near = near;
        // The root starts at its own estimate, as the intel search's does.
        const float rootCost = ky::length(points[root] - to);
        try {
            boost::astar_search(
                graph, root, [](Vertex) { return 0.0f; },
                boost::visitor(visitor)
                    .weight_map(weight)
                    .predecessor_map(boost::make_iterator_property_map(predecessors.begin(),
                                                                       boost::get(boost::vertex_index, graph)))
                    .distance_map(boost::make_iterator_property_map(distances.begin(),
                                                                    boost::get(boost::vertex_index, graph)))
                    .rank_map(boost::make_iterator_property_map(costs.begin(), boost::get(boost::vertex_index, graph)))
                    .distance_zero(rootCost)
                    .distance_inf(std::numeric_limits<float>::infinity()));
        } catch (const FoundGoal& goal) {
            std::vector<V> route;
            int k = 0;
            for (Vertex v = goal.vertex;; v = predecessors[v], ++k) {
                if (k % 2 == 0)
                    route.push_back(points[v]);
                if (v == root)
                    break;
            }
            route.push_back(to);
            return route;
        }
        return {};
    }

    std::unique_ptr<AIHarness> h;
    StrategicManager* strategy = nullptr;
    SimPlanet* planet = nullptr;
    Graph graph;
    std::vector<V> points;
    std::vector<std::pair<V, V>> pairs;
    std::vector<Vertex> predecessors;
    std::vector<float> distances, costs;
};

Lattice& lattice()
{
    static Lattice l;
    static const bool checked = [] {
        for (const auto& [from, to] : l.pairs) {
            const std::vector<V> a = l.ours(from, to), b = l.boost(from, to);
            if (a != b || a.size() < 2) {
                std::fprintf(stderr, "the routes differ: %zu and %zu waypoints\n", a.size(), b.size());
                std::exit(1);
            }
        }
        std::printf("%zu positions, %zu requests; the routes agree\n", l.points.size(), l.pairs.size());
        return true;
    }();
    (void)checked;
    return l;
}

void BM_IntelPathRequest(benchmark::State& state)
{
    Lattice& l = lattice();
    size_t i = 0;
    for (auto _ : state) {
        const auto& [from, to] = l.pairs[i++ % l.pairs.size()];
        benchmark::DoNotOptimize(l.ours(from, to));
    }
    state.SetLabel("ours: intel search, a heap of open nodes");
}
BENCHMARK(BM_IntelPathRequest);

void BM_BoostAstarSearch(benchmark::State& state)
{
    Lattice& l = lattice();
    size_t i = 0;
    for (auto _ : state) {
        const auto& [from, to] = l.pairs[i++ % l.pairs.size()];
        benchmark::DoNotOptimize(l.boost(from, to));
    }
    state.SetLabel("anchor: boost::astar_search, same graph and costs");
}
BENCHMARK(BM_BoostAstarSearch);

}  // namespace

BENCHMARK_MAIN();
