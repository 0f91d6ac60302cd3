// The view's orders reaching the real server over loopback: "commander"
// controls army 0, so its commander obeys and the other army's commander,
// named beside it, is filtered out by the server with a line that names the
// command it decoded. What the server made of an order comes back in its
// history as an order entity of the client world.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "LoopbackClientGame.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/ui/UIBridge.h"
#include "client/viewpoint/ObjectStates.h"
#include "trelproto/records/TargetMessage.h"

namespace {

namespace fs = std::filesystem;
using clienttest::LoopbackClientGame;

constexpr const char kCommanderSpec[] = "/qv/units/commander/commander.json";


// One server and one client game serve the whole suite, so the server's log, the selection and the
// commander's order queue carry over from test to test. Tests therefore compare log counts taken
// before and after a send, set the selection they need themselves, and mostly end with halt(). An
// order goes out through the view or the page binding; its effect is read from the server's text
// or, once the history has streamed back, from the client world.
class ClientViewOrdersGameTest : public LoopbackClientGame {
protected:
    static void SetUpTestSuite()
    {
        startGame("qvorders-", clienttest::commanderTestScript(qvtest::sourceDir()), 13);
        // The helpers below use findUnit's result and planets[0] without a check, so no test may
        // run before both commanders and the planet have streamed in. The lambda tests that
        // planets is not empty before it goes on, and asks for the own commander's spec last, when
        // the unit is known to exist.
        ASSERT_TRUE(runUntil([] {
            return world() && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0 &&
                   unitOf(1, kCommanderSpec) >= 0 && !world()->getWorld().planets.empty() &&
                   world()->getWorld().findUnit(unitOf(0, kCommanderSpec))->getSpec();
        })) << server->text();
    }
    static void TearDownTestSuite() { stopGame(); }

    static client::ClientView& view() { return *game->findView(0); }
    static client::ClientInterface& interface() { return game->getClientInterface(); }
    static client::ClientPlanet* planet() { return world()->getWorld().planets[0]; }
    static int32_t own() { return unitOf(0, kCommanderSpec); }
    static int32_t foreign() { return unitOf(1, kCommanderSpec); }

