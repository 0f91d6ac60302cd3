// client::Holodeck's previews, picking and drag selection: screen points of
// a holodeck turned into world answers (where a structure being placed
// stands and faces, where an area command or a path goes, which unit a
// click or a drag rectangle selects, which units are on screen).
//
// Frames: the camera's pose, its pick rays and its frustums are in the frame
// of its controller's planet (world space without one); unit positions are
// in their planet's frame, so the two compare directly when the planet ids
// agree.
//
// Threads: the main thread.
#include "client/holodeck/HolodeckPicking.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/entities/ClientBlip.h"
#include "client/entities/ClientFeature.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "client/view/HolodeckCamera.h"
#include "ky/Mat3.h"
#include "ky/Probe.h"
#include "planet/PlanetBP.h"
#include "specs/UnitType.h"
#include "vorl/geometry/Frustum.h"

namespace client {

// ---- Preview geometry ---------------------------------------------------------------------

std::optional<ky::Ray> fallbackPickRay(const ky::Ray& pick, const ky::Vec3<float>& forward)
{
    // Solves forward · (origin + t * direction) = 0 for t. With the pick origin at (0, 0, 100),
    // forward (0, 0, -1) and direction (0.6, 0, -0.8), along is 0.8, t is 100 / 0.8 = 125, P is
    // (75, 0, 0) and the returned direction is (-1, 0, 0).
    const float along = ky::dot(forward, pick.direction);
    if (along == 0 || !std::isfinite(along))
        return std::nullopt;
    const float t = -ky::dot(forward, pick.origin) / along;
    const ky::Vec3<float> p = pick.origin + pick.direction * t;
    const float distance = ky::length(p);
    // Written as a negated comparison so that a NaN distance is refused along with zero; dividing
    // by either would give a ray without a direction.
    if (!(distance > 0) || !std::isfinite(distance))
        return std::nullopt;
    ky::Ray ray;
    ray.origin = p;
    ray.direction = p * (-1.0f / distance);
    return ray;
}

float fabDragLineLength(const UnitSpec& spec, bool alt)
{
    const float separation = alt ? spec.alt_area_build_separation : spec.area_build_separation;
    // A placement depth of 10 with a separation of 5 gives 2 * (5 + 5) = 20, which the floor below
    // lifts to 25; a depth of 20 gives 2 * (10 + 5) = 30 and stands as it is.
    const float length = 2 * (spec.placement_size.y * 0.5f + separation);
    return length <= 25 ? 25.0f : length;
}

ky::Quat<float> fabDragOrientation(const UnitSpec& spec, const ky::Quat<float>& orientation,
                                   const ky::Vec3<float>& anchor, const ky::Vec3<float>& hit, bool alt)
{
    const ky::Vec3<float> offset = hit - anchor;
    const float distance = ky::length(offset);
    // The pointer is still on the anchor (or the offset is NaN), so there is no direction to
    // normalise and the anchor's facing is kept.
    if (!(distance > 0))
        return orientation;
    const ky::Vec3<float> dir = offset * (1.0f / distance);
    const ky::Vec3<float> v = spec.flip_drag_orientation ? dir : dir * -1.0f;
    // v has unit length for any ordinary drag. This catches one whose length overflowed or whose
    // components are NaN, before they can reach the matrix.
    if (!(ky::lengthSquared(v) > 0.0001f))
        return orientation;
    // The structure's up is kept exactly, and the two cross products below build the other axes
    // around it. The drag therefore only turns the structure about its up and never tilts it, even
    // where the ground curves between anchor and hit.
    const ky::Vec3<float> u = ky::Quat<float>::rotate(orientation, ky::Vec3<float>{0, 0, 1});
    ky::Vec3<float> x = ky::cross(v, u);
    // A drag straight along the structure's up gives no facing.
    if (!(ky::lengthSquared(x) > 1e-10f))
        return orientation;
    x = ky::normalize(x);
    // u x (v x u) is v with its part along u removed, so y is the wanted facing laid flat. For u =
    // (0, 0, 1) and v = (0, 1, 0), x is (1, 0, 0) and y is (0, 1, 0). The order of the operands
    // matters: swapping them in one product would mirror the frame, which a quaternion can't
    // represent.
    const ky::Vec3<float> y = ky::normalize(ky::cross(u, x));
    ky::Mat3 m;
    const ky::Vec3<float> columns[3] = {x, y, u};
    for (int c = 0; c < 3; ++c) {
        m(0, c) = columns[c].x;
        m(1, c) = columns[c].y;
        m(2, c) = columns[c].z;
    }
    ky::Quat<float> turned = ky::Quat<float>::fromMatrix(m).normalized();
    if (distance >= fabDragLineLength(spec, alt) && !spec.legacy_orientation_hack) {
        // 0.7853982 is half of a right angle, since a quaternion holds the sine and cosine of half
        // its turn. Multiplying on the right turns about the structure's own z, so that its x axis
        // rather than its y axis lies along the drag line.
        const float s = std::sin(0.7853982f), c = std::cos(0.7853982f);
        turned = turned * ky::Quat<float>{0, 0, s, c};
    }
    return turned;
}

std::optional<ky::Quat<float>> areaCommandOrientation(const ky::Quat<float>& anchorOrientation,
                                                      const ky::Vec3<float>& anchor, const ky::Vec3<float>& hit)
{
    const ky::Vec3<float> offset = hit - anchor;
    const float distance = ky::length(offset);
    if (!(distance > 0))
        return std::nullopt;
    // Points from the hit back to the anchor, hence the negative factor.
    const ky::Vec3<float> d = offset * (-1.0f / distance);
    if (!(ky::lengthSquared(d) > 0.0001f))
        return std::nullopt;
    const ky::Vec3<float> y = ky::Quat<float>::rotate(anchorOrientation, ky::Vec3<float>{0, 1, 0});
    const ky::Vec3<float> z = ky::Quat<float>::rotate(anchorOrientation, ky::Vec3<float>{0, 0, 1});
    // Removes the part along the anchor's up, so that height differences between anchor and hit
    // don't affect the angle.
    ky::Vec3<float> flat = d - z * ky::dot(d, z);
    // A drag straight along the anchor's up has no direction on the ground.
    if (!(ky::lengthSquared(flat) > 1e-10f))
        return std::nullopt;
    flat = ky::normalize(flat);
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos gives NaN;
    // the clamp prevents that.
    float theta = std::acos(std::clamp(ky::dot(flat, y), -1.0f, 1.0f));
    // acos only gives 0 to pi, so the side is taken from the cross product. With an unrotated
    // anchor and a drag along +x, flat is (-1, 0, 0), its cross product with y is (0, 0, -1), and
    // theta becomes -pi/2. A drag along -y gives theta 0.
    if (ky::dot(ky::cross(flat, y), z) < 0)
        theta = -theta;
    // The angle alone goes into the result; anchorOrientation is not multiplied in. For theta =
    // -pi/2 this is about {0, -0.707, 0, 0.707}.
    return ky::Quat<float>{0, std::sin(theta / 2), 0, std::cos(theta / 2)}.normalized();
}

// ---- The holodeck's operations ------------------------------------------------------------

namespace {

// Null when the view has no client, so each caller must test the result before using it.
ClientWorld* pickWorldOf(ClientView& view)
{
    Client* client = view.getClient();
    return client ? &client->getWorld() : nullptr;
}

// Pick key of an entity: sorted by kind, then by where it stands.
struct HolodeckPickKey {
    // Added to the depth when sorting, so of two units at the same depth the one with the smaller
    // footprint comes first. Stays 0 for blips, features and units without a spec.
    float radius = 0;
    ky::Vec3<float> position{0, 0, 0};
    int32_t planet = -1;
    // The default sorts behind the kinds set below (0 unit, 1 blip, 2 feature), so an id that
    // names nothing ends up last.
    int32_t kind = INT_MAX;
};

// Accepts null, because a candidate's id may no longer name an entity by the time it is sorted.
// Such an entity gets an infinite position and the last kind instead of being dropped, which keeps
// the list the same length.
HolodeckPickKey holodeckPickKeyOf(ClientEntity* entity)
{
    HolodeckPickKey key;
    if (!entity) {
        const float inf = std::numeric_limits<float>::infinity();
        key.position = {inf, inf, inf};
        return key;
    }
    if (ClientUnit* unit = entity->asUnit()) {
        if (const ClientUnitSpec* spec = unit->getSpec()) {
            const ky::Vec3<float> size = spec->getMeshBounds();
            key.radius = std::max(size.x, size.y) * spec->selectionBiasScale;
        }
        key.position = unit->worldPosition();
        key.planet = unit->planetId();
        key.kind = 0;
    } else if (ClientBlip* blip = entity->asBlip()) {
        key.position = blip->blipState().pos;
        key.planet = blip->blipState().planet;
        key.kind = 1;
    } else if (ClientFeature* feature = entity->asFeature()) {
        key.position = feature->featureState().pos;
        key.planet = feature->featureState().planet;
        key.kind = 2;
    } else {
        const float inf = std::numeric_limits<float>::infinity();
        key.position = {inf, inf, inf};
    }
    return key;
}

// A live unit with a spec, as every pick and drag wants it.
ClientUnit* pickCandidateUnit(ClientEntity* entity)
{
    ClientUnit* unit = entity ? entity->asUnit() : nullptr;
    // Callers rely on the spec test: updateDragSelect reads getSpec()->unit_types without checking
    // again.
    return unit && unit->getSpec() && unit->unitState().health > 0 ? unit : nullptr;
}

// The camera controller's planet in the view's world, or null.
ClientPlanet* pickCameraPlanet(ClientView& view, const Camera& eye)
{
    ClientWorld* world = pickWorldOf(view);
    CameraController* controller = eye.activeController();
    // Null also when the controller's planet id is not found in the world. The visibility tests
    // below take a null planet as "nothing to hide behind" and let the unit through.
    return world && controller ? world->findPlanet(controller->getPlanetId()) : nullptr;
}

}  // namespace

// Horizon test against a sphere of the planet's radius, centred on the origin of the planet's
// frame. Terrain above that radius is not considered. When the planet or its parameters can't be
// had, the unit counts as visible.
bool Holodeck::isVisibleFromCamera(const ClientUnit& unit) const
{
    const ClientPlanet* planet = pickCameraPlanet(view, *camera);
    if (!planet)
        return true;
    const PlanetBP* params = planet->getPlanetParams();
    if (!params)
        return true;
    // Units on another planet are hidden, while units on no planet (-1) pass without the horizon
    // test, their positions not being in this planet's frame.
    if (unit.planetId() != planet->id())
        return unit.planetId() == -1;
    const float r = params->radius;
    const ky::Vec3<float> c = camera->getCurrentPose().position;
    const ky::Vec3<float> s = unit.worldPosition();
    const float h = ky::length(c);
    // A camera at or below the planet's radius has no horizon to hide
    // behind (and the test below would take the root of a negative).
    if (!(h > r))
        return true;
    const ky::Vec3<float> toUnit = c - s;
    const float d = ky::length(toUnit);
    // The tangent from the camera to the sphere has length sqrt(h * h - r * r), which is
    // cosHorizon * h, and cosHorizon is also the cosine of its angle to the line towards the
    // centre. For r = 500 and h = 1000 that is 0.866 and a tangent of 866.
    const float cosHorizon = std::sqrt(1 - (r / h) * (r / h));
    // Nothing nearer than the tangent point can lie behind the sphere. This also returns before
    // the division by d when the unit is at the camera itself, where d is 0.
    if (d < cosHorizon * h)
        return true;
    // Beyond the tangent's length a unit shows only if it lies outside the cone that the sphere
    // fills. With the camera at (0, 0, 1000) and r = 500, a unit at (1000, 0, 0) has cosine 0.707
    // and is visible, while one at (500, 0, 0) has 0.894 and is hidden.
    return cosHorizon > ky::dot(c * (1.0f / h), toUnit) / d;
}

// A coarser test than the horizon: it accepts the whole half of space on the camera's side of the
// planet's centre, including ground beyond the horizon. Without a planet every point passes.
bool Holodeck::isOnCameraSide(const ky::Vec3<float>& point) const
{
    if (!pickCameraPlanet(view, *camera))
        return true;
    return ky::dot(camera->getCurrentPose().position, point) >= 0;
}

// Narrows the result of a frustum query to units whose oriented mesh box really meets the frustum.
// Returns true whenever the test can't be made (no planet, a unit elsewhere, no spec), so it only
// removes units that are known to miss.
bool Holodeck::boxInFrustum(const ClientPlanet* planet, const ky::Frustum& frustum, const ClientUnit& unit) const
{
    const ClientUnitSpec* spec = unit.getSpec();
    if (!planet || unit.planetId() != planet->id() || !spec)
        return true;
    const ky::Vec3<float> half = spec->getMeshBounds() * 0.5f;
    // Normalised first, as a quaternion of another length would add a scale or skew to the matrix.
    const ky::Mat4 box = ky::Quat<float>::toMat4(unit.worldOrientation().normalized(), unit.worldPosition());
    // Moving the frustum into the unit's frame turns the oriented box into an axis-aligned one
    // centred on the origin, which the cheaper test below can handle.
    const ky::Frustum local = frustum.transformed(ky::Mat4::affineInverse(box));
    return local.intersectsAabb({half * -1.0f, half});
}

// Reorders ids in place, best candidate first, without adding or removing any. Both the pick index
// in pickEntity and the order in which a drag hands over its units come from here.
void Holodeck::sortPickCandidates(std::vector<int32_t>& ids) const
{
    ClientWorld* world = pickWorldOf(view);
    const Camera& cam = *camera;
    CameraController* controller = cam.activeController();
    // Without a controller this is -1, so entities that are on no planet then count as being on
    // the camera's planet.
    const int32_t planet = controller ? controller->getPlanetId() : -1;
    const ky::Vec3<float> forward = cam.getCurrentPose().forward;
    // The camera's own distance along its forward vector; a point with a smaller one is behind the
    // camera.
    const float m = ky::dot(forward, cam.getCurrentPose().position);

    struct Entry {
        uint32_t id;
        HolodeckPickKey key;
        bool onPlanet, inFront;
        float depth;  // radius + distance along the forward vector
    };
    std::vector<Entry> entries;
    entries.reserve(ids.size());
    for (int32_t id : ids) {
        Entry e;
        // Compared as unsigned in the tie-breaks, so a negative id would sort after the positive
        // ones; the cast is undone when the ids are written back.
        e.id = uint32_t(id);
        e.key = holodeckPickKeyOf(world ? world->findEntity(id) : nullptr);
        e.onPlanet = e.key.planet == planet;
        const float along = ky::dot(forward, e.key.position);
        e.inFront = along >= m;  // false for a NaN
        // With forward (0, 0, -1), a unit at z = 500 with radius 10 gets -500 + 10 = -490, and one
        // at z = 520 with radius 40 gets -520 + 40 = -480. The first sorts ahead although the
        // second is nearer, so a big unit doesn't cover a small one beside it.
        e.depth = e.key.radius + along;
        // A missing entity's infinite position gives NaN as soon as it is multiplied by a zero
        // component of forward. NaN compares false with everything, which would break the ordering
        // std::stable_sort requires.
        if (std::isnan(e.depth))
            e.depth = std::numeric_limits<float>::infinity();  // keeps the order strict
        entries.push_back(e);
    }
    // Kind decides first, then the camera's planet before others, then in front before behind,
    // then depth. Entities elsewhere or behind the camera are ordered by id, as their depth says
    // nothing useful. Equal depths keep the order they came in.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.key.kind != b.key.kind)
            return a.key.kind < b.key.kind;
        if (a.onPlanet != b.onPlanet)
            return a.onPlanet;
        if (!a.onPlanet)
            return a.id < b.id;
        if (a.inFront != b.inFront)
            return a.inFront;
        if (!a.inFront)
            return a.id < b.id;
        return a.depth < b.depth;
    });
    for (size_t i = 0; i < entries.size(); ++i)
        ids[i] = int32_t(entries[i].id);
}

