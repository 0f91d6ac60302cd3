/*
 * Draws the navigation state of one world as debug meshes and canvas lines, and turns mouse and
 * key events into picks and view changes. Input mostly sets flags and requests, which the next
 * update consumes: it binds the world, steps the droplets, rebuilds what was asked for and redraws
 * the agent lines. Built instances are kept in one list per overlay, and a rebuild takes its own
 * list out of the scene before filling it again. The route walk and the flow arrows are free
 * functions that work on search results without a renderer.
 */
#include "nav/debug/NavDebugDraw.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <unordered_set>

#include "ky/Log.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "nav/Agent.h"
#include "nav/Formation.h"
#include "nav/NavLog.h"
#include "nav/NavWorld.h"
#include "nav/debug/NavDebugShapes.h"
#include "nav/path/FlowCell.h"
#include "nav/path/NavStructure.h"
#include "nav/path/Path.h"
#include "nav/path/PathGraph.h"
#include "nav/path/SearchSpace.h"
#include "nav/path/SearchSpaceRegistry.h"
#include "nav/path/Voxel.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/canvas/MeshBuilder.h"
#include "vorl/geometry/Ray.h"
#include "vorl/platform/UIEvent.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/Scene.h"
#include "vorl/render/Texture.h"

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;
namespace dc = nav::debugColor;

namespace nav {

// The map is created on the first call and shared by all callers from then on. It is ordered by
// key, which gives the overlay a steady drawing order.
std::map<int32_t, ky::OBB>& debugBoxes()
{
    static std::map<int32_t, ky::OBB> boxes;
    return boxes;
}

// Follows the chain of route results from start, calls marker once for each border crossed and
// returns that count. The walk ends at a result without a border, at a missing result or at a
// location seen before. If A leads to B, B to C, and C has no border, two waypoints are marked. A
// lookup that has nothing for start gives 0 without a warning.
size_t walkRoute(const Location& start, const std::function<const PathResult*(const Location&)>& lookup,
                 const std::function<void(const V3&)>& marker)
{
    const PathResult* result = lookup(start);
    Location at = start;
    std::unordered_set<Location, LocationKeyHash> seen;
    size_t markers = 0;
    while (result && result->border) {
        // insert reports false for a location already walked. Without this check, results leading
        // from A to B and back to A would keep the loop running forever.
        if (!seen.insert(at).second) {
            KY_LOG(Warn) << "nav: route results loop back to sectorLoc[" << at.sector << ":" << at.smallIsland
                         << "]; the route walk stops there";
            break;
        }
        marker(result->waypoint);
        ++markers;
        // The key names both ends of the border but not the direction of travel, so the next
        // location is whichever end the walk is not standing on.
        const BorderKey& k = result->border->key;
        const Location next = k.lo == at ? k.hi : k.lo;
        const PathResult* nextResult = lookup(next);
        if (!nextResult) {
            KY_LOG(Warn) << "Missing a path result from sectorLoc[" << at.sector << ":" << at.smallIsland
                         << "] -> to secctorLoc[" << next.sector << ":" << next.smallIsland << "]";
            break;
        }
        at = next;
        result = nextResult;
    }
    return markers;
}

// Makes one arrow for each cell that has, or can be given, a valid direction. It also writes to
// the space, since a missing direction is computed and stored in the cell on the way. Without a
// path graph the list is empty.
std::vector<FlowArrow> routeFlowArrows(SearchSpace& space)
{
    std::vector<FlowArrow> out;
    const PathGraphImpl* graph = space.pathGraph();
    if (!graph)
        return out;
    // Gathered into a set up front because each cell below is looked up in it by voxel address.
    std::unordered_set<const Voxel*> parked;
    for (const auto& [sector, seeds] : space.parkedSeeds)
        for (const IntegratorImpl::Seed& seed : seeds)
            parked.insert(seed.voxel);
    const uint8_t generation = space.integrator ? space.integrator->generation : 0;
    std::vector<uint32_t> sectors;
    for (const auto& [id, cells] : space.flowCells)
        sectors.push_back(id);
    // Sorting the ids makes the arrows come out in the same order however flowCells iterates.
    std::sort(sectors.begin(), sectors.end());
    for (uint32_t id : sectors) {
        const Sector* sector = graph->getSector(id);
        if (!sector)
            continue;
        std::vector<FlowCell>& cells = space.flowCells[id];
        // Cell i belongs to voxel i of the sector, so the shorter of the two arrays bounds the
        // loop.
        const size_t n = std::min(cells.size(), sector->voxels.size());
        for (size_t i = 0; i < n; ++i) {
            FlowCell& cell = cells[i];
            const Voxel& v = *sector->voxels[i];
            if (!cell.directionValid())
                space.computeFlowDirection(v, cell);
            if (!cell.directionValid())
                continue;
            // The first matching case wins, so a cell that is both in the wave and parked shows
            // green. Red is what remains: a pathable cell with a direction whose generation is not
            // the integrator's current one.
            ky::Color colour = debugColor::kRed;
            if (cell.inWave())
                colour = debugColor::kGreen;
            else if (parked.count(&v))
                colour = debugColor::kMagenta;
            else if (cell.flags & FlowCell::kNoDirection)
                colour = debugColor::kOrange;
            else if (!v.isPathableFor(0))
                colour = debugColor::kAzure;
            else if (cell.generation == generation)
                colour = debugColor::kYellow;
            const V3 centre = voxelCentre(v.pos);
            out.push_back({centre, centre + cell.direction * 3.0f, colour});
        }
    }
    return out;
}

}  // namespace nav

