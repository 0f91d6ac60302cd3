// client::WorldAudioDriver and client::WorldAudioHandle: sounds that belong
// to places in the game world, each filed under the planet it is on (-1:
// open space). Only the listener's planet is heard: sounds elsewhere are
// muted, except interplanetary ones, which are placed into the listener's
// frame each frame. On the listener's planet each sound's event gets
// "view_frustum_distance" (how far it lies outside the camera's view) and
// "planet_horizon" (1 facing the camera, -1 behind the planet).
//
// A client world owns one driver; its entities (units and their audio
// loops, beams, projectiles, features, pings and audio-visual effects)
// create and move the handles, and its view's step runs update
// with the active holodeck's camera, given as what the driver reads of it
// (WorldAudioCamera, made by client::Holodeck::audioCameraFor).
//
// Threads: the step that runs the client views only, on whichever thread
// runs it that frame, never two at once (asserted in update); the back end
// takes its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <atomic>
#include <unordered_map>
#include <vector>

#include "ky/Counted.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

namespace vorl {
class AudioHandle;
class AudioWrapper;
}  // namespace vorl

namespace client {

class WorldAudioDriver;

// What the driver reads of the active holodeck's camera.
struct WorldAudioCamera {
    struct Plane {
        ky::Vec3<float> normal;  // unit; inside where normal · p + offset >= 0
        float offset = 0;
    };
    std::vector<Plane> frustum;        // the whole viewport's, in the listener planet's frame
    ky::Vec3<float> forward{0, 1, 0};  // the view direction
    bool hasController = false;
    ky::Mat4 controllerTransform;      // world (open space) into the focused planet's frame
};

class WorldAudioHandle final : public ky::Counted {
public:
    // Only when it has an audio handle: the position in its planet's frame.
    void setPosition(const ky::Vec3<float>& position, const ky::Vec3<float>& velocity);
    void setPlanet(int32_t planetId);
    void stop();

    bool interplanetary = false;  // owners set it right after creation
    int32_t getPlanet() const { return planet; }
    const ky::Vec3<float>& getPosition() const { return position; }
    vorl::AudioHandle* getAudio() const { return audio.get(); }

private:
    friend class WorldAudioDriver;
    WorldAudioHandle(WorldAudioDriver* driver, ky::Ref<vorl::AudioHandle> audio, int32_t planet);
    ~WorldAudioHandle() override;  // releases the audio handle without stopping it

    WorldAudioDriver* driver;
    ky::Ref<vorl::AudioHandle> audio;
    int32_t planet;
    ky::Vec3<float> position{0, 0, 0};
    ky::Vec3<float> direction{0, 0, 0};
};

// Ends a looping sound: its loop parameter keyed off (the cue's tail plays
// out), the sound stopped and the handle dropped; nothing for none.
void endLoopingSound(ky::Ref<WorldAudioHandle>& loop);

class WorldAudioDriver {
public:
    // A planet's placement in open space: rotation, then translation; false
    // for an unknown planet id.
    using PlanetPlacement = std::function<bool(int32_t planetId, ky::Quat<float>& orient, ky::Vec3<float>& position)>;

    WorldAudioDriver(vorl::AudioWrapper& audio, PlanetPlacement placement);
    // Stops every listed sound.
    ~WorldAudioDriver();
    WorldAudioDriver(const WorldAudioDriver&) = delete;
    WorldAudioDriver& operator=(const WorldAudioDriver&) = delete;

    // None when the back end makes no sound for the cue.
    ky::Ref<WorldAudioHandle> createHandle(const std::string& cue, int32_t planetId);
    ky::Ref<WorldAudioHandle> play(int32_t planetId, const std::string& cue, const ky::Vec3<float>& position,
                                   const ky::Vec3<float>& velocity);
    ky::Ref<WorldAudioHandle> playAtOffset(int32_t planetId, const std::string& cue, const ky::Vec3<float>& position,
                                           const ky::Vec3<float>& velocity, float offsetSeconds);
    // Stays until stopped.
    ky::Ref<WorldAudioHandle> playLooping(int32_t planetId, const std::string& cue, const ky::Vec3<float>& position,
                                          const ky::Vec3<float>& velocity);
    void removeHandle(WorldAudioHandle& handle);
    void update(int32_t listenerPlanet, const WorldAudioCamera& camera);

    int32_t getListenerPlanet() const { return listenerPlanet; }
    // The handles filed under a planet id, in order.
    const std::vector<ky::Ref<WorldAudioHandle>>* handlesOn(int32_t planetId) const;

    // How far p lies outside the frustum: 0 inside.
    static float frustumDistance(const std::vector<WorldAudioCamera::Plane>& frustum, const ky::Vec3<float>& p);

private:
    friend class WorldAudioHandle;
    void file(WorldAudioHandle& handle, int32_t planetId);

    vorl::AudioWrapper& audio;
    PlanetPlacement placement;
    int32_t listenerPlanet = -1;
    std::unordered_map<int32_t, std::vector<ky::Ref<WorldAudioHandle>>> planets;
    std::atomic<bool> updating{false};  // inside update
};

}  // namespace client