void Holodeck::updateDragSelect(int32_t mode, const DragRect& rect, std::vector<int32_t>& ids)
{
    static const uint32_t zone = probe::registerZoneName("client::Holodeck::updateDragSelect");
    probe::ScopedZone scope(zone);
    // Cleared before the early returns, so the caller gets an empty list rather than an old one
    // whenever nothing is selected here.
    ids.clear();
    ClientWorld* world = pickWorldOf(view);
    ClientInterface* player = view.getInterface();
    if (!world || !player)
        return;
    ClientWorldSelection& selection = player->selection;
    selection.setWorld(world);
    // A drag called off (or given a mode that is none) ends with the
    // selection it began with.
    if (mode < SelectAdd || mode > SelectDefault) {
        selection = savedSelection;
        selection.refresh();
        return;
    }
    // Only the part of the rectangle inside the viewport selects; a
    // rectangle wholly outside it leaves the selection as it is.
    const int32_t x0 = std::max(rect.x0, viewport.left), y0 = std::max(rect.y0, viewport.top);
    // The viewport's right and bottom are exclusive while the rectangle's corners are inclusive,
    // hence the -1. For a viewport from 0 to 800, a drag from 700 to 900 is cut to 700..799. A
    // rectangle with its corners swapped fails the next test like one outside.
    const int32_t x1 = std::min(rect.x1, viewport.right - 1), y1 = std::min(rect.y1, viewport.bottom - 1);
    if (x0 > x1 || y0 > y1)
        return;
    const Camera& cam = *camera;
    const ky::Frustum frustum = cam.screenRectToFrustum({x0, y0}, {x1, y1});
    const bool spectating = player->isObserver();
    const int32_t army = player->getPlayerArmy();
    const ClientPlanet* planet = pickCameraPlanet(view, *camera);

    std::vector<int32_t> structures, builders, fighters;
    // An observer may select any living unit of any army; a player is held to the selectable
    // category and, in the callback, to their own army.
    world->queryFrustum(planet, frustum, spectating ? ClientUnit::kAliveCategory : ClientUnit::kSelectableCategory,
                        [&](ClientEntity* entity) {
                            ClientUnit* unit = pickCandidateUnit(entity);
                            if (!unit || (!spectating && unit->armyIndex() != army) || !isVisibleFromCamera(*unit) ||
                                !boxInFrustum(planet, frustum, *unit))
                                return;
                            const UnitTypeSet& types = unit->getSpec()->unit_types;
                            // Immobile units are structures even if they can build; only a mobile
                            // commander or fabber counts as a builder.
                            if (!types.contains(UnitType::Mobile))
                                structures.push_back(unit->id());
                            else if (types.contains(UnitType::Commander) || types.contains(UnitType::Fabber))
                                builders.push_back(unit->id());
                            else
                                fighters.push_back(unit->id());
                        });
    // The default mode picks one group: builders only if they outnumber the fighters, structures
    // only if nothing mobile was caught. 3 fighters and 4 builders give the builders, 4 and 4 the
    // fighters.
    if (mode == SelectDefault) {
        ids = fighters;
        if (fighters.size() < builders.size())
            ids = builders;
        if (ids.empty())
            ids = structures;
    } else {
        ids = fighters;
        ids.insert(ids.end(), builders.begin(), builders.end());
        ids.insert(ids.end(), structures.begin(), structures.end());
    }
    sortPickCandidates(ids);
    // Applied to the selection saved when the drag began, not to the current one, so units that
    // the rectangle no longer covers drop out again as it shrinks. The cast holds because the
    // mode's range was checked above.
    selection.modify(SelectionMode(mode), savedSelection, ids);
}