namespace {

// The AnySurface, LandHorizontal, ... cycle of key 9.
constexpr int32_t kLayerCycle[] = {WL_AnySurface, WL_LandHorizontal, WL_WaterSurface, WL_DeepWater, WL_Seafloor,
                                   WL_LandVertical, WL_Structure,    WL_AnyGround,    WL_AnyLayer};

// Null entries are tolerated. The list is emptied as well, so a rebuild can append to it straight
// away and no instance is removed twice.
template <class List> void removeAll(List& list)
{
    for (auto& i : list)
        if (i)
            i->removeFromScene();
    list.clear();
}

// Hit distance of a ray against a sphere, or false; negative inside it.
bool raySphere(const NavDebugRay& ray, const V3& centre, float radius, float& t)
{
    // With a unit direction the hit distance solves t x t + 2bt + c = 0. From 10 units in front of
    // a sphere of radius 2, b = -10 and c = 96, so disc = 4 and t = 10 - 2 = 8.
    const V3 m = ray.origin - centre;
    const float c = ky::lengthSquared(m) - radius * radius;
    const float b = ky::dot(m, ray.direction);
    // A start outside the sphere (c above 0) that faces away from the centre (b above 0) cannot
    // hit it, though the equation could still have roots behind the start.
    if (c > 0.001f && b > 0.001f)
        return false;
    const float disc = b * b - c;
    if (disc < 0)
        return false;
    t = -b - std::sqrt(disc);
    return true;
}

ky::Color typeColour(const nav::Agent& a) { return a.isAirOrOrbital() ? dc::kAzure : dc::kOrange; }

}  // namespace

// A null scene is allowed: the renderer and lighting then stay null, and the drawing methods test
// for them before they build meshes.
NavDebugDraw::NavDebugDraw(vorl::ren::Scene* s) : scene(s)
{
    renderer = s ? s->getRenderer() : nullptr;
    const uint32_t seconds = uint32_t(uint64_t(std::time(nullptr)));
    randomState = seconds * 2463534242u;
    // The shift-and-xor generator in recolor turns 0 into 0 forever, so a zero seed would give the
    // same palette on every recolour.
    if (randomState == 0)
        randomState = 1;
    // The two child canvases are cleared at different moments: the agents canvas once per update,
    // the axes canvas on each agent drawn. The axes canvas also carries its own transform, so its
    // lines can be given relative to the agent.
    rootCanvas = ky::Ref<vorl::Canvas>(new vorl::Canvas);
    axesCanvas = ky::Ref<vorl::Canvas>(new vorl::Canvas);
    agentsCanvas = ky::Ref<vorl::Canvas>(new vorl::Canvas);
    rootCanvas->add(axesCanvas).add(agentsCanvas);
    if (scene) {
        presence.attach(rootCanvas, scene, renderer ? renderer->getMeshFactory() : nullptr);
        lighting = scene->createLightingEnvironment();
    }
    if (lighting) {
        const ky::Vec4<float> colours[4] = {{128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1},
                                            {169 / 255.0f, 169 / 255.0f, 169 / 255.0f, 1},
                                            {1, 1, 1, 1},
                                            {1, 1, 1, 1}};
        // 2 x 2 + 3 x 3 + 1 x 1 = 14, so dividing by the root of 14 gives a unit direction, shared
        // by the ambient term and the primary light.
        const V3 d = V3{2, -3, -1} / std::sqrt(14.0f);
        ky::Ref<vorl::Texture> ambient = lighting->createAmbientLookup(colours);
        lighting->setAmbient(d, V3{0, 0, 0}, ambient.get());
        ky::Ref<vorl::ren::LightInstance> light = lighting->createLight();
        if (light) {
            light->setDiffuse({1.5f, 1.5f, 1.5f, 1.5f});
            light->setSpecular({0.2f, 0.2f, 0.2f, 0.2f});
            light->setDirection(d.x, d.y, d.z);
            lighting->setPrimaryLight(light.get());
        }
    }
    // Makes the first update that has a world build the overlay and the voxel boxes without
    // waiting for a key.
    overlayFlags |= kRebuildWorldOverlay;
    mode = 3;
    voxelBoxesRequested = true;
    routeResultCount = 0;
}

NavDebugDraw::~NavDebugDraw()
{
    // Takes out the overlays tied to the world. The droplet spheres are not among them, so they
    // are removed separately below. After shutdown the world is null and the lists are empty, so
    // these steps find nothing to remove.
    unbindWorld();
    for (auto& [id, sphere] : dropletSpheres)
        sphere->removeFromScene();
    dropletSpheres.clear();
    presence.clear();
    droplets.clear();
    inspectedSearchSpace = nullptr;
}

void NavDebugDraw::shutdown()
{
    // The scene goes away with the server: nothing is removed from it.
    world = nullptr;
    renderer = nullptr;
    lighting = nullptr;
    scene = nullptr;
    worldOverlayInstances.clear();
    worldOverlayMeshes.clear();
    voxelBoxInstances.clear();
    pickedVoxelInstances.clear();
    agentBoxes.clear();
    routeInstances.clear();
    groupInstances.clear();
    goalMarker = nullptr;
    dropletSpheres.clear();
    dropletMeshes.clear();
    droplets.clear();
    routeSearchSpace = nullptr;
    inspectedSearchSpace = nullptr;
    // The presence lets go of the scene; its last instances hold their own references.
    presence.attach(nullptr, nullptr, nullptr);
    // drawAgent and update test these canvases for null, so a later call draws no lines.
    rootCanvas = axesCanvas = agentsCanvas = nullptr;
}

void NavDebugDraw::setInspectedSearchSpace(nav::SearchSpace* space)
{
    if (inspectedSearchSpace.get() != space)
        inspectedSearchSpace = space;
}

// Detaches from the current world and removes what was drawn for it. The old world's state is
// written here, so a switch to another world, or to null, must happen while the old one still
// exists.
void NavDebugDraw::unbindWorld()
{
    if (world && world->state)
        world->state->debugDraw = nullptr;
    removeAll(worldOverlayInstances);
    removeAll(worldOverlayMeshes);
    removeAll(voxelBoxInstances);
    removeAll(pickedVoxelInstances);
    removeAll(routeInstances);
    removeAll(groupInstances);
    for (auto& [id, box] : agentBoxes)
        box->removeFromScene();
    agentBoxes.clear();
    if (goalMarker)
        goalMarker->removeFromScene();
    goalMarker = nullptr;
    world = nullptr;
}

