// client::Client: the client world of one game view. It holds the scene
// (client::ClientWorld) by value, owns the "timescope" viewpoint that turns
// the connection's history stream into client entities, and is that
// viewpoint's object factory: one client entity per history kind, chosen by
// the entity type code (players and factory bindings have none).
//
// The view drives it every frame with update, then the camera step
// (updateCamera with the camera it is seen through), then postUpdate. The
// camera step gives every entity of the update list its camera update with
// the camera's frustum in the entity's space (world space, or the frame of
// the planet a unit is on; each space's frustum made once a frame), and
// off-screen units only the cheap one. postUpdate first steps the animated
// models of the world's render aspects to the displayed time, then runs the
// entities' post-updates as parallel-for batches of kGrain; entities that
// ask to leave the update list there are collected under removalLock and
// taken out after every batch has finished, by swap-with-last. Then
// commitStaged hands the animated models' poses to their mesh instances,
// moves the effects of every render aspect's particle world on by the
// displayed step (a rewind holds them), measured from the last camera's eye,
// and copies the direct systems' staged records into the renderer's groups.
//
// The time controls steer the timescope: seekTimescope leaves live play for
// a fixed time, pause and resume, and the frame-step flag.
//
// While it lives the console variable "debug.OffscreenUpdate" is registered
// (on by default): off-screen units then get only the cheap camera update.
// Its text setter is exact: "false" and "0" turn it off, every other text
// ("False" too) on.
//
// Threads: the thread that runs the client views (the frame's work item),
// except the entities' post-updates (parallel-for workers) and, when
// deferred, commitStaged: the renderer's present reads the mesh instances
// and groups it writes, so it runs where the present cannot (the client
// game's main thread, between the views' step and the next present).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/effects/ParticleWorld.h"
#include "client/game/ClientWorld.h"
#include "client/viewpoint/ClientViewpoint.h"
#include "client/viewpoint/ObjectInfos.h"
#include "vorl/console/ConsoleVar.h"
#include "vorl/geometry/Frustum.h"

namespace vorl {
class AudioWrapper;
class Profiler;
}  // namespace vorl

namespace client {

class Camera;
class ClientInterface;
struct ViewFlags;

// What every entity's camera update gets besides the view flags: the
// camera, and its frustum in the entity's space (world space, or the frame
// of the planet a unit is on).
struct CameraPass {
    const Camera* camera = nullptr;
    const ky::Frustum* frustum = nullptr;
};

class Client final : public ViewpointObjectFactory {
public:
    // Entities per parallel-for batch in postUpdate.
    static constexpr uint64_t kGrain = 10;
    // Displayed seconds between two publications of the watch list's six
    // lists.
    static constexpr float kWatchListInterval = 0.1f;

    // The world's parallel-for driver (null: every step on this thread),
    // the audio back end of its sounds (may be null), the player's
    // interface (may be null), the unit context handed to every unit, the
    // connection's history viewer and the view's profiler.
    Client(vorl::AsyncParallelForDriver* driver, vorl::AudioWrapper* audio, ClientInterface* interface,
           const void* unitContext, HistoryViewer& viewer, vorl::Profiler& profiler);
    ~Client() override;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // ViewpointObjectFactory
    std::unique_ptr<ViewpointObject> createObject(int32_t entityType, const ViewpointObjectState& state,
                                                  const TimescopeTime& time) override;

