// client::ClientView: one game view of the client game, filed by view id.
// It owns the view's client world (client::Client) once a sim runs, keeps
// the landing zones the game scripts offered, counts the holodecks that look
// through it, and steps its world in the frame's work item.
//
// Besides: structure placement and its area copies, the command previews,
// the orders sent to the server, the pages' orders and queries, landing
// zones, the launch target, puppets, the skybox, the camera step and the
// scene list (each part's file under client/view/ is named at its section).
//
// Threads: made, changed and deleted on the main thread; update runs in the
// frame's work item while the main thread presents, and the main thread
// waits for it before the next frame's holodecks and postUpdate.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/audio/WorldAudioDriver.h"
#include "client/effects/BeamParticleGroup.h"
#include "client/view/CameraShake.h"
#include "client/effects/SkyboxSpec.h"
#include "ky/Json.h"
#include "ky/Quat.h"
#include "ky/Vec.h"
#include "trelproto/records/TargetMessage.h"
#include "vorl/render/SceneViewport.h"

class UnitSpec;
struct UnitTypeSet;

namespace ky {
class TaskQueue;
struct OBB;
}
struct TargetMessage;
enum class OrderKind : int32_t;
namespace vorl {
class AsyncParallelForDriver;
class AudioWrapper;
struct ParticleSystemSpec;
class Profiler;
class RenderComponent;
class SpecLib;
}  // namespace vorl

namespace client {

class Camera;
struct CameraViewport;
class Client;
class ClientEntity;
class ClientInterface;
class MusicSystem;
class ClientPlanet;
class ClientPuppets;  // cf5: the puppets' models
class ClientUnitSpec;
class ConnectionToServer;
class HistoryViewer;

// One landing zone of the game scripts' "landing_zones" message.
struct LandingZone {
    ky::Vec3<float> position{0, 0, 0};  // planet frame
    int32_t planetIndex = 0;
    float radius = 0;  // below 0: the whole planet
    bool flag = true;  // the radius indicator; false: an ally's zone
    uint64_t index = 0;  // its place in the message's list: the label's number
};

class UIBridge;

namespace placement {
class StructureIndex;  // client/view/PlacementGeometry.h
}

class ClientView {
public:
    class PlanetsReadyAsyncCall;  // client/view/PlanetsReadyAsyncCall.h

    // The connection the game had when it made the view (none offline);
    // views go before their connection does.
    ClientView(int32_t id, ClientInterface* interface, ConnectionToServer* connection, vorl::Profiler& profiler,
               vorl::AsyncParallelForDriver* driver, vorl::AudioWrapper* audio);
    ~ClientView();
    ClientView(const ClientView&) = delete;
    ClientView& operator=(const ClientView&) = delete;

    // A new client world over the viewer's stream, replacing the previous.
    void attachClientWorld(HistoryViewer& viewer);
    // The frame's step: the world's update and post-update, then, once the
    // planets are ready, every waiting planets-ready call answered true.
    void update(float dt);

    // A client world with at least one planet, none of them deleted and
    // every one finished building.
    bool arePlanetsReady() const;
    // A page's wait for the planets, answered on the tag (through the
    // bridge, when there is one) by the first frame that finds them ready,
    // or false when the view goes first ("worldview.whenPlanetsReady").
    void whenPlanetsReady(UIBridge* ui, uint32_t tag);
    size_t waitingPlanetsReadyCalls() const { return planetsReadyCalls.size(); }

    // The client command "console_command" to the view's server; nothing
    // without a connection or its control channel.
    void sendConsoleCommand(const std::string& name, const std::vector<std::string>& args);

    // "issue_factory_build" for the selected units: the spec, to the front
    // of their queues when `priority` is not 0, `count` builds (negative:
    // that many queued ones removed); nothing for an empty selection.
    void issueFactoryBuild(const std::string& spec, double priority, int32_t count);

    // A target order ("issue_attack", "issue_assist", ... by the client
    // command's member) for the selected units on the entity of this
    // view's world; nothing for an empty selection or an unknown target.
    void issueTargetOrder(uint32_t member, int32_t target, bool append);