// Puts a mesh into the scene, moved by at. The result is null without a scene or a mesh, and
// callers test it before storing, so the instance lists gain no null entries.
ky::Ref<vorl::ren::MeshInstance> NavDebugDraw::place(vorl::Mesh* mesh, bool lit, const V3& at)
{
    if (!scene || !mesh)
        return nullptr;
    const ky::Mat4 t = ky::Mat4::fromTranslation(at);
    return scene->createMeshInstance(mesh, lit ? lighting.get() : nullptr, &t, 0);
}

// The instances are unlit and get no offset, because the builders are filled with world
// coordinates.
void NavDebugDraw::placeAll(vorl::PositionMeshBuilder& builder, InstanceList& into)
{
    builder.flush();
    for (const ky::Ref<vorl::Mesh>& m : builder.getMeshes())
        if (ky::Ref<vorl::ren::MeshInstance> i = place(m.get(), false, V3{}))
            into.push_back(i);
}

// The agent selected by a click, or else the first one in the world's container, so that paths,
// goals and droplet tests can be shown before anything is picked. Null without a world or agents.
nav::Agent* NavDebugDraw::focusAgent() const
{
    if (!world)
        return nullptr;
    if (world->state->debugAgent)
        return world->state->debugAgent;
    return world->state->agents.empty() ? nullptr : world->state->agents.begin()->second.get();
}

// Runs once per frame. The world must be bound before anything else, as the steps below read its
// state without further checks. Passing null unbinds the old world and ends the update there.
void NavDebugDraw::update(nav::NavWorld* w, float dt)
{
    if (w != world) {
        unbindWorld();
        world = w;
        if (world)
            world->state->debugDraw = this;
    }
    if (!world)
        return;
    // The space is held only while some droplet is unfinished. Once it is let go, drawDroplets
    // sees no live droplets and takes their spheres away in the same update.
    if (inspectedSearchSpace) {
        if (droplets.anyUnfinished())
            droplets.step(*inspectedSearchSpace, dt);
        else
            setInspectedSearchSpace(nullptr);
    }
    // The box registry has no change signal of its own, so its size is compared: going from 3
    // boxes to 4 triggers a rebuild.
    if (nav::debugBoxes().size() != lastRegistrySize) {
        lastRegistrySize = nav::debugBoxes().size();
        overlayFlags |= kRebuildWorldOverlay;
    }
    // recolor rebuilds the overlay itself, and that rebuild clears the flag, so the test below
    // does not do the work a second time in this update.
    if (recolorRequested)
        recolor();
    if (overlayFlags & kRebuildWorldOverlay)
        rebuildWorldOverlay();
    drawGoalMarker();
    if (voxelBoxesRequested)
        drawVoxelBoxes();
    drawPickedVoxel();
    drawGroups();
    if (!world->state->agents.empty())
        updateAgentBoxes();
    if (agentsCanvas)
        agentsCanvas->clear();
    if (viewFlags & kAllAgents) {
        for (auto& [id, a] : world->state->agents)
            drawAgent(a.get());
    } else {
        drawAgent(focusAgent());
    }
    drawDroplets();
    if (scene)
        presence.update();
    // The request stays set until there is an agent to run it for. As this comes after the
    // drawing, the new droplets first move and appear in the next update.
    if (dropletTestRequested) {
        if (nav::Agent* a = focusAgent()) {
            dropletTestRequested = false;
            const V3 point = dropletTestPoint;
            (void)a;
            startDropletTest(point);
        }
    }
}

// Searches from the agent that has the focus to point, using its move type, and seeds droplets
// over the result. If no space comes back, the earlier inspection goes on undisturbed.
void NavDebugDraw::startDropletTest(const V3& point)
{
    nav::Agent* a = focusAgent();
    if (!a || !world)
        return;
    ky::Ref<nav::SearchSpace> space = nav::createSearchSpace(*world, a->requester(), point, uint8_t(a->mMoveType), 10.0f);
    if (!space)
        return;
    // The member's reference keeps the space alive once the local one is gone, since update goes
    // on stepping the droplets in it.
    setInspectedSearchSpace(space.get());
    droplets.seed(*space);
}

// Matches the spheres in the scene to the current droplets by sequence id: known ids are moved,
// new ids get a sphere, and spheres whose id was not seen are removed at the end.
void NavDebugDraw::drawDroplets()
{
    std::unordered_set<int32_t> live;
    if (inspectedSearchSpace && renderer) {
        for (const nav::Droplet& d : droplets.droplets) {
            live.insert(d.sequenceId);
            auto it = dropletSpheres.find(d.sequenceId);
            if (it != dropletSpheres.end()) {
                // A known droplet's sphere is only moved; its colour was settled by the state the
                // droplet had when the sphere was made.
                it->second->setTransform(ky::Mat4::fromTranslation(d.position));
                continue;
            }
            const ky::Color colour = d.state == nav::Droplet::Moving     ? dc::kDarkGreen
                                     : d.state == nav::Droplet::NoFlow   ? dc::kYellow
                                     : d.state == nav::Droplet::NoGround ? dc::kCyan
                                     : d.state == nav::Droplet::Looping  ? dc::kDarkViolet
                                                                         : dc::kRed;
            // One mesh per colour, shared by its spheres: the failing seeds
            // come back under a new sequence id every step, thousands of them
            // on a small planet.
            ky::Ref<vorl::Mesh>& sphere = dropletMeshes[d.state];
            if (!sphere)
                sphere = nav::makeSphereMesh(*renderer, colour, 1.0f, 1);
            if (auto i = place(sphere.get(), true, d.position))
                dropletSpheres[d.sequenceId] = i;
        }
    }
    // With nothing inspected the live set is empty, so this loop clears all spheres. erase hands
    // back the next iterator, which is why only the keeping branch advances.
    for (auto it = dropletSpheres.begin(); it != dropletSpheres.end();) {
        if (live.count(it->first)) {
            ++it;
            continue;
        }
        it->second->removeFromScene();
        it = dropletSpheres.erase(it);
    }
}