ClientEntity* Holodeck::pickEntity(int32_t x, int32_t y, int32_t index)
{
    ClientWorld* world = pickWorldOf(view);
    if (!world)
        return nullptr;
    // A point outside the viewport picks nothing.
    if (x < viewport.left || x >= viewport.right || y < viewport.top || y >= viewport.bottom)
        return nullptr;
    // Both corners are the same pixel, so the frustum covers that single pixel.
    const ky::Frustum frustum = camera->screenRectToFrustum({x, y}, {x, y});
    const ClientPlanet* planet = pickCameraPlanet(view, *camera);
    std::vector<int32_t> ids;
    // Unlike a drag, this has no army filter: another army's selectable unit can be picked too.
    world->queryFrustum(planet, frustum, ClientUnit::kSelectableCategory, [&](ClientEntity* entity) {
        ClientUnit* unit = pickCandidateUnit(entity);
        if (unit && isVisibleFromCamera(*unit) && boxInFrustum(planet, frustum, *unit))
            ids.push_back(unit->id());
    });
    if (ids.empty())
        return nullptr;
    sortPickCandidates(ids);
    // The index wraps either way.
    const int64_t n = int64_t(ids.size());
    // The remainder takes the sign of index, so n is added and the remainder taken again. With 3
    // candidates, index 4 gives 1 and index -1 gives 2. n must be signed: with an unsigned size,
    // -1 would become a huge number first.
    const int64_t at = ((int64_t(index) % n) + n) % n;
    return world->findEntity(ids[size_t(at)]);
}

