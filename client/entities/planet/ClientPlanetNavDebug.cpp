// client::ClientPlanet's navigation debug drawing: the drawer of the
// planet's nav world in its domain's default aspect, the units' shapes the
// views file under their entity ids beside it, and the units' boxes the
// camera step stores in the drawer's box registry.
//
// The planet owns all of it because the drawer names the nav world it is
// bound to (and the world names the drawer): whenever the planet lets a nav
// world go (a finished rebuild, its own end) the drawer lets go of it first,
// with everything it holds that points into that world.
//
// Threads: switched from the main thread's bindings; stepped in the frame
// update and the camera step on the views' thread; shapes filed from the
// view's post-update on the main thread. None of these overlap.
#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "client/effects/RenderWorld.h"
#include "vorl/render/Mesh.h"
#include "vorl/resources/VexaResource.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "ky/Log.h"
#include "nav/NavWorld.h"
#include "nav/debug/NavDebugDraw.h"
#include "nav/path/SearchSpace.h"
#include "physics/PhysicsSpec.h"

namespace client {

struct ClientPlanet::NavDebug {
    struct Item {
        std::unique_ptr<vorl::RenderComponentSpec> spec;
        std::unique_ptr<vorl::RenderComponent> component;  // after its spec: goes first
    };
    std::unique_ptr<NavDebugDraw> drawer;
    std::map<int32_t, Item> items;  // by entity id
    // The registry entries this planet's camera step stored (by entity id):
    // they go when their unit is no longer drawn, and with the drawer.
    std::set<int32_t> boxIds;
};

void ClientPlanet::NavDebugDeleter::operator()(NavDebug* d) const
{
    if (!d)
        return;
    for (int32_t id : d->boxIds)
        nav::debugBoxes().erase(id);
    // The shapes leave the default aspect, then the drawer unbinds its
    // world and takes its meshes out of the scene.
    d->items.clear();
    d->drawer.reset();
    delete d;
}

void ClientPlanet::setNavDebugDraw(bool on)
{
    if (!on) {
        if (navDebug)
            KY_LOG(Info) << "client::ClientPlanet::setNavDebugDraw - planet " << id() << ": off";
        navDebug.reset();
        return;
    }
    if (navDebug || !navWorld)
        return;
    RenderDomain::Aspect* aspect = getDefaultAspect();
    if (!aspect) {
        KY_LOG(Warn) << "client::ClientPlanet::setNavDebugDraw - planet " << id()
                     << " has no scene to draw its navigation into";
        return;
    }
    navDebug.reset(new NavDebug);
    navDebug->drawer = std::make_unique<NavDebugDraw>(&aspect->getScene());
    KY_LOG(Info) << "client::ClientPlanet::setNavDebugDraw - planet " << id() << ": on";
}

NavDebugDraw* ClientPlanet::getNavDebugDraw() const { return navDebug ? navDebug->drawer.get() : nullptr; }

void ClientPlanet::updateNavDebug()
{
    if (navDebug)
        navDebug->drawer->update(navWorld.get(), 0.001f);
}

void ClientPlanet::unbindNavDebug()
{
    if (!navDebug)
        return;
    NavDebugDraw& d = *navDebug->drawer;
    // Everything that points into the old world goes with it; the next
    // update binds the new one and draws it from scratch.
    d.setInspectedSearchSpace(nullptr);
    d.droplets.clear();
    d.routeSearchSpace = nullptr;
    d.unbindWorld();
    d.pickedVoxel = nullptr;
    d.lastPickedVoxelDrawn = nullptr;
    d.goalVoxel = nav::VoxelPos{-1, -1, -1};
    d.routeGoal = {};
    d.recolorRequested = true;
    d.voxelBoxesRequested = true;
    d.overlayFlags |= NavDebugDraw::kRebuildWorldOverlay;
}

vorl::RenderComponent* ClientPlanet::navDebugItem(int32_t entityId) const
{
    if (!navDebug)
        return nullptr;
    auto it = navDebug->items.find(entityId);
    return it == navDebug->items.end() ? nullptr : it->second.component.get();
}

vorl::RenderComponent* ClientPlanet::fileNavDebugItem(int32_t entityId, std::unique_ptr<vorl::RenderComponentSpec> spec)
{
    RenderDomain::Aspect* aspect = getDefaultAspect();
    if (!navDebug || !aspect || !spec)
        return nullptr;
    NavDebug::Item& item = navDebug->items[entityId];
    item.component.reset();
    item.spec = std::move(spec);
    item.component = std::make_unique<vorl::RenderComponent>(&aspect->getRenderWorld(), ky::Mat4());
    item.component->setLightingEnvironment(&aspect->getLightingEnvironment());
    item.component->setSpec(item.spec.get());
    return item.component.get();
}

void ClientPlanet::keepNavDebugItems(const std::vector<int32_t>& entityIds)
{
    if (!navDebug)
        return;
    std::erase_if(navDebug->items, [&](const auto& entry) {
        return std::find(entityIds.begin(), entityIds.end(), entry.first) == entityIds.end();
    });
}

void ClientPlanet::storeNavDebugBoxes(const std::vector<ClientEntity*>& entities) const
{
    if (!navDebug)
        return;
    std::set<int32_t> stored;
    for (ClientEntity* entity : entities) {
        ClientUnit* unit = entity->asUnit();
        // Only this planet's units: the boxes are drawn in its frame.
        if (!unit || unit->planetId() != id())
            continue;
        const ClientUnitSpec* spec = unit->getSpec();
        if (!spec || !spec->physics || spec->physics->shape != PS_Sphere ||
            spec->unit_types.contains(UnitType::Structure))
            continue;
        ky::Vec3<float> position = unit->unitState().pos;
        ky::Quat<float> orientation = unit->unitState().orient;
        if (unit->unitState().attach_parent != -1) {
            position = unit->worldPosition();
            orientation = unit->worldOrientation();
        }
        const ky::Vec3<float> half = spec->mesh_bounds * 0.5f;
        ky::OBB box;
        box.halfExtents = half;
        box.center = position + ky::Quat<float>::rotate(orientation, ky::Vec3<float>{0, 0, half.z});
        box.axes[0] = ky::Quat<float>::rotate(orientation, ky::Vec3<float>{1, 0, 0});
        box.axes[1] = ky::Quat<float>::rotate(orientation, ky::Vec3<float>{0, 1, 0});
        box.axes[2] = ky::Quat<float>::rotate(orientation, ky::Vec3<float>{0, 0, 1});
        nav::debugBoxes()[unit->id()] = box;
        stored.insert(unit->id());
        navDebug->drawer->overlayFlags |= NavDebugDraw::kRebuildWorldOverlay;
    }
    for (int32_t gone : navDebug->boxIds)
        if (!stored.count(gone)) {
            nav::debugBoxes().erase(gone);
            navDebug->drawer->overlayFlags |= NavDebugDraw::kRebuildWorldOverlay;
        }
    navDebug->boxIds = std::move(stored);
}

}  // namespace client