// Steps the random state and refills the palette from a new starting point between 0 and 99, then
// rebuilds the overlay at once so that its colours match.
void NavDebugDraw::recolor()
{
    uint32_t x = randomState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    randomState = x;
    const uint32_t base = x % 100;
    const nav::PathGraphImpl* graph = world ? world->pathGraph() : nullptr;
    // One entry for each pair of live sector and small island number: 40 sectors with island ids
    // up to 5 give 200 colours. Without a graph the palette becomes empty.
    const uint32_t n = graph ? uint32_t(graph->liveSectorCount) * uint32_t(graph->maxSmallIslandId) : 0;
    palette.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        // Neighbouring entries take consecutive palette numbers, and all four channels are scaled
        // by 0.7.
        const ky::Color c = nav::paletteColor(base + i);
        palette[i] = ky::Color{0.7f * c.r, 0.7f * c.g, 0.7f * c.b, 0.7f * c.a};
    }
    rebuildWorldOverlay();
    recolorRequested = false;
}

void NavDebugDraw::rebuildWorldOverlay()
{
    removeAll(worldOverlayInstances);
    removeAll(worldOverlayMeshes);
    // Cleared before the early return, so a request made without a renderer or world is dropped
    // instead of being retried on each update.
    overlayFlags &= uint8_t(~kRebuildWorldOverlay);
    if (!renderer || !world)
        return;
    vorl::MeshFactory* f = renderer->getMeshFactory();
    // Lines are batched into one builder per material. The solid arrows and cubes of the borders
    // are separate lit instances and go into the other list.
    vorl::PositionMeshBuilder a(f, true, 0, 0), b(f, true, 0, 0), c(f, true, 0, 0);
    a.setMaterial(nav::makeLineMaterial(dc::kMagenta));
    b.setMaterial(nav::makeLineMaterial(dc::kAzure));
    c.setMaterial(nav::makeLineMaterial(dc::kYellow));
    if (overlayFlags & kFlowField) {
        // Cell arrows need an inspected space; the sector and border arrows further down need only
        // the path graph.
        if (nav::SearchSpace* s = inspectedSearchSpace.get())
            for (nav::Voxel& v : world->voxels)
                if (const nav::FlowCell* cell = s->getFlow(v))
                    nav::addFlowArrow(a, b, c, v, *cell);
        if (nav::PathGraphImpl* graph = world->pathGraph()) {
            for (const ky::Ref<nav::Sector>& sector : graph->sectorsById) {
                if (!sector)
                    continue;
                const V3 centre = sector->box.center();
                // Moves the sector's centre 50 units outward from the world's origin along its own
                // direction. A centre 500 units out is scaled by 1 + 50 / 500 = 1.1 and lands at
                // 550. The border's point below is raised by 5 in the same way.
                const V3 start = centre + centre * (50 / (ky::length(centre) + 1.1754944e-38f));
                for (const ky::Ref<nav::Border>& border : sector->borders) {
                    if (!border->centreVoxel)
                        continue;
                    const V3 v = nav::voxelCentre(border->centreVoxel->pos);
                    const V3 point = v + v * (5 / (ky::length(v) + 1.1754944e-38f));
                    // Red stays for borders that are not open. An open one shows both of its
                    // sectors: the cube takes a darker tint of the lo side's colour and the arrow
                    // the hi side's colour.
                    ky::Color marker = dc::kRed, arrow = dc::kRed;
                    if (border->flags & nav::Border::kOpen) {
                        // Sector ids start at 1000 and run past the palette.
                        const ky::Color lo = nav::paletteEntry(palette, border->key.lo.sector);
                        marker = ky::Color{0.75f * lo.r, 0.75f * lo.g, 0.75f * lo.b, 0.75f * lo.a};
                        arrow = nav::paletteEntry(palette, border->key.hi.sector);
                    }
                    ky::Ref<vorl::Mesh> am = nav::makeArrowMesh(*renderer, start, point, 5, arrow);
                    if (auto i = place(am.get(), true, V3{}))
                        worldOverlayInstances.push_back(i);
                    ky::Ref<vorl::Mesh> cm = nav::makeCubeMesh(*renderer, marker, 5, 1);
                    if (auto i = place(cm.get(), true, point))
                        worldOverlayInstances.push_back(i);
                }
            }
        }
    }
    // Each structure's navigation box in yellow and its body's box in cyan;
    // by entity id, so the overlay is the same from run to run.
    std::vector<const nav::NavStructure*> structures(world->state->structures.begin(),
                                                     world->state->structures.end());
    std::sort(structures.begin(), structures.end(),
              [](const nav::NavStructure* x, const nav::NavStructure* y) { return x->entityId < y->entityId; });
    for (const nav::NavStructure* st : structures) {
        nav::addColorObbOutline(c, st->box, dc::kYellow, dc::kYellow);
        if (st->object)
            nav::addColorObbOutline(b, st->object->getObb(), dc::kCyan, dc::kCyan);
    }
    for (const auto& [key, box] : nav::debugBoxes())
        nav::addColorObbOutline(a, box, dc::kAzure, dc::kCyan);
    placeAll(a, worldOverlayMeshes);
    placeAll(b, worldOverlayMeshes);
    placeAll(c, worldOverlayMeshes);
}