void Holodeck::forEachSelectableUnitInViewport(const std::function<void(ClientUnit&)>& visit)
{
    ClientWorld* world = pickWorldOf(view);
    // An empty viewport has to be refused here, since right - 1 and bottom - 1 below would lie
    // before left and top.
    if (!world || viewport.right <= viewport.left || viewport.bottom <= viewport.top)
        return;
    const ky::Frustum frustum = camera->screenRectToFrustum(
        {viewport.left, viewport.top}, {viewport.right - 1, viewport.bottom - 1});
    const ClientPlanet* planet = pickCameraPlanet(view, *camera);
    world->queryFrustum(planet, frustum, ClientUnit::kSelectableCategory, [&](ClientEntity* entity) {
        ClientUnit* unit = pickCandidateUnit(entity);
        if (unit && isVisibleFromCamera(*unit) && boxInFrustum(planet, frustum, *unit))
            visit(*unit);
    });
}

void Holodeck::forEachSelectableUnitOnScreen(const std::function<void(ClientUnit&)>& visit)
{
    ClientInterface* player = view.getInterface();
    // An observer has no army to filter by, so units of every army are visited; the same holds
    // when the view has no interface.
    if (!player || player->isObserver()) {
        forEachSelectableUnitInViewport(visit);
        return;
    }
    const int32_t army = player->getPlayerArmy();
    forEachSelectableUnitInViewport([&](ClientUnit& unit) {
        if (unit.armyIndex() == army)
            visit(unit);
    });
}

