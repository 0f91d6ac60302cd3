// Ground agents crossing a planet, beside Recast/Detour on the same land.
//
// The planet is the navigation tests' code-made sphere of radius 400 (a
// tilted ground, land only), with its real navigation world and a physics
// world whose pair callbacks run on a 2-core parallel-for driver. 2,000
// ground agents stand in a square block and are given one move order to a
// goal 118 degrees round the planet. BM_MoveOrder runs the sim's order of a tick
// (navigation under the default budgets of one planet, physics, the
// listener queue) until every agent has arrived, and reports ms per
// navigation tick, the ticks until all arrive and the agents' travelled
// distance.
//
// The land mesh and the start/goal pairs are written to files (the folder
// is printed; QV_NAV_BENCH_DIR chooses it). With librecast-dev installed,
// the written mesh is read back, charted flat around the midpoint of the
// order (azimuthal equidistant, height = radius above the mean) and built
// into a single-tile Detour navigation mesh. Then, for the same pairs:
//   - BM_FirstDirection: a lone path request toward each pair's goal in an
//     otherwise idle world, ticked under the default budgets until the path
//     gives a direction to follow (routed, or the flow field covers the
//     start voxel): the request and the whole ticks until then.
//   - BM_DetourPath: findNearestPoly at both ends, findPath and
//     findStraightPath for the same pairs.
// Both rows run twice: /0 the lone queries above, /1 short moves from the
// same starts to goals 2 to 20 degrees away.
// Both report path lengths on the sphere: ours by following the finished
// flow field from the start, Detour's straight path mapped back onto the
// sphere. The goal: our first direction within 10x Detour's query.
// BM_GroupOrder gives 200 of the agents one order (plain, one formation
// group, two groups) and reports the navigation time per agent until every
// one moves; the goal: within Detour's own per-agent query of the order's
// pairs (BM_DetourPath's order_ms_per_query).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ky/Random.h"
#include "ky/SingleThreadedWorklist.h"
#include "nav/Agent.h"
#include "nav/AgentSpec.h"
#include "nav/Formation.h"
#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/path/Path.h"
#include "nav/path/SearchSpace.h"
#include "nav/path/SearchSpaceRegistry.h"
#include "nav/tests/NavTestSphere.h"
#include "NavBenchPlanet.h"
#include "physics/PhysicsSpec.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "vorl/threads/AsyncParallelForDriver.h"

#ifdef QV_BENCH_RECAST
#include <recastnavigation/DetourNavMesh.h>
#include <recastnavigation/DetourNavMeshBuilder.h>
#include <recastnavigation/DetourNavMeshQuery.h>
#include <recastnavigation/Recast.h>
#endif

namespace {

using V3 = ky::Vec3<float>;
using Clock = std::chrono::steady_clock;

constexpr float kRadius = 400;
constexpr float kTilt = 20;
constexpr int kAgents = 2000;
constexpr float kSpacing = 5;
constexpr int kMaxTicks = 6000;
constexpr int kLoneQueries = 40;
constexpr uint8_t kLand = 0;  // land-small
const V3 kFrom = ky::normalize(V3{1, -0.5f, 0.3f});
const V3 kTo = ky::normalize(V3{-0.2f, 1, 0.35f});

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The calling thread's CPU time in ms: beside the wall time on a loaded
// machine, it leaves out the time the thread waited for a core.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// FNV-1a over 32-bit words, kept to 48 bits so a counter (a double) holds it
// exactly: the bench's digests of what navigation computed.
struct Digest {
    uint64_t h = 0xcbf29ce484222325ull;
    void add(uint32_t w)
    {
        for (int i = 0; i < 4; ++i) {
            h ^= (w >> (8 * i)) & 0xFFu;
            h *= 0x100000001b3ull;
        }
    }
    void add(float f)
    {
        uint32_t w;
        std::memcpy(&w, &f, sizeof w);
        add(w);
    }
    void add(const V3& v)
    {
        add(v.x);
        add(v.y);
        add(v.z);
    }
    double value() const { return double(h & ((uint64_t(1) << 48) - 1)); }
};

// Every flow cell of the space, by sector id then index: its cost and the
// link bits the integrator set.
void addField(Digest& d, const nav::SearchSpace& space)
{
    std::vector<uint32_t> ids;
    for (const auto& [id, cells] : space.flowCells)
        ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    for (uint32_t id : ids) {
        const std::vector<nav::FlowCell>& cells = space.flowCells.at(id);
        for (size_t i = 0; i < cells.size(); ++i) {
            if (std::isinf(cells[i].cost) && cells[i].flags == 0 && cells[i].links == 0)
                continue;
            d.add(id);
            d.add(uint32_t(i));
            d.add(cells[i].cost);
            d.add(uint32_t(cells[i].flags & 0xF0u) | uint32_t(cells[i].links));
        }
    }
}

using nav_bench::borderBudget;
using nav_bench::frameAt;
using nav_bench::Listener;
using nav_bench::voxelBudget;

// The planet with its navigation and physics worlds on a 2-core driver (one
// worker beside the calling thread); the agents' starts and the order's
// goal on the ground.
struct Planet : nav_bench::BenchPlanet {
    Planet() : BenchPlanet({.radius = kRadius, .tilt = kTilt, .cells = 64}, "NavAgentsBench", 1)
    {
        // A square block about kFrom, kSpacing apart along two tangents.
        const V3 t1 = ky::normalize(ky::cross(kFrom, V3{0, 0, 1}));
        const V3 t2 = ky::cross(kFrom, t1);
        const int side = int(std::ceil(std::sqrt(double(kAgents))));
        for (int i = 0; i < kAgents; ++i) {
            const float a = (float(i % side) - 0.5f * float(side - 1)) * kSpacing / kRadius;
            const float b = (float(i / side) - 0.5f * float(side - 1)) * kSpacing / kRadius;
            starts.push_back(ground(kFrom + t1 * a + t2 * b, kLand));
        }
        goal = ground(kTo, kLand);
    }