    // ---- Box snapping (client/view/ClientViewPlacement.cpp) -------------
    // Boxes stand on a planet with axis 2 up; axes 0 and 1 are horizontal.
    // The face of `box` toward the neighbour it was snapped beside: a point
    // on it and the unit axis out of the neighbour toward the box.
    struct ContactPlane {
        ky::Vec3<float> point{0, 0, 0};
        ky::Vec3<float> axis{0, 0, 0};
    };
    // Turns `box` about its up axis by a multiple of a quarter turn so that
    // it lines up with `neighbour`, then moves it beside the neighbour,
    // `gap` units clear, along whichever of the neighbour's horizontal axes
    // points more nearly at it; its offsets along the other axes stay.
    // Writes the contact plane and the box's half extent along that axis
    // when asked.
    static void snapBoxBeside(const ky::OBB& neighbour, ky::OBB& box, float gap, ContactPlane* plane,
                              float* distance);
    // Snaps `box` beside the nearest neighbour 2 units clear, then pushes
    // it 2 units clear of any other neighbour in line with the contact
    // plane. False, with the box as it came, when there is no neighbour or
    // the box still overlaps one.
    static bool findBoxOrientation(const std::vector<ky::OBB>& neighbours, ky::OBB& box);

    // Area placement: a drag lays out copies once it is at least max(2e,
    // 25) long, e being half the structure's placement depth plus its
    // (alternative) separation.
    static bool isAreaDragLongEnough(const UnitSpec& spec, const ky::Vec3<float>& start,
                                     const ky::Vec3<float>& current, bool alternative);
    // The order an area build sends its positions in: for a sphere area the
    // nearest-neighbour chain from the builder at `from`, reversed, so the
    // farthest goes first; for any other area the positions reversed.
    static void orderAreaBuildPositions(std::vector<ky::Vec3<float>>& positions, const ky::Vec3<float>& from,
                                        bool sphere);

    // ---- Structure placement (client/view/ClientViewBuild.cpp) ----------
    // Placement of one structure (or an area of them) from setupBuildTarget
    // to endFabMode: the spec loads on the main-thread queue, then each
    // frame's updateFabPreview moves the ghost under the cursor, snaps it,
    // decides whether it can be built there and keeps the result in the
    // fab target, which issueBuild sends. Main thread only.
    //
    // A null planet is refused (logged); the spec file is watched and
    // fetched again when it changes.
    void setupBuildTarget(ClientPlanet* planet, const std::string& specPath);
    void onBuildSpecLoaded(const ClientUnitSpec* spec);
    // One preview step at a planet-frame surface point seen from `eye`:
    // writes back the snapped point and orientation. `snap` lets a blocked
    // footprint line up beside its neighbours.
    void updateFabPreview(ClientPlanet* planet, ky::Vec3<float>& point, const ky::Vec3<float>& eye,
                          ky::Quat<float>& orientation, bool snap);
    // The area (drag) step after updateFabPreview, which it needs first
    // (the fab target's orientation and the placement-valid flag): nothing
    // but the previews cleared while the drag is shorter than
    // isAreaDragLongEnough allows. Otherwise copies of the structure are
    // laid out from `start` to `current` by the spec's area type, values
    // and pattern (the alternative ones with `alternative`): a sphere of
    // the dragged radius (with `wholePlanet` twice the planet's) clamped to
    // the maximum radius, else a line; without a pattern the view's own
    // grid of footprints a separation apart, at most 512. Structures on
    // features take the matching features in reach instead (the sphere not
    // clamped) and show the sphere command's disc. Each copy gets
    // its ghost and range lights, red where it cannot be built; the valid
    // ones become the fab target's positions, and the single ghost hides.
    void updateAreaFabPreview(ClientPlanet* planet, const ky::Vec3<float>& start, const ky::Vec3<float>& current,
                              bool wholePlanet, bool alternative);
    void endFabMode();
    void clearAreaPreviews();
    // The area's ghosts this frame: their count, placement states (2 for a
    // copy that cannot be built) and positions (planet frame).
    size_t getAreaGhostCount() const;
    int32_t getAreaGhostState(size_t i) const;
    ky::Vec3<float> getAreaGhostPosition(size_t i) const;
    // "issue_build" of the fab target for the selected units (an area's
    // positions ordered from the first builder outward); nothing for an
    // empty selection or an area without a valid position.
    void issueBuild(bool append);
    bool isPlacementValid() const { return placementValid; }
    // The spec being placed: null until it loads and outside placement.
    const ClientUnitSpec* getBuildSpec() const { return buildSpec; }
    const std::string& getBuildSpecPath() const { return buildSpecPath; }
    const TargetMessage& getFabTarget() const { return fabTarget; }
    // The single ghost's look this frame: -1 hidden (or none), else its
    // placement state (0 valid, 1 valid but on a metal spot or control
    // point, 2 blocked).
    int32_t getGhostState() const;
    // The range lights of the single ghost (radar, surface weapons,
    // orbital weapons): enabled, and their radius.
    struct RangeLight {
        bool enabled = false;
        float radius = 0;
        ky::Vec3<float> position{0, 0, 0};
    };
    RangeLight getRangeLight(int32_t which) const;
    float getRadarRadius() const { return radarRadius; }
    float getSurfaceWeaponRange() const { return surfaceWeaponRange; }
    float getOrbitalWeaponRange() const { return orbitalWeaponRange; }
    // Placement resumes on another planet (the frame step calls this when
    // the current planet changes): a new set-up with the spec being placed.
    void placementPlanetChanged(ClientPlanet* planet);
    bool isPlacing() const;