bool Holodeck::updateViewFabPreview(int32_t x, int32_t y, bool flag)
{
    static const uint32_t zone = probe::registerZoneName("client::Holodeck::updateViewFabPreview");
    probe::ScopedZone scope(zone);
    const ClientUnitSpec* spec = view.getBuildSpec();
    const Camera& cam = *camera;
    CameraController* controller = cam.activeController();
    if (!spec || !controller)
        return false;
    const ky::Ray pick = cam.screenPointToRay({x, y});
    // The layers the structure may spawn on limit what the pointer's ray can hit.
    const int32_t mask = spec->spawn_layers;
    ky::Vec3<float> hit, position;
    ky::Quat<float> hitOrientation, orientation;
    bool surface = false;
    if (controller->pickSurface(pick, hit, hitOrientation, mask, 0, false)) {
        position = hit;
        orientation = hitOrientation.normalized();
        // While dragging, the structure stays at its anchor, and the pointer's hit only serves for
        // the facing and the area's far end.
        if (fabDragging) {
            position = fabAnchorPos;
            orientation = fabAnchorOrientation.normalized();
        }
    } else {
        // With no anchor to hold on to, a pointer off the planet has nowhere to put the structure.
        if (!fabDragging)
            return false;
        position = fabAnchorPos;
        orientation = fabAnchorOrientation.normalized();
        // Off the planet: the ray from the camera's plane towards the
        // centre, else the first ray against the orbital shell (an orbital
        // structure) or the other layers.
        ky::Quat<float> ignored;
        const std::optional<ky::Ray> back = fallbackPickRay(pick, cam.getCurrentPose().forward);
        // The hit's orientation goes into a throwaway variable: a drag keeps the anchor's
        // orientation and only needs the position.
        if (back && controller->pickSurface(*back, hit, ignored, mask, 0, false)) {
            surface = true;
        } else if (!controller->pickSurface(pick, hit, ignored, mask == 256 ? 256 : 127, 0, false)) {
            return false;
        }
    }
    ClientInterface* player = view.getInterface();
    const bool alt = player && player->input.altDown;
    // Movements under 2 pixels on both axes don't count as a drag, so a slightly shaky click keeps
    // its facing. From an anchor at (100, 100), the pointer at (101, 101) leaves it alone, while
    // (102, 100) turns the structure.
    if (fabDragging && (std::abs(x - fabAnchorScreen[0]) >= 2 || std::abs(y - fabAnchorScreen[1]) >= 2))
        orientation = fabDragOrientation(*spec, orientation, fabAnchorPos, hit, alt);
    ClientPlanet* planet = pickCameraPlanet(view, cam);
    // The area is laid out from where the structure stands before the
    // view snaps it (the anchor while dragging) to the pointer's hit; a
    // drag off the planet spans the whole planet.
    const ky::Vec3<float> start = position;
    view.updateFabPreview(planet, position, cam.getCurrentPose().position, orientation, flag);
    view.updateAreaFabPreview(planet, start, hit, surface, alt);
    // Read after both previews have been updated. False can thus mean an invalid spot as well as a
    // preview that was not updated at all, as in the early returns above.
    return view.isPlacementValid();
}

