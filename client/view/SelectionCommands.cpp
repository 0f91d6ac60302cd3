/*
 * Runs the on-screen selection commands that pages call by name. callBinding finds the name in the
 * tables below, checks the mode and the holodeck, and hands over to a select method. Those methods
 * share one pattern on the interface's selection: empty it, append ids while walking the units on
 * screen, then filter or refresh it, and for "add" put the earlier ids back in front. The class
 * has no state of its own; everything a command touches comes in through Scope.
 */
#include "client/view/SelectionCommands.h"

#include <algorithm>
#include <utility>

#include "client/audio/AudioWrapper.h"
#include "client/camera/Camera.h"
#include "client/camera/MainThread.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/ui/WatchList.h"
#include "client/units/ClientUnit.h"
#include "ky/Log.h"

namespace client {
namespace {

// A subset test over both halves of the set: wanted bits 0110 pass against 0111 but not against
// 0101. An empty `wanted` always passes, so callers must test for an empty set where that matters.
bool selectionHoldsAll(const UnitTypeSet& types, const UnitTypeSet& wanted)
{
    return (types.lo & wanted.lo) == wanted.lo && (types.hi & wanted.hi) == wanted.hi;
}

bool isCombatUnit(const UnitTypeSet& t)
{
    return t.contains(UnitType::Mobile) && t.contains(UnitType::Offense) && !t.contains(UnitType::Commander);
}

// `binding` is the name matched against the page's call, while `operation` is the name written to
// the log when the command is refused.
struct OnScreenBinding {
    const char* binding;
    const char* operation;
    SelectionCommands::OnScreen kind;
};

// Both isBinding and callBinding read this table, so a new row is recognised and dispatched at
// once; a new kind also needs its case in keepsOnScreen.
constexpr OnScreenBinding kOnScreen[] = {
    {"select.allCombatUnitsOnScreen", "selectAllCombatUnitsOnScreen", SelectionCommands::OnScreen::Combat},
    {"select.allLandCombatUnitsOnScreen", "selectAllLandCombatUnitsOnScreen",
     SelectionCommands::OnScreen::LandCombat},
    {"select.allAirCombatUnitsOnScreen", "selectAllAirCombatUnitsOnScreen", SelectionCommands::OnScreen::AirCombat},
    {"select.allNavalCombatUnitsOnScreen", "selectAllNavalCombatUnitsOnScreen",
     SelectionCommands::OnScreen::NavalCombat},
    {"select.allFabbersOnScreen", "selectAllFabbersOnScreen", SelectionCommands::OnScreen::Fabbers},
    {"select.idleFabber", "selectIdleFabber", SelectionCommands::OnScreen::IdleFabber},
    {"select.allFactoriesOnScreen", "selectAllFactoriesOnScreen", SelectionCommands::OnScreen::Factories},
    {"select.allIdleFactoriesOnScreen", "selectAllIdleFactoriesOnScreen",
     SelectionCommands::OnScreen::IdleFactories},
};
constexpr const char kTypeFilterBinding[] = "select.unitsOnScreenWithTypeFilter";
constexpr const char kTypeFilterOperation[] = "selectUnitsOnScreenWithTypeFilter";

// The idle units of the watch list on screen, with a type filter.
struct IdleFilterBinding {
    const char* binding;
    const char* operation;
    bool fabbers;
};
constexpr IdleFilterBinding kIdleFilters[] = {
    {"select.idleFabbersOnScreenWithTypeFilter", "selectIdleFabbersOnScreenWithTypeFilter", true},
    {"select.idleFactoriesOnScreenWithTypeFilter", "selectIdleFactoriesOnScreenWithTypeFilter", false},
};

// Reads the spec without a null check, which holds because forEachSelectableUnitOnScreen skips
// units that have none.
bool keepsOnScreen(SelectionCommands::OnScreen kind, const ClientUnit& unit)
{
    const UnitTypeSet& t = unit.getSpec()->unit_types;
    switch (kind) {
    case SelectionCommands::OnScreen::Combat:
        return isCombatUnit(t);
    case SelectionCommands::OnScreen::LandCombat:
        return isCombatUnit(t) && t.contains(UnitType::Land);
    case SelectionCommands::OnScreen::AirCombat:
        return isCombatUnit(t) && t.contains(UnitType::Air);
    case SelectionCommands::OnScreen::NavalCombat:
        return isCombatUnit(t) && t.contains(UnitType::Naval);
    case SelectionCommands::OnScreen::Fabbers:
        return t.contains(UnitType::Fabber);
    case SelectionCommands::OnScreen::IdleFabber:
        return t.contains(UnitType::Fabber) && unit.unitState().order_queue.empty();
    case SelectionCommands::OnScreen::Factories:
        return t.contains(UnitType::Factory);
    case SelectionCommands::OnScreen::IdleFactories:
        return t.contains(UnitType::Factory) && unit.unitState().build_queue.empty();
    }
    return false;
}

bool selectsFabbers(SelectionCommands::OnScreen kind)
{
    return kind == SelectionCommands::OnScreen::Fabbers || kind == SelectionCommands::OnScreen::IdleFabber;
}

// A type filter argument: an array of type names, or its JSON text.
UnitTypeSet typeFilterArg(const ky::Json& arg)
{
    // Empty text and text that fails to parse both give the empty set. As the required filter that
    // means no filtering, so a malformed argument widens the selection instead of stopping the
    // command.
    UnitTypeSet set;
    ky::Json list = arg;
    if (arg.type() == ky::Json::TYPE_String) {
        const std::string text = arg.toString();
        if (text.empty())
            return set;
        try {
            list = ky::Json::parse(text);
        } catch (const std::exception& e) {
            KY_LOG(Error) << "client::ClientInterface::" << kTypeFilterOperation
                          << " error: the type filter is not JSON: " << e.what();
            return set;
        }
    }
    unitTypeSetFromJson(list, set);
    return set;
}

bool hasHolodeck(const SelectionCommands::Scope& scope, const char* operation)
{
    if (scope.camera && scope.view)
        return true;
    KY_LOG(Error) << "client::ClientInterface::" << operation << " no holodeck";
    return false;
}

}  // namespace

// A selection mode from a binding's argument, or false (logged) for
// "cancel", an unknown text or no text.
bool modeArg(const ky::Json& arg, const char* operation, int32_t& mode)
{
    const std::string text = arg.type() == ky::Json::TYPE_String ? arg.toString() : std::string();
    // Written even when the text is refused, so a caller may use `mode` only after a true result.
    mode = parseSelectionMode(text);
    if (mode != SelectCancel && mode != SelectInvalid)
        return true;
    KY_LOG(Error) << "client::ClientInterface::" << operation << " error: Invalid selection mode '" << text << "'";
    return false;
}

bool SelectionCommands::isBinding(const std::string& name)
{
    if (name == kTypeFilterBinding)
        return true;
    for (const IdleFilterBinding& b : kIdleFilters)
        if (name == b.binding)
            return true;
    return std::any_of(std::begin(kOnScreen), std::end(kOnScreen),
                       [&](const OnScreenBinding& b) { return name == b.binding; });
}

// The result tells two cases apart: nullopt means the name is not one of these bindings, while an
// empty Json means it was handled, including when the command was refused and logged.
std::optional<ky::Json> SelectionCommands::callBinding(const std::string& name, const ky::Json& args, Scope scope)
{
    for (const OnScreenBinding& b : kOnScreen)
        if (name == b.binding) {
            if (hasHolodeck(scope, b.operation))
                selectOnScreen(b.kind, scope);
            return ky::Json();
        }
    for (const IdleFilterBinding& b : kIdleFilters)
        if (name == b.binding) {
            // A filter that is no whole number in range names no entry.
            const double filter = args.at(0).toNumber(-1);
            int32_t m = 0;
            // The mode is checked first, so a bad mode is the only error logged even if the
            // holodeck is missing too. The selection is still untouched at this point.
            if (!modeArg(args.at(3), b.operation, m) || !hasHolodeck(scope, b.operation))
                return ky::Json();
            // The range test must come first, since converting an out-of-range double to an
            // integer is undefined; NaN fails it as well. 3.0 passes as 3, while 2.5 truncates to
            // 2, differs, and becomes -1.
            const bool whole = filter >= -2147483648.0 && filter <= 2147483647.0 && filter == double(int64_t(filter));
            selectIdleOnScreenWithTypeFilter(b.fabbers, whole ? int32_t(filter) : -1, typeFilterArg(args.at(1)),
                                             typeFilterArg(args.at(2)), m, scope);
            return ky::Json();
        }
    if (name != kTypeFilterBinding)
        return std::nullopt;
    int32_t m = 0;
    // The arguments sit one place earlier than in the idle bindings, which start with the filter
    // number.
    if (!modeArg(args.at(2), kTypeFilterOperation, m))
        return ky::Json();
    if (hasHolodeck(scope, kTypeFilterOperation))
        selectUnitsOnScreenWithTypeFilter(typeFilterArg(args.at(0)), typeFilterArg(args.at(1)), m, scope);
    return ky::Json();
}

void SelectionCommands::forEachSelectableUnitOnScreen(Scope scope, const std::function<void(ClientUnit&)>& visit)
{
    // Missing caller: the holodeck's own walk of the units on screen
    // (client::Holodeck::forEachSelectableUnitOnScreen: the units of the
    // camera planet's spatial tree in the holodeck's viewport, as its drag
    // selection takes them) is the one to visit; the bindings reach this
    // with the holodeck's camera only, so the world's unit list is walked
    // through that camera's frustum until the scope carries the holodeck.
    Client* client = scope.view ? scope.view->getClient() : nullptr;
    if (!client || !scope.camera)
        return;
    const CameraViewport& v = scope.camera->getViewport();
    // An empty viewport shows no units, and its corners would not span a usable frustum.
    if (v.width() <= 0 || v.height() <= 0)
        return;
    // The right and bottom edges are exclusive: with left 0 and right 1920 the last pixel column
    // is 1919.
    const ky::Frustum screen = scope.camera->screenRectToFrustum({v.left, v.top}, {v.right - 1, v.bottom - 1});
    ClientWorld& world = client->getWorld();
    const bool anyArmy = scope.interface.isObserver();
    const int32_t armyId = world.armyEntityId(scope.interface.getPlayerArmy());
    // An observer takes units of any army and needs no id; a player whose army has no entity gets
    // no units.
    if (!anyArmy && armyId == -1)
        return;
    for (ClientEntity* entity : world.unitList) {
        ClientUnit* unit = entity->asUnit();
        // The order matters: asUnit gives null for other entities, and the spec must be known to
        // exist before `visit` runs. Writing the health test as !(health > 0) also drops NaN.
        if (!unit || !unit->getSpec() || !(unit->unitState().health > 0) ||
            (!anyArmy && unit->unitState().army != armyId) || !unit->isSelectable() ||
            !unit->intersectsFrustum(screen))
            continue;
        // Runs inside the walk of unitList, so a visitor must not add or remove entities; the ones
        // here only append ids to the selection.
        visit(*unit);
    }
}

void SelectionCommands::selectOnScreen(OnScreen kind, Scope scope)
{
    checkCameraThread();
    ClientWorldSelection& selection = scope.interface.selection;
    selection.clear();
    forEachSelectableUnitOnScreen(scope, [&](ClientUnit& unit) {
        if (keepsOnScreen(kind, unit))
            selection.push_back(unit.id());
    });
    refreshSelection(scope);
    // Tested after the refresh, so the cue stays silent when no selected fabber survived it.
    if (selectsFabbers(kind) && !selection.empty() && scope.audio)
        scope.audio->playCue(kEngineerCue);
}

void SelectionCommands::selectUnitsOnScreenWithTypeFilter(const UnitTypeSet& required, const UnitTypeSet& excluded,
                                                          int32_t mode, Scope scope)
{
    checkCameraThread();
    ClientWorldSelection& selection = scope.interface.selection;
    // Copied before clear() below discards it. Any mode other than SelectAdd simply replaces the
    // selection here.
    const std::vector<int32_t> previous = mode == SelectAdd ? selection.getIds() : std::vector<int32_t>();
    selection.clear();
    forEachSelectableUnitOnScreen(scope, [&](ClientUnit& unit) { selection.push_back(unit.id()); });
    // Each branch refreshes exactly once, as filterSelectionByType ends with its own refresh. With
    // no required types the excluded set is ignored too.
    if (!required.empty())
        filterSelectionByType(required, excluded, false, scope);
    else
        refreshSelection(scope);
    // Merged last, so the type filter applies to the newly found units and never removes earlier
    // ids.
    if (mode == SelectAdd)
        selection = mergeSelection(previous, selection.getIds());
}

void SelectionCommands::selectIdleOnScreenWithTypeFilter(bool fabbers, int32_t filter, const UnitTypeSet& required,
                                                         const UnitTypeSet& excluded, int32_t mode, Scope scope)
{
    checkCameraThread();
    ClientWorldSelection& selection = scope.interface.selection;
    const std::vector<int32_t> previous = mode == SelectAdd ? selection.getIds() : std::vector<int32_t>();
    selection.clear();
    Client* client = scope.view ? scope.view->getClient() : nullptr;
    const WatchList* watch = client ? client->getWorld().viewer.currentWatchList() : nullptr;
    // Without a watch list nothing is found, but the steps below still run: "add" then restores
    // the previous ids, and other modes leave the selection empty.
    if (watch) {
        const std::vector<int32_t> idle = watch->idleUnitsOf(fabbers, filter);
        forEachSelectableUnitOnScreen(scope, [&](ClientUnit& unit) {
            // The binary search needs idleUnitsOf to return its ids in ascending order; unsorted
            // ids would be missed silently.
            if (std::binary_search(idle.begin(), idle.end(), unit.id()))
                selection.push_back(unit.id());
        });
    }
    if (!required.empty())
        filterSelectionByType(required, excluded, false, scope);
    else
        refreshSelection(scope);
    if (mode == SelectAdd)
        selection = mergeSelection(previous, selection.getIds());
}

void SelectionCommands::filterSelectionByType(const UnitTypeSet& required, const UnitTypeSet& excluded, bool invert,
                                              Scope scope)
{
    ClientWorldSelection& selection = scope.interface.selection;
    Client* client = scope.view ? scope.view->getClient() : nullptr;
    // Set before the walk, so that the ids are looked up in this view's world.
    selection.setWorld(client ? &client->getWorld() : nullptr);
    // Collected separately, so the selection is not changed while it is being walked.
    std::vector<int32_t> kept;
    selection.forEachSelectedUnit([&](ClientUnit& unit) {
        const UnitTypeSet& t = unit.getSpec()->unit_types;
        // With required {Mobile}, excluded {Air} and no inversion, a Mobile and Land unit is kept
        // and a Mobile and Air unit is dropped by the next test. Inverted, both are dropped here,
        // and a unit without Mobile stays only if it holds Air.
        if (selectionHoldsAll(t, required) == invert)
            return;
        // The empty check is needed because every unit holds all of an empty set, so a plain
        // filter without excluded types would otherwise drop everything.
        if (!excluded.empty() && selectionHoldsAll(t, excluded) != invert)
            return;
        kept.push_back(unit.id());
    });
    selection = std::move(kept);
    refreshSelection(scope);
}

std::vector<int32_t> SelectionCommands::mergeSelection(const std::vector<int32_t>& previous,
                                                       const std::vector<int32_t>& current)
{
    std::vector<int32_t> out = previous;
    // Searches `previous` and not `out`, so repeats within `current` are kept: {5, 7, 5} with {7,
    // 9, 9} gives {5, 7, 5, 9, 9}.
    for (int32_t id : current)
        if (std::find(previous.begin(), previous.end(), id) == previous.end())
            out.push_back(id);
    return out;
}

void SelectionCommands::refreshSelection(Scope scope)
{
    Client* client = scope.view ? scope.view->getClient() : nullptr;
    ClientWorldSelection& selection = scope.interface.selection;
    // Pointed at the world again for each command, because the focused view may differ from the
    // one the last command used.
    selection.setWorld(client ? &client->getWorld() : nullptr);
    selection.refresh();
}

}  // namespace client