    // ---- Area and path command previews (client/view/ClientViewPreviews.cpp)
    // While the player drags a command: a disc of light for a sphere
    // command (one impact marker per missile launcher for an area attack),
    // a line along the ground for a path command with its facing arrow.
    // Command mode runs from setupAreaCommand to endCommandMode; order kind
    // 16 and no planet mean none. Main thread only.
    static constexpr int32_t kNoCommand = 16;
    // By name ("attack", "ORDER_Patrol", ...): an unknown name is logged and
    // ends command mode.
    void setupAreaCommand(ClientPlanet* planet, const std::string& command, TargetType type);
    // type Sphere or MultiPos (a path).
    void setupAreaCommand(ClientPlanet* planet, int32_t orderKind, TargetType type);
    // The sphere preview from `start` to `current` (planet frame; the whole
    // planet with `wholePlanet`); drags under 25 show nothing.
    void updateAreaCommandPreview(ClientPlanet* planet, const ky::Vec3<float>& start, const ky::Vec3<float>& current,
                                  const ky::Quat<float>& orientation, bool wholePlanet);
    // Grows the path line toward the cursor's point; the new anchor. The
    // first call's anchor is a ground point; later anchors are the lifted
    // points answered here, and passing the anchor itself as the point
    // holds the line's end there.
    ky::Vec3<float> extendCommandPath(ClientPlanet* planet, const ky::Vec3<float>& anchor,
                                      const ky::Vec3<float>& point);
    // The facing arrow of the path from its middle toward `end`.
    void updatePathCommandPreview(ClientPlanet* planet, const ky::Vec3<float>& end);
    void endCommandMode();
    void clearFormationMarkers();
    // A path's facing end points: for a MultiPos target whose path runs
    // across its facing axis (|cos| below 0.4), the ground 1.5 spreads
    // behind each end (the spread times 10 when under 5) is appended, the
    // last end's first; nothing when either ray finds no ground.
    static void addFacingEndPoints(TargetMessage& target, ClientPlanet& planet);
    // The walk along the ground between two path points adds at most this
    // many points.
    static constexpr int32_t kMaxPathWalkSteps = 256;
    int32_t getCommandOrderKind() const { return commandOrderKind; }
    ClientPlanet* getCommandPlanet() const { return commandPlanet; }
    // What the previews show: the area disc (enabled, radius, centre), the
    // impact markers, the path line's and facing arrow's points (planet
    // frame, lifted 5 off the ground).
    RangeLight getAreaLight() const;
    size_t getAttackMarkerCount() const;
    float getAttackMarkerRadius() const;
    const std::vector<ky::Vec3<float>>& getPathPoints() const;
    const std::vector<ky::Vec3<float>>& getFacingPoints() const;
    const TargetMessage& getPathTarget() const;
    // The path's formation slots this frame (planet frame), one marker each
    // for as many as units are selected, a formation cell wide.
    size_t getFormationMarkerCount() const;
    RangeLight getFormationMarker(size_t i) const;

    // ---- Lines drawn this frame (client/view/ClientViewLines.cpp) -------
    // The previews hand their lines (beam groups of a planet's scene) over
    // each time they change them; the next postUpdate writes each once into
    // its renderer group and empties the list, so a line no step handed
    // over is not drawn. Main thread only.
    void drawLineThisFrame(const ky::Ref<vorl::BeamParticleGroup>& line);
    size_t getFrameLineCount() const { return frameLines.size(); }

