// client::MusicSystem: the client's music track and the ambience of the
// planet the player looks at. The interface picks the music by cue name;
// the ambience follows the active view's camera: every planet archetype
// seen once keeps its ambient cue playing, only the focused one with its
// "planet_switch" parameter at 1, and the current one's "ZOOM" follows the
// camera's zoom.
//
// The camera is given as what the music follows of it (MusicCamera): the
// holodeck that becomes the active game view sets it and calls update, as
// does the event dispatch after the focused holodeck's camera took an input
// event (client::Holodeck::updateMusic). A holodeck that goes releases its
// record.
//
// A pending cue plays once, on the first frame whose displayed time is
// past the cue's time: each view's step hands in its displayed time on the
// frame's worker (advanceTime), and the view's post-update plays what fired
// on the main thread (playFiredCue).
//
// Threads: the main thread, but for advanceTime and setPendingCue.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "ky/Ref.h"

struct PlanetBP;

namespace vorl {
class AudioHandle;
class AudioWrapper;
}  // namespace vorl

namespace client {

// What the music system reads of a camera.
struct MusicCamera {
    bool hasController = false;
    // The focused planet's archetype spec id and its "ambient_sound" cue;
    // an empty id when no planet with a known archetype is focused.
    std::string archetype;
    std::string ambientCue;
    float zoom = 0;  // 0 to 4 for the planet camera, 0 without zoom
};

// The archetype and cue of a planet's generation parameters: the
// archetype's spec path and its "ambient_sound"; both empty without
// parameters or archetype (no planet with a known archetype).
void setMusicArchetype(MusicCamera& camera, const PlanetBP* params);

class MusicSystem {
public:
    explicit MusicSystem(vorl::AudioWrapper& audio);
    // Releases every handle without stopping it.
    ~MusicSystem();
    MusicSystem(const MusicSystem&) = delete;
    MusicSystem& operator=(const MusicSystem&) = delete;

    // A new name replaces the track and starts it; the same name restarts
    // it only with `restart`.
    void setMusic(const std::string& name, bool restart);
    void setMusicEnabled(bool enabled);
    const std::string& getMusic() const { return musicName; }

    // Borrowed; null: none.
    void setCamera(const MusicCamera* followed) { camera = followed; }
    const MusicCamera* followedCamera() const { return camera; }
    // Follows nothing from now on when `followed` is the record followed.
    void releaseCamera(const MusicCamera* followed)
    {
        if (camera == followed)
            camera = nullptr;
    }
    void update();

    // The cue to play once the displayed time is past `time`; a time of 0
    // or below never fires. (No page or script sets one yet.)
    void setPendingCue(const std::string& name, double time);
    // The frame's displayed time: a pending cue whose time it passes fires
    // (its time becomes 0) and waits for playFiredCue. True when it fired.
    bool advanceTime(double time);
    double getCurrentTime() const;
    // Plays the cue that fired, if any, once.
    void playFiredCue();

private:
    vorl::AudioWrapper& audio;
    std::string musicName;
    ky::Ref<vorl::AudioHandle> music;
    const MusicCamera* camera = nullptr;
    std::map<std::string, ky::Ref<vorl::AudioHandle>> ambience;  // archetype id -> handle (may be empty)
    vorl::AudioHandle* current = nullptr;                           // borrowed from the table
    mutable std::mutex timing;                                      // the four below
    double currentTime = 0;
    double pendingCueTime = -1;
    std::string pendingCue;
    std::string firedCue;
};

}  // namespace client
