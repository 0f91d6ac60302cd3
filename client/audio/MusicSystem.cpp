/*
 * Plays the music track, one timed cue and the ambience of the planet archetype in view, all
 * through handles from the audio back end. A cue goes from setPendingCue through advanceTime,
 * which fires it once its time has passed, to playFiredCue, which starts it; `timing` guards that
 * state. update() switches and zooms the ambience according to the camera.
 */
#include "client/audio/MusicSystem.h"

#include "client/audio/AudioWrapper.h"
#include "ky/Log.h"
#include "planet/PlanetBP.h"
#include "planet/specs/PlanetArchetypeSpec.h"

namespace client {

void setMusicArchetype(MusicCamera& camera, const PlanetBP* params)
{
    if (params && params->archetype) {
        camera.archetype = params->archetype->specPath;
        camera.ambientCue = params->archetype->ambientSound;
    } else {
        // An empty archetype makes update() keep the current ambience rather than switch it off.
        camera.archetype.clear();
        camera.ambientCue.clear();
    }
}

MusicSystem::MusicSystem(vorl::AudioWrapper& audio) : audio(audio) {}

MusicSystem::~MusicSystem()
{
    // Dropping a handle does not stop its sound: both play out with the
    // back end.
    current = nullptr;
    // `current` points into these handles without owning one, so it is cleared first.
    ambience.clear();
    music = nullptr;
}

void MusicSystem::setMusic(const std::string& name, bool restart)
{
    if (name != musicName) {
        // Stored even if no sound can be made, so repeating the name does not try again.
        musicName = name;
        if (music)
            music->stop();
        music = audio.createSound(name);
        if (music)
            music->start();
        return;
    }
    if (restart && music) {
        music->stop();
        music->start();
    }
}

void MusicSystem::setPendingCue(const std::string& name, double time)
{
    std::lock_guard<std::mutex> lock(timing);
    pendingCue = name;
    pendingCueTime = time;
}

bool MusicSystem::advanceTime(double time)
{
    std::lock_guard<std::mutex> lock(timing);
    currentTime = time;
    // A time of 0 means no cue is pending. One set for 10 does not fire at 10 but does at 10.5,
    // and only once.
    if (!(pendingCueTime > 0 && time > pendingCueTime))
        return false;
    pendingCueTime = 0;
    firedCue = pendingCue;
    return true;
}

double MusicSystem::getCurrentTime() const
{
    std::lock_guard<std::mutex> lock(timing);
    return currentTime;
}

void MusicSystem::playFiredCue()
{
    std::string cue;
    {
        std::lock_guard<std::mutex> lock(timing);
        // Swapping empties firedCue, so a cue plays once, and the back end is called without
        // `timing` held.
        cue.swap(firedCue);
    }
    if (cue.empty())
        return;
    // A one-shot: dropping the handle lets it play out.
    if (ky::Ref<vorl::AudioHandle> sound = audio.createSound(cue))
        sound->start();
    else
        KY_LOG(Warn) << "MusicSystem: the pending cue \"" << cue << "\" has no sound";
}

void MusicSystem::setMusicEnabled(bool enabled)
{
    if (!music) {
        KY_LOG(Warn) << "MusicSystem::setMusicEnabled with no music handle. That's unexpected.";
        return;
    }
    if (enabled)
        music->start();
    else
        music->stop();
}

void MusicSystem::update()
{
    if (!camera || !camera->hasController)
        return;
    if (!camera->archetype.empty()) {
        auto it = ambience.find(camera->archetype);
        if (it == ambience.end()) {
            // Made once per archetype, never retried when the cue makes none.
            ky::Ref<vorl::AudioHandle> handle = audio.createSound(camera->ambientCue);
            if (handle) {
                handle->start();
                handle->setParam("planet_switch", 0);
                handle->setParam("ZOOM", 0);
            }
            it = ambience.emplace(camera->archetype, handle).first;
        }
        vorl::AudioHandle* next = it->second.get();
        // The old ambience is switched by parameter, not stopped, and its handle stays in the map
        // for a return to that archetype.
        if (next != current) {
            if (current)
                current->setParam("planet_switch", 0);
            if (next)
                next->setParam("planet_switch", 1);
            current = next;
        }
    }
    if (current)
        current->setParam("ZOOM", camera->zoom);
}

}  // namespace client