// Draws the voxels as boxes for the current mode. Mode 7 colours them by large island, mode 6 by
// pathable or not, and the other modes by debug colour, filtered by the chosen world layer. Voxels
// that have nothing to show in a mode are skipped.
void NavDebugDraw::drawVoxelBoxes()
{
    removeAll(voxelBoxInstances);
    // One request gives one redraw; between requests the boxes stay as they were built.
    voxelBoxesRequested = false;
    if (!renderer || !world)
        return;
    const nav::Agent* agent = world->state->debugAgent;
    // Without a selected agent the boxes are judged for move type 0.
    const uint8_t m = agent ? uint8_t(agent->mMoveType) : 0;
    const nav::PathGraphImpl* graph = world->pathGraph();
    vorl::PositionMeshBuilder builder(renderer->getMeshFactory(), true, 0, 0);
    builder.setMaterial(nav::makeLineMaterial(dc::kWhite));
    for (const nav::Voxel& v : world->voxels) {
        ky::Color colour;
        if (mode == 7) {
            if (!v.isPathableFor(m)) {
                colour = dc::kRed;
            } else {
                // The test for m below 8 must come before the array access, as moveEntries is
                // indexed by move type. Without a graph there are no islands to tell apart, so
                // mode 7 then shows only the red voxels.
                if (!graph || m >= 8 || !v.moveEntries[m].present())
                    continue;
                const nav::Location l{v.sectorId, v.moveEntries[m].smallIsland};
                // A negative number means that the location has no large island for this move
                // type, and it must not reach the palette lookup as an unsigned index.
                const int32_t k = graph->largeIslandOf(l, m);
                if (k < 0)
                    continue;
                colour = nav::paletteEntry(palette, size_t(k));
            }
        } else if (mode == 6) {
            colour = v.isPathableFor(m) ? nav::paletteEntry(palette, 0) : dc::kRed;
        } else if (worldLayer == WL_AnySurface) {
            // A present entry of cost 0 is skipped, which leaves the voxels that cost something or
            // have no entry for this move type.
            if (m < 8 && v.moveEntries[m].present() && v.moveEntries[m].cost == 0)
                continue;
            colour = v.getDebugColour(m);
            if (colour == dc::kBlack)
                continue;
        } else {
            if (!v.matchesWorldLayers(worldLayer))
                continue;
            colour = v.getDebugColour(m);
        }
        nav::addColorVoxelBox(builder, v, colour, 0.9f);
    }
    placeAll(builder, voxelBoxInstances);
}

// Outlines the picked voxel and draws the flow arrows of it and its pathable neighbours. The work
// is done only when a different voxel is picked; picking a spot that has no voxel removes the old
// drawing.
void NavDebugDraw::drawPickedVoxel()
{
    if (pickedVoxel == lastPickedVoxelDrawn)
        return;
    lastPickedVoxelDrawn = pickedVoxel;
    removeAll(pickedVoxelInstances);
    if (!pickedVoxel || !renderer || !world)
        return;
    vorl::MeshFactory* f = renderer->getMeshFactory();
    vorl::PositionMeshBuilder e(f, true, 0, 0), fb(f, true, 0, 0), g(f, true, 0, 0);
    e.setMaterial(nav::makeLineMaterial(dc::kMagenta));
    fb.setMaterial(nav::makeLineMaterial(dc::kAzure));
    g.setMaterial(nav::makeLineMaterial(dc::kYellow));
    std::vector<const nav::Voxel*> listed;
    // Neighbour entries can hold the no-voxel mark, so they are checked against it and against the
    // array's size before being used as an index.
    for (uint32_t n : pickedVoxel->neighbours)
        if (n != nav::kNoVoxel && n < world->voxels.size() && world->voxels[n].isPathableFor(0))
            listed.push_back(&world->voxels[n]);
    listed.push_back(pickedVoxel);
    nav::SearchSpace* space = inspectedSearchSpace.get();
    // The search space of the selected agent's own path takes precedence over the inspected one.
    if (const nav::Agent* a = world->state->debugAgent; a && a->mPath && a->mPath->searchSpace)
        space = a->mPath->searchSpace;
    for (const nav::Voxel* v : listed) {
        // Only the picked voxel gets a box: magenta when move type 0 can path through it, yellow
        // when it cannot.
        if (v == pickedVoxel)
            nav::addVoxelBox(v->isPathableFor(0) ? e : g, *v, 0.9f);
        if (space && v->isPathableFor(0))
            if (const nav::FlowCell* cell = space->findCell(v))
                nav::addFlowArrow(e, fb, g, *v, *cell);
    }
    placeAll(e, pickedVoxelInstances);
    placeAll(fb, pickedVoxelInstances);
    placeAll(g, pickedVoxelInstances);
}

void NavDebugDraw::drawGoalMarker()
{
    nav::Agent* agent = focusAgent();
    if (!agent)
        return;
    nav::SearchSpace* s = agent->mPath ? agent->mPath->searchSpace : nullptr;
    if (!s) {
        // Forgets the last goal, so that a later search space with another key places the marker
        // again.
        goalVoxel = nav::VoxelPos{0, 0, 0};
        routeResultCount = 0;
        return;
    }
    // Comes before the mode test below, so the route is drawn in all modes while the marker is
    // limited to modes 4 and 5 or the flow field view.
    drawRoute(*agent);
    if (!(mode == 4 || mode == 5 || (overlayFlags & kFlowField)))
        return;
    // The marker moves only when the space's key changes. goalVoxel starts over at 0, 0, 0
    // whenever the agent has no search space.
    if (s->key == goalVoxel)
        return;
    if (!goalMarker && renderer) {
        ky::Ref<vorl::Mesh> cube = nav::makeCubeMesh(*renderer, dc::kPaleYellow, 2.0f, 0.5f);
        goalMarker = place(cube.get(), true, s->goalPosition);
    }
    if (goalMarker)
        goalMarker->setTransform(ky::Mat4::fromTranslation(s->goalPosition));
    goalVoxel = s->key;
    // Makes drawRoute see a changed count on the next update, provided the space has any results,
    // and so redraw the route for the new goal.
    routeResultCount = 0;
}