    // The frame steps, in this order. The camera's pose is in the frame of
    // its controller's planet when it has one (world space otherwise).
    void update();
    void updateCamera(const Camera& camera);
    void postUpdate();
    // postUpdate's step over the world's frame list: every entity's
    // postUpdate in batches of kGrain on the world's driver, each batch in
    // its worker's staging lane; the projectiles' icons and bars staged
    // from their ready records instead. Entities that raise their leave
    // flag are added to `leaving` under `leavingLock`.
    static void postUpdateFrameList(ClientWorld& world, std::vector<ClientEntity*>& leaving, std::mutex& leavingLock);
    // Only the interface's view flags for the camera (what updateCamera
    // writes of them), for a camera whose entity pass the frame runs
    // once elsewhere.
    void refreshViewFlags(const Camera& camera);
    // The frame's writes into the renderer: the animation worlds' commit
    // (poses into mesh instances, instances made and released), the
    // particle worlds' update and commit and the direct systems' copies into
    // the renderer's groups, all of which the renderer's present reads.
    // postUpdate ends with it unless the commits are deferred; then the
    // owner calls it once the step is done and before the next present (the
    // client game's frame: on its main thread, so that the view's next step
    // may run beside the present). Commits at most once per postUpdate.
    void commitStaged();
    bool deferCommits = false;
    // The viewers the particle world of `planet`'s aspects (null: the
    // world's own aspects, in world space) measures its effects' level of
    // detail from: the last camera step's eye moved into that planet's
    // frame; none before the first camera step.
    const std::vector<vorl::ParticleViewer>& particleViewersFor(const ClientPlanet* planet);
    // The camera step's profiler scope and its count of off-screen units,
    // keyed by address as the profiler keys them: arrays, one object each
    // (equal literals of two files need not share an address).
    static constexpr char kCameraScope[] = "Entity updateCamera";
    static constexpr char kOffscreenCount[] = "OffScreenUpdate";

    // Time controls.
    HistoryViewpoint& seekTimescope(float time, float speed);
    float getPlaybackRate() const;
    void pauseTimescope();
    void resumeTimescope();
    // Live play: the newest time at the server's speed.
    void goLive();
    bool frameStepping = false;

    HistoryViewpoint& timescope() { return viewpoint->historyViewpoint(); }
    const HistoryViewpoint& timescope() const { return viewpoint->historyViewpoint(); }
    ClientViewpointImpl& getViewpoint() { return *viewpoint; }
    ClientWorld& getWorld() { return world; }
    ClientInterface* getInterface() const { return interface; }

    // The watch list's publications: called with each list's message type
    // in order ("watch_list", "combat_list", "built_spec_list",
    // "selection_group_counts", "selection_instance_counts",
    // "idle_unit_counts"), or with only the two selection counts while the
    // displayed time stands and the player is an observer. The watch list
    // of the UI bridge answers these; without one nothing is published.
    std::function<void(const char* type)> publishWatchList;

    static bool offscreenUpdate() { return offscreenUpdateOn; }

private:
    class OffscreenUpdateVar final : public vorl::ConsoleVarBase {
    public:
        OffscreenUpdateVar() : ConsoleVarBase("debug.OffscreenUpdate") {}
        void set(const std::string& text) override;
    };
    void updateWatchList(float time);
    void refreshViewFlags(ViewFlags& flags, const Camera& camera, const ClientPlanet* focus) const;
    // The frame's frustum of the space (-1: world space; else a planet's
    // entity id), made on first use.
    const ky::Frustum& frustumIn(int32_t planetId, const ClientPlanet* planet);

    ClientWorld world;
    ClientInterface* const interface;
    QVObjectInfoFactory infoFactory;
    std::unique_ptr<ClientViewpointImpl> viewpoint;
    const void* const unitContext;
    std::vector<ClientEntity*> pendingRemovals;  // under removalLock
    std::mutex removalLock;
    OffscreenUpdateVar offscreenVar;
    vorl::Profiler& profiler;
    std::vector<std::pair<int32_t, ky::Frustum>> spaces;  // this frame's, by space
    // The last camera's eye in world space: the effects' level of detail is
    // measured from it, moved into each particle world's frame (none before
    // the first camera step).
    std::optional<ky::Vec3<float>> particleEye;
    std::vector<vorl::ParticleViewer> particleViewers;  // commitStaged's scratch
    float particleStep = 0;  // the last postUpdate's, for commitStaged
    bool staged = false;     // a postUpdate staged what commitStaged has not committed
    float watchCurrentTime = 0;
    float watchLastTime = -1;
    float watchLastPublished = -1e30f;
    // The variable's value; one for every client world, as the console has
    // one variable of the name.
    static inline std::atomic<bool> offscreenUpdateOn{true};
};

}  // namespace client
