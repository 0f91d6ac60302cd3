/*
 * Keeps the sounds of the game world in one list per planet and adjusts them as the listener
 * moves. The play methods create a sound, file it, start it, and mute it unless the listener is on
 * its planet; update then switches the muting when the listener changes planet, drops sounds that
 * have ended and refreshes the parameters of the rest. The lists hold references, so a sound plays
 * on even when its creator lets the handle go.
 */
#include "client/audio/WorldAudioDriver.h"

#include <algorithm>
#include <cassert>

#include "client/audio/AudioWrapper.h"
#include "ky/Log.h"
#include "ky/Probe.h"

namespace client {

// ---- Handles ---------------------------------------------------------------------

WorldAudioHandle::WorldAudioHandle(WorldAudioDriver* driver, ky::Ref<vorl::AudioHandle> audio, int32_t planet)
    : driver(driver), audio(std::move(audio)), planet(planet)
{
}

WorldAudioHandle::~WorldAudioHandle() = default;

void WorldAudioHandle::setPosition(const ky::Vec3<float>& p, const ky::Vec3<float>& velocity)
{
    if (!audio)
        return;
    position = p;
    // The planet's centre is the origin of its frame, so this is the outward direction at the
    // sound, kept for the horizon value in update.
    direction = p.normalized();
    audio->set3DAttributes(p, velocity);
}

void WorldAudioHandle::setPlanet(int32_t planetId)
{
    if (planetId == planet)
        return;
    if (!driver) {
        KY_LOG(Error) << "WorldAudioHandle::setPlanet - Unexpected null driver";
        return;
    }
    ky::Ref<WorldAudioHandle> keep(this);  // the old list's reference goes first
    // removeHandle finds the list through the handle's planet and then sets it to -1, so it has to
    // run before file writes the new id.
    driver->removeHandle(*this);
    driver->file(*this, planetId);
    if (audio)
        audio->SetMute(planetId != driver->listenerPlanet);
}

void endLoopingSound(ky::Ref<WorldAudioHandle>& loop)
{
    if (!loop)
        return;
    if (vorl::AudioHandle* a = loop->getAudio())
        a->keyOff("loop_param");
    loop->stop();
    loop = nullptr;
}

void WorldAudioHandle::stop()
{
    // The list may hold the last reference, and removeHandle drops it while this method still has
    // fields to clear.
    ky::Ref<WorldAudioHandle> keep(this);
    if (audio)
        audio->stop();
    if (driver && audio)
        driver->removeHandle(*this);
    driver = nullptr;
    audio = nullptr;
}

// ---- The driver ------------------------------------------------------------------

WorldAudioDriver::WorldAudioDriver(vorl::AudioWrapper& audio, PlanetPlacement placement)
    : audio(audio), placement(std::move(placement))
{
}

WorldAudioDriver::~WorldAudioDriver()
{
    for (auto& [id, list] : planets)
        for (ky::Ref<WorldAudioHandle>& h : list) {
            if (h->audio)
                h->audio->stop();
            // Owners may keep their handles after the driver is gone; with both pointers null, a
            // later stop() or setPosition() does nothing.
            h->driver = nullptr;
            h->audio = nullptr;
        }
    planets.clear();
}

void WorldAudioDriver::file(WorldAudioHandle& handle, int32_t planetId)
{
    handle.planet = planetId;
    planets[planetId].push_back(ky::Ref<WorldAudioHandle>(&handle));
}

ky::Ref<WorldAudioHandle> WorldAudioDriver::createHandle(const std::string& cue, int32_t planetId)
{
    ky::Ref<vorl::AudioHandle> sound = audio.createSound(cue);
    if (!sound)
        return {};
    ky::Ref<WorldAudioHandle> handle(new WorldAudioHandle(this, sound, planetId));
    file(*handle, planetId);
    return handle;
}

ky::Ref<WorldAudioHandle> WorldAudioDriver::play(int32_t planetId, const std::string& cue,
                                                 const ky::Vec3<float>& position, const ky::Vec3<float>& velocity)
{
    ky::Ref<WorldAudioHandle> h = createHandle(cue, planetId);
    if (h) {
        h->setPosition(position, velocity);
        h->audio->start();
        h->audio->enableEndCallback();
        h->audio->SetMute(planetId != listenerPlanet);
    }
    return h;
}

ky::Ref<WorldAudioHandle> WorldAudioDriver::playAtOffset(int32_t planetId, const std::string& cue,
                                                         const ky::Vec3<float>& position,
                                                         const ky::Vec3<float>& velocity, float offsetSeconds)
{
    ky::Ref<WorldAudioHandle> h = createHandle(cue, planetId);
    if (h) {
        h->audio->playAtOffset(offsetSeconds);
        h->setPosition(position, velocity);
        h->audio->start();
        h->audio->enableEndCallback();
        h->audio->SetMute(planetId != listenerPlanet);
    }
    return h;
}

ky::Ref<WorldAudioHandle> WorldAudioDriver::playLooping(int32_t planetId, const std::string& cue,
                                                        const ky::Vec3<float>& position,
                                                        const ky::Vec3<float>& velocity)
{
    ky::Ref<WorldAudioHandle> h = createHandle(cue, planetId);
    if (h) {
        h->setPosition(position, velocity);
        h->audio->start();
        h->audio->SetMute(planetId != listenerPlanet);
    }
    return h;
}

// Unlists the handle without stopping its sound. The handle is written to after its list entry is
// erased, so a caller must hold a reference of its own.
void WorldAudioDriver::removeHandle(WorldAudioHandle& handle)
{
    auto it = planets.find(handle.planet);
    if (it != planets.end()) {
        auto& list = it->second;
        auto at = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.get() == &handle; });
        if (at != list.end())
            list.erase(at);
    }
    handle.planet = -1;
}

