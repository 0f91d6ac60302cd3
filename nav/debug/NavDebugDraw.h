// NavDebugDraw: a developer view of one planet's navigation state, drawn into
// a windowed server's 3D scene: voxels coloured by cost, islands or
// pathability, sectors and their borders, flow fields, the route and goal of
// a selected agent, agent boxes and movement lines, formation groups and
// debug boxes. Keys switch views and modes; the right mouse button picks
// agents and voxels.
//
//   NavDebugDraw* d = new NavDebugDraw(scene);   // posted to the sim thread
//   d->update(world, frameSeconds);              // every frame, sim thread
//   d->handleInput(event, ray);                  // every window event, sim thread
//   d->shutdown(); delete d;                     // at server shutdown
//
// The first update binds the drawer to the world it is given (the world's
// debugDraw then names it); an update with another world unbinds the old one
// first. Overlays are redrawn only when their inputs changed.
//
// Threads: not thread-safe. Creation, update and input run on the simulation
// thread while the owner waits, so they never overlap a navigation tick.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

#include "ky/Color.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "nav/path/Droplets.h"
#include "nav/path/Location.h"
#include "nav/path/VoxelPos.h"
#include "vorl/canvas/CanvasScenePresence.h"
#include "vorl/geometry/OBB.h"

namespace vorl {
class Canvas;
class Mesh;
class PositionMeshBuilder;
struct UIEvent;
}  // namespace vorl

namespace vorl::ren {
class LightingEnvironment;
class MeshInstance;
class Renderer;
class Scene;
}  // namespace vorl::ren

namespace nav {
class Agent;
class NavWorld;
class SearchSpace;
struct PathResult;
struct Voxel;

// Boxes recorded for the drawer while one is bound (the structure placement
// footprint under key 10).
std::map<int32_t, ky::OBB>& debugBoxes();

// Walks a chain of route results from `start` toward the goal, calling
// `marker` with each waypoint of a result that has a border. Stops at the
// goal's result (no border), at a missing result (a WARN line) and at a
// location met before: a chain that loops back ends there with a WARN line
// instead of walking forever. Returns the number of markers.
size_t walkRoute(const Location& start, const std::function<const PathResult*(const Location&)>& lookup,
                 const std::function<void(const ky::Vec3<float>&)>& marker);

// One arrow of the route-flow overlay.
struct FlowArrow {
    ky::Vec3<float> tail;
    ky::Vec3<float> tip;
    ky::Color colour;
};

// The route-flow arrows of a search space, sector by sector in id order:
// every cell of a sector it holds cells for (its direction computed where it
// was not yet; cells still without one are left out), 3 long from the voxel
// centre along the direction, coloured by the first of: green in the
// integrator's wave, magenta a parked seed, orange no direction found, azure
// not pathable for land-small, yellow written by the integrator's current
// pass, red.
std::vector<FlowArrow> routeFlowArrows(SearchSpace& space);
}  // namespace nav

// The pick ray through the pointer: origin and a unit direction.
struct NavDebugRay {
    ky::Vec3<float> origin;
    ky::Vec3<float> direction;
};

class NavDebugDraw {
public:
    // viewFlags
    static constexpr uint8_t kGroupsOfAllAgents = 0x01;
    static constexpr uint8_t kAgentAxes = 0x02;
    static constexpr uint8_t kAllAgents = 0x40;
    static constexpr uint8_t kAgentBoxes = 0x80;
    // overlayFlags
    static constexpr uint8_t kFlowField = 0x01;
    static constexpr uint8_t kRouteFlow = 0x04;
    static constexpr uint8_t kRebuildWorldOverlay = 0x08;

    explicit NavDebugDraw(vorl::ren::Scene* scene);
    ~NavDebugDraw();
    NavDebugDraw(const NavDebugDraw&) = delete;
    NavDebugDraw& operator=(const NavDebugDraw&) = delete;

    void update(nav::NavWorld* world, float dt);
    // True when the drawer consumed the event.
    bool handleInput(const vorl::UIEvent& event, const NavDebugRay& ray);
    // Forgets world, renderer, lighting and scene without calling them.
    void shutdown();
    void invalidateRoute() { routeGoal = {}; }
    void setInspectedSearchSpace(nav::SearchSpace* space);

    // Steps of update and input, public for the owner's tests.
    void unbindWorld();
    void pick(const NavDebugRay& ray);
    void selectAgent(nav::Agent& agent);
    void recolor();
    void rebuildWorldOverlay();
    void drawGoalMarker();
    void drawRoute(nav::Agent& agent);
    void drawVoxelBoxes();
    void drawPickedVoxel();
    void drawGroups();
    void updateAgentBoxes();
    void drawAgent(nav::Agent* agent);
    void drawDroplets();
    // Inspects the search space of the focus agent's movement type toward
    // `point` and seeds its droplets.
    void startDropletTest(const ky::Vec3<float>& point);
    nav::Agent* focusAgent() const;

    using InstanceList = std::vector<ky::Ref<vorl::ren::MeshInstance>>;

    int32_t mode = 3;  // voxel colouring, 0 to 7
    nav::NavWorld* world = nullptr;
    vorl::ren::Renderer* renderer = nullptr;
    ky::Ref<vorl::ren::LightingEnvironment> lighting;
    ky::Ref<vorl::ren::Scene> scene;
    InstanceList worldOverlayInstances;
    InstanceList worldOverlayMeshes;
    InstanceList voxelBoxInstances;
    InstanceList pickedVoxelInstances;
    std::map<uint32_t, ky::Ref<vorl::ren::MeshInstance>> agentBoxes;  // by agent id
    InstanceList routeInstances;
    ky::Vec3<float> routeGoal{};  // (0, 0, 0) asks for a redraw
    ky::Ref<vorl::ren::MeshInstance> goalMarker;
    nav::Voxel* pickedVoxel = nullptr;
    bool recolorRequested = true;
    bool voxelBoxesRequested = true;
    nav::VoxelPos goalVoxel{-1, -1, -1};
    int32_t routeResultCount = 0;
    uint8_t viewFlags = kAgentBoxes;
    uint8_t overlayFlags = kRebuildWorldOverlay;
    int32_t worldLayer = 71;  // AnySurface
    std::vector<ky::Color> palette;
    ky::Ref<nav::SearchSpace> inspectedSearchSpace;
    bool dropletsEnabled = true;
    ky::Ref<vorl::Canvas> rootCanvas;
    ky::Ref<vorl::Canvas> axesCanvas;
    ky::Ref<vorl::Canvas> agentsCanvas;
    vorl::CanvasScenePresence presence;
    uint32_t randomState = 1;  // xorshift32 of the palette colours
    int32_t pointerX = 0, pointerY = 0;  // written by the owner
    bool dropletTestRequested = false;
    ky::Vec3<float> dropletTestPoint{};
    InstanceList groupInstances;
    const nav::Voxel* lastPickedVoxelDrawn = nullptr;
    uint64_t lastReachedCells = 0;
    ky::Ref<nav::SearchSpace> routeSearchSpace;
    size_t lastRegistrySize = 0;
    nav::DropletField droplets;  // of the inspected search space
    std::map<int32_t, ky::Ref<vorl::ren::MeshInstance>> dropletSpheres;  // by sequence id
    std::map<uint32_t, ky::Ref<vorl::Mesh>> dropletMeshes;               // by droplet state

private:
    ky::Ref<vorl::ren::MeshInstance> place(vorl::Mesh* mesh, bool lit, const ky::Vec3<float>& at);
    void placeAll(vorl::PositionMeshBuilder& builder, InstanceList& into);
};