    // ---- Current planet (client/view/ClientViewFrame.cpp) ---------------
    // The planet the focused holodeck's camera is bound to, or (adopted by
    // the frame's step) the world's first planet once the planets are
    // ready; null without one or once it is gone.
    ClientPlanet* getCurrentPlanet() const;
    // Main thread (a holodeck taking the focus): a new planet becomes the
    // current one and placement under way starts again on it.
    void setCurrentPlanet(ClientPlanet* planet);
    // The frame's step on the worker: adopts the first planet. Placement
    // under way starts again on it only on the main thread (set-up watches
    // files and fetches specs): the next postUpdate or preview step.
    void adoptFirstPlanet();
    // Main thread, after the holodecks (the client game's "Views Post
    // Update" step): the placement re-entry the worker left (the fab
    // preview steps run it too), new landing zone markers, this frame's
    // lines, then the units' shapes on the current planet's navigation
    // debug drawing.
    void postUpdate();
    // Every unit of the current planet (once built) whose spec has a
    // physics shape and is no structure gets a solid shape filed in the
    // planet's drawer, moved with the unit; none without a drawer.
    void updateNavDebugUnitShapes();
    // The same over the entities given (the world's frame list).
    static void drawNavDebugUnitShapes(ClientPlanet& planet, const std::vector<ClientEntity*>& entities);
    bool hasDeferredPlacement() const { return deferredPlacement; }
    // The holodeck's overlay switch over the world's main scene: a render
    // component of its own (no model yet), made shown by the first call,
    // then shown or hidden as asked. Nothing without a client or a scene.
    // The holodeck's space-camera callbacks show and hide it.
    void setOverlayComponentVisible(bool visible);
    bool hasOverlayComponent() const { return overlayComponent != nullptr; }
    bool isOverlayComponentShown() const { return overlayComponent && overlayComponentShown; }

    // ---- Selection walks (client/view/ClientViewCallbacks.cpp) ----------
    // The selected ids that are live units with a spec in this view's world,
    // in selection order, into `ids`; true when any of them stands on
    // another planet than the entity id `planetId`.
    bool selectedUnitIds(int32_t planetId, std::vector<uint32_t>& ids) const;
    // The selected missile launchers (units of types Nuke and Factory): how
    // many, and the splash radius of the ammunition the first launcher that
    // names one builds ("initial_build_spec"), loaded from the spec library
    // only until a radius was found (0 when none).
    int32_t scanNukeLaunchers(float& splashRadius) const;

    // ---- Orders (client/view/ClientViewOrders.cpp) ----------------------
    // One client command each, sent at once on the control channel; nothing
    // for an empty selection (nor, for the planet forms, a null planet).
    // Moves name the selected ids that are live units with a spec; the
    // others copy the selection as it stands. Entity targets carry planet
    // -1, the origin and the identity orientation. The server decides which
    // units obey.
    void issueMove(ClientPlanet* planet, const ky::Vec3<float>& point, bool append, bool noGroup, bool special);
    void issuePatrol(ClientPlanet* planet, const ky::Vec3<float>& point, bool append);
    void issuePatrol(const TargetMessage& target, bool append);
    void issueUnload(ClientPlanet* planet, const ky::Vec3<float>& point, bool append, bool noGroup);
    void issueAttack(int32_t entity, bool append);
    void issueAttack(const TargetMessage& target, bool append);
    void issueRepair(int32_t entity, bool append);
    void issueRepair(const TargetMessage& target, bool append);
    void issueReclaim(int32_t entity, bool append);
    void issueReclaim(const TargetMessage& target, bool append);
    void issueAssist(int32_t entity, bool append);
    void issueUse(int32_t entity, bool append);
    void issueLoad(int32_t entity, bool append);
    void issueLoad(const TargetMessage& target, bool append);
    void issueFireSecondaryWeapon(ClientPlanet* planet, const ky::Vec3<float>& point, bool append);
    void issueMassTeleport(ClientPlanet* planet, const ky::Vec3<float>& point, bool append);
    // The game scripts' "create_unit" message; not gated by the selection.
    void requestCreateUnit(const std::string& spec, ClientPlanet* planet, const ky::Vec3<float>& location,
                           const ky::Quat<float>& orientation, int32_t army);
    // "worldview.sendOrder": the request object (or its JSON text) as one
    // command; the send's boolean, or the refusal's text, with nothing sent.
    ky::Json sendOrder(const ky::Json& request);
    // False only for the commands that act without a place.
    static bool commandNeedsLocation(const std::string& command);

