// The client game's selection, unit command and world view bindings over
// the game views' client worlds.
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_set>

#include "client/entities/PuppetDescription.h"
#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/Holodeck.h"
#include "client/net/ConnectionToServer.h"
#include "client/net/ServerLink.h"
#include "client/ui/UIBridge.h"
#include "client/units/ClientUnitSpec.h"
#include "ky/Log.h"
#include "trelproto/records/ClientCommand.h"

namespace client {

namespace {

// An entity id: a number with an integer value in [0, 2^31); anything else
// names no entity.
bool entityId(const ky::Json& value, int32_t& id)
{
    if (value.type() != ky::Json::TYPE_Number)
        return false;
    const double d = value.toNumber(-1);
    // The range is tested on the double before the cast, because converting a double that does not
    // fit in int32_t is undefined behaviour in C++. NaN and the infinities are turned away first.
    if (!std::isfinite(d) || d < 0 || d > 2147483647.0)
        return false;
    id = int32_t(d);
    return true;
}

// A puppet id: a number with a whole value in [0, 2^64); anything else is
// 0, which names no puppet.
uint64_t puppetId(const ky::Json& value)
{
    if (value.type() != ky::Json::TYPE_Number)
        return 0;
    const double d = value.toNumber(-1);
    // The upper bound is 2^64 and is itself excluded, since it is one past the largest uint64_t.
    // The floor test refuses fractions, so 3 gives 3 while 3.5 gives 0.
    if (!std::isfinite(d) || d < 0 || d >= 18446744073709551616.0 || d != std::floor(d))
        return 0;
    return uint64_t(d);
}

// A binding's JSON argument: the value, or the value of its JSON text (null,
// logged, for text that is not JSON).
ky::Json jsonArgument(const ky::Json& argument, const char* operation)
{
    if (argument.type() != ky::Json::TYPE_String)
        return argument;
    // A text such as "[1,2]" becomes an array here, while malformed text becomes null. The text
    // "null" also gives null, so a caller cannot tell the two apart from the return value.
    try {
        return ky::Json::parse(argument.toString());
    } catch (const std::exception& e) {
        KY_LOG(Error) << operation << ": the argument is not JSON: " << e.what();
        return ky::Json();
    }
}

// Lets callers put one item or many through the same loop. Anything that is not an array is
// wrapped, null included, so a null argument gives a list of one null element and not an empty
// list.
ky::Json asList(const ky::Json& value)
{
    if (value.type() == ky::Json::TYPE_Array)
        return value;
    ky::Json list = ky::Json::makeArray();
    list.push_back(value);
    return list;
}

}  // namespace

void ClientGame::refreshSelection()
{
    // The world is set before the refresh so that the selection is refreshed against the client
    // chosen by selectionWorld. Without a client the world is null, and the refresh still runs.
    Client* client = selectionWorld(nullptr, nullptr);
    clientInterface->selection.setWorld(client ? &client->getWorld() : nullptr);
    clientInterface->selection.refresh();
}

// Bad JSON or a value that is not an array returns false before the selection is touched.
// Otherwise the valid ids go to modifySelection as one change, and an empty list makes the same
// call as selectEmpty. The result tells whether anything is selected afterwards, not whether every
// id was accepted.
bool ClientGame::selectByIds(const ky::Json& argument)
{
    // The page's array, or its JSON text.
    ky::Json ids = argument;
    if (argument.type() == ky::Json::TYPE_String) {
        try {
            ids = ky::Json::parse(argument.toString());
        } catch (const std::exception& e) {
            KY_LOG(Error) << "client::ClientGame::selectByIds: the ids are not JSON: " << e.what();
            return false;
        }
    }
    if (ids.type() != ky::Json::TYPE_Array) {
        KY_LOG(Error) << "client::ClientGame::selectByIds: the ids are not an array";
        return false;
    }
    std::vector<int32_t> given;
    for (uint64_t i = 0; i < ids.size(); ++i) {
        int32_t id;
        if (entityId(ids.at(i), id))
            given.push_back(id);
    }
    modifySelection(SelectDefault, {}, given);
    return !clientInterface->selection.empty();
}

void ClientGame::selectEmpty()
{
    modifySelection(SelectDefault, {}, {});
}

void ClientGame::unitSelfDestruct()
{
    const std::vector<int32_t>& selection = clientInterface->selection;
    if (selection.empty())
        return;
    ConnectionToServer* connection = serverLink->getConnection();
    if (!connection)
        return;
    SelfDestructMessage message;
    message.append = false;
    message.wait_time = 0.5f;
    for (int32_t id : selection)
        message.entities.push_back(uint32_t(id));
    ClientCommand command;
    command.set(ClientCommand::IssueSelfDestruct, message);
    connection->sendCommand(command);  // nothing goes while the control channel is not open
}

bool ClientGame::unitBuild(const std::string& spec, double count, double priority, bool cancel)
{
    if (!focusedHolodeck)
        return false;
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too. The lower bound is -2147483647 and not the int32_t minimum, because the count
    // may be negated below and the minimum has no positive counterpart.
    if (!(count >= -2147483647.0 && count <= 2147483647.0)) {
        KY_LOG(Error) << (cancel ? "unit.cancelBuild" : "unit.build") << ": the count has no 32-bit value; ignored";
        return false;
    }
    const int32_t n = int32_t(count);
    // Building and cancelling share one call and differ in sign: a count of 5 issues 5 to build
    // and -5 to cancel.
    focusedHolodeck->getView().issueFactoryBuild(spec, priority, cancel ? -n : n);
    return true;
}

bool ClientGame::unitTargetCommand(const std::string& command, const ky::Json& target, bool append)
{
    ClientView* view = focusedHolodeck ? &focusedHolodeck->getView() : nullptr;
    Client* client = view ? view->getClient() : nullptr;
    int32_t id;
    // The order of the tests matters: the client is checked before its world is used, and id is
    // read only after entityId has filled it in. A target that this world does not hold gives
    // false, and no order is issued.
    if (!client || !entityId(target, id) || !client->getWorld().findEntity(id))
        return false;
    // A unit or blip target on a planet with land while the selection can
    // only act in open space is refused here, once planets know their
    // biomes and the selection its summary flags.
    static const std::pair<const char*, uint32_t> commands[] = {
        {"attack", ClientCommand::IssueAttack}, {"assist", ClientCommand::IssueAssist},
        {"repair", ClientCommand::IssueRepair}, {"reclaim", ClientCommand::IssueReclaim},
        {"load", ClientCommand::IssueLoad},     {"use", ClientCommand::IssueUse},
    };
    for (const auto& [name, member] : commands)
        if (command == name) {
            view->issueTargetOrder(member, id, append);
            return true;
        }
    return false;
}

std::string ClientGame::worldViewGetArmyUnits(int32_t viewIndex, int32_t army, int32_t planet)
{
    ClientView* view = findView(viewIndex);
    Client* client = view ? view->getClient() : nullptr;
    if (!client)
        return "{}";
    ClientWorld& world = client->getWorld();
    if (world.armyEntityId(army) < 0)
        return "{}";
    // The argument is an index in the world's planet list, while units carry planet ids, so it is
    // translated first. An index out of range or an empty slot leaves -1, and the listing then
    // holds the army's units whose planet id is -1.
    int32_t planetId = -1;
    if (planet >= 0 && size_t(planet) < world.planets.size() && world.planets[size_t(planet)])
        planetId = world.planets[size_t(planet)]->id();
    // Units in update-list order, grouped by spec in order of first sight.
    ky::Json result = ky::Json::makeObject();
    // The map is sorted by spec name, so a separate list keeps the sequence of first sight. Units
    // with specs b, a, b give the order b, a, with two ids in the array of b.
    std::vector<std::string> order;
    std::map<std::string, ky::Json> bySpec;
    for (ClientEntity* entity : world.updateList) {
        ClientUnit* unit = entity->asUnit();
        if (!unit || unit->armyIndex() != army || unit->planetId() != planetId)
            continue;
        const std::string& spec = unit->unitState().specid;
        auto [it, fresh] = bySpec.try_emplace(spec, ky::Json::makeArray());
        if (fresh)
            order.push_back(spec);
        it->second.push_back(ky::Json(unit->id()));
    }
    for (const std::string& spec : order)
        result.set(spec, bySpec[spec]);
    return result.toString("{}");
}

std::string ClientGame::worldViewGetUnitState(int32_t viewIndex, const ky::Json& argument)
{
    ClientView* view = findView(viewIndex);
    Client* client = view ? view->getClient() : nullptr;
    if (!client)
        return "[]";
    // The page's array, or its JSON text.
    ky::Json ids = argument;
    if (argument.type() == ky::Json::TYPE_String) {
        try {
            ids = ky::Json::parse(argument.toString());
        } catch (const std::exception& e) {
            KY_LOG(Error) << "client::ClientGame::worldViewGetUnitState: the ids are not JSON: " << e.what();
            return "[]";
        }
    }
    if (ids.type() != ky::Json::TYPE_Array) {
        KY_LOG(Error) << "client::ClientGame::worldViewGetUnitState: the ids are not an array";
        return "[]";
    }
    ClientWorld& world = client->getWorld();
    // Planet ids to list positions and army ids to indices, once per call.
    std::map<int32_t, int32_t> planetIndex, armyIndex;
    ky::Json result = ky::Json::makeArray();
    for (uint64_t i = 0; i < ids.size(); ++i) {
        int32_t id;
        // Each requested id yields one element, null where no unit is found, so results can be
        // matched to ids by position: [7, "x", 9] gives three elements, and the second is null.
        ClientUnit* unit = entityId(ids.at(i), id) ? world.findUnit(id) : nullptr;
        if (!unit) {
            result.push_back(ky::Json());
            continue;
        }
        ky::Json state = unit->stateJson();
        const int32_t planetId = unit->planetId();
        if (planetId != -1) {
            // The list is searched once for each planet id, and the index found serves later units
            // of the same call. The -1 stored at first stays when the list has no such planet, so
            // a failed search is not repeated either.
            auto [it, fresh] = planetIndex.try_emplace(planetId, -1);
            if (fresh)
                for (size_t p = 0; p < world.planets.size(); ++p)
                    if (world.planets[p] && world.planets[p]->id() == planetId)
                        it->second = int32_t(p);
            state.set("planet", ky::Json(it->second));
        }
        const int32_t armyId = unit->unitState().army;
        if (armyId != -1) {
            auto [it, fresh] = armyIndex.try_emplace(armyId, -1);
            if (fresh)
                it->second = world.armyIndexOf(armyId);
            state.set("army", ky::Json(it->second));
        }
        result.push_back(state);
    }
    return result.toString("[]");
}

std::string ClientGame::worldViewPuppet(int32_t viewIndex, const ky::Json& text, bool describe)
{
    ClientView* view = findView(viewIndex);
    if (!view)
        return "[]";
    const ky::Json value = jsonArgument(text, "client::ClientGame::worldViewPuppet");
    // Null from a text argument means that it did not parse or that it spelled null, and either
    // gives an empty result. A null passed directly goes on as a single item and is put to
    // refusePuppet.
    if (value.isNull() && text.type() == ky::Json::TYPE_String)
        return "[]";
    const ky::Json list = asList(value);
    ky::Json result = ky::Json::makeArray();
    for (uint64_t i = 0; i < list.size(); ++i) {
        // ---- cf4: puppet paths and count (client/entities/PuppetDescription.h)
        const ky::Json& asked = list.at(i);
        // Counted again for each item because addPuppet below may have raised the number during
        // this same call. A count taken before the loop would be out of date from the second item
        // on.
        size_t held = 0;
        view->forEachPuppet([&held](uint64_t, const ky::Json&) { ++held; });
        const ky::Json givenId = asked.get("id");
        const double idNumber = givenId.toNumber(-1);
        // True when the item's id already belongs to a puppet of this view. The range tests come
        // before the cast to uint64_t, and short-circuiting keeps getPuppet from being asked about
        // a number outside that range.
        const bool known = givenId.type() == ky::Json::TYPE_Number && idNumber >= 0 &&
                           idNumber < 18446744073709551616.0 && !view->getPuppet(uint64_t(idNumber)).isNull();
        const std::string refused = refusePuppet(asked, held, known);
        if (!refused.empty()) {
            KY_LOG(Error) << "client::ClientGame::worldViewPuppet: a puppet that " << refused << " is refused";
            result.push_back(ky::Json());
            continue;
        }
        // ---- end cf4
        const uint64_t puppet = view->addPuppet(list.at(i));
        if (describe) {
            result.push_back(view->getPuppet(puppet));
        } else {
            ky::Json id = ky::Json::makeObject();
            id.set("id", ky::Json(double(puppet)));
            result.push_back(id);
        }
    }
    // The answer has the shape of the question: an array for an array, a single value otherwise.
    // In the second case asList made a list of one, and each pass pushes one result, so element 0
    // exists.
    return value.type() == ky::Json::TYPE_Array ? result.toString("[]") : result.at(0).toString("null");
}

std::string ClientGame::worldViewUnPuppet(int32_t viewIndex, const ky::Json& ids, bool describe)
{
    ClientView* view = findView(viewIndex);
    if (!view)
        return "[]";
    const ky::Json list = asList(jsonArgument(ids, "client::ClientGame::worldViewUnPuppet"));
    ky::Json result = ky::Json::makeArray();
    for (uint64_t i = 0; i < list.size(); ++i) {
        const uint64_t puppet = puppetId(list.at(i));
        // The description has to be fetched before removePuppet takes the puppet out of the view.
        // Without describe a null is pushed for each id, so the result is still as long as the
        // list.
        result.push_back(describe ? view->getPuppet(puppet) : ky::Json());
        view->removePuppet(puppet);
    }
    return result.toString("[]");
}

std::string ClientGame::worldViewMovePuppet(int32_t viewIndex, const ky::Json& text)
{
    ClientView* view = findView(viewIndex);
    if (!view)
        return "[]";
    const ky::Json value = jsonArgument(text, "client::ClientGame::worldViewMovePuppet");
    const ky::Json list = asList(value);
    ky::Json result = ky::Json::makeArray();
    for (uint64_t i = 0; i < list.size(); ++i) {
        const ky::Json& move = list.at(i);
        if (move.type() != ky::Json::TYPE_Object) {
            result.push_back(ky::Json());
            continue;
        }
        const uint64_t puppet = puppetId(move.has("puppet") ? move.get("puppet") : ky::Json(0));
        const bool moved = view->movePuppet(puppet, move.get("location"), float(move.get("duration").toNumber(0)));
        // With describe the view's description is returned whether or not the move succeeded.
        // Without it, success gives an object with the id and failure gives null.
        if (move.get("describe").toBool(false)) {
            result.push_back(view->getPuppet(puppet));
        } else if (moved) {
            ky::Json id = ky::Json::makeObject();
            id.set("id", ky::Json(double(puppet)));
            result.push_back(id);
        } else {
            result.push_back(ky::Json());
        }
    }
    return value.type() == ky::Json::TYPE_Array ? result.toString("[]") : result.at(0).toString("null");
}

std::string ClientGame::worldViewGetPuppet(int32_t viewIndex, const ky::Json& ids)
{
    ClientView* view = findView(viewIndex);
    if (!view)
        return "[]";
    const ky::Json list = asList(jsonArgument(ids, "client::ClientGame::worldViewGetPuppet"));
    ky::Json result = ky::Json::makeArray();
    for (uint64_t i = 0; i < list.size(); ++i)
        result.push_back(view->getPuppet(puppetId(list.at(i))));
    return result.toString("[]");
}

std::string ClientGame::worldViewGetAllPuppets(int32_t viewIndex, bool describe)
{
    ClientView* view = findView(viewIndex);
    if (!view)
        return "[]";
    ky::Json result = ky::Json::makeArray();
    view->forEachPuppet([&](uint64_t puppet, const ky::Json& description) {
        // Ids come out here as bare numbers, not inside an object as in worldViewPuppet. A double
        // holds whole numbers exactly up to 2^53.
        result.push_back(describe ? description : ky::Json(double(puppet)));
    });
    return result.toString("[]");
}

void ClientGame::worldViewClearPuppets(int32_t viewIndex)
{
    if (ClientView* view = findView(viewIndex))
        view->clearPuppets();
}

void ClientGame::worldViewSetServerCulling(int32_t viewIndex, bool culling)
{
    ClientView* view = getOrCreateView(viewIndex);
    if (!view)
        return;
    // Stored on the view before the client is looked up, so the setting is kept even when there is
    // no client to pass it to.
    view->serverCulling = culling;
    if (Client* client = view->getClient())
        client->getViewpoint().setServerCulling(culling);
}

uint32_t ClientGame::worldViewWhenPlanetsReady(double panel, int32_t viewIndex)
{
    ClientView* view = getOrCreateView(viewIndex);
    if (!view)
        return 0;  // refused and logged by getOrCreateView
    // A panel id is a whole number in [0, 2^31); anything else names no
    // panel, which the bridge refuses (logged) with tag 0.
    const int64_t panelId =
        std::isfinite(panel) && panel >= 0 && panel < 2147483648.0 && panel == std::floor(panel) ? int64_t(panel) : -1;
    UIBridge* bridge = uiBridge.get();
    const uint32_t tag = bridge ? bridge->requestAsyncTag(panelId) : 0;
    if (tag == 0)
        return 0;  // no page could be answered
    // The tag has to exist before the wait is registered, because the view is handed it together
    // with the bridge. The same tag goes back to the caller.
    view->whenPlanetsReady(bridge, tag);
    return tag;
}

std::string ClientGame::worldViewSelectByTypes(int32_t viewIndex, const std::string& mode, const ky::Json& specs)
{
    ClientView* view = findView(viewIndex);
    if (!view)
        return std::string();
    const int32_t m = parseSelectionMode(mode);
    if (m == SelectCancel || m == SelectInvalid) {
        KY_LOG(Error) << "worldview.selectByTypes error: Invalid selection mode '" << mode << "'";
        return std::string();
    }
    // The page's array of spec paths, or its JSON text; elements that are no
    // text are skipped. Anything else changes nothing.
    ky::Json paths = specs;
    if (specs.type() == ky::Json::TYPE_String) {
        try {
            paths = ky::Json::parse(specs.toString());
        } catch (const std::exception& e) {
            KY_LOG(Error) << "worldview.selectByTypes: the spec paths are not JSON: " << e.what();
            return std::string();
        }
    }
    if (paths.type() != ky::Json::TYPE_Array) {
        KY_LOG(Error) << "worldview.selectByTypes: the spec paths are not an array";
        return std::string();
    }
    Client* client = view->getClient();
    std::vector<int32_t> ids;
    if (client && context->specLib) {
        // Specs are compared by pointer, which relies on ClientUnitSpec::get giving the same
        // object that a unit's getSpec returns. The set also absorbs paths given twice, and a path
        // without a spec adds nothing.
        std::unordered_set<const ClientUnitSpec*> wanted;
        for (uint64_t i = 0; i < paths.size(); ++i)
            if (paths.at(i).type() == ky::Json::TYPE_String)
                if (const ClientUnitSpec* spec = ClientUnitSpec::get(*context->specLib, paths.at(i).toString()))
                    wanted.insert(spec);
        // The player's live units of those specs, in the world's unit order.
        const int32_t army = clientInterface->getPlayerArmy();
        for (ClientEntity* entity : client->getWorld().unitList) {
            const ClientUnit* unit = entity ? entity->asUnit() : nullptr;
            if (unit && wanted.count(unit->getSpec()) && unit->armyIndex() == army && unit->unitState().health > 0)
                ids.push_back(unit->id());
        }
    }
    // Without a world the ids are none, and the mode still applies.
    ClientWorldSelection& selection = clientInterface->selection;
    selection.setWorld(client ? &client->getWorld() : nullptr);
    // The mode decides how the current ids and the ones found combine, so the world has to be set
    // first for both to refer to this view's world.
    selection.modify(SelectionMode(m), selection.getIds(), ids);
    std::string result;
    selection.writeResult(result, ids);
    return result;
}

}  // namespace client