// Marks the waypoints of the agent's route with cubes and, when asked, adds the flow arrows. It is
// called on each update but rebuilds only after the goal, the number of reached cells or the
// number of route results has changed.
void NavDebugDraw::drawRoute(nav::Agent& agent)
{
    nav::SearchSpace* s = agent.mPath ? agent.mPath->searchSpace : nullptr;
    if (!s || s->flowCells.empty())
        return;
    uint64_t reached = 0;
    for (const auto& [sector, cells] : s->flowCells)
        for (const nav::FlowCell& c : cells)
            reached += std::isfinite(c.cost);
    V3 goal;
    agent.getGoalPosition(goal);
    if (reached == lastReachedCells && goal == routeGoal && int32_t(s->routeResults.size()) == routeResultCount)
        return;
    lastReachedCells = reached;
    // Removed before the checks below, so a path that has lost its route leaves no old markers
    // behind.
    removeAll(routeInstances);
    // An agent following in a formation is steered by its subgroup's path, so the walk starts from
    // that path's location. The results still come from the agent's own search space.
    nav::Path* followed = agent.mPath.get();
    if (agent.mFormationSlot && (agent.mFormationSlot->flags & nav::FormationSlot::kFollow) && agent.mSubGroup) {
        followed = agent.mSubGroup->path.get();
        if (!followed)
            return;
    }
    if (followed->state == nav::Path::NoRoute || !followed->pathGraph || !followed->currentVoxel ||
        !followed->searchSpace)
        return;
    // Recorded only once the route can really be walked. After an early return above, a differing
    // goal or count makes the next call try again.
    routeGoal = goal;
    routeResultCount = int32_t(s->routeResults.size());
    routeSearchSpace = s;
    nav::walkRoute(
        followed->currentLocation,
        [&](const nav::Location& l) -> const nav::PathResult* {
            auto it = s->routeResults.find(l);
            // The walk keeps pointers into routeResults between steps, so the marker callback must
            // not change that map.
            return it == s->routeResults.end() ? nullptr : &it->second;
        },
        [&](const V3& waypoint) {
            if (!renderer)
                return;
            ky::Ref<vorl::Mesh> cube = nav::makeCubeMesh(*renderer, dc::kYellow, 3.0f, 1);
            if (auto i = place(cube.get(), true, waypoint))
                routeInstances.push_back(i);
        });
    if ((overlayFlags & kRouteFlow) && renderer) {
        for (const nav::FlowArrow& f : nav::routeFlowArrows(*s)) {
            ky::Ref<vorl::Mesh> arrow = nav::makeArrowMesh(*renderer, f.tail, f.tip, 1, f.colour);
            if (auto i = place(arrow.get(), true, V3{}))
                routeInstances.push_back(i);
        }
    }
}

// Rebuilds the group shapes on each update. Removing them comes before the flag test, so switching
// the view off clears them on the next update.
void NavDebugDraw::drawGroups()
{
    removeAll(groupInstances);
    if (!(viewFlags & kGroupsOfAllAgents) || !world || !renderer)
        return;
    std::unordered_set<const nav::Group*> drawn;
    for (auto& [id, a] : world->state->agents) {
        // Agents without a subgroup are passed over. insert reports false for a group already
        // handled, so a group of ten agents is drawn once, not ten times.
        if (!a->mSubGroup || !drawn.insert(a->mSubGroup->group.get()).second)
            continue;
        a->mSubGroup->group->forEachSubGroup([&](nav::SubGroup& sub) {
            const V3 p = sub.anchor;
            const V3 u = ky::normalize(p);
            auto add = [&](ky::Ref<vorl::Mesh> m, const V3& at) {
                if (auto i = place(m.get(), true, at))
                    groupInstances.push_back(i);
            };
            // The spheres are built around their own origin and placed at the anchor, while the
            // line and the arrow already hold world coordinates and get no offset.
            add(nav::makeSphereMesh(*renderer, dc::kDarkGreen, sub.extent, 1), p);
            add(nav::makeSphereMesh(*renderer, dc::kDeepOrange, 20, 1), p);
            add(nav::makeLineMesh(*renderer, p - u * 100.0f, p + u * 100.0f), V3{});
            add(nav::makeArrowMesh(*renderer, p, p + sub.forward * 50.0f, 5, dc::kYellow), V3{});
        });
    }
}

// Creates missing agent boxes while the view flag is on, then, whatever the flag, moves the
// existing ones along with their bodies and drops those whose agent has gone.
void NavDebugDraw::updateAgentBoxes()
{
    auto& agents = world->state->agents;
    // Comparing sizes avoids a lookup per agent on each update. If agent 3 leaves as agent 4
    // arrives, the sizes still agree, but the loop below erases box 3, so the next update finds 2
    // against 3 and creates box 4.
    if ((viewFlags & kAgentBoxes) && agentBoxes.size() != agents.size() && renderer) {
        for (auto& [id, a] : agents) {
            if (agentBoxes.count(id))
                continue;
            const DynamicObj& b = a->body();
            // Bodies that are not boxes get a cube as wide as their diameter, up to 15: radius 5
            // gives 10, and radius 20 gives 15 rather than 40.
            ky::Ref<vorl::Mesh> mesh = b.spec().shape == PS_Box
                                           ? nav::makeBoxMesh(*renderer, typeColour(*a), b.extents * 0.5f, 1)
                                           : nav::makeCubeMesh(*renderer, typeColour(*a),
                                                               std::min(2 * b.radius, 15.0f), 1);
            if (auto i = place(mesh.get(), true, V3{}))
                agentBoxes[id] = i;
        }
    }
    for (auto it = agentBoxes.begin(); it != agentBoxes.end();) {
        auto found = agents.find(it->first);
        if (found == agents.end()) {
            it->second->removeFromScene();
            it = agentBoxes.erase(it);
            continue;
        }
        const DynamicObj& b = found->second->body();
        // The mesh was placed without an offset, so the body's rotation and position together form
        // its whole transform.
        it->second->setTransform(Q::toMat4(b.orient, b.pos));
        ++it;
    }
}