    // ---- Build-location fix-up (client/view/ClientViewFixup.cpp) --------
    // "worldview.fixupBuildLocations": each location ({"pos": [x, y, z]}
    // in the planet's frame, optional "orient") moved and turned to where
    // the structure of `specPath` can stand on `planet`, one result object
    // per location in order ({"ok", "desc" when set, "pos", "orient" when
    // ok}); or the refusal's text ("invalid locations - expected array",
    // "invalid spec", "invalid planet"). The spec is read from the spec
    // library at once. Main thread only.
    ky::Json fixupBuildLocations(const std::string& specPath, ClientPlanet* planet, const ky::Json& locations);
    // The binding's form: the planet by its index in the world's planet
    // list, the locations as JSON text (text that does not parse is no
    // array); the answer as JSON text.
    std::string fixupBuildLocations(const std::string& specPath, int32_t planetIndex, const std::string& locations);
    // ---- End of build-location fix-up -------------------------------------

    // ---- Line formation move (client/view/FormationMove.cpp) -------------
    // The path the player drew for an area move or unload (points in the
    // target planet's frame, in drawing order).
    std::vector<ky::Vec3<float>> commandPath;
    // Spreads the selected mobile units that may reach the planet evenly
    // along the command path, keeping their arrangement as far as it can,
    // and sends each its own issue_move (issue_unload for Unload) with
    // `append` and group = !ungrouped. Nothing for a null planet, a path of
    // fewer than 2 points or no such unit; the path is cleared in any case.
    void issueFormationMove(OrderKind kind, ClientPlanet* planet, bool append, bool ungrouped);
    // Where each unit goes, in the order of `units`: one unit the midpoint of
    // the path's ends, two its ends (in the order that keeps them from
    // crossing), more spread along it. Always finite: points that all
    // coincide count as a span of 1.
    static std::vector<ky::Vec3<float>> formationTargets(const std::vector<ky::Vec3<float>>& units,
                                                         const std::vector<ky::Vec3<float>>& path, float radius);
    // ---- End of line formation move ---------------------------------------

    // ---- Skybox (client/view/ClientViewSkybox.cpp) --------------------------
    static constexpr const char* kDefaultSkyboxPath = "/qv/terrain/sky/textures/skybox_01.json";
    // "skybox.setSpec": the path becomes the view's, then loadSkybox.
    void setSkyboxSpec(const std::string& path);
    // Cancels the running load and fetches the view's path (the default
    // when it is empty) on the spec library's loader queue, completing on
    // the main-thread queue: a spec becomes the view's skybox; a file that
    // is missing or does not parse is logged, makes the default the view's
    // path and loads it at once (once: a default that fails too is left
    // so, and the sky drawn so far stays). An edit of the file loads it
    // again. The first scene list starts the stock sky's load (the view is
    // handed its spec library after it is made). Nothing without a spec
    // library and main queue; the load goes with the view.
    void loadSkybox();
    const vorl::SkyboxSpec* getSkyboxSpec() const { return skyboxSpec; }
    const std::string& getSkyboxPath() const { return skyboxPath; }
    bool isSkyboxLoading() const { return skyboxLoad.isPending(); }
    bool skyboxVisible = true;
    // Red, green, blue, alpha, multiplied into the sky.
    std::array<float, 4> skyboxOverlayColour = {1, 1, 1, 1};
    // The AR view ("arch.toggleAR"): the strategic look of the world.
    bool augmentedReality = false;
    // ---- End of skybox ------------------------------------------------------

    // The selection commands' unit queries (client/view/ViewUnitQueries.cpp):
    // append to `out`, in the world's unit list order, the ids of the live
    // units with a spec whose unit types hold every `required` type (and,
    // for ByTypeFlags, none of `excluded`), of the army index `army` (-1
    // while the interface spectates: any army), on the planet with entity
    // id `planet` (-1: any, in space too). Nothing without a client world.
    void findUnitsWithTypeFlags(int32_t army, int32_t planet, const UnitTypeSet& required,
                                std::vector<int32_t>& out) const;
    void findUnitsByTypeFlags(int32_t army, int32_t planet, const UnitTypeSet& required, const UnitTypeSet& excluded,
                              std::vector<int32_t>& out) const;
    ClientInterface* getInterface() const { return interface; }
    vorl::AudioWrapper* getAudio() const { return audio; }
    // The interface's vision sets and player army into the client world
    // (its viewer, then every entity's observability) when they, or the
    // world, changed since the last call; the step runs it first
    // (client/view/ViewVision.cpp).
    void applyInterfaceVision();
    // The vision flags the world's armies asked for on the views' thread
    // (the viewer army's diplomacy changed), taken once by the main thread
    // for the interface; false when none are waiting.
    bool takeArmyVisionFlags(std::vector<bool>& out);

