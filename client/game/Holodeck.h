// client::Holodeck: one 3D view the interface places on the screen, looking
// through a game view (several may share one). The client game makes them
// by id from the interface's JSON and keeps their placement (fractions of
// the window), visibility and stacking order; drawing them, their cameras
// and their bindings come with the holodecks' rendering.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "client/audio/WorldAudioDriver.h"
#include "ky/Quat.h"
#include "ky/Vec.h"

namespace client {

class ClientView;
class ClientViewpointCamera;
class HolodeckCamera;

class Holodeck {
public:
    // Raises the view's holodeck count; the destructor lowers it.
    Holodeck(int32_t id, ClientView& view);
    ~Holodeck();
    Holodeck(const Holodeck&) = delete;
    Holodeck& operator=(const Holodeck&) = delete;

    int32_t getId() const { return id; }
    ClientView& getView() const { return view; }

    // Fractions of the window; the defaults cover no area.
    struct Rect {
        float left = 0, top = 1, right = 0, bottom = 1;
    } placement;
    bool visible = true;
    float zIndex = 0;

    // This frame's camera, for the server's culling of the view's stream:
    // the planet (entity id, -1 none) the position is relative to, the
    // orientation, the tangents of half the view's width and height, and the
    // near and far distances. The viewpoint camera is made on the first call
    // and again for each new client world of the view; nothing without one.
    // The holodeck's camera (HolodeckCamera) calls this every frame.
    void setCamera(int32_t planetId, const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                   float halfTanX, float halfTanY, float nearDistance, float farDistance);
    // Drops the viewpoint camera (its close message goes to the server).
    void stopCamera();

    // What the world's sounds hear of this frame's camera (the last
    // setCamera): its planet and frustum. Only the active holodeck's is
    // used: the client game hands it to its view, whose step updates the
    // world audio driver with it.
    bool hasAudioCamera() const { return audioCameraSet; }
    int32_t getAudioPlanet() const { return audioPlanet; }
    const WorldAudioCamera& getAudioCamera() const { return audioCamera; }
    // A camera at the position with the orientation (looking along its
    // negative local z axis, ky::Frustum's convention), the view's half
    // tangents and its near and far distances, as the world audio driver
    // reads it.
    static WorldAudioCamera audioCameraFor(const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                                           float halfTanX, float halfTanY, float nearDistance, float farDistance);
    const ClientViewpointCamera* getCamera() const { return camera.get(); }
    // The 3D camera, its controllers and their input (client/view).
    HolodeckCamera& getViewCamera() { return *viewCamera; }

private:
    const int32_t id;
    ClientView& view;
    std::unique_ptr<ClientViewpointCamera> camera;
    uint64_t cameraWorld = 0;  // the view's world generation the camera belongs to
    bool audioCameraSet = false;
    int32_t audioPlanet = -1;
    WorldAudioCamera audioCamera;
    std::unique_ptr<HolodeckCamera> viewCamera;
};

}  // namespace client
