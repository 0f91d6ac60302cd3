// client::ClientView::issueFormationMove: an area move (or unload) drawn as
// a path. The units and the path are each flattened into the plane that
// touches the planet under their centre, scaled to a box about 2 across and
// bucketed into a 3 x 3 grid; a unit takes the nearest path point of its own
// cell (or of the nearest non-empty cell), the units are ordered along the
// path by those points, and then spaced evenly along it by flattened length.
// Every unit gets an order of its own.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "client/entities/ClientOrder.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/net/ConnectionToServer.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "nav/AgentSpec.h"
#include "planet/PlanetBP.h"
#include "trelproto/records/ClientCommand.h"
#include "trelproto/records/OrderKind.h"
#include "trelproto/records/TargetMessage.h"

namespace client {

namespace {

using V3 = ky::Vec3<float>;
using V2 = ky::Vec2<float>;

constexpr uint8_t kMobileType = 13;         // UNITTYPE_Mobile
constexpr float kCellEdge = 0.3125f;        // of the flat box [-1, 1]: the grid's inner lines
constexpr float kTiny = 1.1754944e-38f;     // added to lengths before dividing by them

// The path cells tried, in order, for a unit cell whose own path cell is
// empty (cell = 3 * row + column).
constexpr uint8_t kFallbackCells[9][8] = {
    {1, 3, 4, 2, 6, 5, 7, 8}, {0, 2, 4, 3, 5, 7, 6, 8}, {1, 5, 4, 0, 8, 3, 7, 6},
    {4, 0, 6, 1, 7, 5, 2, 8}, {3, 5, 1, 7, 0, 2, 6, 8}, {4, 2, 8, 1, 7, 3, 0, 6},
    {7, 3, 4, 8, 0, 2, 1, 5}, {6, 8, 4, 3, 5, 1, 0, 2}, {7, 5, 4, 6, 2, 3, 1, 0},
};

// One point cloud (the units, or the path) in its own frame on the planet.
struct FormationGroup {
    std::vector<V3> positions;
    V3 centre{0, 0, 0};
    V3 up{1, 0, 0};
    std::array<std::vector<uint32_t>, 9> cells;
    std::vector<V2> flat;
    V3 forward{0, 0, 0};
    V3 right{0, 0, 0};
};

V3 meanOf(const std::vector<V3>& points)
{
    V3 sum{0, 0, 0};
    for (const V3& p : points)
        sum = sum + p;
    return sum * (1.0f / float(points.size()));
}

// The unit vector from the planet's centre through `c` (the x axis for a
// centre at the planet's middle).
V3 upThrough(const V3& c)
{
    const float l = ky::length(c);
    return l > 1 ? c * (1.0f / l) : V3{1, 0, 0};
}

int32_t gridIndex(float v)
{
    if (v <= -kCellEdge)
        return 0;
    return v < kCellEdge ? 1 : 2;
}

void buildGroup(FormationGroup& g, const V3& direction, float radius)
{
    g.centre = meanOf(g.positions);
    g.up = upThrough(g.centre);
    g.centre = g.up * radius;
    const V3 n = ky::cross(direction, g.up);
    g.right = n * (1.0f / (ky::length(n) + kTiny));
    g.forward = ky::cross(g.up, g.right);

    g.flat.clear();
    V2 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    V2 hi{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
    for (const V3& p : g.positions) {
        const V3 d = p - g.centre;
        const V2 f{ky::dot(d, g.right), ky::dot(d, g.forward)};
        g.flat.push_back(f);
        lo = {std::min(lo.x, f.x), std::min(lo.y, f.y)};
        hi = {std::max(hi.x, f.x), std::max(hi.y, f.y)};
    }
    float span = std::max(hi.x - lo.x, hi.y - lo.y);
    // Points that all coincide (or spread too little to measure) have no
    // scale of their own: 2 / 0 would make every flat point NaN or infinite.
    if (!(span > kTiny) || !std::isfinite(span))
        span = 1;
    const float scale = 2 / span;
    for (auto& cell : g.cells)
        cell.clear();
    for (size_t i = 0; i < g.flat.size(); ++i) {
        g.flat[i] = g.flat[i] * scale;
        g.cells[size_t(3 * gridIndex(g.flat[i].y) + gridIndex(g.flat[i].x))].push_back(uint32_t(i));
    }
}

// Any vector perpendicular to `up`, from its smallest component by size.
V3 perpendicularTo(const V3& up)
{
    const float x = std::fabs(up.x), y = std::fabs(up.y), z = std::fabs(up.z);
    V3 v;
    if (y >= x && z >= x)
        v = {0, -up.z, up.y};
    else if (z >= y)
        v = {up.z, 0, -up.x};
    else
        v = {-up.y, up.x, 0};
    return v * (1.0f / (ky::length(v) + kTiny));
}

// Step 9: the units matched to path points, ordered along the path and
// spread over it by flattened length.
std::vector<V3> assignFormationPositions(const FormationGroup& units, const FormationGroup& path)
{
    const std::vector<V2>& q = path.flat;
    const size_t n = q.size();
    std::vector<V2> t(n);
    t[0] = q[1] - q[0];
    for (size_t i = 1; i + 1 < n; ++i)
        t[i] = q[i + 1] - q[i - 1];
    t[n - 1] = q[n - 1] - q[n - 2];
    std::vector<float> s(n, 0.0f);
    float total = 0;
    for (size_t i = 1; i < n; ++i) {
        s[i] = ky::length(q[i] - q[i - 1]);
        total += s[i];
    }

    struct Match {
        int32_t point = -1;
        float key = std::numeric_limits<float>::max();
    };
    std::vector<Match> match(units.positions.size());
    for (size_t cell = 0; cell < 9; ++cell) {
        if (units.cells[cell].empty())
            continue;
        size_t from = cell;
        if (path.cells[cell].empty()) {
            for (uint8_t other : kFallbackCells[cell])
                if (!path.cells[other].empty()) {
                    from = other;
                    break;
                }
        }
        const std::vector<uint32_t>& candidates = path.cells[from];
        if (candidates.empty())
            continue;  // cannot happen: the path has points in some cell
        for (uint32_t u : units.cells[cell]) {
            const V2 at = units.flat[u];
            uint32_t best = candidates.front();
            float bestDistance = ky::lengthSquared(q[best] - at);
            for (uint32_t k : candidates) {
                const float d = ky::lengthSquared(q[k] - at);
                if (d < bestDistance) {
                    best = k;
                    bestDistance = d;
                }
            }
            match[u] = {int32_t(best), ky::dot(t[best], q[best] - at)};
        }
    }
    std::vector<size_t> order(units.positions.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (match[a].point != match[b].point)
            return match[a].point < match[b].point;
        return match[a].key < match[b].key;
    });

    const std::vector<V3>& p = path.positions;
    std::vector<V3> targets(units.positions.size(), p[n - 1]);
    const float spacing = total / float(order.size() - 1);
    size_t next = 0;
    float at = 0;  // arc distance of the next unit
    float segmentStart = 0;
    for (size_t i = 1; i < n && next < order.size(); ++i) {
        const float segmentEnd = segmentStart + s[i];
        while (next < order.size() && at <= segmentEnd) {
            const float f = s[i] > 0 ? std::clamp((at - segmentStart) / s[i], 0.0f, 1.0f) : 0.0f;
            targets[order[next]] = p[i - 1] + (p[i] - p[i - 1]) * f;
            ++next;
            at = spacing * float(next);
        }
        segmentStart = segmentEnd;
    }
    return targets;
}

bool isFinite(const V3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

std::vector<ky::Vec3<float>> ClientView::formationTargets(const std::vector<ky::Vec3<float>>& units,
                                                          const std::vector<ky::Vec3<float>>& path, float radius)
{
    if (units.empty() || path.size() < 2)
        return {};
    const V3& first = path.front();
    const V3& last = path.back();
    std::vector<V3> targets;
    if (units.size() == 1) {
        targets = {(first + last) * 0.5f};
    } else if (units.size() == 2) {
        if (ky::dot(units[0] - units[1], first - last) >= 0)
            targets = {first, last};
        else
            targets = {last, first};
    } else {
        FormationGroup unitGroup, pathGroup;
        unitGroup.positions = units;
        pathGroup.positions = path;
        const V3 d = meanOf(path) - meanOf(units);
        const float dl = ky::length(d);
        const V3 direction = dl > 0.01f ? d * (1.0f / dl) : perpendicularTo(upThrough(meanOf(path)));
        buildGroup(unitGroup, direction, radius);
        buildGroup(pathGroup, direction, radius);
        targets = assignFormationPositions(unitGroup, pathGroup);
    }
    // Whatever went into the sums, no order leaves with a NaN or an
    // infinity in it: such a unit goes to the path's end.
    for (V3& target : targets)
        if (!isFinite(target))
            target = last;
    return targets;
}

void ClientView::issueFormationMove(OrderKind kind, ClientPlanet* planet, bool append, bool ungrouped)
{
    std::vector<V3> path;
    path.swap(commandPath);
    // The drawn path (taken above) and the rest of its preview end here,
    // whether or not an order goes.
    endCommandMode();
    ClientWorld* world = client ? &client->getWorld() : nullptr;
    if (!planet || path.size() < 2 || !interface || !world)
        return;
    for (const V3& point : path)
        if (!isFinite(point))
            return;

    // The mobile units standing on the planet, or able to travel to it.
    std::vector<ClientUnit*> units;
    interface->selection.forEachSelectedUnit([&](ClientUnit& unit) {
        const ClientUnitSpec* spec = unit.getSpec();
        if (!spec || !spec->unit_types.contains(kMobileType))
            return;
        const bool here = unit.planetId() == planet->id();
        const bool travels =
            spec->navigation && spec->navigation->inter_planetary_type != nav::InterPlanetaryMoveType::None;
        if (here || travels)
            units.push_back(&unit);
    });
    if (units.empty())
        return;

    // Where each unit stands; with append, three or more units are matched
    // from where their queues leave them.
    std::vector<V3> positions;
    for (ClientUnit* unit : units) {
        V3 at = unit->unitState().attach_parent != -1 ? unit->worldPosition() : unit->unitState().pos;
        const std::vector<uint32_t>& queue = unit->unitState().order_queue;
        if (append && units.size() > 2 && !queue.empty()) {
            ClientEntity* entity = world->findEntity(int32_t(queue.back()));
            const ClientOrder* order = entity ? entity->asOrder() : nullptr;
            if (order) {
                const OrderState& o = order->kindState();
                const bool placeless = (o.kind == OrderKind::Move || o.kind == OrderKind::AttackMove) &&
                                       o.target.planetId == 0xFFFFFFFFu;
                if (!placeless)
                    at = o.target.position;
            }
        }
        positions.push_back(at);
    }
    const PlanetBP* params = planet->getPlanetParams();
    const float radius = params ? params->radius : ky::length(path.front());
    const std::vector<V3> targets = formationTargets(positions, path, radius);

    if (!connection)
        return;
    const uint32_t member = kind == OrderKind::Unload ? ClientCommand::IssueUnload : ClientCommand::IssueMove;
    for (size_t i = 0; i < units.size(); ++i) {
        UnitOrderMessage message;
        message.target.planetId = uint32_t(planet->id());
        message.target.position = targets[i];
        message.target.orientation = ky::Quat<float>();
        message.target.data.setSpot();
        message.append = append;
        message.group = !ungrouped;
        message.entities = {uint32_t(units[i]->id())};
        ClientCommand command;
        command.set(member, message);
        connection->sendCommand(command);
    }
}

}  // namespace client
