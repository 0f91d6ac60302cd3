// client::ClientView's orders: the player's commands as one ClientCommand
// each, sent at once on the view's control channel, and the pages' orders
// ("worldview.sendOrder"), which name their own units and place.
//
// The client checks only that there is someone to order: which units may
// obey, and whether the place suits them, is the server's business.
#include <cmath>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/holodeck/OrderTargets.h"
#include "client/net/ConnectionToServer.h"
#include "client/units/ClientUnit.h"
#include "ky/JsonMath.h"
#include "ky/Saturate.h"
#include "net/MsgPipe.h"
#include "trelproto/records/ClientCommand.h"
#include "trelproto/records/TargetMessage.h"

namespace client {

namespace {

// A multi_pos target whose points alone would not fit one message is
// refused: the server could never read it (12 bytes a point).
constexpr uint64_t kMaxTargetPositions = net::kMaxMessageBytes / 12;

// Names a planet and one point on it. issueMove, issuePatrol and issueUnload build their targets
// here from the place they are given.
TargetMessage spotTarget(const ClientPlanet& planet, const ky::Vec3<float>& point)
{
    TargetMessage target;
    target.planetId = uint32_t(planet.id());
    target.position = point;
    target.orientation = ky::Quat<float>();
    target.data.setSpot();
    return target;
}

// The entity itself is the place, so the planet is the all-ones "none" value and the position
// stays zero. An entity of -1 becomes 0xFFFFFFFF in the cast, which isEntityTarget counts as no
// entity.
TargetMessage entityTarget(int32_t entity)
{
    TargetMessage target;
    target.planetId = 0xFFFFFFFFu;
    target.position = ky::Vec3<float>{0, 0, 0};
    target.orientation = ky::Quat<float>();
    target.data.setEntity(uint32_t(entity));
    return target;
}

// Takes the selected ids as they stand, with no look at the units behind them. issueMove goes
// through selectedUnitIds instead because it leaves dead units out.
std::vector<uint32_t> copiedSelection(const ClientInterface& interface)
{
    std::vector<uint32_t> ids;
    ids.reserve(interface.selection.size());
    for (int32_t id : interface.selection)
        ids.push_back(uint32_t(id));
    return ids;
}

// A JSON number with a whole value that an entity id can hold.
bool entityIdOf(const ky::Json& value, int32_t& id)
{
    // The type is tested first, so text such as "12" is refused and not converted.
    if (value.type() != ky::Json::TYPE_Number)
        return false;
    const double n = value.toNumber(-1);
    // Written as a negated range so that NaN, which fails every comparison, is refused too. 2.5
    // fails against its floor of 2, while -1 passes here and is left to the callers' lookups in
    // the world.
    if (!(n >= -1 && n <= 2147483647.0) || n != std::floor(n))
        return false;
    // The cast comes after the range test because converting a double outside int32_t's range is
    // undefined in C++. On failure id is left unset, so callers must not read it then.
    id = int32_t(n);
    return true;
}

// The kind is tested before entityId() is read, and an entity target holding the all-ones id does
// not count as one.
bool isEntityTarget(const TargetMessage& target)
{
    return target.data.kind() == TargetType::Entity && target.data.entityId() != 0xFFFFFFFFu;
}

// sendOrder answers a refusal as a JSON string and a sending attempt as a JSON bool, so a page can
// tell the two apart by type.
ky::Json refusal(const char* text) { return ky::Json(text); }

}  // namespace

// ---- The player's orders ------------------------------------------------------

namespace {

// Builds and sends one unit order; false when there is nothing to send it on.
bool sendUnitOrder(ConnectionToServer* connection, uint32_t member, const TargetMessage& target, bool append,
                   bool group, std::vector<uint32_t> entities)
{
    // Without a connection the order is dropped, not kept for later.
    if (!connection)
        return false;
    UnitOrderMessage message;
    message.target = target;
    message.append = append;
    message.group = group;
    // The list was taken by value, so it can be moved into the message without touching the
    // caller's selection.
    message.entities = std::move(entities);
    ClientCommand command;
    // The body is the same for each unit order; member alone decides which order it is, so a wrong
    // member would send a well-formed but different command.
    command.set(member, message);
    return connection->sendCommand(command);
}

// The counterpart of sendUnitOrder for orders whose body holds a planet id and a bare point. It
// has no target kind and no group flag, so an entity or an area cannot be expressed through it.
bool sendLocationOrder(ConnectionToServer* connection, uint32_t member, const ClientPlanet& planet,
                       const ky::Vec3<float>& point, bool append, std::vector<uint32_t> entities)
{
    if (!connection)
        return false;
    LocationOrderMessage message;
    message.planet = uint32_t(planet.id());
    message.location = point;
    message.append = append;
    message.entities = std::move(entities);
    ClientCommand command;
    command.set(member, message);
    return connection->sendCommand(command);
}

}  // namespace

// noGroup is the reverse of the message's group flag and is negated on the way out. special swaps
// the command member and leaves the body the same.
void ClientView::issueMove(ClientPlanet* planet, const ky::Vec3<float>& point, bool append, bool noGroup,
                           bool special)
{
    // interface is tested first because the selection is read through it, and planet because its
    // id is read below.
    if (!interface || interface->selection.empty() || !planet)
        return;
    // The ids of live units (health above 0) with a spec, in selection
    // order, as the selection's own walk takes them, but in this view's
    // world: a unit that died since it was selected is left out.
    std::vector<uint32_t> units;
    selectedUnitIds(planet->id(), units);
    sendUnitOrder(connection, special ? ClientCommand::IssueSpecialMove : ClientCommand::IssueMove,
                  spotTarget(*planet, point), append, !noGroup, std::move(units));
}

// The planet form has no noGroup choice: a patrol goes out with group set to true.
void ClientView::issuePatrol(ClientPlanet* planet, const ky::Vec3<float>& point, bool append)
{
    if (!interface || interface->selection.empty() || !planet)
        return;
    sendUnitOrder(connection, ClientCommand::IssuePatrol, spotTarget(*planet, point), append, true,
                  copiedSelection(*interface));
}

// The target is sent as given, so there is no planet to test. It may be an area or a path as well
// as a spot.
void ClientView::issuePatrol(const TargetMessage& target, bool append)
{
    if (!interface || interface->selection.empty())
        return;
    sendUnitOrder(connection, ClientCommand::IssuePatrol, target, append, true, copiedSelection(*interface));
}

// As with a move, the caller may ask for no grouping, but the list is the plain copy of the
// selection.
void ClientView::issueUnload(ClientPlanet* planet, const ky::Vec3<float>& point, bool append, bool noGroup)
{
    if (!interface || interface->selection.empty() || !planet)
        return;
    sendUnitOrder(connection, ClientCommand::IssueUnload, spotTarget(*planet, point), append, !noGroup,
                  copiedSelection(*interface));
}

// The entity and given-target forms of attack, repair, reclaim, assist, use
// and load. A given target is the area the player dragged out: its
// preview (the disc, the impact markers, the path) ends before the order
// goes, the target copied first: it may be the preview's own path target.
// The given-target patrol leaves the preview to its caller.
#define QV_ENTITY_ORDER(Name, Member)                                                                       \
    void ClientView::Name(int32_t entity, bool append)                                                     \
    {                                                                                                      \
        if (!interface || interface->selection.empty())                                                    \
            return;                                                                                        \
        sendUnitOrder(connection, ClientCommand::Member, entityTarget(entity), append, true,               \
                      copiedSelection(*interface));                                                        \
    }
// With nothing selected this returns before endCommandMode, so the preview stays up. Otherwise the
// preview ends whether or not the send succeeds, because the result of sendUnitOrder is not looked
// at.
#define QV_TARGET_ORDER(Name, Member)                                                                       \
    void ClientView::Name(const TargetMessage& target, bool append)                                        \
    {                                                                                                      \
        if (!interface || interface->selection.empty())                                                    \
            return;                                                                                        \
        const TargetMessage given = target;                                                                \
        endCommandMode();                                                                                  \
        sendUnitOrder(connection, ClientCommand::Member, given, append, true, copiedSelection(*interface));  \
    }
// Attack, repair, reclaim and load get both overloads. Assist and use get the entity form alone,
// in line with sendOrder, which refuses those two without a target entity.
QV_ENTITY_ORDER(issueAttack, IssueAttack)
QV_TARGET_ORDER(issueAttack, IssueAttack)
QV_ENTITY_ORDER(issueRepair, IssueRepair)
QV_TARGET_ORDER(issueRepair, IssueRepair)
QV_ENTITY_ORDER(issueReclaim, IssueReclaim)
QV_TARGET_ORDER(issueReclaim, IssueReclaim)
QV_ENTITY_ORDER(issueAssist, IssueAssist)
QV_ENTITY_ORDER(issueUse, IssueUse)
QV_ENTITY_ORDER(issueLoad, IssueLoad)
QV_TARGET_ORDER(issueLoad, IssueLoad)
#undef QV_ENTITY_ORDER
#undef QV_TARGET_ORDER

void ClientView::issueFireSecondaryWeapon(ClientPlanet* planet, const ky::Vec3<float>& point, bool append)
{
    if (!interface || interface->selection.empty() || !planet)
        return;
    // The planet is passed as a reference from here on, which is why the null test above must come
    // first.
    sendLocationOrder(connection, ClientCommand::IssueFireSecondaryWeapon, *planet, point, append,
                      copiedSelection(*interface));
}

void ClientView::issueMassTeleport(ClientPlanet* planet, const ky::Vec3<float>& point, bool append)
{
    if (!interface || interface->selection.empty() || !planet)
        return;
    sendLocationOrder(connection, ClientCommand::IssueMassTeleport, *planet, point, append,
                      copiedSelection(*interface));
}

// Goes as a JSON message of type "create_unit" and not as a ClientCommand. It does not depend on
// the selection or the interface; the army is the one the caller names.
void ClientView::requestCreateUnit(const std::string& spec, ClientPlanet* planet, const ky::Vec3<float>& location,
                                   const ky::Quat<float>& orientation, int32_t army)
{
    if (!connection)
        return;
    ky::Json payload = ky::Json::makeObject();
    payload.set("what", ky::Json(spec));
    // A null planet is sent as id -1, so the message still goes out.
    payload.set("planet", ky::Json(planet ? planet->id() : -1));
    payload.set("location", ky::Json(location));
    payload.set("orientation", ky::Json(orientation));
    payload.set("army", ky::Json(army));
    ky::Json message = ky::Json::makeObject();
    message.set("message_type", ky::Json("create_unit"));
    message.set("payload", payload);
    connection->sendMessage(message);
}

// ---- The pages' orders ----------------------------------------------------------

bool ClientView::commandNeedsLocation(const std::string& command)
{
    // A command not listed here counts as needing a place, and that includes words sendOrder does
    // not know. A new command that works without a place must be added, or sendOrder refuses it
    // when no location is given.
    static const std::set<std::string> placeless = {"factory_build",   "self_destruct", "movement_stance",
                                                    "weapon_stance",   "energy_stance", "build_stance"};
    return placeless.count(command) == 0;
}

// Works in stages: read the request, gather the units, build the target, then fill one
// ClientCommand by the command word. Each stage may return a refusal, and nothing is sent before
// the last line, so a refused order has no partial effect.
ky::Json ClientView::sendOrder(const ky::Json& given)
{
    // The world is reached through client, so this comes before anything else. A missing
    // connection is a different case and is answered with false at the end.
    if (!client)
        return refusal("disconnected");
    // Pages hand the object itself or its text.
    ky::Json request = given;
    // Text that does not parse gets the same answer as a value of the wrong type, and the parser's
    // exception does not reach the page.
    if (given.type() == ky::Json::TYPE_String) {
        try {
            request = ky::Json::parse(given.toString());
        } catch (const std::exception&) {
            return refusal("invalid order - expected object");
        }
    }
    // Also catches text that parsed well but is not an object, such as "5" or "[1]".
    if (request.type() != ky::Json::TYPE_Object)
        return refusal("invalid order - expected object");
    ClientWorld& world = client->getWorld();

    // Units: live client units of this world, each once (the server reads
    // them as a set), so a page's list is never longer than the world.
    std::vector<uint32_t> units;
    {
        const ky::Json named = ky::Json::asArray(request.get("units"));
        std::set<int32_t> seen;
        for (uint64_t i = 0; i < named.size(); ++i) {
            int32_t id;
            // An entry that is no id is skipped, not refused: one bad entry does not spoil the
            // order for the rest.
            if (!entityIdOf(named.at(i), id))
                continue;
            ClientUnit* unit = world.findUnit(id);
            // The insert comes last, so an id is recorded only once its unit is found alive. With
            // 7 and 9 alive, the list 7, 7, 9 gives 7, 9. The page's order is kept, which
            // link_teleporters relies on when it takes the first unit.
            if (unit && unit->unitState().health > 0 && seen.insert(id).second)
                units.push_back(uint32_t(id));
        }
    }
    if (units.empty())
        return refusal("no units");

    // A spot on no planet stands for "no location given". The check after this block looks for
    // exactly this pair, so both values must be set before the location is read.
    TargetMessage target;
    target.planetId = 0xFFFFFFFFu;
    target.data.setSpot();
    if (request.has("location")) {
        const ky::Json location = request.get("location");
        // An entity wins over a planet and position given beside it; those are then not read.
        if (location.has("entity")) {
            int32_t id;
            // The lookup is findEntity, not findUnit, so the target need not be one of the units.
            // The id is read only after entityIdOf has set it.
            if (!entityIdOf(location.get("entity"), id) || !world.findEntity(id))
                return refusal("invalid target entity");
            target = entityTarget(id);
        } else {
            // The default for a missing index is the number of planets, which the range test below
            // refuses. With 3 planets it is 3, and 3 < 3 fails.
            const ky::Json index = location.get("planet", ky::Json(double(world.planets.size())));
            const double n = index.toNumber(-1);
            // The order matters: range and whole value are settled before the index is used, and
            // only then is the slot tested for null. NaN fails the range test.
            if (!(n >= 0 && n < double(world.planets.size())) || n != std::floor(n) ||
                !world.planets[size_t(n)])
                return refusal("invalid target planet");
            // Pages give an index into world.planets, while the message carries the planet's own
            // id.
            target.planetId = uint32_t(world.planets[size_t(n)]->id());
            const ky::Json multi = location.get("multi_pos");
            if (!location.has("pos") && !location.has("multi_pos"))
                return refusal("invalid target pos");
            // An array of points wins over pos, and a radius beside it is not read.
            if (multi.type() == ky::Json::TYPE_Array) {
                if (multi.size() < 2)
                    return refusal("invalid target multi_pos - not enough positions");
                // Tested before the points are copied, so an oversized list costs no allocation
                // here.
                if (multi.size() > kMaxTargetPositions)
                    return refusal("invalid target multi_pos - too many positions");
                std::vector<ky::Vec3<float>> points;
                points.reserve(multi.size());
                for (uint64_t i = 0; i < multi.size(); ++i)
                    points.push_back(ky::jsonToVec3(multi.at(i), ky::Vec3<float>{0, 0, 0}));
                // This replaces the whole target, so the planet id set above is handed in to be
                // carried over.
                target = makeMultiPosTarget(target.planetId, points);
            } else {
                target.position = ky::jsonToVec3(location.get("pos"), ky::Vec3<float>{0, 0, 0});
                // Without a radius the target keeps the spot kind set at the start; with one it
                // becomes a sphere around pos.
                if (location.has("radius"))
                    target.data.setSphere(float(location.get("radius").toNumber(0)));
            }
        }
    }

    const std::string command = request.get("command").toString();
    // Both tests are needed: an entity target has no planet id either, yet it is a valid place.
    if (target.data.kind() == TargetType::Spot && target.planetId == 0xFFFFFFFFu && commandNeedsLocation(command))
        return refusal("invalid command - valid location required");

    const std::string spec = request.get("spec").toString();
    const bool queue = request.get("queue").toBool(false);
    // Grouping is off unless the page asks for it, whereas the player's own patrol and attack
    // orders ask for it themselves.
    const bool group = request.get("group").toBool(false);
    // Out-of-range counts saturate; the server refuses what it cannot queue.
    const int32_t count = ky::saturatingInt32(request.get("count").toNumber(0));
    // Half a second applies both when the key is missing and when its value is no number. Only
    // self_destruct uses it.
    const float delay = float(request.get("delay", ky::Json(0.5)).toNumber(0.5));
    const std::string stance = request.get("stance").toString();

    // The words whose body is a UnitOrderMessage. A word added here needs no branch below; one
    // with a different body needs its own.
    static const std::pair<const char*, uint32_t> unitOrders[] = {
        {"move", ClientCommand::IssueMove},         {"special_move", ClientCommand::IssueSpecialMove},
        {"patrol", ClientCommand::IssuePatrol},     {"attack", ClientCommand::IssueAttack},
        {"repair", ClientCommand::IssueRepair},     {"reclaim", ClientCommand::IssueReclaim},
        {"assist", ClientCommand::IssueAssist},     {"use", ClientCommand::IssueUse},
        {"unload", ClientCommand::IssueUnload},     {"load", ClientCommand::IssueLoad},
    };
    ClientCommand message;
    bool known = false;
    for (const auto& [name, member] : unitOrders)
        if (command == name) {
            // A position is not enough for these two, though it passed the location check above.
            if (command == "assist" && !isEntityTarget(target))
                return refusal("invalid command - assist requires target entity");
            if (command == "use" && !isEntityTarget(target))
                return refusal("invalid command - use requires target entity");
            UnitOrderMessage body;
            body.target = target;
            body.append = queue;
            body.group = group;
            body.entities = units;
            message.set(member, body);
            known = true;
        }
    // Left empty on purpose: the loop has already filled the message, and this branch keeps a
    // known word from falling through to the final refusal.
    if (known) {
    } else if (command == "ping") {
        PingMessage body;
        // Without an interface the index is -1, sent as 0xFFFFFFFF. The units are not part of a
        // ping, but the list must still have named a live one to get this far.
        body.index = uint32_t(interface ? interface->getPlayerArmy() : -1);
        body.planet = target.planetId;
        body.location = target.position;
        message.set(ClientCommand::IssuePing, body);
    } else if (command == "attack_ground" || command == "fire_secondary_weapon") {
        // Of the target only planet and position go along; its kind and any radius are not part of
        // this body.
        LocationOrderMessage body;
        body.planet = target.planetId;
        body.location = target.position;
        body.append = queue;
        body.entities = units;
        message.set(command == "attack_ground" ? ClientCommand::IssueAttackGround
                                               : ClientCommand::IssueFireSecondaryWeapon,
                    body);
    } else if (command == "build") {
        if (spec.empty())
            return refusal("invalid command - build requires spec");
        // Unlike the location orders, a build carries the whole target, so a sphere or a row of
        // points reaches the server as such.
        BuildCommandMessage body;
        body.what = spec;
        body.target = target;
        body.append = queue;
        body.entities = units;
        message.set(ClientCommand::IssueBuild, body);
    } else if (command == "factory_build") {
        if (spec.empty())
            return refusal("invalid command - factory_build requires spec");
        FactoryBuildMessage body;
        body.what = spec;
        body.priority = !queue;  // a queued build goes to the back
        // A missing count is sent as 0, and 3000000000 is sent as 2147483647.
        body.count = count;
        body.factories = units;
        message.set(ClientCommand::IssueFactoryBuild, body);
    } else if (command == "stop") {
        message.set(ClientCommand::IssueStop, EntityListMessage{units});
    } else if (command == "self_destruct") {
        SelfDestructMessage body;
        body.append = queue;
        body.wait_time = delay;
        body.entities = units;
        message.set(ClientCommand::IssueSelfDestruct, body);
    } else if (command == "movement_stance" || command == "weapon_stance" || command == "energy_stance" ||
               command == "build_stance") {
        // The stance words are looked up in the interface's tables. Without an interface value
        // stays empty and the order is refused like one with an unknown word.
        const CommandModes* names = interface ? &interface->commands : nullptr;
        std::optional<int32_t> value;
        if (names)
            value = command == "movement_stance" ? names->lookupMovementStance(stance)
                    : command == "weapon_stance" ? names->lookupWeaponStance(stance)
                    : command == "energy_stance" ? names->lookupEnergyStance(stance)
                                                 : names->lookupBuildStance(stance);
        // The answer names the command, not the stance word, for example "invalid weapon_stance".
        if (!value)
            return ky::Json("invalid " + command);
        // The last else can stand for build_stance because the enclosing branch admits just these
        // four words. A fifth stance needs a case both here and in the lookup above.
        if (command == "movement_stance")
            message.set(ClientCommand::SetMovementStance, MovementStanceMessage{MovementStance(*value), units});
        else if (command == "weapon_stance")
            message.set(ClientCommand::SetWeaponStance, WeaponStanceMessage{WeaponStance(*value), units});
        else if (command == "energy_stance")
            message.set(ClientCommand::SetEnergyStance, EnergyStanceMessage{EnergyStance(*value), units});
        else
            message.set(ClientCommand::SetBuildStance, BuildStanceMessage{BuildStance(*value), units});
    } else if (command == "link_teleporters") {
        if (!isEntityTarget(target))
            return refusal("invalid command - link_teleporters requires target entity");
        LinkTeleportersMessage body;
        // units cannot be empty here, since that was refused early on. The first live unit the
        // page named is one end and the target entity the other; further units are ignored.
        body.teleporter_a = units.front();
        body.teleporter_b = target.data.entityId();
        message.set(ClientCommand::IssueLinkTeleporters, body);
    } else {
        return refusal("invalid command");
    }
    // With no connection the answer is false and not a refusal text.
    return ky::Json(connection && connection->sendCommand(message));
}

}  // namespace client
