// The line formation move against the real server over loopback: three
// units of the player's army (its commander and two skirmishers) are sent
// along a drawn path; the server's history comes back with one move order
// per unit, each naming that unit alone and the place the formation gave
// it, and the server's log holds exactly one "move" command per unit.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "LoopbackClientGame.h"
#include "client/entities/ClientOrder.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/viewpoint/ObjectStates.h"
#include "planet/PlanetBP.h"
#include "trelproto/records/OrderKind.h"
#include "trelproto/records/TargetMessage.h"

namespace {

using clienttest::LoopbackClientGame;
using V3 = ky::Vec3<float>;

constexpr const char kCommanderSpec[] = "/qv/units/commander/commander.json";
constexpr const char kSkirmisherSpec[] = "/qv/units/skirmisher/skirmisher.json";

class FormationMoveGameTest : public LoopbackClientGame {
protected:
    static void SetUpTestSuite()
    {
        startGame("qvformation-", clienttest::commanderTestScript(qvtest::sourceDir()), 17);
        ASSERT_TRUE(runUntil([] {
            return world() && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0 &&
                   !world()->getWorld().planets.empty();
        })) << server->text();
        call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
        for (int i = 0; i < 2; ++i) {
            const V3 at = groundNear(unitOf(0, kCommanderSpec), 30.0f + 30.0f * float(i));
            std::ostringstream give;
            give << R"({"message_type": "test_give_unit", "payload": {"position": [)" << at.x << ", " << at.y << ", "
                 << at.z << "]}}";
            call("conn_send_message", {give.str()});
            ASSERT_TRUE(runUntil([&] { return units().size() == size_t(2 + i); })) << server->text();
        }
        ASSERT_TRUE(runUntil([] {
            for (int32_t id : units()) {
                const client::ClientUnit* u = world()->getWorld().findUnit(id);
                if (!u || !u->getSpec())
                    return false;
            }
            return true;
        }));
    }
    static void TearDownTestSuite() { stopGame(); }

    static client::ClientView& view() { return *game->findView(0); }
    static client::ClientPlanet* planet() { return world()->getWorld().planets[0]; }
    // The commander, then the skirmishers by id.
    static std::vector<int32_t> units()
    {
        std::vector<int32_t> out = {unitOf(0, kCommanderSpec)};
        std::set<int32_t> skirmishers;
        for (const auto& [id, entity] : world()->getWorld().entities) {
            client::ClientUnit* u = entity->asUnit();
            if (u && u->armyIndex() == 0 && u->unitState().specid == kSkirmisherSpec && u->unitState().health > 0)
                skirmishers.insert(id);
        }
        out.insert(out.end(), skirmishers.begin(), skirmishers.end());
        return out;
    }
    static V3 groundNear(int32_t unit, float distance)
    {
        const V3 at = world()->getWorld().findUnit(unit)->unitState().pos;
        const V3 up = ky::normalize(at);
        const V3 across = std::fabs(up.z) < 0.9f ? V3{0, 0, 1} : V3{1, 0, 0};
        return planet()->snapToSurface(at + ky::normalize(ky::cross(up, across)) * distance, 0);
    }
    static size_t occurrences(const std::string& text)
    {
        const std::string all = server->text();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }
    static const client::OrderState* currentMove(int32_t unit)
    {
        const client::ClientUnit* u = world()->getWorld().findUnit(unit);
        if (!u || u->unitState().order_queue.empty())
            return nullptr;
        client::ClientEntity* entity = world()->getWorld().findEntity(int32_t(u->unitState().order_queue.front()));
        client::ClientOrder* order = entity ? entity->asOrder() : nullptr;
        return order && order->kindState().kind == OrderKind::Move ? &order->kindState() : nullptr;
    }
    // The units selected through the page's binding.
    static bool select(const std::vector<int32_t>& ids)
    {
        std::ostringstream list;
        for (size_t i = 0; i < ids.size(); ++i)
            list << (i ? "," : "[") << ids[i];
        list << "]";
        return call("select.byIds", {list.str()}).toBool(false);
    }
};

TEST_F(FormationMoveGameTest, EachUnitGetsAnOrderOfItsOwnAlongThePath)
{
    const std::vector<int32_t> ids = units();
    ASSERT_EQ(ids.size(), 3u);
    ASSERT_TRUE(select(ids));

    // A path across the three, 80 units to the side of the commander.
    const int32_t commander = ids[0];
    const V3 middle = groundNear(commander, -80);
    const V3 up = ky::normalize(middle);
    const V3 along = ky::normalize(ky::cross(up, ky::normalize(world()->getWorld().findUnit(commander)->unitState().pos - middle)));
    const std::vector<V3> path = {planet()->snapToSurface(middle - along * 40.0f, 0), middle,
                                  planet()->snapToSurface(middle + along * 40.0f, 0)};
    std::vector<V3> positions;
    for (int32_t id : ids)
        positions.push_back(world()->getWorld().findUnit(id)->unitState().pos);
    const std::vector<V3> want =
        client::ClientView::formationTargets(positions, path, planet()->getPlanetParams()->radius);
    ASSERT_EQ(want.size(), 3u);

    const size_t before = occurrences(": recvCmd move");
    view().commandPath = path;
    view().issueFormationMove(OrderKind::Move, planet(), false, false);
    EXPECT_TRUE(view().commandPath.empty());

    ASSERT_TRUE(runUntil([&] {
        for (size_t i = 0; i < ids.size(); ++i) {
            const client::OrderState* o = currentMove(ids[i]);
            if (!o || ky::length(o->target.position - want[i]) > 0.01f)
                return false;
        }
        return true;
    })) << server->text();
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        const client::OrderState& o = *currentMove(ids[i]);
        EXPECT_EQ(o.units, std::set<uint32_t>{uint32_t(ids[i])});
        EXPECT_EQ(o.target.planetId, uint32_t(planet()->id()));
        EXPECT_EQ(o.target.data.kind(), TargetType::Spot);
    }
    // Three distinct places, and exactly one command per unit.
    EXPECT_GT(ky::length(want[0] - want[1]), 1.0f);
    EXPECT_GT(ky::length(want[1] - want[2]), 1.0f);
    EXPECT_EQ(occurrences(": recvCmd move"), before + 3) << server->text();