    // ---- Landing zones and launch target (client/view/ClientViewLandingZones.cpp)
    // Each zone gets a marker, realised by the first post-update that finds
    // its planet: with a radius (0 or more) an effect the zone's size
    // (the radius indicator, or an ally's zone when `flag` is false) and
    // its numbered label on the planet's "AR" layer; with any radius a
    // fog-of-war and a radar light over it (a negative radius covers
    // (planet radius + 400) × 2). Main thread only.
    static constexpr const char* kRadiusIndicatorEffect = "/qv/effects/specs/default_radius_indicator.pfx";
    static constexpr const char* kAllyLandingZoneEffect = "/qv/effects/specs/ally_landing_zone.pfx";
    static constexpr const char* kLandingZoneLabelEffect = "/qv/effects/specs/landing_zone_label.pfx";
    static constexpr const char* kLaunchTargetEffect = "/qv/effects/specs/default_launch_target.pfx";
    void clearLandingZones();
    void addLandingZone(const LandingZone& zone);
    const std::vector<LandingZone>& getLandingZones() const { return landingZones; }
    void updateLandingZones();
    bool isLandingZoneRealised(size_t i) const;
    // The zone's live effects (its marker and label) and its size.
    size_t getLandingZoneEffectCount(size_t i) const;
    float getLandingZoneSize(size_t i) const;
    // A launch site under `point` (planet frame of the current planet)
    // inside one of its zones: the ground straight below (or above) it, where
    // a land unit may stand, into `out`. False outside every zone, off the
    // ground or on blocked ground.
    bool findLandingPosition(ky::Vec3<float>& out, const ky::Vec3<float>& point) const;
    // The launch-target effect at the site on the current planet, replacing
    // the last one; a change of the current planet hides it. The focused
    // holodeck's interface step shows it where a left click picked a launch
    // site or a requested target (client/view/HolodeckCamera.cpp).
    void showLaunchTarget(const ky::Vec3<float>& point, const ky::Quat<float>& orientation);
    void hideLaunchTarget();
    bool isLaunchTargetShown() const;

    // ---- Command confirmations (client/view/ClientViewConfirmations.cpp)
    // A command given at a point of the ground shows a short effect there.
    // Each command word has its effect (the empty word and every command
    // the holodeck gives: kConfirmationEffect); a word not in the table
    // shows the empty word's. The effect runs once in the planet's main
    // particle world and ends by itself; the view keeps it among its
    // short-lived effects meanwhile (dropped by the post-update once ended,
    // killed when the world goes). Main thread only.
    static constexpr const char* kConfirmationEffect = "/qv/effects/specs/default_click.pfx";
    // Null when the word's effect could not be loaded (logged once).
    const vorl::ParticleSystemSpec* confirmationEffect(const std::string& command);
    // False without a planet, a particle world or an effect.
    bool showCommandConfirmation(ClientPlanet* planet, const std::string& command, const ky::Vec3<float>& point,
                                 const ky::Quat<float>& orientation);
    // The short-lived effects still running; the confirmations shown.
    size_t getShortLivedEffectCount() const;
    uint64_t getConfirmationCount() const;

    // Puppets: display models the interface places in the world, by id
    // (from 1, never reused while the view lives). A puppet's description is
    // the object it was made with plus its "id", and "location" follows its
    // moves (over its duration: client/view/ClientViewPuppets.cpp); each
    // draws its model as a client::ClientPuppet in the view's world.
    uint64_t addPuppet(const ky::Json& description);
    // Null for an unknown id.
    ky::Json getPuppet(uint64_t puppet) const;
    bool movePuppet(uint64_t puppet, const ky::Json& location, float duration);
    void removePuppet(uint64_t puppet);
    void forEachPuppet(const std::function<void(uint64_t, const ky::Json&)>& visit) const;
    void clearPuppets()
    {
        puppets.clear();
        puppetMoves.clear();
    }

