#include "client/holodeck/ClientWorldSelection.h"

#include "client/audio/WorldAudioDriver.h"
#include "client/entities/ClientAttachable.h"
#include "client/game/ClientWorld.h"
#include "client/ui/StateFeeds.h"
#include "client/units/ClientUnit.h"
#include "ky/Json.h"
#include "ky/Probe.h"
#include "nav/AgentSpec.h"
#include "specs/UnitType.h"

namespace client {

SelectionMode parseSelectionMode(const std::string& text)
{
    if (text == "add")
        return SelectAdd;
    if (text == "remove")
        return SelectRemove;
    if (text == "toggle")
        return SelectToggle;
    if (text.empty() || text == "default")
        return SelectDefault;
    if (text == "cancel")
        return SelectCancel;
    return SelectInvalid;
}

uint32_t moveTypeLayers(int32_t moveType)
{
    // Ground is LandHorizontal | LandVertical | Structure (7); the others add
    // to it or replace it.
    static constexpr uint32_t table[10] = {
        7,    // land-small
        15,   // amphibious: + Seafloor
        15,   // amphibious-large
        69,   // hover: LandHorizontal, Structure, WaterSurface
        69,   // hover-large
        64,   // water-hover: WaterSurface
        96,   // deepwater: DeepWater, WaterSurface
        96,   // underwater
        143,  // air: Air + ground + Seafloor
        271,  // orbital: Orbital + ground + Seafloor
    };
    return moveType >= 0 && moveType < 10 ? table[moveType] : uint32_t(WL_LandHorizontal);
}

ClientWorldSelection::ClientWorldSelection(const ClientWorldSelection& other) : owner(other.owner)
{
    *this = other;
}

ClientWorldSelection& ClientWorldSelection::operator=(const ClientWorldSelection& other)
{
    if (this == &other)
        return *this;
    const void* keep = owner;
    world = other.world;
    ids = other.ids;
    idSet = other.idSet;
    selectedMobile = other.selectedMobile;
    onlyNonMobile = other.onlyNonMobile;
    allTransporters = other.allTransporters;
    hasTransportPayload = other.hasTransportPayload;
    allTransportable = other.allTransportable;
    allOrbitalShell = other.allOrbitalShell;
    anyNonOrbital = other.anyNonOrbital;
    moveLayers = other.moveLayers;
    anyCommandCaps = other.anyCommandCaps;
    allCommandCaps = other.allCommandCaps;
    owner = keep;
    return *this;
}

ClientUnit* ClientWorldSelection::liveUnit(int32_t id) const
{
    ClientUnit* unit = world ? world->findUnit(id) : nullptr;
    return unit && unit->unitState().health > 0 && unit->getSpec() ? unit : nullptr;
}

void ClientWorldSelection::forEachSelectedUnit(const std::function<void(ClientUnit&)>& callback) const
{
    if (!world)
        return;
    for (int32_t id : ids)
        if (ClientUnit* unit = liveUnit(id))
            callback(*unit);
}

bool selectableForSelection(const ClientUnit& unit, const ClientWorld& world)
{
    const ClientUnitSpec* spec = unit.getSpec();
    // A mobile unit still inside the factory that builds it.
    if (unit.inFactory && spec && spec->unit_types.contains(UnitType::Mobile) && unit.unitState().built_frac < 1)
        return false;
    // Carried by a transport.
    if (unit.attachable && unit.attachable->getHolder())
        return false;
    // Seen (codes 1 to 4). Until the world's viewer names the armies whose
    // vision counts, no unit has a code yet and each counts as seen.
    // The client view fills the viewer's vision armies (ViewVision.cpp).
    if (world.viewer.visionArmyIds.empty())
        return true;
    const int low = unit.visibility() & 7;
    return low >= 1 && low <= 4;
}

namespace {

// A unit carries cargo when a unit hangs from it.
bool carriesCargo(const ClientUnit& unit)
{
    if (!unit.attachable)
        return false;
    for (const ky::Ref<ClientAttachable>& child : unit.attachable->getChildren())
        if (child && child->getOwner().asUnit())
            return true;
    return false;
}

ky::Vec3<float> soundPosition(const ClientUnit& unit)
{
    return unit.attachable && unit.attachable->getHolder() ? unit.worldPosition() : unit.unitState().pos;
}

void playCue(ClientWorld& world, const ClientUnit& unit, const std::string& cue)
{
    if (!cue.empty() && world.audioDriver)
        world.audioDriver->play(unit.planetId(), cue, soundPosition(unit), {0, 0, 0});
}

}  // namespace

void ClientWorldSelection::refresh()
{
    const bool hadMobile = selectedMobile;
    selectedMobile = false;
    onlyNonMobile = false;
    allTransporters = true;
    hasTransportPayload = false;
    allTransportable = true;
    allOrbitalShell = true;
    anyNonOrbital = false;
    moveLayers = 0;
    anyCommandCaps = 0;
    allCommandCaps = ~0u;
    std::vector<int32_t> kept, mobile;
    kept.reserve(ids.size());
    if (hadMobile)
        mobile.reserve(ids.size());
    // The walk of forEachSelectedUnit, with two more rules: an id met
    // again is passed over, and a live unit whose spec is still on its way
    // stays selected, counted in nothing yet (the player picked it before
    // its spec arrived); it goes once the fetch has failed (no spec, no
    // fetch).
    std::unordered_set<int32_t> seen;
    for (int32_t id : ids) {
        if (!world || !seen.insert(id).second)
            continue;
        ClientUnit* found = world->findUnit(id);
        if (!found || !(found->unitState().health > 0))
            continue;
        ClientUnit& unit = *found;
        if (!unit.getSpec()) {
            if (unit.specFetch)
                kept.push_back(id);
            continue;
        }
        if (!selectableForSelection(unit, *world))
            continue;
        const ClientUnitSpec& spec = *unit.getSpec();
        kept.push_back(unit.id());
        anyCommandCaps |= spec.command_caps;
        allCommandCaps &= spec.command_caps;
        if (allTransporters && !spec.transporter)
            allTransporters = false;
        else if (!hasTransportPayload && spec.transporter && carriesCargo(unit))
            hasTransportPayload = true;
        if (allTransportable && !spec.transportable)
            allTransportable = false;
        if (allOrbitalShell && !spec.enable_orbital_shell)
            allOrbitalShell = false;
        if (!anyNonOrbital && !spec.unit_types.contains(UnitType::Orbital))
            anyNonOrbital = true;
        if (spec.unit_types.contains(UnitType::Mobile)) {
            mobile.push_back(unit.id());
            if (spec.navigation)
                moveLayers |= moveTypeLayers(int32_t(spec.navigation->type));
        }
    }
    if (anyCommandCaps == 0)
        allCommandCaps = 0;
    selectedMobile = !mobile.empty();
    onlyNonMobile = !kept.empty() && mobile.empty();
    allOrbitalShell = allOrbitalShell && !kept.empty();
    // A mixed selection keeps its mobile units only.
    ids = mobile.empty() ? std::move(kept) : std::move(mobile);
}

void ClientWorldSelection::modify(SelectionMode mode, const std::vector<int32_t>& base,
                                  const std::vector<int32_t>& given)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientWorldSelection::modify");
    probe::ScopedZone scope(zone);
    if (mode == SelectCancel || mode == SelectInvalid || mode < SelectAdd || mode > SelectInvalid)
        return;
    // The new ids in order, without repeats; `base` may be `ids` itself.
    std::vector<int32_t> next;
    std::unordered_set<int32_t> members;
    const auto add = [&](int32_t id) {
        if (members.insert(id).second)
            next.push_back(id);
    };
    std::unordered_set<int32_t> givenSet(given.begin(), given.end());
    switch (mode) {
    case SelectAdd:
        for (int32_t id : base)
            add(id);
        for (int32_t id : given)
            add(id);
        break;
    case SelectRemove:
        for (int32_t id : base)
            if (!givenSet.count(id))
                add(id);
        break;
    case SelectToggle: {
        const std::unordered_set<int32_t> baseSet(base.begin(), base.end());
        for (int32_t id : base)
            if (!givenSet.count(id))
                add(id);
        for (int32_t id : given)
            if (!baseSet.count(id))
                add(id);
        break;
    }
    default:
        for (int32_t id : given)
            add(id);
        break;
    }
    ids = std::move(next);
    refresh();
    if (world)
        for (int32_t id : ids)
            if (!idSet.count(id))
                if (ClientUnit* unit = world->findUnit(id); unit && unit->unitState().health > 0 && unit->getSpec())
                    unit->playSelectionResponse(world->viewer.singingOn());
    idSet.clear();
    idSet.insert(ids.begin(), ids.end());
}

void ClientWorldSelection::writeResult(std::string& out, const std::vector<int32_t>& given) const
{
    std::vector<ClientUnit*> units;
    forEachSelectedUnit([&](ClientUnit& unit) { units.push_back(&unit); });
    ky::Json result = ky::Json::makeObject();
    selectionSummaryJson(units, hasTransportPayload, result, nullptr);
    ky::Json echoed = ky::Json::makeArray();
    for (int32_t id : given)
        echoed.push_back(ky::Json(id));
    result.set("selectionResult", echoed);
    out = result.toString("{}");
}

void ClientWorldSelection::playCommandResponse() const
{
    if (!world)
        return;
    forEachSelectedUnit([&](ClientUnit& unit) { playCue(*world, unit, unit.getSpec()->commandResponse.cue); });
}

}  // namespace client