    // No planet, or a path of one point: nothing is sent, and the path goes.
    for (std::vector<V3> shortPath : {std::vector<V3>{middle}, path}) {
        view().commandPath = shortPath;
        view().issueFormationMove(OrderKind::Move, shortPath.size() < 2 ? planet() : nullptr, false, false);
        EXPECT_TRUE(view().commandPath.empty());
    }
    const std::string mark = "qv_formation_mark";
    view().getConnection()->sendMessage(mark);
    ASSERT_TRUE(runUntil([&] { return server->has("recvCmd msg " + mark); })) << server->text();
    EXPECT_EQ(occurrences(": recvCmd move"), before + 3) << server->text();
}

// With append, three units are matched to the new path from where their
// queues leave them (their last queued move's target), not from where they
// stand: each unit's appended move in the server's history goes to the
// place the formation of the queued targets gives it.
TEST_F(FormationMoveGameTest, AppendedMovesAreMatchedFromWhereTheQueuesEnd)
{
    const std::vector<int32_t> ids = units();
    ASSERT_EQ(ids.size(), 3u);
    ASSERT_TRUE(select(ids));
    const float radius = planet()->getPlanetParams()->radius;
    const int32_t commander = ids[0];
    const V3 home = world()->getWorld().findUnit(commander)->unitState().pos;
    const V3 up = ky::normalize(home);
    const V3 across = ky::normalize(ky::cross(up, std::fabs(up.z) < 0.9f ? V3{0, 0, 1} : V3{1, 0, 0}));
    const V3 ahead = ky::normalize(ky::cross(up, across));
    auto line = [&](const V3& middle, const V3& direction) {
        return std::vector<V3>{planet()->snapToSurface(middle - direction * 40.0f, 0), middle,
                               planet()->snapToSurface(middle + direction * 40.0f, 0)};
    };
    auto standing = [&] {
        std::vector<V3> at;
        for (int32_t id : ids)
            at.push_back(world()->getWorld().findUnit(id)->unitState().pos);
        return at;
    };
    // The last order of a unit's queue while it has one of each.
    auto lastMove = [&](int32_t unit) -> const client::OrderState* {
        const client::ClientUnit* u = world()->getWorld().findUnit(unit);
        if (!u || u->unitState().order_queue.empty())
            return nullptr;
        client::ClientEntity* e = world()->getWorld().findEntity(int32_t(u->unitState().order_queue.back()));
        client::ClientOrder* order = e ? e->asOrder() : nullptr;
        return order && order->kindState().kind == OrderKind::Move ? &order->kindState() : nullptr;
    };

    // Queued first: a line far ahead, which takes the units a while.
    const std::vector<V3> first = line(planet()->snapToSurface(home + ahead * 150.0f, 0), across);
    const std::vector<V3> queued = client::ClientView::formationTargets(standing(), first, radius);
    view().commandPath = first;
    // Until each unit's last move targets its place of `places`.
    auto lastMovesReach = [&](const std::vector<V3>& places) {
        return runUntil([&] {
            for (size_t i = 0; i < ids.size(); ++i) {
                const client::OrderState* o = lastMove(ids[i]);
                if (!o || ky::length(o->target.position - places[i]) > 0.01f)
                    return false;
            }
            return true;
        });
    };
    view().issueFormationMove(OrderKind::Move, planet(), false, false);
    ASSERT_TRUE(lastMovesReach(queued)) << server->text();

    // A second line behind them, turned so that matching from the queues'
    // ends and from where the units stand give different places.
    const std::vector<V3> now = standing();
    std::vector<V3> second, want;
    for (const V3& direction : {ahead, across, ky::normalize(ahead + across), ky::normalize(ahead - across)}) {
        const std::vector<V3> path = line(planet()->snapToSurface(home - ahead * 60.0f, 0), direction);
        const std::vector<V3> fromQueues = client::ClientView::formationTargets(queued, path, radius);
        const std::vector<V3> fromUnits = client::ClientView::formationTargets(now, path, radius);
        bool differ = false;
        for (size_t i = 0; i < ids.size(); ++i)
            differ = differ || ky::length(fromQueues[i] - fromUnits[i]) > 1.0f;
        if (differ) {
            second = path;
            want = fromQueues;
            break;
        }
    }
    ASSERT_FALSE(second.empty()) << "no line tells the two matchings apart";
    view().commandPath = second;
    view().issueFormationMove(OrderKind::Move, planet(), true, false);
    ASSERT_TRUE(lastMovesReach(want)) << server->text();
    for (int32_t id : ids)
        EXPECT_GE(world()->getWorld().findUnit(id)->unitState().order_queue.size(), 2u) << "appended, not replaced";
}

}  // namespace