bool Holodeck::updateViewCommandPreview(int32_t x, int32_t y)
{
    static const uint32_t zone = probe::registerZoneName("client::Holodeck::updateViewCommandPreview");
    probe::ScopedZone scope(zone);
    ClientInterface* player = view.getInterface();
    if (commandPreviewMode == 0 || !player || player->selection.empty())
        return false;
    const ClientWorldSelection& selection = player->selection;
    int32_t mask = 71;
    if (!selection.onlyNonMobile) {
        // Units that can move are aimed at the layers they move on. Modes 2 and 5 add the default
        // layers to these, so moveLayers of 8 becomes 8 | 71 = 79.
        mask = int32_t(selection.moveLayers);
        if (commandPreviewMode == 2 || commandPreviewMode == 5)
            mask |= 71;
    }
    const Camera& cam = *camera;
    CameraController* controller = cam.activeController();
    if (!controller)
        return false;
    const ky::Ray pick = cam.screenPointToRay({x, y});
    ky::Vec3<float> hit;
    ky::Quat<float> orientation;
    bool fallback = false;
    if (!controller->pickSurface(pick, hit, orientation, mask, 0, selection.allOrbitalShell)) {
        // Tried with the same mask and shell setting as the first ray; if it misses as well, the
        // preview is left as it was.
        const std::optional<ky::Ray> back = fallbackPickRay(pick, cam.getCurrentPose().forward);
        if (!back || !controller->pickSurface(*back, hit, orientation, mask, 0, selection.allOrbitalShell))
            return false;
        fallback = true;
    }
    ClientPlanet* planet = getFocusPlanet();
    if (commandPreviewMode == 2) {
        // While the pointer is still on the anchor there is no facing, and the last orientation is
        // kept rather than reset.
        if (std::optional<ky::Quat<float>> facing = areaCommandOrientation(commandAnchorOrientation, commandAnchor, hit))
            commandPreviewOrientation = *facing;
        // Off the planet (the fallback ray) the disc spans all of it.
        view.updateAreaCommandPreview(planet, commandAnchor, hit, commandPreviewOrientation, fallback);
    } else if (commandPreviewMode == 5) {
        // The line grows a waypoint at a time (the command's end sends the
        // line the view drew); off the planet it keeps its end at the last
        // waypoint.
        commandAnchor = view.extendCommandPath(planet, commandAnchor, fallback ? commandAnchor : hit);
    }
    // Reached in the other modes too, where nothing is drawn here: true then only says that the
    // pointer resolved to a point.
    return true;
}

}  // namespace client