void NavDebugDraw::drawAgent(nav::Agent* agent)
{
    if (!agent || !axesCanvas || !agentsCanvas)
        return;
    const DynamicObj& b = agent->body();
    const Q& q = b.orient;
    // The body's z axis in world space, taken from the third column of the rotation matrix. No
    // rotation gives 0, 0, 1; a quarter turn about x (w = x = 0.7071) gives 0, -1, 0.
    const V3 up{2 * (q.x * q.z + q.w * q.y), 2 * (q.y * q.z - q.w * q.x), 1 - 2 * (q.x * q.x + q.y * q.y)};
    const V3 p = b.getSurfacePosition();
    const V3 head = p + up * 4.0f;
    // The canvas keeps its lines between calls, so the previous axes must go even when the axes
    // view is off.
    axesCanvas->clear();
    auto line = [](vorl::Canvas& c, const V3& a, const V3& z, const ky::Color& colour) {
        ky::Ref<vorl::PolyLineItem> item(new vorl::PolyLineItem);
        item->setLine(a, z);
        item->colour = colour;
        c.add(item);
    };
    if (viewFlags & kAgentAxes) {
        // The axis lines start at the local origin; this transform carries them to one unit above
        // the agent's surface position. The agents canvas takes world coordinates instead.
        axesCanvas->transform = ky::Mat4::fromTranslation(p + up);
        line(*axesCanvas, V3{}, agent->mHeading * 20.0f, dc::kRed);
        line(*axesCanvas, V3{}, agent->mRight * 20.0f, dc::kGreen);
        line(*axesCanvas, V3{}, up * 20.0f, dc::kAzure);
    }
    nav::addCanvasArrow(*agentsCanvas, b.prevPos, b.pos, 0.2f);
    line(*agentsCanvas, head, head + agent->mDesiredVelocity * 2.0f, dc::kWhite);
    if (nav::Path* path = agent->mPath.get()) {
        const V3 g = path->goalCopy;
        const V3 ug = ky::normalize(g);
        line(*agentsCanvas, head, g + ug * 4.0f, dc::kCyan);
        // While a recompute is pending, the path's output direction is not drawn.
        if (!path->recompute)
            line(*agentsCanvas, head, head + path->outputDirection * 5.0f + ug * 4.0f, dc::kYellow);
    } else if (agent->mState <= uint8_t(nav::AgentState::MovingToGoal)) {
        V3 goal;
        line(*agentsCanvas, head, agent->getGoalPosition(goal), dc::kCyan);
    }
    if (agent->mGoal.flags & nav::AgentGoal::kSet) {
        // The goal's radius becomes half the side of an outline box around it, so radius 3 draws a
        // box 6 units wide.
        const V3 r{agent->mGoal.radius, agent->mGoal.radius, agent->mGoal.radius};
        nav::addCanvasBoxOutline(*agentsCanvas, agent->mGoal.position - r, agent->mGoal.position + r,
                                 (agent->mGoal.flags & nav::AgentGoal::kMovedByCollision) ? dc::kDeepOrange
                                                                                            : dc::kCyan);
    }
}

void NavDebugDraw::selectAgent(nav::Agent& agent)
{
    // A reference to the world's own field, so assigning to it further down changes the selection
    // for all who read it.
    nav::Agent*& current = world->state->debugAgent;
    if (viewFlags & kAgentBoxes) {
        // Makes sure that the clicked agent already has a box to recolour. The recolouring comes
        // before current is changed, because the old agent's box must get its type colour back.
        updateAgentBoxes();
        if (&agent != current) {
            if (current)
                if (auto it = agentBoxes.find(current->mId); it != agentBoxes.end())
                    it->second->setMaterial(0, nav::makeColorMaterial(typeColour(*current), 1));
            if (auto it = agentBoxes.find(agent.mId); it != agentBoxes.end())
                it->second->setMaterial(0, nav::makeColorMaterial(dc::kNavy, 0.75f));
        }
    }
    world->addActiveAgent(agent);
    PhysicsWorld* physics = world->state->physicsWorld;
    // Only one body is watched at a time: the flag on the previous one is cleared before the new
    // one is set. Without a physics world nothing is watched.
    auto watch = [&](DynamicObj* obj) {
        if (!physics)
            return;
        if (physics->debugWatched && physics->debugWatched != obj)
            physics->debugWatched->debugWatched = false;
        physics->debugWatched = obj;
        obj->debugWatched = true;
    };
    // Clicking the selected agent again logs its state and asks for fresh voxel boxes, but leaves
    // the selection flags alone.
    if (&agent == current) {
        agent.logState();
        watch(&agent.body());
        voxelBoxesRequested = true;
        return;
    }
    if (current)
        current->mStatusFlags &= uint8_t(~nav::Agent::kDebugSelected);
    current = &agent;
    agent.mStatusFlags |= nav::Agent::kDebugSelected;
    watch(&agent.body());
    voxelBoxesRequested = true;
}

