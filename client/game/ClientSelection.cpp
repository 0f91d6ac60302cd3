// The selection bindings beyond ids: the player's units of a kind in the
// selection's view (combat units, fabbers, factories, idle factories,
// commanders), type filters with a selection mode, and the control groups.
//
// Unit types come from each unit's spec in the spec library, looked up once
// per spec and call. A combat unit is "Mobile" and "Offense" and no
// "Commander"; an idle factory is a "Factory" with an empty build queue.
// Modes are exact texts (parseSelectionMode): "cancel" and unknown ones are
// refused with the binding's name before anything changes.
#include <algorithm>
#include <map>

#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/Holodeck.h"
#include "client/ui/WatchList.h"
#include "client/ui/WatchListUnits.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "specs/UnitSpec.h"
#include "specs/UnitType.h"

namespace client {

namespace {

constexpr const char kEngineerSelectCue[] = "/SE/UI/UI_Unit_Select_engineer";

// The unit types of specs, by spec path, for one call.
class TypeCache {
public:
    explicit TypeCache(vorl::SpecLib* lib) : lib(lib) {}
    const UnitTypeSet& of(const ClientUnit& unit)
    {
        const std::string& spec = unit.unitState().specid;
        auto [it, fresh] = types.try_emplace(spec);
        if (fresh && lib && !spec.empty()) {
            try {
                if (const UnitSpec* s = loadUnitSpec(*lib, spec, "client::ClientGame selection"))
                    it->second = s->unit_types;
            } catch (const std::exception& e) {
                KY_LOG(Error) << "client::ClientGame selection: no unit spec " << spec << ": " << e.what();
            }
        }
        return it->second;
    }

private:
    vorl::SpecLib* lib;
    std::map<std::string, UnitTypeSet> types;
};

bool intersects(const UnitTypeSet& a, const UnitTypeSet& b)
{
    return (a.lo & b.lo) != 0 || (a.hi & b.hi) != 0;
}

bool isCombat(const UnitTypeSet& t)
{
    return t.contains(UnitType::Mobile) && t.contains(UnitType::Offense) && !t.contains(UnitType::Commander);
}

// A type filter argument: the JSON text of an array of type names.
UnitTypeSet readTypeFilter(const std::string& text, const char* operation)
{
    UnitTypeSet set;
    if (text.empty())
        return set;
    try {
        unitTypeSetFromJson(ky::Json::parse(text), set);
    } catch (const std::exception& e) {
        KY_LOG(Error) << operation << " error: the type filter is not JSON: " << e.what();
    }
    return set;
}

// Included (any of them; all types when empty) and none of the excluded.
bool passes(const UnitTypeSet& types, const UnitTypeSet& included, const UnitTypeSet& excluded)
{
    return (included.empty() || intersects(types, included)) && !intersects(types, excluded);
}

}  // namespace

Client* ClientGame::selectionWorld(const char* operation, const char* missing)
{
    // The focused holodeck's view's world, else view 0's.
    ClientView* view = focusedHolodeck ? &focusedHolodeck->getView() : nullptr;
    if (!view || !view->getClient())
        view = findView(0);
    Client* world = view ? view->getClient() : nullptr;
    if (!world && operation)
        KY_LOG(Error) << operation << missing;
    return world;
}

void ClientGame::modifySelection(int32_t mode, const std::vector<int32_t>& base, const std::vector<int32_t>& given)
{
    Client* client = selectionWorld(nullptr, nullptr);
    ClientWorldSelection& selection = clientInterface->selection;
    selection.setWorld(client ? &client->getWorld() : nullptr);
    // `base` may be the selection's own ids: modify copies before it writes.
    selection.modify(SelectionMode(mode), base, given);
}

bool ClientGame::selectionModeAccepted(const std::string& mode, const char* operation)
{
    const int32_t m = parseSelectionMode(mode);
    if (m == SelectCancel || m == SelectInvalid) {
        KY_LOG(Error) << operation << "error: Invalid selection mode '" << mode << "'";
        return false;
    }
    return true;
}

std::vector<int32_t> ClientGame::playerUnitsWhere(Client& client, int32_t planetId,
                                                  const std::function<bool(const ClientUnit&, const UnitTypeSet&)>& keep)
{
    // The player's units of the view's world (planet -1: any), in the
    // world's update order.
    std::vector<int32_t> ids;
    const int32_t army = clientInterface->getPlayerArmy();
    TypeCache types(context->specLib.get());
    for (ClientEntity* entity : client.getWorld().updateList) {
        ClientUnit* unit = entity->asUnit();
        if (!unit || unit->armyIndex() != army || (planetId != -1 && unit->planetId() != planetId))
            continue;
        if (keep(*unit, types.of(*unit)))
            ids.push_back(unit->id());
    }
    return ids;
}

void ClientGame::selectPlayerUnits(const char* operation, const char* missing, UnitKind kind)
{
    Client* client = selectionWorld(operation, missing);
    if (!client)
        return;
    std::vector<int32_t> ids = playerUnitsWhere(
        *client, clientInterface->focusPlanetId, [kind](const ClientUnit& unit, const UnitTypeSet& t) {
            switch (kind) {
            case UnitKind::Combat:
                return isCombat(t);
            case UnitKind::LandCombat:
                return isCombat(t) && t.contains(UnitType::Land);
            case UnitKind::AirCombat:
                return isCombat(t) && t.contains(UnitType::Air);
            case UnitKind::NavalCombat:
                return isCombat(t) && t.contains(UnitType::Naval);
            case UnitKind::Fabber:
                return t.contains(UnitType::Fabber);
            case UnitKind::Factory:
                return t.contains(UnitType::Factory);
            case UnitKind::IdleFactory:
                return t.contains(UnitType::Factory) && unit.unitState().build_queue.empty();
            case UnitKind::IdleFabber:
                return t.contains(UnitType::Fabber) && unit.unitState().order_queue.empty();
            }
            return false;
        });
    modifySelection(SelectDefault, {}, ids);
    if (kind == UnitKind::Fabber && !clientInterface->selection.empty() && audio)
        fireAndForgetSound(kEngineerSelectCue);
}

void ClientGame::selectCommander(int32_t army)
{
    Client* client = selectionWorld(nullptr, nullptr);
    if (!client)
        return;
    // The army's commanders, in the world's order.
    std::vector<int32_t> ids;
    TypeCache types(context->specLib.get());
    for (ClientEntity* entity : client->getWorld().updateList)
        if (ClientUnit* unit = entity->asUnit(); unit && unit->armyIndex() == army &&
                                                 types.of(*unit).contains(UnitType::Commander))
            ids.push_back(unit->id());
    modifySelection(SelectDefault, {}, ids);
}

void ClientGame::selectUnitsOnPlanetWithTypeFilter(int32_t planet, const std::string& included,
                                                   const std::string& excluded, const std::string& mode)
{
    static const char kName[] = "client::ClientGame::selectUnitsOnPlanetWithTypeFilter";
    if (!selectionModeAccepted(mode, kName))
        return;
    const UnitTypeSet in = readTypeFilter(included, kName), out = readTypeFilter(excluded, kName);
    Client* client = selectionWorld(nullptr, nullptr);
    if (!client)
        return;
    // The planet by its list position; any other index names no planet.
    const std::vector<ClientPlanet*>& planets = client->getWorld().planets;
    if (planet < 0 || size_t(planet) >= planets.size() || !planets[size_t(planet)])
        return;
    const std::vector<int32_t> ids = playerUnitsWhere(
        *client, planets[size_t(planet)]->id(),
        [&](const ClientUnit&, const UnitTypeSet& t) { return passes(t, in, out); });
    modifySelection(parseSelectionMode(mode), clientInterface->selection.getIds(), ids);
}

void ClientGame::selectIdleWithTypeFilter(bool fabbers, int32_t filter, const std::string& included,
                                          const std::string& excluded, const std::string& mode)
{
    const char* name = fabbers ? "client::ClientGame::selectIdleFabbersWithTypeFilter"
                               : "client::ClientGame::selectIdleFactoriesWithTypeFilter";
    if (!selectionModeAccepted(mode, name))
        return;
    const UnitTypeSet in = readTypeFilter(included, name), out = readTypeFilter(excluded, name);
    Client* client = selectionWorld(nullptr, nullptr);
    if (!client)
        return;
    // The watch list's idle units of the filter (a planet id), in its
    // order, that pass the type filter; none for a filter it has no entry
    // for.
    std::vector<int32_t> ids;
    TypeCache types(context->specLib.get());
    if (watchList)
        for (int32_t id : watchList->idleUnitsOf(fabbers, filter))
            if (const ClientUnit* unit = client->getWorld().findUnit(id); unit && passes(types.of(*unit), in, out))
                ids.push_back(id);
    modifySelection(parseSelectionMode(mode), clientInterface->selection.getIds(), ids);
    if (fabbers && !clientInterface->selection.empty() && audio)
        fireAndForgetSound(kEngineerSelectCue);
}

void ClientGame::selectFromCurrentSelectionWithTypeFilter(const std::string& included, const std::string& excluded,
                                                          const std::string& mode)
{
    static const char kName[] = "client::ClientGame::selectFromCurrentSelectionWithTypeFilter";
    if (!selectionModeAccepted(mode, kName))
        return;
    filterSelectionByTypes(readTypeFilter(included, kName), readTypeFilter(excluded, kName),
                           parseSelectionMode(mode) == SelectRemove);
}

void ClientGame::filterSelectionByTypes(const UnitTypeSet& included, const UnitTypeSet& excluded, bool remove)
{
    Client* client = selectionWorld(nullptr, nullptr);
    if (!client)
        return;
    // Keeps the selected units that pass the filter, or with `remove` drops
    // them.
    TypeCache types(context->specLib.get());
    std::vector<int32_t> kept;
    for (int32_t id : clientInterface->selection) {
        ClientUnit* unit = client->getWorld().findUnit(id);
        if (unit && passes(types.of(*unit), included, excluded) != remove)
            kept.push_back(id);
    }
    modifySelection(SelectDefault, {}, kept);
}

void ClientGame::selectRecallGroup(int32_t group, const std::string& mode)
{
    if (!selectionModeAccepted(mode, "client::ClientGame::selectRecallGroup"))
        return;
    recallGroup(group, parseSelectionMode(mode));
}

void ClientGame::recallGroup(int32_t group, int32_t mode)
{
    auto it = clientInterface->groups.find(group);
    const std::vector<int32_t> none;
    modifySelection(mode, clientInterface->selection.getIds(), it == clientInterface->groups.end() ? none : it->second);
}

void ClientGame::selectRecallGroupWithTypeFilter(int32_t group, const std::string& included,
                                                 const std::string& excluded, const std::string& mode)
{
    static const char kName[] = "client::ClientGame::selectRecallGroupWithTypeFilter";
    if (!selectionModeAccepted(mode, kName))
        return;
    const UnitTypeSet in = readTypeFilter(included, kName), out = readTypeFilter(excluded, kName);
    // "remove" and "toggle" act as the default; "add" keeps the old
    // selection in front.
    const bool add = parseSelectionMode(mode) == SelectAdd;
    const std::vector<int32_t> before = add ? clientInterface->selection.getIds() : std::vector<int32_t>();
    recallGroup(group, SelectDefault);
    if (!in.empty() || !out.empty())
        filterSelectionByTypes(in, out, false);
    if (add) {
        modifySelection(SelectAdd, before, clientInterface->selection.getIds());
    }
}

void ClientGame::selectCaptureGroup(int32_t group)
{
    // The UI bridge pushes the selection again at its next update once it
    // has the selection feed.
    clientInterface->groups[group] = clientInterface->selection.getIds();
    // The watch list's own counts of the group ("selection_group_counts").
    Client* client = watchList ? selectionWorld(nullptr, nullptr) : nullptr;
    if (client)
        watchList->setSelectionGroup(uint64_t(uint32_t(group)),
                                     UnitCounts(watchUnitsOf(client->getWorld(), clientInterface->selection,
                                                             context->specLib.get())));
}

void ClientGame::selectForgetGroup(int32_t group)
{
    auto it = clientInterface->groups.find(group);
    if (it != clientInterface->groups.end())
        it->second.clear();
    if (watchList)
        watchList->setSelectionGroup(uint64_t(uint32_t(group)), UnitCounts());
}

}  // namespace client