    // ---- Timed puppet moves (client/view/ClientViewPuppets.cpp) ---------
    // Where a puppet stands: the planet by its index in the client world's
    // planet list (-1 none), planet-local position, orientation and scale,
    // and the displayed time (seconds) the pose belongs to.
    struct PuppetPose {
        int32_t planet = -1;
        ky::Vec3<float> position{0, 0, 0};
        ky::Quat<float> orientation{};
        ky::Vec3<float> scale{1, 1, 1};
        double time = 0;
    };
    struct PuppetMove {
        uint64_t puppet = 0;
        PuppetPose from, to;
        ky::Json location;  // the move's "location" object: what the puppet ends up with
    };
    // Removes every timed move of the puppet, keeping the others' order.
    void cancelPuppetMoves(uint64_t puppet);
    // The frame's step at displayed time `time`: each moving puppet's
    // "location" becomes the blend of its move, on the from planet before
    // the half-way point and the to planet from it on. Finished moves go.
    void updatePuppets(double time);
    const std::vector<PuppetMove>& getPuppetMoves() const { return puppetMoves; }
    // Carries planet-local coordinates of `from` into the frame of `to`
    // (column-major doubles, as the planets' world transforms).
    static std::array<double, 16> planetToPlanetTransform(const ClientPlanet& from, const ClientPlanet& to);

    // ---- Camera step and scene list (client/view/ClientViewCamera.cpp,
    //      client/view/ClientViewSceneList.cpp) -----------------------------
    // Each visible holodeck's frame calls updateCamera, then updateViewport,
    // with its camera (after the camera's own step) and its window pixel
    // rectangle; then it hands its scene viewport the camera's matrices.
    //
    // The client's camera-dependent step (entities, the view flags), the
    // world's floaters placed for this camera, and the camera's shake
    // offset from the shakes on the planet its controller is bound to
    // ((0, 0) without a client, while paused, or with none in reach).
    void updateCamera(Camera& camera, const CameraViewport& viewport);
    // Rebuilds the scene list for this camera and hands it to the viewport
    // (null: the list alone, as headless): the world's main scene, then per
    // planet its own scene in the camera's frame, with the overlay ("AR")
    // layers the display state and the camera's controller ask for.
    void updateViewport(const Camera& camera, vorl::ren::SceneViewport* sceneViewport);
    // This frame's list (its flag is the entry's cullDistantGroups).
    const std::vector<vorl::ren::SceneSpec>& getSceneList() const { return sceneList; }
    // The overlay layers are shown while this is on and the interface's
    // display state does not hide them ("arch.toggleAR" flips both).
    bool arSwitch = true;
    // Seconds of frame time the view's update has been given; the scenes'
    // time.
    double accumulatedTime = 0;
    // The client game's random word the shakes draw from, shared by its
    // views; the view's own until the game hands one over.
    uint32_t* sharedRandom = &ownRandom;
    // What the last shake step left: the motion resumes from it.
    CameraShakeStep shakeState;

