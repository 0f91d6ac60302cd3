// Looping sounds of a unit: the records a unit spec declares under "audio" /
// "loops" (a cue, the one change flag of the unit's state the unit files the
// loop under, and by name the conditions that start and stop it), and
// client::UnitAudioLoop, one running loop that the unit steps every frame
// through the world audio driver.
//
// A loop starts and stops at most once per step, never both in one step.
// The conditions read the unit's state sample at the displayed time, whose
// velocity is per millisecond: they scale it by 1000.
//
// Threads: loops are stepped by their unit's per-frame audio step, on the
// thread that runs the client views (the driver's), under the lock the unit
// holds for that step. Spec records are read-only once parsed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "ky/Vec.h"

namespace ky {
class Json;
}

namespace client {

class WorldAudioDriver;
class WorldAudioHandle;
struct UnitState;

struct UnitAudioLoopSpec {
    std::string cue;  // audio cue path
    uint64_t flags = 0;  // exactly one of the unit's change-flag bits
    std::string startFunc;  // condition names
    std::string stopFunc;
    bool interplanetary = false;  // stays audible when the listener is on another planet
};

// "planet_changed" 0x1 ... "weapon_current_ammo_changed" 0x400000000, exact
// and case-sensitive. False, `out` untouched, for other names.
bool parseAudioLoopFlag(ky::StringRange text, uint64_t& out);

// Reads the members of a "loops" object into `loops` (name -> record): a
// member that is not an object is ignored, an empty object removes the loop
// of that name, a bad "flag" is logged naming `specPath` and leaves the
// name's entry as it was.
void parseUnitAudioLoops(const ky::Json& loopsJson, ky::StringRange specPath,
                         std::map<std::string, UnitAudioLoopSpec>& loops);

using UnitPredicate = std::function<bool()>;

// What the loop conditions read of a unit. The client unit answers them.
class AudioLoopSubject {
public:
    virtual ~AudioLoopSubject() = default;
    // The state sampled at the displayed time.
    virtual const UnitState& loopState() const = 0;
    // The sampled position, or the attachment's world position when attached.
    virtual ky::Vec3<float> loopWorldPosition() const = 0;
    // Current ammunition over capacity.
    virtual float loopAmmoFraction() const = 0;
};

// The condition of that name over `unit` ("has_build_target",
// "no_build_target", "is_moving", "is_not_moving", "is_moving_laterally",
// "is_enabled", "is_disabled", "is_charging", "is_not_charging"; exact). The
// predicate points at the unit and must not outlive it. False for other
// names.
bool makeAudioLoopPredicate(const AudioLoopSubject& unit, ky::StringRange name, UnitPredicate& out);

class UnitAudioLoop {
public:
    UnitAudioLoop(std::string cue, UnitPredicate start, UnitPredicate stop, bool interplanetary);
    // Stops it first.
    ~UnitAudioLoop();
    UnitAudioLoop(const UnitAudioLoop&) = delete;
    UnitAudioLoop& operator=(const UnitAudioLoop&) = delete;

    // One step; position and velocity in the planet's frame. A cue the
    // driver makes no sound for leaves the loop silent, to try again at the
    // next step whose start condition holds.
    void update(WorldAudioDriver& driver, int32_t planetId, const ky::Vec3<float>& position,
                const ky::Vec3<float>& velocity);
    // Keys off "loop_param" and stops the sound, if playing.
    void stop();

    bool isPlaying() const { return bool(handle); }
    WorldAudioHandle* getHandle() const { return handle.get(); }
    const std::string& getCue() const { return cue; }

private:
    std::string cue;
    ky::Ref<WorldAudioHandle> handle;  // null while silent
    UnitPredicate start;
    UnitPredicate stopWhen;
    bool interplanetary;
};

// A unit's running loops, filed under their records' flag masks.
using UnitAudioLoops = std::multimap<uint64_t, std::unique_ptr<UnitAudioLoop>>;

// The unit's side of taking up its spec: one silent loop per record, in name
// order, filed under its flag; a record whose start or stop condition does not
// resolve is logged naming `unitName` (the spec's) and gets none.
//
// Missing caller: the client unit, when it takes up its spec.
UnitAudioLoops makeUnitAudioLoops(const std::map<std::string, UnitAudioLoopSpec>& records, const AudioLoopSubject& unit,
                                  ky::StringRange unitName);

}  // namespace client
