/*
 * Turns a unit's body into a fixed obstacle and keeps the world's set of such obstacles. The
 * constructor changes the body, then adds the mesh and the cost stamp if the path graph holder
 * leads to a world that can take them. The destructor finds the geometry through the same holder,
 * so the holder must outlive the structure. The registry functions own structures through raw
 * pointers and give the world a new stamp whenever the set changes.
 */
#include "nav/path/NavStructure.h"

#include <atomic>
#include <unordered_set>

#include "ky/Log.h"
#include "ky/Mat3.h"
#include "ky/Quat.h"
#include "nav/NavWorld.h"
#include "nav/StructureSpec.h"
#include "nav/path/PathGraph.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"

namespace nav {

namespace {

NavWorld* worldOf(PathGraph* holder) { return holder && holder->get() ? holder->get()->world : nullptr; }

// A missing link anywhere on the way gives null, and the callers then skip their mesh step.
CollisionGeometry* geometryOf(PathGraph* holder)
{
    NavWorld* world = worldOf(holder);
    if (!world || !world->state || !world->state->physicsWorld)
        return nullptr;
    return world->state->physicsWorld->collisionGeometry.get();
}

// Stamps are unique across worlds, so a reader's index of one world's
// structures can never pass for another's (a new world may take a dead
// one's address).
void restamp(NavWorldState& state)
{
    // Relaxed order is enough: the counter guards no other data and only has to give distinct
    // values. The first stamp is 1.
    static std::atomic<uint64_t> stamps{0};
    state.structuresStamp = stamps.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

NavStructure::NavStructure(PathGraph* pathGraph, DynamicObj* object, const ky::Vec3<float>& halfExtents,
                           int32_t entityId, const CollisionMesh* meshTemplate, const StructureSpec* spec)
    : object(object), entityId(entityId), pathGraph(pathGraph)
{
    ky::Mat3 rotation = ky::Quat<float>::toMat3(object->orient);
    box.center = object->pos;
    box.halfExtents = halfExtents;
    for (int i = 0; i < 3; ++i)
        box.axes[i] = {rotation(0, i), rotation(1, i), rotation(2, i)};
    bounds = box.bounds();

    if (object->spec().type != PT_Structure)
        KY_LOG(Error) << "'Structure' component was created (due to UNITTYPE_Structure flag) and found a "
                         "physics:type that is incompatable. Please set physics:type = 'Structure' for this unit.";

    // Fixed in place: every navigation test sees the flag, nothing pushes
    // it, and it collides with mobiles and projectiles but not with other
    // structures.
    object->isStructure = true;
    object->collideWithTypes = PT_Mobile | PT_Projectile;
    // A body that lacks the layer keeps layersChanged as it was.
    if (object->collisionLayers & WL_Structure) {
        object->collisionLayers &= ~WL_Structure;
        object->layersChanged = true;
    }
    object->allowPushing = false;
    object->pushRank = 255;

    // Without a template or a geometry the mesh stays null, which is what the destructor tests.
    if (meshTemplate)
        if (CollisionGeometry* geometry = geometryOf(pathGraph))
            mesh = geometry->addMeshInstance(*meshTemplate, box.center, ky::Quat<float>::fromMatrix(rotation));

    if (spec && spec->cost_stamp)
        if (NavWorld* world = worldOf(pathGraph))
            costStamp = stampBox(*world, object->getObb(), *spec->cost_stamp);
}

NavStructure::~NavStructure()
{
    if (mesh) {
        // A mesh that left the list already stays out; the reference goes
        // either way.
        if (CollisionGeometry* geometry = geometryOf(pathGraph))
            geometry->removeMesh(mesh.get());
        mesh = nullptr;
    }
    CostStampSet::destroy(costStamp);
}

NavStructure* addStructure(NavWorld& world, std::unique_ptr<NavStructure> structure)
{
    if (!world.state || !structure)
        return nullptr;
    // Ownership passes to the set here. On the early return above, the unique_ptr still owns the
    // structure and frees it.
    NavStructure* s = structure.release();
    world.state->structures.insert(s);
    restamp(*world.state);
    return s;
}

bool destroyStructure(NavWorld& world, NavStructure* structure)
{
    // The lookup compares addresses without reading through the pointer, so null or an
    // unregistered pointer just gives false.
    if (!world.state || !world.state->structures.erase(structure))
        return false;
    restamp(*world.state);
    delete structure;
    return true;
}

void destroyAllStructures(NavWorld& world)
{
    if (!world.state)
        return;
    std::unordered_set<NavStructure*> all;
    // The set is emptied before the first delete, so code run by a destructor finds no
    // half-destroyed structure in it.
    all.swap(world.state->structures);
    restamp(*world.state);
    for (NavStructure* s : all)
        delete s;
}

}  // namespace nav
