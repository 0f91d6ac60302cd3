/*
 * Decides each frame which image the pointer shows and hands it to the game's cursor only when it
 * differs from the one already set. CursorSelection::of condenses the selection, choose runs
 * through the rules from the broadest (spectator, terrain, placement, command mode) to what is
 * hovered, and apply turns the result into an interned name. The rules are first match wins, so
 * their order is the priority between orders that are possible at once. The choice itself keeps no
 * state; only apply remembers the last image and the handles of the current cursor.
 */
#include "client/view/InterfaceCursor.h"

#include "client/entities/ClientArmy.h"
#include "client/entities/ClientFeature.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "client/holodeck/ClientWorldSelection.h"
#include "client/units/ClientUnit.h"
#include "specs/FeatureSpec.h"
#include "specs/TeleporterSpec.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/OrderKind.h"

namespace client {
namespace {

// Borrowed, not owned: it must be set back to null when the cursor is destroyed, or
// getInterfaceCursor would return a dangling pointer.
ClientCursor* gameCursor = nullptr;

// CursorSelection::can shifts a 32-bit mask by this value, so the kinds asked about must lie
// between 0 and 31.
constexpr int32_t kind(OrderKind k) { return int32_t(k); }

// A planet that was not found counts as one without terrain.
bool hasTerrain(const ClientPlanet* planet) { return planet && planet->hasTerrain(); }

// Two gates of this type are never a pair.
constexpr TeleporterType kRestrictedTeleporter = TeleporterType::Orbital;

// Tests the hovered unit against the first selected one only; other selected units play no part.
bool canLinkTeleporters(const ClientUnit& hover, const ClientUnit* first, bool friendly)
{
    if (!first || first == &hover || !friendly)
        return false;
    const ClientUnitSpec* a = hover.getSpec();
    const ClientUnitSpec* b = first->getSpec();
    if (!a || !b || !a->teleporter || !b->teleporter)
        return false;
    // Written as a negated comparison so that a NaN health also counts as dead.
    if (!(hover.unitState().health > 0) || !(first->unitState().health > 0))
        return false;
    // A link recorded on either side is enough to rule the pair out; a link to some third gate is
    // not.
    if (hover.unitState().linked_entity == first->id() || first->unitState().linked_entity == hover.id())
        return false;
    return !(a->teleporter->type == kRestrictedTeleporter && b->teleporter->type == kRestrictedTeleporter);
}

// Sets friendly before the first return, because choose needs it for the hover image even when no
// order fits.
InterfaceCursor::Image forHoveredUnit(const CursorInputs& in, const ClientUnit& unit, bool& friendly)
{
    using I = InterfaceCursor::Image;
    const CursorSelection& sel = in.selection;
    const UnitState& s = unit.unitState();
    const ClientUnitSpec* spec = unit.getSpec();
    const ClientArmy* player = in.world ? in.world->findArmy(in.playerArmyId) : nullptr;
    // Alliance is read from the player's army. When that army is not in the world, only units of
    // the same army id are friendly.
    friendly = s.army == in.playerArmyId || (player && player->isAlliedWith(s.army));
    const bool hostile = !friendly;
    const bool alive = s.health > 0;
    const bool built = s.built_frac >= 1.0f;
    const bool teleporter = spec && spec->teleporter;
    const bool usable = alive && spec && spec->useable;
    const ClientPlanet* planet = in.world ? in.world->findPlanet(s.planet) : nullptr;
    // This looks at the hovered unit's own planet, while choose has already tested the camera's
    // focus planet.
    if (!hasTerrain(planet) && sel.hasNonOrbital)
        return I::Default;
    if (canLinkTeleporters(unit, sel.first, friendly))
        return I::LinkGate;
    if (teleporter && !built && sel.can(kind(OrderKind::Repair)))
        return I::Repair;
    // Gates come before the damage test: a damaged gate gives Use if the selection can use it,
    // while other damaged usable units give Repair further down.
    if (usable && friendly && sel.can(kind(OrderKind::Use)) && teleporter)
        return I::Use;
    if (!alive && sel.can(kind(OrderKind::Reclaim)))
        return I::Reclaim;
    if (hostile) {
        if (alive && sel.can(kind(OrderKind::Attack)))
            return I::Attack;
        if (sel.can(kind(OrderKind::Reclaim)))
            return I::Reclaim;
    }
    if (!built && sel.can(kind(OrderKind::Repair)))
        return I::Repair;
    if (friendly && spec && spec->unit_types.contains(UnitType::Factory) && sel.can(kind(OrderKind::Assist)))
        return I::Assist;
    if (unit.isDamaged() && sel.can(kind(OrderKind::Repair)))
        return I::Repair;
    if (usable && friendly)
        return I::Use;
    // Returns either way, so transporters over a friendly transportable unit give Load even if
    // they could also assist.
    if (sel.allTransporters && spec && spec->transportable)
        return hostile ? I::Default : I::Load;
    if (friendly && alive && sel.can(kind(OrderKind::Assist)))
        return I::Assist;
    return I::Default;
}

}  // namespace

void setInterfaceCursor(ClientCursor* cursor) { gameCursor = cursor; }
ClientCursor* getInterfaceCursor() { return gameCursor; }

CursorSelection CursorSelection::of(const ClientWorldSelection& selection)
{
    CursorSelection out;
    selection.forEachSelectedUnit([&](ClientUnit& unit) {
        if (!out.first)
            out.first = &unit;
    });
    // Emptiness follows from the walk, not the summary: with no unit visited, caps stays 0 and can
    // is false for every kind.
    out.empty = out.first == nullptr;
    if (out.empty)
        return out;
    out.caps = selection.anyCommandCaps;
    out.hasNonOrbital = selection.anyNonOrbital;
    out.allTransporters = selection.allTransporters;
    return out;
}

InterfaceCursor::Image InterfaceCursor::forCommandMode(int32_t mode)
{
    // Modes without a case, such as 0, 8, 9 and 17, give the default.
    switch (mode) {
    case 1: return Move;
    case 2: return Patrol;
    case 3: return Attack;
    case 4: return Assist;
    case 5: return Repair;
    case 6: return Reclaim;
    case 7: return Capture;
    case 10: return MoveSpecial;
    case 11: return Unload;
    case 12: return Load;
    case 13: return Use;
    case 14: return LinkGate;
    case 15: return AttackSpecial;
    case 16: return Ping;
    case 18: return MassTeleport;
    default: return Default;
    }
}

InterfaceCursor::Image InterfaceCursor::choose(const CursorInputs& in)
{
    if (in.spectator) {
        if (in.commandMode == 16 && !in.timeControl)
            return Ping;
        return in.hover ? HoverFriendly : Default;
    }
    const CursorSelection& sel = in.selection;
    if (!hasTerrain(in.focusPlanet) && sel.hasNonOrbital)
        return Default;
    if (in.placingStructure || in.timeControl)
        return Default;
    // Final for any mode: even one without an image returns Default here and skips the hover
    // images below.
    if (in.commandMode != 0)
        return forCommandMode(in.commandMode);
    Image image = Default;
    bool friendly = false;
    if (!sel.empty) {
        if (!in.hover) {
            if (sel.can(kind(OrderKind::Move)) && (hasTerrain(in.focusPlanet) || !sel.hasNonOrbital))
                image = Move;
        } else if (const ClientUnit* unit = in.hover->asUnit()) {
            image = forHoveredUnit(in, *unit, friendly);
        } else if (const ClientBlip* blip = in.hover->asBlip()) {
            // friendly stays false for a blip, so one that can be neither attacked nor moved to
            // ends as HoverEnemy.
            const ClientPlanet* planet = in.world ? in.world->findPlanet(blip->kindState().planet) : nullptr;
            if (!hasTerrain(planet) && sel.hasNonOrbital)
                image = Default;
            else if (sel.can(kind(OrderKind::Attack)))
                image = Attack;
            else if (sel.can(kind(OrderKind::Move)))
                image = Move;
        } else if (const ClientFeature* feature = in.hover->asFeature()) {
            // What burns can be reclaimed, or else shot at.
            const FeatureSpec* spec = feature->getSpec();
            if (spec && spec->burnable) {
                if (sel.can(kind(OrderKind::Reclaim)))
                    image = Reclaim;
                else if (sel.can(kind(OrderKind::Attack)))
                    image = Attack;
            }
        }
    }
    if (image == Default && in.hover)
        image = friendly ? HoverFriendly : HoverEnemy;
    return image;
}

void InterfaceCursor::apply(ClientCursor* cursor, Image image, bool forceDefault)
{
    if (forceDefault)
        image = Default;
    // Recorded before the null test, so applied() tells the choice even when there is no cursor.
    last = image;
    if (!cursor) {
        interned = nullptr;  // a later cursor may take the same address
        return;
    }
    // Handles belong to the cursor that interned them, so a different cursor starts with none.
    if (cursor != interned) {
        interned = cursor;
        handles.fill(nullptr);
    }
    const ClientCursor::Name* name = cursor->defaultName();
    // Default is -1 and must never index handles or kNames.
    if (image != Default) {
        const ClientCursor::Name*& handle = handles[size_t(image)];
        if (!handle)
            handle = cursor->intern(std::string(kNames[size_t(image)]));
        name = handle;
    }
    // Compares interned pointers, not text. Asking the cursor for its current name also puts the
    // image back if something else changed it.
    if (cursor->currentName() != name)
        cursor->setCursor(name);
}

}  // namespace client