    void step(int32_t voxels, int32_t borders, double* navMs)
    {
        const Clock::time_point t = Clock::now();
        world->tick(0.1f, voxels, borders);
        if (navMs)
            *navMs = msSince(t);
        physicsStep();
    }

    // Agents on bodies at the first n of `at`, ids from 1.
    std::vector<nav::Agent*> makeAgents(const std::vector<V3>& at, int n)
    {
        std::vector<nav::Agent*> out;
        for (int i = 0; i < n; ++i) {
            DynamicObj* b = physics->createDynamicObj(body, 1 + uint32_t(i), at[size_t(i)], frameAt(at[size_t(i)]),
                                                      nullptr, true, true);
            out.push_back(world->createAgent(b, &mover, true));
        }
        return out;
    }
    // The agents and their bodies go; the released spaces leave the world.
    void clearAgents(const std::vector<nav::Agent*>& agents)
    {
        for (nav::Agent* a : agents) {
            DynamicObj* b = &a->body();
            world->destroyAgent(a);
            physics->destroyDynamicObj(b);
        }
        queue.run();
        for (int i = 0; i < 3; ++i)
            step(voxelBudget(spec), borderBudget(spec), nullptr);
    }

    std::vector<V3> starts;
    V3 goal{};
};

// The lone queries: the starts of every 50th agent, each toward a goal of
// its own drawn within 50 degrees of the order's midpoint.
std::vector<std::pair<V3, V3>> lonePairs(Planet& p)
{
    std::vector<std::pair<V3, V3>> out;
    ky::Random random(77);
    const V3 mid = ky::normalize(kFrom + kTo);
    for (int i = 0; i < kLoneQueries; ++i) {
        V3 d;
        do {
            d = V3{2 * random.uniform() - 1, 2 * random.uniform() - 1, 2 * random.uniform() - 1};
        } while (ky::lengthSquared(d) > 1 || ky::lengthSquared(d) < 0.01f ||
                 ky::dot(ky::normalize(d), mid) < std::cos(50 * 3.14159265f / 180));
        out.push_back({p.starts[size_t(i * (kAgents / kLoneQueries))], p.ground(d)});
    }
    return out;
}

// Short moves: the same starts, each toward a goal of its own drawn 2 to
// 20 degrees away (one to four sectors on this planet).
std::vector<std::pair<V3, V3>> nearPairs(Planet& p)
{
    std::vector<std::pair<V3, V3>> out;
    ky::Random random(78);
    for (int i = 0; i < kLoneQueries; ++i) {
        const V3 from = p.starts[size_t(i * (kAgents / kLoneQueries))];
        const V3 up = ky::normalize(from);
        const V3 t1 = ky::normalize(ky::cross(up, V3{0, 0, 1}));
        const V3 t2 = ky::cross(up, t1);
        const float angle = (2 + 18 * random.uniform()) * 3.14159265f / 180;
        const float heading = 2 * 3.14159265f * random.uniform();
        const V3 d = up * std::cos(angle) + (t1 * std::cos(heading) + t2 * std::sin(heading)) * std::sin(angle);
        out.push_back({from, p.ground(d)});
    }
    return out;
}

// The pairs of a first-direction row: 0 the lone queries, 1 the short moves.
std::vector<std::pair<V3, V3>> queryPairs(Planet& p, int64_t set) { return set == 0 ? lonePairs(p) : nearPairs(p); }

std::filesystem::path outputDir()
{
    if (const char* d = std::getenv("QV_NAV_BENCH_DIR"))
        return d;
    return std::filesystem::temp_directory_path() / "qv-nav-agents-bench";
}

// The land mesh as OBJ and the pairs as lines of six numbers (start, goal).
void writeFiles(const Planet& p, const std::vector<std::pair<V3, V3>>& lone)
{
    const std::filesystem::path dir = outputDir();
    std::filesystem::create_directories(dir);
    {
        std::ofstream obj(dir / "land.obj");
        obj << "# land mesh of the code-made sphere, radius " << kRadius << ", tilt " << kTilt << "\n";
        for (const nav_sphere::Triangle& t : p.sphere.land)
            for (const V3& v : t)
                obj << "v " << v.x << ' ' << v.y << ' ' << v.z << '\n';
        for (size_t i = 0; i < p.sphere.land.size(); ++i)
            obj << "f " << 3 * i + 1 << ' ' << 3 * i + 2 << ' ' << 3 * i + 3 << '\n';
    }
    auto pairs = [&](const char* name, const std::vector<std::pair<V3, V3>>& list) {
        std::ofstream out(dir / name);
        out.precision(9);
        for (const auto& [a, b] : list)
            out << a.x << ' ' << a.y << ' ' << a.z << ' ' << b.x << ' ' << b.y << ' ' << b.z << '\n';
    };
    std::vector<std::pair<V3, V3>> order;
    for (const V3& s : p.starts)
        order.push_back({s, p.goal});
    pairs("order_pairs.txt", order);
    pairs("lone_pairs.txt", lone);
    std::fprintf(stderr, "NavAgentsBench: land mesh and pairs in %s\n", dir.string().c_str());
}

Planet& planet()
{
    static Planet p;
    static bool written = [] {
        writeFiles(p, lonePairs(p));
        return true;
    }();
    (void)written;
    return p;
}

// 2,000 agents, one order, ticks until all arrive.
void BM_MoveOrder(benchmark::State& state)
{
    Planet& p = planet();
    double navTotal = 0, navMax = 0, physicsTotal = 0;
    int ticks = 0, arrived = 0, finished = 0;
    double travelled = 0;
    for (auto _ : state) {
        std::vector<nav::Agent*> agents = p.makeAgents(p.starts, kAgents);
        std::vector<Listener> listeners(static_cast<size_t>(kAgents));
        std::vector<V3> last(p.starts.begin(), p.starts.begin() + kAgents);
        std::vector<double> distance(size_t(kAgents), 0);
        p.step(0, 0, nullptr);  // the bodies find their ground
        for (int i = 0; i < kAgents; ++i)
            agents[size_t(i)]->moveTo(p.goal, &listeners[size_t(i)], -1, 3.1415927f, nav::GoalBehavior::Point,
                                      true, false, false, -1);
        navTotal = navMax = physicsTotal = 0;
        for (ticks = 0; ticks < kMaxTicks; ++ticks) {
            double navMs = 0;
            const Clock::time_point t = Clock::now();
            p.step(voxelBudget(p.spec), borderBudget(p.spec), &navMs);
            physicsTotal += msSince(t) - navMs;
            navTotal += navMs;
            navMax = std::max(navMax, navMs);
            finished = 0;
            for (int i = 0; i < kAgents; ++i) {
                const V3 pos = agents[size_t(i)]->body().pos;
                if (!listeners[size_t(i)].finished)
                    distance[size_t(i)] += ky::length(pos - last[size_t(i)]);
                last[size_t(i)] = pos;
                finished += listeners[size_t(i)].finished;
            }
            if (finished == kAgents)
                break;
        }
        ++ticks;
        arrived = 0;
        travelled = 0;
        for (int i = 0; i < kAgents; ++i)
            if (listeners[size_t(i)].arrived) {
                ++arrived;
                travelled += distance[size_t(i)];
            }
        p.clearAgents(agents);
        state.SetIterationTime(navTotal / 1000);
    }
    state.counters["agents"] = kAgents;
    state.counters["ticks_until_all_arrive"] = ticks;
    state.counters["finished"] = finished;
    state.counters["arrived"] = arrived;
    state.counters["nav_ms_per_tick"] = navTotal / ticks;
    state.counters["nav_ms_max_tick"] = navMax;
    state.counters["physics_ms_per_tick"] = physicsTotal / ticks;
    state.counters["travelled_mean"] = arrived ? travelled / arrived : 0;
    state.counters["voxels"] = double(p.world->voxels.size());
}
BENCHMARK(BM_MoveOrder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// A 200-agent order: the first 200 starts of the block, one move order to
// the goal, as plain moves (range 0 = 0), as one formation group (1) or as
// two groups of 100 (2) heading to the same goal. The ticks run under the
// default budgets until every agent has left its start (moved 0.05 or
// more): the navigation time of those ticks per agent is the order's cost
// of a first direction for each, beside BM_DetourPath's order_ms_per_query.
// search_spaces counts the spaces the agents' and groups' paths use: one
// when they share one flood.
void BM_GroupOrder(benchmark::State& state)
{
    constexpr int kOrder = 200;
    Planet& p = planet();
    const int groups = int(state.range(0));
    double navTotal = 0;
    int ticks = 0, moving = 0;
    size_t spaces = 0;
    double digest = 0;
    for (auto _ : state) {
        std::vector<nav::Agent*> agents = p.makeAgents(p.starts, kOrder);
        std::vector<Listener> listeners(static_cast<size_t>(kOrder));
        p.step(0, 0, nullptr);  // the bodies find their ground
        std::vector<V3> first;
        for (nav::Agent* a : agents)
            first.push_back(a->body().pos);
        std::vector<ky::Ref<nav::Group>> orders;
        for (int g = 0; g < groups; ++g) {
            orders.emplace_back(new nav::Group(*p.world, p.goal));
            orders.back()->linkIntoWorld();
        }
        for (int i = 0; i < kOrder; ++i) {
            if (groups > 0)
                orders[size_t(i * groups / kOrder)]->addAgent(*agents[size_t(i)]);
            agents[size_t(i)]->moveTo(p.goal, &listeners[size_t(i)], -1, 3.1415927f, nav::GoalBehavior::Point, true,
                                      false, false, -1);
        }
        navTotal = 0;
        for (ticks = 1; ticks <= 200; ++ticks) {
            double navMs = 0;
            p.step(voxelBudget(p.spec), borderBudget(p.spec), &navMs);
            navTotal += navMs;
            moving = 0;
            for (int i = 0; i < kOrder; ++i)
                moving += ky::length(agents[size_t(i)]->body().pos - first[size_t(i)]) >= 0.05f;
            if (moving == kOrder)
                break;
        }
        std::vector<const nav::SearchSpace*> used;
        auto note = [&](const nav::Path* path) {
            if (path && path->searchSpace &&
                std::find(used.begin(), used.end(), path->searchSpace) == used.end())
                used.push_back(path->searchSpace);
        };
        for (nav::Agent* a : agents) {
            note(a->mPath.get());
            if (a->mSubGroup)
                note(a->mSubGroup->path.get());
        }
        spaces = used.size();
        Digest d;
        for (const nav::SearchSpace* s : used)
            addField(d, *s);
        for (nav::Agent* a : agents)
            d.add(a->body().pos);
        digest = d.value();
        for (nav::Agent* a : agents)
            a->stop(false);
        orders.clear();
        p.clearAgents(agents);
        state.SetIterationTime(navTotal / 1000);
    }
    state.counters["agents"] = kOrder;
    state.counters["groups"] = groups;
    state.counters["moving"] = moving;
    state.counters["ticks"] = ticks;
    state.counters["search_spaces"] = double(spaces);
    state.counters["nav_ms"] = navTotal;
    state.counters["ms_per_agent"] = navTotal / kOrder;
    state.counters["digest"] = digest;
}
BENCHMARK(BM_GroupOrder)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Navigation memory per unit: N agents on a square block about the order's
// start, kSpacing apart, given one move order and ticked 5 times. The heap
// the navigation world holds for them (agents, paths, contacts, the shared
// search space's cells and routes), measured as the allocator's bytes in
// use after the ticks less before the agents were made (the physics bodies
// are made first and not counted), divided by N; made_bytes_per_unit is
// the part the agents hold once made, before the order. Flat as N grows
// when nothing per agent grows with the count.
void BM_NavMemory(benchmark::State& state)
{
    Planet& p = planet();
    const int n = int(state.range(0));
    const V3 t1 = ky::normalize(ky::cross(kFrom, V3{0, 0, 1}));
    const V3 t2 = ky::cross(kFrom, t1);
    const int side = int(std::ceil(std::sqrt(double(n))));
    std::vector<V3> starts;
    for (int i = 0; i < n; ++i) {
        const float a = (float(i % side) - 0.5f * float(side - 1)) * kSpacing / kRadius;
        const float b = (float(i / side) - 0.5f * float(side - 1)) * kSpacing / kRadius;
        starts.push_back(p.ground(kFrom + t1 * a + t2 * b, kLand));
    }
    double perUnit = 0, bytes = 0, made = 0;
    for (auto _ : state) {
        std::vector<DynamicObj*> bodies;
        for (int i = 0; i < n; ++i)
            bodies.push_back(p.physics->createDynamicObj(p.body, 1 + uint32_t(i), starts[size_t(i)],
                                                         frameAt(starts[size_t(i)]), nullptr, true, true));
        std::vector<Listener> listeners(static_cast<size_t>(n));
        const size_t before = mallinfo2().uordblks;
        std::vector<nav::Agent*> agents;
        for (DynamicObj* b : bodies)
            agents.push_back(p.world->createAgent(b, &p.mover, true));
        made = double(mallinfo2().uordblks) - double(before);
        for (int i = 0; i < n; ++i)
            agents[size_t(i)]->moveTo(p.goal, &listeners[size_t(i)], -1, 3.1415927f, nav::GoalBehavior::Point, true,
                                      false, false, -1);
        for (int i = 0; i < 5; ++i)
            p.step(voxelBudget(p.spec), borderBudget(p.spec), nullptr);
        bytes = double(mallinfo2().uordblks) - double(before);
        perUnit = bytes / n;
        p.clearAgents(agents);
    }
    state.counters["units"] = n;
    state.counters["nav_bytes"] = bytes;
    state.counters["nav_bytes_per_unit"] = perUnit;
    state.counters["made_bytes_per_unit"] = made / n;  // the agents alone, before the order
    state.counters["sizeof_agent"] = double(sizeof(nav::Agent));
    state.counters["sizeof_path"] = double(sizeof(nav::Path));
}
BENCHMARK(BM_NavMemory)->Arg(1000)->Arg(2000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Our path length: the finished flow field followed from the start in steps
// of 1 until within the arrival radius of the space's goal.
double followedLength(Planet& p, nav::Path& path, V3 pos)
{
    double length = 0;
    const V3 goal = path.searchSpaceGoal();
    for (int i = 0; i < 4000 && ky::length(pos - goal) > 3; ++i) {
        nav::Voxel* v = nav::findPathableVoxelAround(*p.world, pos, kLand);
        if (!v || !path.update(pos, v, ky::normalize(pos)))
            return -1;
        V3 next = pos + path.outputDirection;
        V3 up = ky::normalize(next) * (p.sphere.maxGroundRadius() + 5);
        if (nav::snapPosToGround(*p.world, up, kLand, 0.5f))
            next = up;
        length += ky::length(next - pos);
        pos = next;
    }
    return length;
}

void BM_FirstDirection(benchmark::State& state)
{
    Planet& p = planet();
    const std::vector<std::pair<V3, V3>> pairs = queryPairs(p, state.range(0));
    double total = 0, worst = 0, length = 0, cpu = 0;
    int usable = 0, ticks = 0, measured = 0;
    // Cells the ticks integrated until the direction was there, and the
    // least a flood in cost order would have settled: the finished field's
    // cells of cost up to the start's.
    double cells = 0, needed = 0;
    // Cell vectors the queries' spaces made new or took from the pool, and
    // those the ticks added to the pool.
    int64_t made = 0, pooled = 0, added = 0;
    Digest d;
    for (auto _ : state) {
        const nav::SearchSpaceRegistry& reg = p.world->state->searchSpaces;
        made = -reg.resizedVecs;
        pooled = -reg.cachedVecs;
        added = -reg.createdVecs;
        d = Digest{};
        total = worst = length = cpu = 0;
        usable = ticks = measured = 0;
        cells = needed = 0;
        for (const auto& [from, to] : pairs) {
            nav::Voxel* v = nav::findPathableVoxelAround(*p.world, from, kLand);
            if (!v)
                continue;
            const nav::SearchRequester r{v, from, kLand, 2.5f};
            nav::Path path(*p.world, kLand);
            const Clock::time_point t = Clock::now();
            const double cpuStart = threadCpuMs();
            if (!path.requestPosition(r, to, -1))
                continue;
            // Usable: routed, or the field covers the start voxel.
            auto ready = [&] {
                return path.update(from, v, ky::normalize(from)) &&
                       (path.state == nav::Path::Routed || (path.cachedCell && path.cachedCell->directionValid()));
            };
            int n = 0;
            int64_t integrated = 0;
            while (!ready() && n < 100) {
                int32_t voxels = voxelBudget(p.spec), borders = borderBudget(p.spec);
                p.world->tick(0.1f, voxels, borders);
                integrated += p.world->state->searchSpaces.voxelsIntegrated;
                ++n;
            }
            const double ms = msSince(t);
            const double cpuMs = threadCpuMs() - cpuStart;
            if (n < 100) {
                total += ms;
                cpu += cpuMs;
                worst = std::max(worst, ms);
                ticks += n;
                ++usable;
                d.add(uint32_t(n));
                d.add(path.outputDirection);
                path.searchSpace->runToCompletion();
                cells += double(integrated);
                if (const nav::FlowCell* start = path.searchSpace->findCell(v))
                    for (const auto& [id, field] : path.searchSpace->flowCells)
                        for (const nav::FlowCell& c : field)
                            needed += c.cost <= start->cost;
                addField(d, *path.searchSpace);
                const double l = followedLength(p, path, from);
                d.add(float(l));
                if (l >= 0) {
                    length += l;
                    ++measured;
                }
            }
            path.reset();
            int32_t voxels = 0, borders = 0;
            p.world->tick(0.1f, voxels, borders);  // the released space leaves
        }
        made += reg.resizedVecs;
        pooled += reg.cachedVecs;
        added += reg.createdVecs;
        state.SetIterationTime(total / 1000);
    }
    state.counters["queries"] = double(pairs.size());
    state.counters["vecs_made_per_query"] = usable ? double(made) / usable : 0;
    state.counters["vecs_pooled_per_query"] = usable ? double(pooled) / usable : 0;
    state.counters["vecs_added_per_query"] = usable ? double(added) / usable : 0;
    state.counters["usable"] = usable;
    state.counters["ms_per_query"] = usable ? total / usable : 0;
    state.counters["cpu_ms_per_query"] = usable ? cpu / usable : 0;
    state.counters["ms_worst"] = worst;
    state.counters["ticks_per_query"] = usable ? double(ticks) / usable : 0;
    state.counters["cells_per_query"] = usable ? cells / usable : 0;
    state.counters["cells_needed_per_query"] = usable ? needed / usable : 0;
    state.counters["us_per_cell"] = cells > 0 ? total * 1000 / cells : 0;
    state.counters["followed"] = measured;
    state.counters["path_length_mean"] = measured ? length / measured : 0;
    // The first directions, the finished fields and the followed lengths.
    state.counters["digest"] = d.value();
}
BENCHMARK(BM_FirstDirection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

#ifdef QV_BENCH_RECAST

// Azimuthal equidistant chart about the order's midpoint: Recast's x and z
// on the tangent plane, y the height above the mean radius.
struct Chart {
    V3 pole = ky::normalize(kFrom + kTo);
    V3 e1 = ky::normalize(ky::cross(pole, V3{0, 0, 1}));
    V3 e2 = ky::cross(pole, e1);
    static constexpr float kReach = 1.75f;  // radians from the pole that the chart keeps

    bool map(const V3& p, float out[3]) const
    {
        const V3 d = ky::normalize(p);
        const float theta = std::acos(std::clamp(ky::dot(d, pole), -1.0f, 1.0f));
        if (theta > kReach)
            return false;
        const float phi = std::atan2(ky::dot(d, e2), ky::dot(d, e1));
        out[0] = kRadius * theta * std::cos(phi);
        out[1] = ky::length(p) - kRadius;
        out[2] = kRadius * theta * std::sin(phi);
        return true;
    }
    V3 unmap(const float c[3]) const
    {
        const float theta = std::sqrt(c[0] * c[0] + c[2] * c[2]) / kRadius;
        const float phi = std::atan2(c[2], c[0]);
        const V3 d = pole * std::cos(theta) + (e1 * std::cos(phi) + e2 * std::sin(phi)) * std::sin(theta);
        return d * (kRadius + c[1]);
    }
    // A chart polyline's length on the sphere, each segment in steps of at most 1.
    double length(const float* points, int n) const
    {
        double l = 0;
        for (int i = 0; i + 1 < n; ++i) {
            const float* a = points + 3 * i;
            const float* b = points + 3 * i + 3;
            const float d = std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[2] - a[2]) * (b[2] - a[2]));
            const int steps = std::max(1, int(std::ceil(d)));
            V3 prev = unmap(a);
            for (int s = 1; s <= steps; ++s) {
                const float t = float(s) / float(steps);
                const float c[3] = {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
                const V3 q = unmap(c);
                l += ky::length(q - prev);
                prev = q;
            }
        }
        return l;
    }
};

// The written land mesh, read back.
std::vector<V3> readObj(const std::filesystem::path& file, std::vector<int>& triangles)
{
    std::vector<V3> vertices;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string tag;
        s >> tag;
        if (tag == "v") {
            V3 v;
            s >> v.x >> v.y >> v.z;
            vertices.push_back(v);
        } else if (tag == "f") {
            int a, b, c;
            s >> a >> b >> c;
            triangles.insert(triangles.end(), {a - 1, b - 1, c - 1});
        }
    }
    return vertices;
}

struct DetourMesh {
    DetourMesh()
    {
        planet();  // writes the files
        std::vector<int> tris;
        const std::vector<V3> sphereVerts = readObj(outputDir() / "land.obj", tris);
        // Keep the triangles whose corners all lie on the chart, wound to face +y.
        std::vector<float> verts;
        std::vector<int> kept;
        for (size_t t = 0; t + 2 < tris.size(); t += 3) {
            float c[3][3];
            bool ok = true;
            for (int k = 0; k < 3; ++k)
                ok = ok && chart.map(sphereVerts[size_t(tris[t + size_t(k)])], c[k]);
            if (!ok)
                continue;
            const float ux = c[1][0] - c[0][0], uz = c[1][2] - c[0][2];
            const float vx = c[2][0] - c[0][0], vz = c[2][2] - c[0][2];
            const bool up = uz * vx - ux * vz > 0;  // the y of (c1 - c0) x (c2 - c0)
            const int base = int(verts.size() / 3);
            for (int k : {0, up ? 1 : 2, up ? 2 : 1})
                verts.insert(verts.end(), {c[k][0], c[k][1], c[k][2]});
            kept.insert(kept.end(), {base, base + 1, base + 2});
        }
        const int nv = int(verts.size() / 3), nt = int(kept.size() / 3);
        triangleCount = nt;

        const Clock::time_point t0 = Clock::now();
        rcConfig cfg{};
        cfg.cs = 1.0f;
        cfg.ch = 0.25f;
        cfg.walkableSlopeAngle = 60;
        cfg.walkableHeight = int(std::ceil(4 / cfg.ch));
        cfg.walkableClimb = int(std::floor(1 / cfg.ch));
        cfg.walkableRadius = int(std::ceil(2 / cfg.cs));
        cfg.maxEdgeLen = 40;
        cfg.maxSimplificationError = 1.3f;
        cfg.minRegionArea = 64;
        cfg.mergeRegionArea = 400;
        cfg.maxVertsPerPoly = 6;
        cfg.detailSampleDist = 6;
        cfg.detailSampleMaxError = 0.25f;
        rcCalcBounds(verts.data(), nv, cfg.bmin, cfg.bmax);
        rcCalcGridSize(cfg.bmin, cfg.bmax, cfg.cs, &cfg.width, &cfg.height);

        rcContext ctx(false);
        rcHeightfield* hf = rcAllocHeightfield();
        std::vector<unsigned char> areas(size_t(nt), 0);
        bool ok = rcCreateHeightfield(&ctx, *hf, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch);
        rcMarkWalkableTriangles(&ctx, cfg.walkableSlopeAngle, verts.data(), nv, kept.data(), nt, areas.data());
        ok = ok && rcRasterizeTriangles(&ctx, verts.data(), nv, kept.data(), areas.data(), nt, *hf, cfg.walkableClimb);
        rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *hf);
        rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *hf);
        rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *hf);
        rcCompactHeightfield* chf = rcAllocCompactHeightfield();
        ok = ok && rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *hf, *chf);
        rcFreeHeightField(hf);
        ok = ok && rcErodeWalkableArea(&ctx, cfg.walkableRadius, *chf);
        ok = ok && rcBuildDistanceField(&ctx, *chf);
        ok = ok && rcBuildRegions(&ctx, *chf, 0, cfg.minRegionArea, cfg.mergeRegionArea);
        rcContourSet* cset = rcAllocContourSet();
        ok = ok && rcBuildContours(&ctx, *chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *cset);
        rcPolyMesh* pm = rcAllocPolyMesh();
        ok = ok && rcBuildPolyMesh(&ctx, *cset, cfg.maxVertsPerPoly, *pm);
        rcPolyMeshDetail* dm = rcAllocPolyMeshDetail();
        ok = ok && rcBuildPolyMeshDetail(&ctx, *pm, *chf, cfg.detailSampleDist, cfg.detailSampleMaxError, *dm);
        rcFreeCompactHeightfield(chf);
        rcFreeContourSet(cset);
        if (ok) {
            polyCount = pm->npolys;
            for (int i = 0; i < pm->npolys; ++i)
                pm->flags[i] = pm->areas[i] == RC_WALKABLE_AREA ? 1 : 0;
            dtNavMeshCreateParams params{};
            params.verts = pm->verts;
            params.vertCount = pm->nverts;
            params.polys = pm->polys;
            params.polyAreas = pm->areas;
            params.polyFlags = pm->flags;
            params.polyCount = pm->npolys;
            params.nvp = pm->nvp;
            params.detailMeshes = dm->meshes;
            params.detailVerts = dm->verts;
            params.detailVertsCount = dm->nverts;
            params.detailTris = dm->tris;
            params.detailTriCount = dm->ntris;
            params.walkableHeight = 4;
            params.walkableRadius = 2;
            params.walkableClimb = 1;
            rcVcopy(params.bmin, pm->bmin);
            rcVcopy(params.bmax, pm->bmax);
            params.cs = cfg.cs;
            params.ch = cfg.ch;
            params.buildBvTree = true;
            unsigned char* data = nullptr;
            int size = 0;
            ok = dtCreateNavMeshData(&params, &data, &size);
            if (ok) {
                mesh = dtAllocNavMesh();
                ok = dtStatusSucceed(mesh->init(data, size, DT_TILE_FREE_DATA));
                query = dtAllocNavMeshQuery();
                ok = ok && dtStatusSucceed(query->init(mesh, 65535));
            } else {
                std::fprintf(stderr, "NavAgentsBench: dtCreateNavMeshData failed (%d vertices)\n", pm->nverts);
            }
        }
        rcFreePolyMesh(pm);
        rcFreePolyMeshDetail(dm);
        buildMs = msSince(t0);
        ready = ok;
        if (!ok)
            std::fprintf(stderr, "NavAgentsBench: the Recast build failed\n");
        filter.setIncludeFlags(1);
    }
    ~DetourMesh()
    {
        dtFreeNavMeshQuery(query);
        dtFreeNavMesh(mesh);
    }

    // Detour's query for one pair; the straight path's length on the sphere,
    // or -1 when no complete path was found.
    double path(const V3& from, const V3& to)
    {
        float s[3], e[3];
        if (!chart.map(from, s) || !chart.map(to, e))
            return -1;
        const float extents[3] = {4, 8, 4};
        dtPolyRef startRef = 0, endRef = 0;
        float sp[3], ep[3];
        query->findNearestPoly(s, extents, &filter, &startRef, sp);
        query->findNearestPoly(e, extents, &filter, &endRef, ep);
        if (!startRef || !endRef)
            return -1;
        int n = 0;
        const dtStatus st = query->findPath(startRef, endRef, sp, ep, &filter, polys.data(), &n, int(polys.size()));
        if (dtStatusFailed(st) || n == 0 || polys[size_t(n - 1)] != endRef)
            return -1;
        int m = 0;
        query->findStraightPath(sp, ep, polys.data(), n, straight.data(), nullptr, nullptr, &m,
                                int(straight.size() / 3));
        return chart.length(straight.data(), m);
    }

    Chart chart;
    dtNavMesh* mesh = nullptr;
    dtNavMeshQuery* query = nullptr;
    dtQueryFilter filter;
    std::vector<dtPolyRef> polys = std::vector<dtPolyRef>(8192);
    std::vector<float> straight = std::vector<float>(3 * 8192);
    int triangleCount = 0, polyCount = 0;
    double buildMs = 0;
    bool ready = false;
};

