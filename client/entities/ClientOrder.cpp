/*
 * Turns one order's state into what the viewer sees of it: lines over the ground, a marker icon,
 * lit target areas and building ghosts. Units enter themselves through OrderLinks, which keeps the
 * order's members, subgroups, previousOrders and markedCount; the line building reads those to
 * find where lines start. In a frame, frameUpdate applies the flags the last frame left and clears
 * them, updateCamera raises them again, and postUpdate builds and stages icon and lines from them.
 * An order joins the frame list only once it is visible and its planet has signalled ready.
 */
#include "client/entities/ClientOrder.h"

#include <algorithm>
#include <cmath>

#include "client/effects/ParticleSystemSet.h"
#include "client/effects/ParticleWorld.h"
#include "client/entities/ClientArmy.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientWorld.h"
#include "client/ui/ClientIconAtlas.h"
#include "client/ui/DisplaySettings.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "client/view/BuildingPreview.h"
#include "vorl/render/LightingEnvironment.h"
#include "ky/Log.h"
#include "ky/TaskQueue.h"
#include "ky/WhenHandle.h"

namespace client {

namespace {

constexpr float kTiny = 1.17549435e-38f;
constexpr int32_t kGroundLayers = 71;  // land (horizontal, vertical), structures, water surface
// A longer arc than this many segments is a corrupt target, not a path.
constexpr float kMaxSegments = 4096;

// A zero vector comes back as zero: its factor is 1 / kTiny, about 8.5e37 and still finite, where
// a plain division by the length would give NaN. For ordinary lengths kTiny vanishes in rounding.
ky::Vec3<float> unit(const ky::Vec3<float>& v) { return v * (1.0f / (std::sqrt(dot(v, v)) + kTiny)); }

ky::Vec3<float> slerpUnit(const ky::Vec3<float>& a, const ky::Vec3<float>& b, float angle, float t)
{
    const float s = std::sin(angle);
    // Nearly parallel ends would divide by almost zero, so they are blended straight and
    // normalised. Nearly opposite ends have a tiny sine too, which is why surfaceArc sends those
    // through a third direction.
    if (s < 1e-6f)
        return unit(a * (1 - t) + b * t);
    return a * (std::sin((1 - t) * angle) / s) + b * (std::sin(t * angle) / s);
}

// Null for the other kinds, so callers use the result both as the test and as the data. The
// pointer must not outlive the target it was taken from.
const std::vector<ky::Vec3<float>>* multiPositions(const TargetMessage& t)
{
    return t.data.kind() == TargetType::MultiPos ? &t.data.positions() : nullptr;
}

ky::Json vec3Json(const ky::Vec3<float>& v)
{
    ky::Json a = ky::Json::makeArray();
    a.push_back(double(v.x));
    a.push_back(double(v.y));
    a.push_back(double(v.z));
    return a;
}

// The target as the order's JSON carries it, fields in record order, the
// payload under its member name. Missing caller: the holodeck's shared
// target writer takes this over once the holodeck has one.
ky::Json targetJson(const TargetMessage& t)
{
    ky::Json j = ky::Json::makeObject();
    // The id is unsigned, so without this case "no planet" would be written as 4294967295 instead
    // of -1. The entity id below is treated the same way.
    j.set("planet", t.planetId == 0xFFFFFFFFu ? -1.0 : double(t.planetId));
    j.set("position", vec3Json(t.position));
    ky::Json q = ky::Json::makeArray();
    for (float f : {t.orientation.x, t.orientation.y, t.orientation.z, t.orientation.w})
        q.push_back(double(f));
    j.set("orientation", q);
    // Indexed by the kind's number, so the table has to stay in the order of TargetType.
    const char* member = TargetPayload::kMemberNames[size_t(t.data.kind())];
    TargetPayload& data = const_cast<TargetPayload&>(t.data);
    switch (t.data.kind()) {
    case TargetType::Entity:
        j.set(member, data.entityId() == 0xFFFFFFFFu ? -1.0 : double(data.entityId()));
        break;
    case TargetType::Sphere:
        j.set(member, double(data.radius()));
        break;
    case TargetType::Rect:
        j.set(member, vec3Json(data.bounds()));
        break;
    case TargetType::Line:
        j.set(member, vec3Json(data.endPoint()));
        break;
    case TargetType::MultiPos: {
        ky::Json list = ky::Json::makeArray();
        for (const ky::Vec3<float>& p : data.positions())
            list.push_back(vec3Json(p));
        j.set(member, list);
        break;
    }
    // The remaining kinds carry no payload member: planet, position and orientation are the whole
    // record.
    default:
        break;
    }
    return j;
}

}  // namespace

// Null both when the id is not in the world and when it names another kind of entity, so callers
// can pass ids of orders that have not arrived or are already gone.
ClientOrder* findOrder(const ClientWorld& world, int32_t id)
{
    ClientEntity* e = world.findEntity(id);
    return e ? e->asOrder() : nullptr;
}

// The category picks the colour of the lines: Attack gives 3, which colorOf turns into red.
// Build's 1 and the default 0 have no case of their own there and both come out white.
uint8_t ClientOrder::categoryOf(OrderKind kind)
{
    switch (kind) {
    case OrderKind::Move: case OrderKind::SpecialMove: case OrderKind::Patrol: case OrderKind::Unload:
    case OrderKind::MassTeleport:
        return 2;
    case OrderKind::Build: case OrderKind::FactoryBuild:
        return 1;
    case OrderKind::Attack: case OrderKind::AttackMove: case OrderKind::Reclaim:
    case OrderKind::FireSecondaryWeapon:
        return 3;
    case OrderKind::Repair: case OrderKind::Assist: case OrderKind::Use:
        return 4;
    default:
        return 0;
    }
}

ky::Vec4<float> ClientOrder::colorOf(uint8_t category)
{
    switch (category) {
    case 2: return {0.35f, 1, 0.35f, 1};
    case 3: return {1, 0, 0, 1};
    case 4: return {0, 0.8f, 1, 1};
    default: return {1, 1, 1, 1};
    }
}

// Never null: onPlanetReady dereferences the result to see whether there is a name before it asks
// the atlas. A kind without a case here gets no atlas lookup.
const char* ClientOrder::iconNameOf(OrderKind kind)
{
    switch (kind) {
    case OrderKind::Move: return "icons_command_move";
    case OrderKind::SpecialMove: case OrderKind::Unload: case OrderKind::MassTeleport:
        return "icons_command_move_special";
    case OrderKind::Patrol: return "icons_command_patrol";
    case OrderKind::Attack: return "icons_command_attack";
    case OrderKind::AttackMove: return "icons_command_attack_move";
    case OrderKind::Reclaim: return "icons_command_reclaim";
    case OrderKind::Repair: return "icons_command_repair";
    case OrderKind::Assist: return "icons_command_assist";
    case OrderKind::FireSecondaryWeapon: return "icons_command_attack_special";
    default: return "";
    }
}

const char* ClientOrder::typeNameOf(OrderKind kind)
{
    // The position in this table is the kind's numeric value, so a kind inserted into the enum
    // needs its row at the same place. A value outside the table gives null, and writeToJson then
    // leaves the type out.
    static const char* const names[] = {"move",   "special_move", "patrol", "build",  "build",
                                        "attack", "attack_move",  "reclaim", "repair", "assist",
                                        "use",    "load",         "unload", "fire_secondary_weapon"};
    const int32_t k = int32_t(kind);
    return k >= 0 && k < int32_t(std::size(names)) ? names[k] : nullptr;
}

ClientOrder::ClientOrder(ClientWorld& world, const OrderState& state) : ClientEntity(world, state, 5)
{
    // Category and targetIsEntity are worked out once, here; stateChanged does not refresh them.
    displayCategory = categoryOf(state.kind);
    // An entity target whose id is 0xFFFFFFFF names nobody, so targetPoint falls back to the
    // stored position for it.
    targetIsEntity = state.target.data.kind() == TargetType::Entity &&
                     const_cast<TargetPayload&>(state.target.data).entityId() != 0xFFFFFFFFu;
    iconOrient = state.target.orientation;
    updateObservability();
    // [effects] The effect set binds to the "AR" aspect of the order's
    // planet, or of the world's domain when the planet is not in the world.
    ClientPlanet* planet = world.findPlanet(state.planet);
    RenderDomain* domain = planet ? planet->getRenderDomain() : world.getRenderDomain();
    effects = std::make_unique<vorl::ParticleSystemSet>(
        domain ? &domain->getSceneAspect(world.layerName(ClientWorld::LayerAR)).getParticleWorld() : nullptr);
}

ClientOrder::~ClientOrder()
{
    // Leaves the frame list and gives up the ghosts, lights and line groups, whether or not the
    // order was visible.
    hide();
    // The registration made in updateObservability was detached and its callback holds `this`;
    // without the cancel it could run on a destroyed order.
    planetReady.cancel();
}

// The army is read from the unit with the lowest id, the first of the ordered set. While that unit
// is not in the world the order counts as having no army, even if others of its units are there.
uint32_t ClientOrder::ownerArmyId() const
{
    const std::set<uint32_t>& units = orderState().units;
    if (units.empty())
        return kNoArmy;
    ClientEntity* e = world.findEntity(int32_t(*units.begin()));
    ClientUnit* u = e ? e->asUnit() : nullptr;
    return u ? uint32_t(u->unitState().army) : kNoArmy;
}

// The mask is not looked at. The flag only makes updatePreviews rebuild a build order's ghosts;
// the unit and queue lines need none, since updateLines makes them anew in each frame the order is
// shown.
void ClientOrder::stateChanged(uint64_t, const TimescopeTime&) { dirty = true; }

// Holds the settings only. `nothingSelected` and `modifier` keep their defaults until updateCamera
// fills them in.
ClientOrder::DisplayOptions ClientOrder::displayOptions() const
{
    DisplayOptions o;
    if (const DisplaySettings* d = world.viewer.display) {
        o.alwaysShowOrders = d->alwaysShowOrders;
        o.neverShowOrders = d->neverShowOrders;
        o.showOrdersIfSelected = d->showOrdersIfSelected;
        o.alwaysShowBuildPreviews = d->alwaysShowBuildPreviews;
        o.neverShowBuildPreviews = d->neverShowBuildPreviews;
        o.showBuildPreviewsIfSelected = d->showBuildPreviewsIfSelected;
    }
    return o;
}

void ClientOrder::frameUpdate(float time, float step, bool own, bool isSelected)
{
    ClientEntity::frameUpdate(time, step, own, isSelected);
    // What the last frame's camera passes made of the options (the units'
    // selected counts are whole only after their frame steps).
    updatePreviews(highlighted);
    updateShapes(shown);
    // Cleared only after the previews and shapes have used them, and before the options are
    // applied: applyDisplayOptions can raise these flags but not lower them, so without this an
    // order once shown would stay shown.
    shown = allUnits = highlighted = false;
    // The display settings alone here; the camera pass adds the
    // order-display key and the empty selection.
    if (world.viewer.display)
        applyDisplayOptions(displayOptions());
}

void ClientOrder::updateCamera(const CameraPass&, const ViewFlags& flags)
{
    if (!world.viewer.display)
        return;
    // After every unit's frame step: the selected counts are this frame's.
    DisplayOptions o = displayOptions();
    o.nothingSelected = flags.selectionEmpty;
    // Either of the interface's order-display keys (shift held, caps lock).
    o.modifier = flags.keyAction;
    // The result is ORed onto what frameUpdate found, so one pass that wants the order shown is
    // enough for the frame.
    applyDisplayOptions(o);
}

void ClientOrder::applyDisplayOptions(const DisplayOptions& o)
{
    if (!visible)
        return;
    // `pin` lifts the "only if selected" settings: it holds when a selected unit has this order,
    // or when nothing at all is selected.
    const bool pin = markedCount != 0 || o.nothingSelected;
    // With alwaysShowBuildPreviews and showBuildPreviewsIfSelected both on and only units of other
    // orders selected, pin is false, the last term becomes !(true && true), and the ghosts stay
    // hidden. Selecting a unit of this order makes markedCount 1 and shows them.
    if (orderState().kind == OrderKind::Build && !o.neverShowBuildPreviews)
        highlighted |= (o.alwaysShowBuildPreviews || o.modifier) && !(o.showBuildPreviewsIfSelected && !pin);
    if (!o.neverShowOrders) {
        // Decides whose lines are drawn, not whether: when false, updateLines keeps to the
        // selected units and to previous orders that have one.
        allUnits |= !(o.showOrdersIfSelected && !o.nothingSelected);
        shown |= (o.alwaysShowOrders || o.modifier) && !(o.showOrdersIfSelected && !pin);
    }
}

void ClientOrder::updateObservability()
{
    // An order without units (army -1) is seen by a viewer with no army of
    // its own in the vision set, as the interface's vision test answers.
    const int32_t army = int32_t(ownerArmyId());
    const std::vector<int32_t>& vision = world.viewer.visionArmyIds;
    const bool v = army == -1 ? vision.empty() : std::find(vision.begin(), vision.end(), army) != vision.end();
    // Only a change goes further, so being told again that the order is visible does not register
    // a second ready callback.
    if (v == visible)
        return;
    if (!v) {
        hide();
        return;
    }
    // Set before the registration, because onPlanetReady does nothing for an order that is not
    // visible.
    visible = true;
    ClientPlanet* planet = world.findPlanet(orderState().planet);
    if (planet && world.mainQueue) {
        // Once: the registration still runs after its handle is let go.
        planetReady.assign([this] { onPlanetReady(); });
        planet->readyEvent().whenSet(planetReady.wrap(), *world.mainQueue)->detach();
    }
}

void ClientOrder::onPlanetReady()
{
    // The order may have been hidden between the registration and the planet's event.
    if (!visible)
        return;
    const OrderState& s = orderState();
    const ky::Vec3<float> p = s.target.position;
    // Positions are relative to the planet's centre, so unit(p) is "up" at the target; the
    // marker's z axis is turned to it.
    if (world.findPlanet(s.planet))
        iconOrient = ky::Quat<float>::fromTo({0, 0, 1}, unit(p));
    if (s.kind == OrderKind::Build) {
        // hide() dropped the ghosts without raising the flag, so an order that becomes visible
        // again has to ask for them here.
        dirty = true;
    } else if (const char* name = iconNameOf(s.kind); *name && world.viewer.specialIconAtlas) {
        // The command icons are cells of the special atlas, which the
        // planet's marker group draws with.
        targetIcon = int32_t(world.viewer.specialIconAtlas->findIcon(name));
    }
    setInFrameList(true);
}

// Gives up all that is drawn but leaves members, subgroups, previousOrders and markedCount alone:
// those belong to the units' OrderLinks and must still be right when the order is seen again. It
// changes the frame list, so it must not be called from postUpdate.
void ClientOrder::hide()
{
    visible = false;
    dropPreviews();
    dropShapes();
    orderLine = Line();
    activeQueueLines.clear();
    activeUnitLines.clear();
    outlineGroup = nullptr;
    activeGroups.clear();
    freeGroups.clear();
    setInFrameList(false);
}

// ---- Target shapes -----------------------------------------------------------------

void ClientOrder::dropShapes()
{
    vorl::ren::dropLight(shape);
    for (ky::Ref<vorl::ren::LightInstance>& light : extraShapes)
        vorl::ren::dropLight(light);
    // Emptying the list matters beyond freeing it: updateShapes makes the area circles only while
    // it is empty.
    extraShapes.clear();
}

void ClientOrder::updateShapes(bool show)
{
    if (!visible)
        return;
    const OrderState& s = orderState();
    ClientPlanet* planet = world.findPlanet(s.planet);
    RenderDomain::Aspect* aspect = planet ? planet->getDefaultAspect() : nullptr;
    if (show && aspect) {
        // The layers for orders follow one another in the order of OrderKind, so the two enums
        // have to change together. When the aspect has no field for the kind, `make` creates
        // nothing and no shape is drawn.
        vorl::ren::LightDistanceField* field =
            aspect->findDistanceField(world.layerName(ClientWorld::LayerOrderKinds + size_t(s.kind)).get());
        // Creates the light on first use and hands back the same one afterwards. The result may be
        // null, so callers test it.
        const auto make = [&](ky::Ref<vorl::ren::LightInstance>& light) {
            if (!light && field) {
                light = aspect->getLightingEnvironment().createLight();
                if (light)
                    light->setLayer(field);
            }
            return light.get();
        };
        TargetPayload payload = s.target.data;  // the accessors are not const
        const TargetType type = payload.kind();
        if (type == TargetType::Sphere || type == TargetType::Line) {
            if (vorl::ren::LightInstance* light = make(shape)) {
                // Position and size are set again in each shown frame, so a sphere or line follows
                // a changed target without a new light.
                const ky::Vec3<float> p = s.target.position;
                light->setPosition(p.x, p.y, p.z);
                if (type == TargetType::Sphere) {
                    light->setRadius(payload.radius());
                } else {
                    const ClientUnitSpec* spec = previews.empty() ? nullptr : previews.front()->getSpec();
                    // Half the diagonal of the footprint, so the swept shape covers the building
                    // at any heading: 6 by 8 gives 0.5 * sqrt(36 + 64) = 5. Only build orders have
                    // previews; other lines use the fixed radius.
                    const float radius =
                        spec ? 0.5f * std::sqrt(spec->placement_size.x * spec->placement_size.x +
                                                spec->placement_size.y * spec->placement_size.y)
                             : kLineShapeRadius;
                    // The payload holds the far end as a point, while the sweep is relative to the
                    // light's position.
                    const ky::Vec3<float> along = payload.endPoint() - p;
                    light->setRadius(radius);
                    light->setSweep(along.x, along.y, along.z);
                }
            }
        } else if (type == TargetType::MultiPos && s.kind != OrderKind::Build && extraShapes.empty() &&
                   !s.units.empty()) {
            // The area circles, once: sized by the first unit's footprint.
            const ClientUnit* first = world.findUnit(int32_t(*s.units.begin()));
            const ClientUnitSpec* spec = first ? first->getSpec() : nullptr;
            if (spec) {
                const float radius = std::min(spec->mesh_bounds.x, spec->mesh_bounds.y);
                // One circle for each unit that has an area target: five targets and three units
                // make three circles.
                for (size_t i = 0; i < s.area_targets.size() && i < s.units.size(); ++i) {
                    ky::Ref<vorl::ren::LightInstance> light;
                    if (!make(light))
                        break;
                    const ky::Vec3<float> p = s.area_targets[i].position;
                    light->setPosition(p.x, p.y, p.z);
                    light->setRadius(radius);
                    extraShapes.push_back(std::move(light));
                }
            }
        }
    }
    // Lights are switched off rather than dropped while the order is not shown, so showing it
    // again reuses them.
    if (shape)
        shape->setEnabled(show);
    for (const ky::Ref<vorl::ren::LightInstance>& light : extraShapes)
        light->setEnabled(show);
}

// ---- Building previews -------------------------------------------------------------

void ClientOrder::dropPreviews()
{
    if (previews.empty())
        return;
    // The preview tree is the planet's: its readers hold the planet's lock.
    if (ClientPlanet* planet = world.findPlanet(orderState().planet)) {
        ky::CriticalSectionLock hold(planet->lock);
        previews.clear();
    } else {
        previews.clear();
    }
}

void ClientOrder::updatePreviews(bool highlight)
{
    const OrderState& s = orderState();
    if (s.kind != OrderKind::Build || !visible)
        return;
    // The flag falls only at the end of a rebuild, so while the planet is not in the world the
    // rebuild is tried again each frame.
    if (dirty && !s.specid.empty())
        if (ClientPlanet* planet = world.findPlanet(s.planet))
            rebuildPreviews(*planet);
    for (const std::unique_ptr<BuildingPreview>& p : previews) {
        // A ghost standing for an existing entity (the structure being
        // built is there) is not drawn; nor one whose spec is not in.
        const TargetMessage& t = p->getTarget();
        const bool entity = t.data.kind() == TargetType::Entity &&
                            const_cast<TargetPayload&>(t.data).entityId() != 0xFFFFFFFFu;
        const bool on = highlight && p->getSpec() && !entity;
        p->setVisible(on);
        if (on)
            p->updateGhost(0);
    }
}

void ClientOrder::rebuildPreviews(ClientPlanet& planet)
{
    // Done before the lock below is taken, since dropPreviews takes the planet's lock itself.
    dropPreviews();
    const OrderState& s = orderState();
    std::vector<TargetMessage> targets;
    if (const std::vector<ky::Vec3<float>>* positions = multiPositions(s.target)) {
        // Each position on the ground the structure stands on, upright
        // there; one whose ground is not found is left out.
        const ClientUnitSpec* spec = world.specLib ? ClientUnitSpec::get(*world.specLib, s.specid) : nullptr;
        // Until the spec is in, the mask is 0 and the positions are used as they stand, with no
        // ray cast.
        const int32_t layers = spec ? spec->spawn_layers : 0;
        // A spec with bit 0x20 is cast against 0x40 as well: 0x21 becomes 0x61.
        const int32_t castLayers = layers | ((layers & 0x20) ? 0x40 : 0);
        const ky::Vec3<float> z = ky::Quat<float>::rotate(s.target.orientation, {0, 0, 1});
        const PlanetState& ps = planet.planetState();
        // Heights are radii from the planet's centre. With ground between 490 and 510 the ray
        // starts at 515 and a hit counts up to 30 further in, at 485; anything deeper is not the
        // ground under this point.
        const float top = ps.max_ground_height + 5, bottom = ps.min_ground_height - 5;
        for (const ky::Vec3<float>& p : *positions) {
            const ky::Vec3<float> d = unit(p);
            ky::Vec3<float> at = p;
            if (layers & 0x4f) {
                ky::Vec3<float> hit;
                float distance = 0;
                if (!planet.rayHitTest(hit, distance, d * top, d * -1.0f, castLayers) || distance > top - bottom)
                    continue;
                at = hit;
            }
            TargetMessage t = s.target;
            t.position = at;
            // The rotation on the left is applied last: the target's own orientation comes first,
            // then its z axis is tipped to "up" at this spot. All positions thus share one heading
            // but each stands upright.
            t.orientation = ky::Quat<float>::fromTo(z, unit(at)) * s.target.orientation;
            targets.push_back(std::move(t));
        }
    } else {
        // Without a position list the ghosts come from the area targets, which may be none.
        targets = s.area_targets;
    }
    const TargetType kind = s.target.data.kind();
    // A single spot or entity target adds its own ghost. One for a real entity is made all the
    // same, and updatePreviews keeps it hidden.
    if (kind == TargetType::Spot || kind == TargetType::Entity)
        targets.push_back(s.target);
    // The owner is known by entity id, while the preview takes the army's index in the world.
    const int32_t army = world.armyIndexOf(int32_t(ownerArmyId()));
    // Held only from here, after the ray casts: making a ghost puts it into the planet's preview
    // tree, whose readers hold this lock.
    ky::CriticalSectionLock hold(planet.lock);
    for (const TargetMessage& t : targets) {
        // No size: the preview takes its spec's once it is in.
        ky::OBB box;
        box.center = t.position;
        box.halfExtents = {0, 0, 0};
        box.axes[0] = ky::Quat<float>::rotate(t.orientation, {1, 0, 0});
        box.axes[1] = ky::Quat<float>::rotate(t.orientation, {0, 1, 0});
        box.axes[2] = ky::Quat<float>::rotate(t.orientation, {0, 0, 1});
        previews.push_back(std::make_unique<BuildingPreview>(world, planet, box, s.specid, army, t, kPreviewFlag));
        // Hidden until the frame step shows it.
        previews.back()->setVisible(false);
    }
    dirty = false;
}

// previousOrders counts the units that arrive from each earlier order. If three units came from
// order 12 the count is 3, and its line goes when the third is released. -1 means this order was
// first in the unit's queue.
void ClientOrder::releaseUnit(int32_t previousOrderId)
{
    if (previousOrderId == -1)
        return;
    auto it = previousOrders.find(uint32_t(previousOrderId));
    if (it != previousOrders.end() && --it->second <= 0)
        previousOrders.erase(it);
}

void ClientOrder::removeUnitEntry(ClientUnit* unit, int64_t subgroupKey)
{
    if (subgroupKey == -1)
        return;
    auto it = subgroups.find(subgroupKey);
    if (it == subgroups.end())
        return;
    std::vector<ClientUnit*>& list = it->second;
    // The list may be left empty under its key; updateLines then finds an empty box and draws
    // nothing for it.
    list.erase(std::remove(list.begin(), list.end(), unit), list.end());
}

// ---- Geometry ----------------------------------------------------------------------

ky::Vec3<float> ClientOrder::surfaceDrop(ClientPlanet* planet, const ky::Vec3<float>& p)
{
    // Only the direction of p matters unless the ray misses. Before the navigation world is there
    // the point is put on the planet's outer radius; with it, a ray from above finds the ground,
    // and a miss gives p back unchanged.
    const ky::Vec3<float> d = unit(p);
    if (!planet || !planet->getNavWorld())
        return d * (planet ? planet->getOuterRadius() : AbstractPlanet::kOuterMargin);
    const PlanetState& s = planet->planetState();
    const float top = s.max_ground_height + 5, bottom = s.min_ground_height - 5;
    ky::Vec3<float> hit;
    float distance = 0;
    if (planet->rayHitTest(hit, distance, d * top, d * -1.0f, kGroundLayers) && distance <= top - bottom)
        return hit;
    return p;
}

// The path starts at a and ends at b exactly as given, so callers put both on the ground first;
// only the points between are dropped here. Ends in the same direction give an empty path.
std::vector<ky::Vec3<float>> ClientOrder::surfaceArc(ClientPlanet* planet, const ky::Vec3<float>& a,
                                                     const ky::Vec3<float>& b)
{
    std::vector<ky::Vec3<float>> arc;
    const ky::Vec3<float> ua = unit(a), ub = unit(b);
    if (ua.x == ub.x && ua.y == ub.y && ua.z == ub.z)
        return arc;
    // Rounding can push the dot product of two unit vectors just past 1, for which acos gives NaN.
    const float angle = std::acos(std::clamp(dot(ua, ub), -1.0f, 1.0f));
    // The cap also bounds the number of ray casts, one for each inner point: n segments have n - 1
    // of them, and n + 1 points in all.
    const float segments = std::min(kMaxSegments, std::ceil(angle * kSegmentsPerRadian));
    // Antipodal ends have no plane of their own: turn through one that is
    // perpendicular to them.
    ky::Vec3<float> through = ub;
    bool antipodal = dot(ua, ub) < -0.9999f;
    if (antipodal) {
        // The helper axis must not lie along ua, or the cross product would vanish. For ua = (1,
        // 0, 0) the y axis is taken.
        const ky::Vec3<float> axis = std::fabs(ua.x) < 0.9f ? ky::Vec3<float>{1, 0, 0} : ky::Vec3<float>{0, 1, 0};
        through = unit(cross(ua, axis));
    }
    arc.push_back(a);
    const int32_t n = int32_t(segments);
    for (int32_t i = 1; i < n; ++i) {
        const float t = float(i) / float(n);
        ky::Vec3<float> dir;
        // The half turn is made of two quarter turns: t = 0.25 is halfway to `through`, t = 0.75
        // halfway from there to b.
        if (antipodal)
            dir = t < 0.5f ? slerpUnit(ua, through, 1.5707964f, t * 2) : slerpUnit(through, ub, 1.5707964f, t * 2 - 1);
        else
            dir = slerpUnit(ua, ub, angle, t);
        // The radius runs evenly from one end's to the other's, 500 and 520 giving 510 in the
        // middle. It only shows where surfaceDrop finds no ground and returns the point as given.
        const float r = std::sqrt(dot(a, a)) * (1 - t) + std::sqrt(dot(b, b)) * t;
        arc.push_back(surfaceDrop(planet, dir * r));
    }
    arc.push_back(b);
    return arc;
}

ky::Vec3<float> ClientOrder::targetPoint() const
{
    const TargetMessage& t = orderState().target;
    // A target entity that is not a unit, or not in the world, leaves the position stored in the
    // target.
    if (targetIsEntity)
        if (ClientUnit* u = world.findUnit(int32_t(const_cast<TargetPayload&>(t.data).entityId())))
            return u->worldPosition();
    return t.position;
}

ClientOrder::Line ClientOrder::fill(const std::vector<ky::Vec3<float>>& path, float offset) const
{
    Line line;
    line.textureOffset = offset;
    const ky::Vec4<float> c = colorOf(displayCategory);
    line.points.reserve(path.size());
    for (const ky::Vec3<float>& p : path) {
        // Raised along the local "up" so that the line does not lie in the ground it follows.
        const ky::Vec3<float> q = p + unit(p) * kLineLift;
        line.points.push_back({q.x, q.y, q.z, kLineWidth, c.x, c.y, c.z, c.w});
    }
    return line;
}

// ---- The draw ----------------------------------------------------------------------

void ClientOrder::postUpdate()
{
    if (!visible)
        return;
    const OrderState& s = orderState();
    ClientPlanet* planet = world.findPlanet(s.planet);
    if (shown && s.target.data.kind() == TargetType::MultiPos && s.kind != OrderKind::Build &&
        orderLine.points.size() <= 1) {
        // Cannot be null, the kind having been tested above. The outline is built once and kept
        // until hide() clears it.
        const std::vector<ky::Vec3<float>>& p = *multiPositions(s.target);
        const size_t n = p.size();
        if (n < 3) {
            if (!outlineWarned) {
                outlineWarned = true;
                KY_LOG(Warn) << "Not enough target positions for MultiPos order, " << n << " < 3";
            }
        } else {
            const ky::Vec4<float> c = colorOf(displayCategory);
            orderLine.points.clear();
            for (const ky::Vec3<float>& q : p)
                orderLine.points.push_back({q.x, q.y, q.z, kOutlineWidth, c.x, c.y, c.z, c.w});
            const ky::Vec3<float> u1 = unit(p[n - 2] - p[n - 1]), u2 = unit(p[n - 3] - p[0]),
                                  u3 = unit(p[n - 3] - p[n - 2]);
            // Drops the last two points when they only run back beside the line from the first
            // point to p[n - 3]. For (0,0), (5,9), (10,0), (10,2), (0,2): u1 and u2 are (1,0), u3
            // is (0,-1), so the tests read 1 >= 0.8 and 0 <= 0.4, and three points remain. With n
            // = 3, u2 is zero and nothing is cut.
            if (dot(u2, u1) >= 0.8f && std::fabs(dot(u3, u1)) <= 0.4f)
                orderLine.points.resize(n - 2);
        }
    }
    // Build orders' previews: the frame step (they load their spec and join
    // the planet's canvas and animation world, on the main thread).
    if (s.kind != OrderKind::Build && shown)
        drawIcon(planet);
    updateLines(planet);
    // Called even when nothing is shown or the planet is gone, because it also takes back the
    // groups of the frame before.
    stageLines(planet);
}

void ClientOrder::drawIcon(ClientPlanet* planet)
{
    const ClientIconAtlas* atlas = world.viewer.specialIconAtlas;
    vorl::ParticleSystemDirectGroup<vorl::ParticleDirect::Basic>* markers =
        planet ? planet->iconGroups().direct.get() : nullptr;
    if (!markers || !atlas)
        return;
    const ky::Vec3<float> t = targetPoint();
    ky::Vec3<float> at = t;
    ky::Quat<float> q = iconOrient;
    // Without a navigation world the lines end on the outer radius, so the marker is lifted there
    // too.
    if (!planet->getNavWorld()) {
        at = unit(t) * planet->getOuterRadius();
        q = ky::Quat<float>::fromTo({0, 0, 1}, unit(t));
    }
    const auto [u, v] = atlas->getIconUV(size_t(targetIcon));
    vorl::ParticleDirect::Basic r;
    // The record is filled by position: 0 to 2 the place, 4 to 7 the rotation, 8 and 9 the atlas
    // cell.
    const float values[16] = {at.x, at.y, at.z, 10, q.x, q.y, q.z, q.w, u, v, 4.0f, 0, 1, 1, 1, 1};
    std::copy(values, values + 16, r.f);
    // The planet's group was made on the main thread; the draw only stages
    // into it, under the planet's lock.
    markers->stage(planet->lock, r);
}

void ClientOrder::updateLines(ClientPlanet* planet)
{
    activeQueueLines.clear();
    activeUnitLines.clear();
    if (!shown)
        return;
    const OrderState& s = orderState();
    const ky::Vec3<float> T = surfaceDrop(planet, targetPoint());
    // One line for each subgroup, from the target to the middle of the box around its counted
    // units: units at x = 0 and x = 10 share a line to x = 5. Units are in a subgroup only at the
    // first order of their queue, so later orders get no such line.
    for (const auto& [key, units] : subgroups) {
        ky::AABB box = ky::AABB::empty();
        for (ClientUnit* u : units) {
            auto m = members.find(u);
            if (allUnits || (m != members.end() && m->second.marked))
                box.extend(u->worldPosition());
        }
        if (box.isEmpty())
            continue;
        const ky::Vec3<float> centre = (box.min + box.max) * 0.5f;
        activeUnitLines.push_back(fill(surfaceArc(planet, T, surfaceDrop(planet, centre)), 0));
    }
    for (const auto& [id, count] : previousOrders) {
        // The earlier order can leave the world before the units' links are renewed, so it is
        // looked up each time.
        const ClientOrder* before = findOrder(world, int32_t(id));
        if (!before || !(allUnits || before->markedCount != 0))
            continue;
        const OrderState& b = before->orderState();
        // The line starts at the earlier order's first area target if it has one, else at its
        // first listed position, else at its target.
        ky::Vec3<float> start = before->targetPoint();
        if (!b.area_targets.empty())
            start = b.area_targets.front().position;
        else if (const auto* mp = multiPositions(b.target); mp && !mp->empty())
            start = mp->front();
        activeQueueLines.push_back(fill(surfaceArc(planet, T, surfaceDrop(planet, start)), 0));
    }
    std::vector<ky::Vec3<float>> waypoints;
    // For a build order the path visits each area target and then the target itself; for other
    // kinds the area targets only add the target. A single waypoint makes no leg.
    if (!s.area_targets.empty()) {
        if (s.kind == OrderKind::Build)
            for (const TargetMessage& a : s.area_targets)
                waypoints.push_back(surfaceDrop(planet, a.position));
        waypoints.push_back(T);
    }
    if (const auto* mp = multiPositions(s.target))
        for (const ky::Vec3<float>& p : *mp)
            waypoints.push_back(surfaceDrop(planet, p));
    // Carried over from leg to leg, so the texture offset grows along the whole path: legs of 30
    // and 20 get 30 and 50 over kTextureLength.
    float length = 0;
    for (size_t i = 1; i < waypoints.size(); ++i) {
        const std::vector<ky::Vec3<float>> leg = surfaceArc(planet, waypoints[i - 1], waypoints[i]);
        for (size_t k = 1; k < leg.size(); ++k) {
            const ky::Vec3<float> d = leg[k] - leg[k - 1];
            length += std::sqrt(dot(d, d));
        }
        activeQueueLines.push_back(fill(leg, length / kTextureLength));
    }
}

// Reuses a group before making one. It can return an empty reference, when the planet has no
// render domain or the creation fails, and callers then skip that line.
ky::Ref<vorl::BeamParticleGroup> ClientOrder::takeGroup(ClientPlanet& planet)
{
    if (!freeGroups.empty()) {
        ky::Ref<vorl::BeamParticleGroup> g = std::move(freeGroups.back());
        freeGroups.pop_back();
        return g;
    }
    RenderDomain* domain = planet.getRenderDomain();
    if (!domain)
        return {};
    ky::CriticalSectionLock hold(planet.lock);
    vorl::ParticleWorld& particles = domain->getSceneAspect(world.layerName(ClientWorld::LayerAR)).getParticleWorld();
    ky::Ref<vorl::BeamParticleGroup> g =
        particles.getBeamSystem().createGroup(particles.getTexturePool(), kLineShader, kLineTexture, "");
    if (g) {
        g->uvLength = kTextureLength;
        g->segmentParamA = kLineParamA;
        g->segmentParamB = kLineParamB;
    }
    return g;
}

void ClientOrder::stageLines(ClientPlanet* planet)
{
    // Last frame's groups go back first, so a steady set of lines makes no new groups.
    for (ky::Ref<vorl::BeamParticleGroup>& g : activeGroups)
        freeGroups.push_back(std::move(g));
    activeGroups.clear();
    if (!shown || !planet) {
        // Groups not in use are let go as soon as the order is not shown; the outline's own group
        // stays until hide().
        freeGroups.clear();
        return;
    }
    const auto fillGroup = [](vorl::BeamParticleGroup& g, const Line& line) {
        g.vOffset = line.textureOffset;
        g.nodes.clear();
        for (const LinePoint& p : line.points)
            g.nodes.push_back({p.x, p.y, p.z, p.width, p.r, p.g, p.b, p.a});
    };
    const bool outlined = orderLine.points.size() > 1;
    if (outlined && !outlineGroup)
        outlineGroup = takeGroup(*planet);
    if (outlined && outlineGroup)
        fillGroup(*outlineGroup, orderLine);
    for (const std::vector<Line>* lines : {&activeUnitLines, &activeQueueLines})
        for (const Line& line : *lines)
            if (ky::Ref<vorl::BeamParticleGroup> g = takeGroup(*planet)) {
                fillGroup(*g, line);
                activeGroups.push_back(std::move(g));
            }
    // The view flushes them on the main thread once every entity drew.
    ky::CriticalSectionLock hold(world.sharedLock);
    // frameLines is shared by all entities drawing at once, hence the world's lock. takeGroup has
    // let go of the planet's lock by now, so the two are not held together.
    if (outlined && outlineGroup)
        world.viewer.frameLines.push_back(outlineGroup);
    for (const ky::Ref<vorl::BeamParticleGroup>& g : activeGroups)
        world.viewer.frameLines.push_back(g);
}

// ---- Order links (the units' side) -------------------------------------------------

void OrderLinks::refresh(ClientWorld& world, ClientUnit& unit, const std::vector<uint32_t>& queue, int64_t subgroup,
                         bool ownedAndSeen, bool selected)
{
    // Losing or gaining the order's visibility undoes the links at once; a changed selection only
    // has the queue walked again, which corrects the marks in place.
    if (ownedAndSeen != wasOwned || selected != wasSelected) {
        if (ownedAndSeen != wasOwned)
            release(world, unit);
        dirty = true;
        wasOwned = ownedAndSeen;
        wasSelected = selected;
    }
    if (!dirty)
        return;
    if (!ownedAndSeen) {
        release(world, unit);
        dirty = false;
        return;
    }
    // Noted before the walk, so that release() finds every order already entered even if the walk
    // stops halfway.
    if (linked.empty())
        linked.assign(queue.begin(), queue.end());
    int32_t prev = -1;
    for (size_t i = 0; i < queue.size(); ++i) {
        ClientOrder* order = findOrder(world, int32_t(queue[i]));
        // `dirty` stays up. The orders already entered are found by try_emplace next time and only
        // compared, so nothing is counted twice.
        if (!order)
            return;  // not in the world yet: walked again next frame
        // Only the head of the queue gets the subgroup. For the queue 7, 9, 12, order 7 gets the
        // subgroup and no predecessor, 9 counts one unit from 7, and 12 counts one from 9.
        const int64_t key = i == 0 ? subgroup : -1;
        auto [it, fresh] = order->members.try_emplace(&unit);
        ClientOrder::Member& m = it->second;
        if (fresh) {
            m = {prev, key, uint8_t(selected)};
            if (prev != -1)
                ++order->previousOrders[uint32_t(prev)];
            if (key != -1)
                order->subgroups[key].push_back(&unit);
            order->markedCount += selected;
        } else {
            // An entry that exists is moved, not added: the old predecessor or subgroup is given
            // up before the new one is entered, which keeps the counts true.
            if (m.previousOrder != prev) {
                order->releaseUnit(m.previousOrder);
                if (prev != -1)
                    ++order->previousOrders[uint32_t(prev)];
                m.previousOrder = prev;
            }
            if (m.subgroup != key) {
                order->removeUnitEntry(&unit, m.subgroup);
                if (key != -1)
                    order->subgroups[key].push_back(&unit);
                m.subgroup = key;
            }
            if (bool(m.marked) != selected) {
                order->markedCount += selected ? 1 : -1;
                m.marked = uint8_t(selected);
            }
        }
        prev = int32_t(queue[i]);
    }
    dirty = false;
}

// A changed queue has to come through here: refresh() does not compare queues, and it copies the
// queue into `linked` only while that is empty.
void OrderLinks::invalidate(ClientWorld& world, ClientUnit& unit)
{
    release(world, unit);
    dirty = true;
}

void OrderLinks::release(ClientWorld& world, ClientUnit& unit)
{
    // Undoes what refresh() entered, order by order. An order that has left the world took its
    // counts with it, and one the walk never reached has no entry. Orders hold the unit by raw
    // pointer, so this must run before the unit is destroyed.
    for (uint32_t id : linked) {
        ClientOrder* order = findOrder(world, int32_t(id));
        if (!order)
            continue;
        auto it = order->members.find(&unit);
        if (it == order->members.end())
            continue;
        if (it->second.marked)
            --order->markedCount;
        order->releaseUnit(it->second.previousOrder);
        order->removeUnitEntry(&unit, it->second.subgroup);
        // Last, because the three steps above still read the entry.
        order->members.erase(it);
    }
    linked.clear();
}

// ---- JSON --------------------------------------------------------------------------

void ClientOrder::writeToJson(ky::Json& out) const
{
    const OrderState& s = orderState();
    if (const char* type = typeNameOf(s.kind))
        out.set("type", type);
    else if (!invalidLogged) {
        // Once per order: a unit's record writes its queue every time the
        // interface asks.
        invalidLogged = true;
        KY_LOG(Error) << "Invalid order encountered during ClientOrder::writeToJson";
    }
    const TargetType t = s.target.data.kind();
    // The target is left out only when it is a bare spot or invalid and names no planet; an entity
    // target without a planet is still written.
    if ((t != TargetType::Spot && t != TargetType::Invalid) || s.target.planetId != 0xFFFFFFFFu)
        out.set("target", targetJson(s.target));
    if (!s.units.empty()) {
        ky::Json units = ky::Json::makeArray();
        for (uint32_t id : s.units)
            units.push_back(double(id));
        out.set("units", units);
    }
}

}  // namespace client