// Handles a click in three independent steps: the nearest agent under the ray is selected, the
// nearest droplet is highlighted, and the voxel at the ground hit becomes the picked one.
void NavDebugDraw::pick(const NavDebugRay& ray)
{
    if (!world)
        return;
    invalidateRoute();
    nav::Agent* best = nullptr;
    float bestT = 0;
    for (auto& [id, a] : world->state->agents) {
        float t;
        // t is read only after raySphere has returned true and so has set it. A ray that starts
        // inside a sphere gives a negative t, which wins over hits in front.
        if (raySphere(ray, a->body().getSurfacePosition(), a->body().radius, t) && (!best || t < bestT)) {
            best = a.get();
            bestT = t;
        }
    }
    if (best)
        selectAgent(*best);
    if (inspectedSearchSpace) {
        nav::Droplet* nearest = nullptr;
        float nearestT = 0;
        for (nav::Droplet& d : droplets.droplets) {
            // The mark is cleared on each droplet as the loop passes, so at most one is
            // highlighted after the click.
            d.flags &= uint8_t(~nav::Droplet::kHighlighted);
            float t;
            if (raySphere(ray, d.position, 10, t) && (!nearest || t < nearestT)) {
                nearest = &d;
                nearestT = t;
            }
        }
        if (nearest)
            nearest->flags |= nav::Droplet::kHighlighted;
    }
    const nav::Agent* agent = world->state->debugAgent;
    // A click that has just selected an agent already uses that agent's layers here. With nobody
    // selected, -1 has all bits set and so includes all layers.
    int32_t mask = agent ? moveTypeCollisionLayers(uint8_t(agent->mMoveType)) : -1;
    if (mask & WL_DeepWater)
        mask |= WL_WaterSurface;
    if (mask == 0) {
        KY_LOG(Warn) << "CollisionGeometry::rayHitTest called with empty flags";
        return;
    }
    const PhysicsWorld* physics = world->state->physicsWorld;
    if (!physics || !physics->collisionGeometry)
        return;
    const RayHitResult hit = physics->collisionGeometry->rayHitTest(ky::Ray{ray.origin, ray.direction}, mask, false,
                                                                    false);
    // A ray that hits nothing leaves the earlier picked voxel as it was. A hit where the world has
    // no voxel sets it to null.
    if (!hit.mesh)
        return;
    const V3 point = ray.origin + ray.direction * hit.distance;
    const nav::VoxelPos vp = nav::voxelPosOf(point);
    pickedVoxel = world->getVoxel(vp);
    if (pickedVoxel)
        KY_LOG(Info) << "new debug voxel: [" << vp << "]";
}

// Mouse events return false even after a pick. Keys act on the press alone, and most that switch a
// view return true. Without a world nothing is handled.
bool NavDebugDraw::handleInput(const vorl::UIEvent& event, const NavDebugRay& ray)
{
    if (!world)
        return false;
    if (event.type == vorl::UIEvent::MouseButton) {
        // The button number sits in bits 8 to 15 and the release state in bits 16 to 23, so
        // 0x010200 means button 2, released.
        const int32_t button = (event.b >> 8) & 0xFF;
        const bool released = (event.b >> 16) & 0xFF;
        if (button == vorl::MouseRight && released)
            pick(ray);
        return false;
    }
    if (event.type != vorl::UIEvent::Key || event.b != 1)
        return false;
    const int32_t key = event.a;
    // The codes of '-' and '=', which give impulses of opposite sign around the selected agent.
    if (key == 45 || key == 61) {
        if (nav::Agent* a = world->state->debugAgent)
            if (PhysicsWorld* physics = world->state->physicsWorld)
                physics->applyRadialImpulse(a->body().getSurfacePosition(), 50, key == 45 ? -10.0f : 10.0f);
        return false;
    }
    // Modes 0 to 2 ask for new colours, while 3 to 7 ask for new voxel boxes and reset the route
    // count so that the route is drawn again.
    if (key >= '0' && key <= '2') {
        mode = key - '0';
        overlayFlags |= kRebuildWorldOverlay;
        recolorRequested = true;
        return true;
    }
    if (key >= '3' && key <= '7') {
        mode = key - '0';
        overlayFlags |= kRebuildWorldOverlay;
        voxelBoxesRequested = true;
        routeResultCount = 0;
        return true;
    }
    switch (key) {
    case '9': {
        const auto* end = std::end(kLayerCycle);
        const auto* it = std::find(std::begin(kLayerCycle), end, worldLayer);
        // The last layer wraps round to the first. A layer that is not in the cycle is kept.
        if (it != end)
            worldLayer = (it + 1 == end) ? kLayerCycle[0] : *(it + 1);
        nav::logf("nav: Debug Draw World Layer[%s]", worldLayerName(worldLayer));
        recolorRequested = true;
        return true;
    }
    case 'A':
        viewFlags ^= kAgentAxes;
        return true;
    case 'B':
    case 'M':
    case 'N':
    case 'R':
    case 'T':
        recolorRequested = true;
        return true;
    case 'C':
        viewFlags ^= kAgentBoxes;
        return true;
    case 'D':
        dropletsEnabled = !dropletsEnabled;
        return true;
    case 'F':
        overlayFlags ^= kRouteFlow;
        return true;
    case 'G':
        overlayFlags ^= kFlowField;
        // The cell and border arrows are part of the world overlay, so toggling them needs a
        // rebuild to show or remove them.
        overlayFlags |= kRebuildWorldOverlay;
        recolorRequested = true;
        return true;
    case 'L':
        viewFlags ^= kAllAgents;
        return true;
    case 'S':
        viewFlags ^= kGroupsOfAllAgents;
        return false;
    // Starts a droplet test where the ray meets the ground, at once rather than through the
    // request flag. It uses the focus agent, so it also works when nobody is selected.
    case 'V': {
        nav::Agent* a = focusAgent();
        if (!a)
            return false;
        int32_t mask = moveTypeLayerMask(uint8_t(a->mMoveType));
        // Deep water brings in the water surface too, so the ray can stop at the surface above it.
        if (mask & WL_DeepWater)
            mask |= WL_WaterSurface;
        if (mask == 0) {
            KY_LOG(Warn) << "CollisionGeometry::rayHitTest called with empty flags";
            return false;
        }
        const PhysicsWorld* physics = world->state->physicsWorld;
        if (!physics || !physics->collisionGeometry)
            return false;
        const RayHitResult hit =
            physics->collisionGeometry->rayHitTest(ky::Ray{ray.origin, ray.direction}, mask, false, false);
        if (hit.mesh)
            startDropletTest(ray.origin + ray.direction * hit.distance);
        return false;
    }
    default:
        return false;
    }
}