DetourMesh& detour()
{
    static DetourMesh d;
    return d;
}

void BM_DetourPath(benchmark::State& state)
{
    DetourMesh& d = detour();
    if (!d.ready) {
        state.SkipWithError("no Detour navigation mesh");
        return;
    }
    Planet& p = planet();
    const std::vector<std::pair<V3, V3>> pairs = queryPairs(p, state.range(0));
    double ms = 0, length = 0, orderLength = 0;
    int found = 0, orderFound = 0;
    for (auto _ : state) {
        const Clock::time_point t = Clock::now();
        length = 0;
        found = 0;
        for (const auto& [from, to] : pairs) {
            const double l = d.path(from, to);
            if (l >= 0) {
                length += l;
                ++found;
            }
        }
        ms = msSince(t);
        state.SetIterationTime(ms / 1000);
    }
    // The move order's pairs, once, for their lengths and mean query time.
    const Clock::time_point t = Clock::now();
    for (const V3& s : p.starts) {
        const double l = d.path(s, p.goal);
        if (l >= 0) {
            orderLength += l;
            ++orderFound;
        }
    }
    const double orderMs = msSince(t);
    state.counters["queries"] = double(pairs.size());
    state.counters["found"] = found;
    state.counters["ms_per_query"] = double(ms) / double(pairs.size());
    state.counters["path_length_mean"] = found ? length / found : 0;
    state.counters["order_ms_per_query"] = orderMs / double(p.starts.size());
    state.counters["order_found"] = orderFound;
    state.counters["order_path_length_mean"] = orderFound ? orderLength / orderFound : 0;
    state.counters["build_ms"] = d.buildMs;
    state.counters["triangles"] = d.triangleCount;
    state.counters["polys"] = d.polyCount;
}
BENCHMARK(BM_DetourPath)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

#endif  // QV_BENCH_RECAST

}  // namespace

BENCHMARK_MAIN();