    int32_t getId() const { return id; }
    // The server the view's commands go to; none offline.
    ConnectionToServer* getConnection() const { return connection; }
    Client* getClient() { return client.get(); }
    // Raised by each attachClientWorld: a holodeck's camera belongs to one world.
    uint64_t getWorldGeneration() const { return worldGeneration; }
    // Raised and lowered by the holodecks that look through the view.
    int32_t holodeckCount = 0;
    // The active holodeck's camera for the world's sounds, when it looks
    // through this view: set by the client game on the main thread before
    // each frame's views step, which updates the world audio driver with it
    // (the driver belongs to that step's thread).
    struct AudioListener {
        bool set = false;
        int32_t planet = -1;
        WorldAudioCamera camera;
    } audioListener;
    // The camera the world's entities are seen through in this frame's
    // step, or null: set by the client game on the main thread before the
    // views step (the camera belongs to a holodeck, which nothing changes
    // or destroys while the step runs).
    const Camera* frameCamera = nullptr;
    // Applied to each new client world. Off: a view without cameras has
    // nothing to cull by.
    bool serverCulling = false;
    // Handed to each new client world: the spec library its units load
    // their specs from and the main-thread queue the loads complete on.
    vorl::SpecLib* specLib = nullptr;
    ky::TaskQueue* mainQueue = nullptr;
    // The client game's music, told the displayed time each step (a pending
    // cue fires once its time passes); null: none.
    MusicSystem* music = nullptr;

private:
    const int32_t id;
    ClientInterface* const interface;
    ConnectionToServer* const connection;
    vorl::Profiler& profiler;
    vorl::AsyncParallelForDriver* const driver;
    vorl::AudioWrapper* const audio;
    std::unique_ptr<Client> client;
    uint64_t worldGeneration = 0;
    // ---- Structure placement state (client/view/ClientViewBuild.cpp) ----
    // After the client: the ghosts leave their planets' trees first.
    std::string buildSpecPath;
    const ClientUnitSpec* buildSpec = nullptr;  // the spec library's
    bool placementValid = false;
    TargetMessage fabTarget;
    float radarRadius = 0, radarHeight = 0, surfaceWeaponRange = 0, orbitalWeaponRange = 0;
    struct PlacementState;
    struct PlacementStateDelete {
        void operator()(PlacementState* state) const;
    };
    std::unique_ptr<PlacementState, PlacementStateDelete> placement;
    PlacementState& placementState();
    // The planets' standing structures, for the ghost and the fix-up.
    std::unique_ptr<placement::StructureIndex> structureIndex;
    placement::StructureIndex& structures();
    // Watches the spec's files and fetches it; a change fetches it again.
    void fetchBuildSpec();
    void disablePlacementLights();
    // ---- end of structure placement state -------------------------------
    // ---- Current planet state (client/view/ClientViewFrame.cpp) --------
    int32_t currentPlanetId = -1;
    uint64_t currentPlanetWorld = 0;  // the world generation it belongs to
    bool deferredPlacement = false;
    void runDeferredPlacement();
    std::unique_ptr<vorl::RenderComponent> overlayComponent;
    uint64_t overlayComponentWorld = 0;  // the world generation it was made in
    bool overlayComponentShown = false;
    // ---- end of current planet state --------------------------------------
    // ---- Command preview state (client/view/ClientViewPreviews.cpp) ------
    ClientPlanet* commandPlanet = nullptr;  // not owned
    int32_t commandOrderKind = kNoCommand;
    struct CommandPreviewState;
    struct CommandPreviewStateDelete {
        void operator()(CommandPreviewState* state) const;
    };
    std::unique_ptr<CommandPreviewState, CommandPreviewStateDelete> commandPreview;
    CommandPreviewState& commandPreviewState();
    void addFormationMarkers(ClientPlanet& planet, const TargetMessage& target);
    // ---- end of command preview state -----------------------------------
    std::vector<ky::Ref<vorl::BeamParticleGroup>> frameLines;  // in the order handed over
    void flushFrameLines();
    std::vector<LandingZone> landingZones;
    // ---- Landing zone markers and launch target (client/view/ClientViewLandingZones.cpp)
    struct SceneryState;
    struct SceneryStateDelete {
        void operator()(SceneryState* state) const;
    };
    std::unique_ptr<SceneryState, SceneryStateDelete> scenery;
    SceneryState& sceneryState();
    const vorl::ParticleSystemSpec* sceneryEffect(int32_t which);
    // The old world's effects and lights go with it; the markers are made
    // again in the new one.
    void forgetLandingZoneMarkers();
    // ---- end of landing zone markers ------------------------------------
    // ---- Command confirmations (client/view/ClientViewConfirmations.cpp)
    // After the client: the effects end before their worlds do.
    struct ConfirmationState;
    struct ConfirmationStateDelete {
        void operator()(ConfirmationState* state) const;
    };
    std::unique_ptr<ConfirmationState, ConfirmationStateDelete> confirmations;
    void dropEndedEffects();
    void endShortLivedEffects();
    // ---- end of command confirmations ------------------------------------
    std::vector<std::pair<uint64_t, ky::Json>> puppets;  // in the order made
    std::vector<PuppetMove> puppetMoves;                 // in the order started
    // A puppet's pose as its "location" holds it; the move's start.
    PuppetPose puppetPose(const ky::Json& description, double time) const;
    void startPuppetMove(uint64_t puppet, const ky::Json& description, const ky::Json& location, float duration);
    uint64_t nextPuppet = 1;
    // ---- cf5: the puppets' models (client/entities/ClientPuppet.h), made
    // and changed from `puppets` in each update; after `client`, so they go
    // before the world they stand in.
    std::unique_ptr<ClientPuppets> puppetModels;
    // ---- end of the puppets' models ----
    std::vector<std::unique_ptr<PlanetsReadyAsyncCall>> planetsReadyCalls;
    // What applyInterfaceVision last gave the world.
    uint64_t appliedVisionGeneration = 0;
    uint64_t appliedVisionWorld = 0;
    int32_t appliedViewerArmy = -1;
    std::vector<bool> armyVisionFlags;
    bool armyVisionFlagsWaiting = false;
    // ---- Camera step and scene list ----
    std::vector<vorl::ren::SceneSpec> sceneList;
    uint32_t ownRandom = 2463534242u;
    // The skybox's (client/view/ClientViewSkybox.cpp); the load is the last
    // member, so that it is cancelled before anything its completion uses.
    std::string skyboxPath;
    const vorl::SkyboxSpec* skyboxSpec = nullptr;
    vorl::SkyboxFetchSlot skyboxLoad;
};

}  // namespace client