const std::vector<ky::Ref<WorldAudioHandle>>* WorldAudioDriver::handlesOn(int32_t planetId) const
{
    auto it = planets.find(planetId);
    return it == planets.end() ? nullptr : &it->second;
}

float WorldAudioDriver::frustumDistance(const std::vector<WorldAudioCamera::Plane>& frustum, const ky::Vec3<float>& p)
{
    ky::Vec3<float> q = p;
    // Moves q onto each plane it lies behind, in order, from where the previous plane left it;
    // unit normals make m a distance. With planes x >= 0 and y >= 0, the point (-3, -4, 0) goes to
    // (0, -4, 0), then to (0, 0, 0), which gives 5.
    for (const WorldAudioCamera::Plane& plane : frustum) {
        const float m = -(ky::dot(plane.normal, q) + plane.offset);
        if (m > 0)
            q = q + plane.normal * m;
    }
    return q == p ? 0.0f : ky::length(q - p);
}

void WorldAudioDriver::update(int32_t listener, const WorldAudioCamera& camera)
{
    static const uint32_t zone = probe::registerZoneName("client::WorldAudioDriver::update");
    probe::ScopedZone scope(zone);
    // One thread at a time: the views' step, which the frame hands to
    // whichever parallel-for thread takes its work item, one frame after
    // another (the handles and lists have no lock). Two updates at once are
    // a fault of the caller.
    const bool wasBusy = updating.exchange(true, std::memory_order_acquire);
    assert(!wasBusy);
    (void)wasBusy;
    // Clears the flag on every way out, and its release pairs with the acquire above, so the next
    // thread to run update sees this one's changes.
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag.store(false, std::memory_order_release); }
    } done{updating};

    // Two lists are enough, as the play methods and setPlanet mute what lands on other planets.
    // Going from planet 3 to 7 mutes 3, unmutes 7 and leaves 5 as it is.
    if (listener != listenerPlanet) {
        auto mute = [this](int32_t id, bool muted) {
            auto it = planets.find(id);
            if (it == planets.end())
                return;
            for (ky::Ref<WorldAudioHandle>& h : it->second)
                if (!h->interplanetary && h->audio)
                    h->audio->SetMute(muted);
        };
        mute(listenerPlanet, true);
        mute(listener, false);
        listenerPlanet = listener;
    }
    const ky::Vec3<float> view = camera.forward.normalized();

    for (auto& [planet, list] : planets) {
        if (list.empty())
            continue;
        ky::Mat4 m;  // identity
        if (planet == -1 && listener == -1) {
            // Open space has no frame to place open-space sounds in.
            KY_LOG(Warn) << "Unhandled case in WorldAudioDriver::update";
        } else if (planet == listener) {
        } else {
            ky::Mat4 place;
            ky::Quat<float> orient;
            ky::Vec3<float> position;
            if (planet != -1 && placement && placement(planet, orient, position))
                place = ky::Quat<float>::toMat4(orient, position);
            const ky::Mat4 controller = camera.hasController ? camera.controllerTransform : ky::Mat4();
            // Takes a point from the sound's frame to the listener's. For a sound on planet 3
            // heard from planet 7, place leads from 3 to open space and controller from there to
            // 7; an end in open space needs no such half.
            m = planet == -1 ? controller : listener == -1 ? place : controller * place;
        }
        for (size_t i = 0; i < list.size();) {
            WorldAudioHandle& h = *list[i];
            if (!h.audio || h.audio->isStopped()) {
                if (h.audio)
                    h.audio->stop();
                // The fields are cleared before the erase, which may free the handle; an owner
                // that still holds it sees getAudio() return null. The index stays put, as the
                // next entry slides into its place.
                h.driver = nullptr;
                h.audio = nullptr;
                list.erase(list.begin() + std::ptrdiff_t(i));
                continue;
            }
            if (h.interplanetary) {
                // Heard from anywhere: a sound made off the listener's
                // planet starts muted, and the listener's moves leave
                // interplanetary sounds alone, so it is unmuted here.
                h.audio->SetMute(false);
                h.audio->set3DAttributes(m.transformPoint(h.position), {0, 0, 0});
                h.audio->setParam("planet_horizon", -1);
            }
            // Comes after the interplanetary branch, so its -1 gives way to the computed value on
            // the listener's planet. With the view along (0, 1, 0), a sound at (0, -5, 0) has
            // direction (0, -1, 0) and gets 1; the clamp absorbs rounding beyond that.
            if (planet == listener) {
                h.audio->setParam("view_frustum_distance", frustumDistance(camera.frustum, h.position));
                h.audio->setParam("planet_horizon", std::clamp(-ky::dot(view, h.direction), -1.0f, 1.0f));
            }
            ++i;
        }
    }
}

}  // namespace client