    // Counts over the whole log since the server started, so a number means something only against
    // an earlier one. The match is a plain substring: ": recvCmd attack" also counts an
    // attackGround line, while ": recvCmd load" does not count unload, because the text before the
    // name is part of the search.
    static size_t occurrences(const std::string& text)
    {
        const std::string all = server->text();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }
    // A text for the game scripts, which the server reads after everything
    // sent before it on the channel: once its line is there, so is every
    // earlier command's.
    static void drain()
    {
        // The counter outlives the call, so each mark is new to the log and an old line cannot end
        // the wait early. Mark 1 is a prefix of mark 10, but that does no harm: mark 1 is waited
        // for before mark 10 is sent, and a search for mark 10 does not match the line of mark 1.
        static int marks = 0;
        const std::string mark = "qv_order_mark_" + std::to_string(++marks);
        view().getConnection()->sendMessage(mark);
        // A failed assertion here returns from drain() only. The calling test is marked as failed
        // but goes on with its next statement.
        ASSERT_TRUE(runUntil([&] { return server->has("recvCmd msg " + mark); })) << server->text();
    }
    // A line of the server's that filters the unit out of the command.
    static bool filtered(int32_t id, const std::string& command)
    {
        // Both fragments have to stand on the same line, so the log is read line by line rather
        // than searched as one text. The " (army" after the number closes the id: unit 12 is not
        // found in a line about unit 123. The command is bounded in the same way by the words
        // around it, so IssueAttack does not match IssueAttackGround.
        std::istringstream lines(server->text());
        for (std::string line; std::getline(lines, line);)
            if (line.find("Filtering unit id " + std::to_string(id) + " (army") != std::string::npos &&
                line.find(") from " + command + " command issued by") != std::string::npos)
                return true;
        return false;
    }
    // Stops the own commander, so that the next test finds both where the
    // game put them.
    static void halt()
    {
        // The halt is itself a move order, to the place where the commander stands at this moment.
        // It overwrites whatever selection the test left and ends with an empty one. The drain
        // shows that the server has read the order, not that the client world already reflects it,
        // so a later test can still meet an older order at the front of the queue.
        interface().selection = {own()};
        view().issueMove(planet(), world()->getWorld().findUnit(own())->unitState().pos, false, false, false);
        interface().selection.clear();
        drain();
    }
    // A point on the ground `distance` units from the unit, across its up.
    static ky::Vec3<float> groundNear(int32_t unit, float distance)
    {
        const ky::Vec3<float> at = world()->getWorld().findUnit(unit)->unitState().pos;
        const ky::Vec3<float> up = ky::normalize(at);
        // The helper axis must not be nearly parallel to up, or the cross product shrinks toward
        // zero and cannot be normalized. With up = (0, 0, 1) the z test fails, x is taken, and the
        // cross product is (0, 1, 0); with up = (1, 0, 0) the z axis is used.
        const ky::Vec3<float> across = std::fabs(up.z) < 0.9f ? ky::Vec3<float>{0, 0, 1} : ky::Vec3<float>{1, 0, 0};
        ky::Vec3<float> side = ky::cross(up, across);
        side = ky::normalize(side);
        // The step runs along the tangent, which leaves a round planet's surface, so the point has
        // to be brought back to the ground. For instance, 40 units sideways at radius 300 ends at
        // radius sqrt(300² + 40²), about 302.7, nearly 3 units too high.
        return planet()->snapToSurface(at + side * distance, 0);
    }
    // The unit's current order in the client world when it is of `kind`
    // (the front of its order queue), else null.
    static const client::OrderState* currentOrder(OrderKind kind, int32_t unit)
    {
        // Null covers several states that a waiting test treats alike: no such unit, an empty
        // queue, a front id whose entity has not arrived or is not an order, and an order of
        // another kind. The pointer leads into the order entity's own state, so fetch it again
        // after frames have run instead of keeping it; the callers do so after each wait.
        const client::ClientUnit* u = world()->getWorld().findUnit(unit);
        if (!u || u->unitState().order_queue.empty())
            return nullptr;
        client::ClientEntity* entity = world()->getWorld().findEntity(int32_t(u->unitState().order_queue.front()));
        client::ClientOrder* order = entity ? entity->asOrder() : nullptr;
        return order && order->kindState().kind == kind ? &order->kindState() : nullptr;
    }
};

TEST_F(ClientViewOrdersGameTest, AMoveReachesTheServerAndTheCommanderObeys)
{
    const int32_t commander = own();
    const ky::Vec3<float> start = world()->getWorld().findUnit(commander)->unitState().pos;
    const ky::Vec3<float> point = groundNear(commander, 60);
    interface().selection = {commander, 999999};  // the second is no live unit: left out of a move
    view().issueMove(planet(), point, false, false, false);

    ASSERT_TRUE(runUntil([&] { return currentOrder(OrderKind::Move, commander); })) << server->text();
    const client::OrderState& order = *currentOrder(OrderKind::Move, commander);
    // The order that returns names the commander alone, which shows that the dead id did not
    // travel with it.
    EXPECT_EQ(order.units, std::set<uint32_t>{uint32_t(commander)});
    EXPECT_EQ(order.target.planetId, uint32_t(planet()->id()));
    EXPECT_EQ(order.target.data.kind(), TargetType::Spot);
    EXPECT_NEAR(order.target.position.x, point.x, 0.01f);
    EXPECT_NEAR(order.target.position.y, point.y, 0.01f);
    EXPECT_NEAR(order.target.position.z, point.z, 0.01f);
    // The history moves the commander toward the point.
    ASSERT_TRUE(runUntil([&] {
        // A sixth of the 60 units ordered is enough to show that the commander obeys, without
        // waiting for it to arrive.
        return ky::length(world()->getWorld().findUnit(commander)->unitState().pos - start) > 10;
    })) << server->text();
    halt();
}

// Each row is sent twice. With nothing selected it must leave no line in the log; with both
// commanders selected it must leave one under its wire name, and the server must drop the foreign
// unit under the command's longer name.
TEST_F(ClientViewOrdersGameTest, EveryOrderReachesTheServerAsItsCommandWithTheSelection)
{
    const int32_t a = own(), b = foreign();
    const ky::Vec3<float> point = groundNear(a, 40);
    client::ClientPlanet* p = planet();
    client::ClientView& v = view();
    // A ready-made spot target at the same point, for the overloads that take a TargetMessage. The
    // other overloads take a planet and point or a unit id, and both forms have to arrive as the
    // same command.
    const TargetMessage given = [&] {
        TargetMessage t;
        t.planetId = uint32_t(p->id());
        t.position = point;
        t.data.setSpot();
        return t;
    }();
    struct Row {
        const char* line;     // the server's "recvCmd" text
        const char* command;  // the name it filters under
        std::function<void()> send;
    };
    // The wire name follows from the arguments as well as from the method: the last row calls
    // issueMove, and its final flag makes it arrive as specialMove instead of move. The lambdas
    // hold the locals above by reference, so the rows can be used only within this test.
    const std::vector<Row> rows = {
        {"patrol", "IssuePatrol", [&] { v.issuePatrol(p, point, false); }},
        {"patrol", "IssuePatrol", [&] { v.issuePatrol(given, true); }},
        {"unload", "IssueUnload", [&] { v.issueUnload(p, point, false, true); }},
        {"attack", "IssueAttack", [&] { v.issueAttack(b, false); }},
        {"attack", "IssueAttack", [&] { v.issueAttack(given, false); }},
        {"repair", "IssueRepair", [&] { v.issueRepair(a, true); }},
        {"repair", "IssueRepair", [&] { v.issueRepair(given, true); }},
        {"reclaim", "IssueReclaim", [&] { v.issueReclaim(b, false); }},
        {"reclaim", "IssueReclaim", [&] { v.issueReclaim(given, false); }},
        {"assist", "IssueAssist", [&] { v.issueAssist(a, false); }},
        {"use", "IssueUse", [&] { v.issueUse(b, false); }},
        {"load", "IssueLoad", [&] { v.issueLoad(b, false); }},
        {"load", "IssueLoad", [&] { v.issueLoad(given, false); }},
        {"fireSecondaryWeapon", "IssueFireSecondaryWeapon", [&] { v.issueFireSecondaryWeapon(p, point, false); }},
        {"massTeleport", "IssueMassTeleport", [&] { v.issueMassTeleport(p, point, false); }},
        {"specialMove", "IssueSpecialMove", [&] { v.issueMove(p, point, false, false, true); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        const std::string line = std::string(": recvCmd ") + row.line;
        // Nothing for an empty selection.
        interface().selection.clear();
        const size_t before = occurrences(line);
        row.send();
        // That nothing was sent can be checked only once something sent later has been read;
        // without the drain, a stray command could still be on its way when the lines are counted.
        // The mark is logged as "recvCmd msg", so it does not disturb the row's own count.
        drain();
        EXPECT_EQ(occurrences(line), before);
        // The selection's ids, the foreign one filtered by the server under
        // the command's own name.
        interface().selection = {a, b};
        row.send();
        ASSERT_TRUE(runUntil([&] { return occurrences(line) > before; })) << server->text();
        // The wait above ends at the command's recvCmd line, and the filter line may follow it.
        // Once the later mark has been read, the server is done with this command and its filter
        // line can be looked for.
        drain();
        EXPECT_TRUE(filtered(b, row.command)) << server->text();
    }
    halt();
}

TEST_F(ClientViewOrdersGameTest, AnAttackOnAUnitComesBackAsAnEntityTarget)
{
    const int32_t a = own(), b = foreign();
    interface().selection = {a};
    view().issueAttack(b, false);
    // Earlier tests' attacks may still be at the front until the history
    // catches up: wait for this one.
    ASSERT_TRUE(runUntil([&] {
        const client::OrderState* o = currentOrder(OrderKind::Attack, a);
        // The target's kind is tested before its entity id is read, so an earlier attack on a spot
        // is passed over and the wait goes on.
        return o && o->target.data.kind() == TargetType::Entity && o->target.data.entityId() == uint32_t(b);
    })) << server->text();
    EXPECT_EQ(currentOrder(OrderKind::Attack, a)->units, std::set<uint32_t>{uint32_t(a)});
    halt();
}

// An area order ends the drag's preview as it goes (an empty selection
// sends nothing and leaves it); the given-target patrol leaves it to its
// caller. The server gets each order with the area the player dragged.
TEST_F(ClientViewOrdersGameTest, AnAreaOrderEndsItsPreviewAsItGoes)
{
    const int32_t a = own();
    client::ClientPlanet* p = planet();
    client::ClientView& v = view();
    TargetMessage area;
    area.planetId = uint32_t(p->id());
    area.position = groundNear(a, 40);
    area.data.setSphere(30);
    const struct {
        const char* command;
        const char* line;
        std::function<void()> send;
        bool ends;
    } rows[] = {
        {"attack", "attack", [&] { v.issueAttack(area, false); }, true},
        {"repair", "repair", [&] { v.issueRepair(area, false); }, true},
        {"reclaim", "reclaim", [&] { v.issueReclaim(area, false); }, true},
        {"load", "load", [&] { v.issueLoad(area, false); }, true},
        {"patrol", "patrol", [&] { v.issuePatrol(area, false); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        const std::string line = std::string(": recvCmd ") + row.line;
        v.setupAreaCommand(p, row.command, TargetType::Sphere);
        // The mode has to be open before anything is sent. Otherwise the checks after the second
        // send would find no command and pass for the area rows even though no preview had been
        // there to end.
        ASSERT_NE(v.getCommandOrderKind(), client::ClientView::kNoCommand);
        interface().selection.clear();
        row.send();
        EXPECT_NE(v.getCommandOrderKind(), client::ClientView::kNoCommand) << "nothing sent, nothing ended";
        EXPECT_EQ(v.getCommandPlanet(), p);
        const size_t before = occurrences(line);
        interface().selection = {a};
        row.send();
        // Both comparisons work in either direction. For attack, ends is true, so the command must
        // be gone and the planet null; for patrol it is false, so both must still be set.
        EXPECT_EQ(v.getCommandOrderKind() == client::ClientView::kNoCommand, row.ends);
        EXPECT_EQ(v.getCommandPlanet() == nullptr, row.ends);
        ASSERT_TRUE(runUntil([&] { return occurrences(line) > before; })) << server->text();
        // Closes the mode that the patrol row leaves open, so that it does not reach the next
        // test.
        v.endCommandMode();
    }
    interface().selection.clear();
    halt();
}

TEST_F(ClientViewOrdersGameTest, CreateUnitAndConsoleCommandsNeedNoSelection)
{
    interface().selection.clear();
    // The request travels as a text message, not as an order with unit ids, which is why it
    // appears under "recvCmd msg" and goes out with nothing selected.
    view().requestCreateUnit("/qv/units/skirmisher/skirmisher.json", planet(), ky::Vec3<float>{1, 2, 3},
                             ky::Quat<float>(), 0);
    ASSERT_TRUE(runUntil([] { return server->has("recvCmd msg ") && server->has("create_unit"); }))
        << server->text();
    const std::string all = server->text();
    const size_t at = all.find("create_unit");
    // Cuts out the whole line around the first hit. With line breaks at 100 and 180, it starts at
    // 101 and takes 80 characters, the closing break included. On the log's first line rfind gives
    // npos, and adding 1 wraps to 0, the start of the text; if no break follows, substr stops at
    // the end.
    const std::string line = all.substr(all.rfind('\n', at) + 1, all.find('\n', at) - all.rfind('\n', at));
    EXPECT_NE(line.find("skirmisher.json"), std::string::npos) << line;
    for (const char* key : {"what", "planet", "location", "orientation", "army"})
        EXPECT_NE(line.find(key), std::string::npos) << key << " in " << line;
}

// ---- The pages' orders --------------------------------------------------------

TEST_F(ClientViewOrdersGameTest, APageOrderIsRefusedWithItsTextAndNothingReachesTheServer)
{
    const int32_t a = own();
    const std::string unit = std::to_string(a);
    // Each row breaks one thing and keeps the rest valid where the message depends on it. A move
    // with neither units nor location answers "no units", so the units are judged before the
    // place. "units" may be a single number as well as an array. The stance and factory_build rows
    // carry no location, yet are refused for their own missing or unknown value, not for the
    // place.
    const struct {
        std::string request, text;
    } refusals[] = {
        {R"({"command": "move", "units": [999999]})", "no units"},
        {R"({"command": "move", "units": "x"})", "no units"},
        {R"({"command": "move"})", "no units"},
        {R"({"command": "reclaim", "units": )" + unit + R"(, "location": {"entity": 999999}})",
         "invalid target entity"},
        {R"({"command": "move", "units": )" + unit + R"(, "location": {"planet": 7, "pos": [0, 0, 0]}})",
         "invalid target planet"},
        {R"({"command": "move", "units": )" + unit + R"(, "location": {"planet": 0}})", "invalid target pos"},
        {R"({"command": "move", "units": )" + unit + R"(, "location": {"planet": 0, "multi_pos": [[1, 2, 3]]}})",
         "invalid target multi_pos - not enough positions"},
        {R"({"command": "stop", "units": )" + unit + "}", "invalid command - valid location required"},
        {R"({"command": "move", "units": )" + unit + "}", "invalid command - valid location required"},
        {R"({"command": "assist", "units": )" + unit + R"(, "location": {"planet": 0, "pos": [1, 2, 3]}})",
         "invalid command - assist requires target entity"},
        {R"({"command": "use", "units": )" + unit + R"(, "location": {"planet": 0, "pos": [1, 2, 3]}})",
         "invalid command - use requires target entity"},
        {R"({"command": "link_teleporters", "units": )" + unit + R"(, "location": {"planet": 0, "pos": [1, 2, 3]}})",
         "invalid command - link_teleporters requires target entity"},
        {R"({"command": "build", "units": )" + unit + R"(, "location": {"planet": 0, "pos": [1, 2, 3]}})",
         "invalid command - build requires spec"},
        {R"({"command": "factory_build", "units": )" + unit + "}", "invalid command - factory_build requires spec"},
        {R"({"command": "movement_stance", "units": )" + unit + R"(, "stance": "sideways"})",
         "invalid movement_stance"},
        {R"({"command": "weapon_stance", "units": )" + unit + "}", "invalid weapon_stance"},
        {R"({"command": "energy_stance", "units": )" + unit + "}", "invalid energy_stance"},
        {R"({"command": "build_stance", "units": )" + unit + "}", "invalid build_stance"},
        {R"({"command": "dance", "units": )" + unit + R"(, "location": {"planet": 0, "pos": [1, 2, 3]}})",
         "invalid command"},
    };
    // Brings the commands of earlier tests into the log first; one that arrived late would
    // otherwise be counted against the refusals.
    drain();
    const size_t before = occurrences(": recvCmd ");
    // The player's selection is not the page's to change: a refusal leaves
    // it as it was.
    const std::vector<int32_t> selected = {a, foreign()};
    interface().selection = selected;
    for (const auto& row : refusals) {
        SCOPED_TRACE(row.request);
        // As an object and as its text.
        EXPECT_EQ(call("worldview.sendOrder", {0, ky::Json::parse(row.request)}).toString("?"), row.text);
        EXPECT_EQ(call("worldview.sendOrder", {0, row.request}).toString("?"), row.text);
        // A frame runs before the comparison, so a selection change that took effect only with the
        // frame would show as well.
        frame();
        EXPECT_EQ(std::vector<int32_t>(interface().selection.begin(), interface().selection.end()), selected);
    }
    interface().selection.clear();
    EXPECT_FALSE(call("worldview.sendOrder", {5, R"({"command": "stop"})"}).toBool(true)) << "no such view";
    // Neither an object nor its text.
    for (const ky::Json& bad : {ky::Json("{\"command\": "), ky::Json(5.0), ky::Json(), ky::Json::makeArray()})
        EXPECT_EQ(call("worldview.sendOrder", {0, bad}).toString("?"), "invalid order - expected object");
    drain();
    // The count covers commands of every name, and the mark is one of them: from 40 lines before,
    // exactly 41 are allowed.
    EXPECT_EQ(occurrences(": recvCmd "), before + 1) << "only the drain's message";
}

TEST_F(ClientViewOrdersGameTest, APageOrderReachesTheServer)
{
    const int32_t a = own(), b = foreign();
    const ky::Vec3<float> point = groundNear(a, 50);
    std::ostringstream move;
    move << R"({"command": "move", "units": )" << a << R"(, "group": true, "location": {"planet": 0, "pos": [)"
         << point.x << ", " << point.y << ", " << point.z << "]}}";
    EXPECT_TRUE(call("worldview.sendOrder", {0, move.str()}).toBool(false));
    ASSERT_TRUE(runUntil([&] {
        const client::OrderState* o = currentOrder(OrderKind::Move, a);
        // The kind alone would not do, since halt() also leaves a Move order that may still be at
        // the front, so the position has to match too. The tolerance leaves room for the trip
        // through text: the stream writes six significant digits, so 512.3456 goes out as 512.346.
        return o && ky::length(o->target.position - point) < 0.05f;
    })) << server->text();
    EXPECT_EQ(currentOrder(OrderKind::Move, a)->units, std::set<uint32_t>{uint32_t(a)});

    // The commands that need no place, and the others with their own: each
    // decoded by the server under its name, the foreign unit filtered out.
    const std::string units = "[" + std::to_string(a) + ", " + std::to_string(b) + "]";
    const std::string place = std::string(R"(, "location": {"planet": 0, "pos": [)") + std::to_string(point.x) +
                              ", " + std::to_string(point.y) + ", " + std::to_string(point.z) + "]}";
    // The page's names differ from the wire names, as in weapon_stance and setWeaponStance, so
    // each row states both. self_destruct names only the foreign unit, which the server filters
    // out; with the own id in the list, the commander that the later rows and tests rely on would
    // be ordered to destroy itself. Stop is given a place, because without one it is refused.
    const struct {
        std::string request;
        const char *line, *command;
    } rows[] = {
        {R"({"command": "movement_stance", "stance": "roam", "units": )" + units + "}", "setMovementStance",
         "SetMovementStance"},
        {R"({"command": "weapon_stance", "stance": "hold fire", "units": )" + units + "}", "setWeaponStance",
         "SetWeaponStance"},
        {R"({"command": "energy_stance", "stance": "conserve", "units": )" + units + "}", "setEnergyStance",
         "SetEnergyStance"},
        {R"({"command": "build_stance", "stance": "continuous", "units": )" + units + "}", "setBuildStance",
         "SetBuildStance"},
        {R"({"command": "self_destruct", "delay": 30, "units": [)" + std::to_string(b) + "]}", "selfDestruct",
         "IssueSelfDestruct"},
        {R"({"command": "patrol", "units": )" + units + place + "}", "patrol", "IssuePatrol"},
        {R"({"command": "attack", "units": )" + units + R"(, "location": {"entity": )" + std::to_string(b) + "}}",
         "attack", "IssueAttack"},
        {R"({"command": "attack_ground", "units": )" + units + place + "}", "attackGround", "IssueAttackGround"},
        {R"({"command": "fire_secondary_weapon", "units": )" + units + place + "}", "fireSecondaryWeapon",
         "IssueFireSecondaryWeapon"},
        {R"({"command": "build", "spec": "/qv/units/skirmisher/skirmisher.json", "units": )" + units + place + "}",
         "build", "IssueBuild"},
        {R"({"command": "stop", "units": )" + units + place + "}", "stop", "IssueStop"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request);
        const std::string line = std::string(": recvCmd ") + row.line;
        // Counted afresh for each row, just before its send. The attackGround line also matches
        // the search for attack, so a total taken once for the whole table would mix the two rows.
        const size_t before = occurrences(line);
        EXPECT_TRUE(call("worldview.sendOrder", {0, row.request}).toBool(false));
        ASSERT_TRUE(runUntil([&] { return occurrences(line) > before; })) << server->text();
        drain();
        EXPECT_TRUE(filtered(b, row.command)) << server->text();
    }
    // A factory build of a huge count saturates, and the server refuses it
    // as out of range rather than reading a wrapped number.
    const std::string huge = R"({"command": "factory_build", "spec": "/qv/units/skirmisher/skirmisher.json", )"
                             R"("count": 1e30, "units": )" +
                             std::to_string(a) + "}";
    // The binding accepts this order and answers true; the refusal comes from the server and can
    // be seen only in its log.
    EXPECT_TRUE(call("worldview.sendOrder", {0, huge}).toBool(false));
    ASSERT_TRUE(runUntil([] { return server->has("IssueFactoryBuild") && server->has("count out of range"); }))
        << server->text();
    halt();
}

}  // namespace

namespace {

// The main page orders through the binding as every page does (engine.call
// with an object and with its text) and shows the answers in its DOM.
TEST_F(ClientViewOrdersGameTest, ThePageReadsTheOrdersAnswersBack)
{
    const int32_t a = own();
    const ky::Vec3<float> point = groundNear(a, 30);
    std::ostringstream script;
    // The script is written to be evaluated again and again. The first run adds the element and
    // sends the three orders; later runs find the element and only read it, so no order is sent
    // twice. It returns false until the promises have settled. Promise.all keeps the answers in
    // the order of the calls, whichever comes first.
    script << "(function () {"
              "  var shown = document.getElementById('qv-orders');"
              "  if (!shown) {"
              "    shown = document.createElement('div'); shown.id = 'qv-orders'; document.body.appendChild(shown);"
              "    Promise.all(["
              "      engine.call('worldview.sendOrder', 0, {command: 'stop', units: " << a << "}),"
              "      engine.call('worldview.sendOrder', 0, {command: 'reclaim', units: [" << a << "],"
              "                                             location: {entity: 999999}}),"
              "      engine.call('worldview.sendOrder', 0, JSON.stringify({command: 'move', units: [" << a << "],"
              "                  location: {planet: 0, pos: [" << point.x << ", " << point.y << ", " << point.z
           << "]}}))"
              "    ]).then(function (answers) { shown.textContent = JSON.stringify(answers); });"
              "  }"
              "  return shown.textContent || false;"
              "})()";
    client::UIBridge* bridge = game->getUIBridge();
    ASSERT_NE(bridge, nullptr);
    std::string shown;
    bool asked = false, answered = false;
    // The evaluation answers through a callback, perhaps some frames later. "asked" keeps a second
    // evaluation from starting while one is pending, and "answered" marks its return. An answer of
    // "false" or an empty text clears both flags, so the next pass asks again. The panel is looked
    // up on every pass, because it or its view may not exist yet.
    ASSERT_TRUE(runUntil([&] {
        const client::UIBridge::Panel* p = bridge->getPanel(0);
        if (!p || !p->view)
            return false;
        if (!asked) {
            asked = true;
            p->view->evaluate(script.str(), [&](const ky::Json* v) {
                answered = true;
                shown = v ? v->toString() : "";
            });
        }
        if (answered && (shown.empty() || shown == "false"))
            asked = answered = false;  // not yet: ask again
        return answered && !shown.empty() && shown != "false";
    }));
    // The two refusals arrive as ordinary values and do not reject the promise, or Promise.all
    // would have shown nothing. The third order, sent as JSON text, is accepted with a plain true.
    EXPECT_EQ(shown, R"(["invalid command - valid location required","invalid target entity",true])");
    ASSERT_TRUE(runUntil([&] {
        // The true shown in the page tells only that the order was accepted; its return from the
        // server at the given point shows that it arrived.
        const client::OrderState* o = currentOrder(OrderKind::Move, a);
        return o && ky::length(o->target.position - point) < 0.05f;
    })) << server->text();
    halt();
}

}  // namespace
