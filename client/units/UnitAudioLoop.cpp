/*
 * Turns the loop records of a unit spec into sounds that start and stop with the unit's state.
 * Parsing resolves a record's flag through one table, while condition names stay text until
 * makeUnitAudioLoops looks them up in a second table and binds them to the unit. From then on
 * update() polls those conditions and holds a driver handle while the sound plays. Whether that
 * handle is set decides which condition a step asks.
 */
#include "client/units/UnitAudioLoop.h"

#include <utility>

#include "client/audio/AudioWrapper.h"
#include "client/audio/WorldAudioDriver.h"
#include "client/viewpoint/ObjectStates.h"
#include "ky/Json.h"
#include "ky/Log.h"

namespace client {

namespace {

// The unit's change-flag bits a loop can be filed under; the bit is the
// state field's position in the unit's change mask.
struct LoopFlag {
    const char* name;
    // Needs 64 bits: the highest entry, 0x400000000, is bit 34.
    uint64_t bit;
};
constexpr LoopFlag kLoopFlags[] = {
    {"planet_changed", 0x1},
    {"pos_changed", 0x20},
    {"vel_changed", 0x40},
    {"orient_changed", 0x80},
    {"health_changed", 0x400},
    {"max_health_changed", 0x800},
    {"built_frac_changed", 0x1000},
    {"movement_stance_changed", 0x2000},
    {"build_stance_changed", 0x4000},
    {"enable_changed", 0x8000},
    {"order_queue_changed", 0x10000},
    {"build_queue_changed", 0x20000},
    {"events_changed", 0x40000},
    {"build_target_changed", 0x80000},
    {"observability_flags", 0x100000},
    {"weapon_stance_changed", 0x2000000},
    {"weapon_current_ammo_changed", 0x400000000},
};

// State velocities are per millisecond; the conditions' thresholds are per
// second.
ky::Vec3<float> perSecond(const UnitState& s) { return s.velocity * 1000.0f; }

bool hasBuildTarget(const AudioLoopSubject& u)
{
    const UnitState& s = u.loopState();
    return s.build_target != -1 && s.health > 0;
}

// Both ends are excluded: 3 rounds of 10 give 0.3 and count as charging, 0 or 10 of 10 do not.
bool isCharging(const AudioLoopSubject& u)
{
    const float f = u.loopAmmoFraction();
    return f > 0 && f < 1 && u.loopState().health > 0;
}

bool isMovingLaterally(const AudioLoopSubject& u)
{
    const ky::Vec3<float> v = perSecond(u.loopState());
    const ky::Vec3<float> p = u.loopWorldPosition();
    // The tiny addend keeps the division finite at the planet's centre, where up becomes zero and
    // the whole velocity counts as lateral.
    const ky::Vec3<float> up = p * (1.0f / (ky::length(p) + 1.1754944e-38f));
    // Removes the climb or descent. At position (0, 500, 0) with velocity (3, 4, 0) per second, up
    // is (0, 1, 0) and lateral is (3, 0, 0), whose squared length 9 passes; a pure climb leaves 0
    // and fails.
    const ky::Vec3<float> lateral = v - up * ky::dot(v, up);
    return ky::lengthSquared(lateral) > 1.0f;
}

using Condition = bool (*)(const AudioLoopSubject&);
struct NamedCondition {
    const char* name;
    Condition test;
};
// A unit without health passes no_build_target and is_not_charging, so loops that stop on those
// end at its death. The speed and enable tests ignore health.
constexpr NamedCondition kConditions[] = {
    {"has_build_target", &hasBuildTarget},
    {"no_build_target", [](const AudioLoopSubject& u) { return !hasBuildTarget(u); }},
    // The two speed tests leave a band (0.1 to 1) where neither holds, so a
    // loop at a crawl keeps whatever state it is in.
    {"is_moving", [](const AudioLoopSubject& u) { return ky::length(perSecond(u.loopState())) > 1.0f; }},
    {"is_not_moving", [](const AudioLoopSubject& u) { return ky::length(perSecond(u.loopState())) < 0.1f; }},
    {"is_moving_laterally", &isMovingLaterally},
    {"is_enabled", [](const AudioLoopSubject& u) { return u.loopState().enable; }},
    {"is_disabled", [](const AudioLoopSubject& u) { return !u.loopState().enable; }},
    {"is_charging", &isCharging},
    {"is_not_charging", [](const AudioLoopSubject& u) { return !isCharging(u); }},
};

}  // namespace

bool parseAudioLoopFlag(ky::StringRange text, uint64_t& out)
{
    for (const LoopFlag& f : kLoopFlags)
        if (text == ky::StringRange(f.name)) {
            out = f.bit;
            return true;
        }
    return false;
}

void parseUnitAudioLoops(const ky::Json& loopsJson, ky::StringRange specPath,
                         std::map<std::string, UnitAudioLoopSpec>& loops)
{
    for (auto it = loopsJson.object_begin(); it != loopsJson.object_end(); ++it) {
        const std::string& name = it->first;
        const ky::Json& value = it->second;
        if (value.type() != ky::Json::TYPE_Object)
            continue;
        if (value.object_begin() == value.object_end()) {
            loops.erase(name);
            continue;
        }
        // Starts from a fresh record, so redefining a loop replaces it whole and keeps no keys of
        // the earlier entry.
        UnitAudioLoopSpec record;
        record.cue = value.get("cue").toString("null");
        const std::string flag = value.get("flag").toString("null");
        record.startFunc = value.get("should_start_func").toString("null");
        record.stopFunc = value.get("should_stop_func").toString("null");
        record.interplanetary = value.get("interplanetary").toBool(false);
        // An absent flag reads as "null", matches no table entry and is rejected here. Absent
        // condition names pass, and fail later in makeUnitAudioLoops.
        if (!parseAudioLoopFlag(flag, record.flags)) {
            KY_LOG(Error) << "ClientUnitSpec::parse - Error! Unknown audio loop flag - [" << flag << "]  ["
                          << specPath.view() << "]";
            continue;
        }
        loops[name] = std::move(record);
    }
}

bool makeAudioLoopPredicate(const AudioLoopSubject& unit, ky::StringRange name, UnitPredicate& out)
{
    for (const NamedCondition& c : kConditions)
        if (name == ky::StringRange(c.name)) {
            // Captures the unit's address, not its state, so every call tests the state current at
            // that moment.
            out = [test = c.test, u = &unit]() { return test(*u); };
            return true;
        }
    return false;
}

UnitAudioLoop::UnitAudioLoop(std::string cue, UnitPredicate start, UnitPredicate stop, bool interplanetary)
    : cue(std::move(cue)), start(std::move(start)), stopWhen(std::move(stop)), interplanetary(interplanetary)
{
}

UnitAudioLoop::~UnitAudioLoop() { stop(); }

void UnitAudioLoop::update(WorldAudioDriver& driver, int32_t planetId, const ky::Vec3<float>& position,
                           const ky::Vec3<float>& velocity)
{
    // Taken before the start test so that a loop begun in this step is not asked to stop until the
    // next. If both conditions hold constantly, it starts in one step and ends in the following
    // one.
    const bool heldAtStart = bool(handle);
    // An empty predicate counts as false; calling an empty std::function would throw.
    if (!heldAtStart && start && start()) {
        ky::Ref<WorldAudioHandle> fresh = driver.createHandle(cue, planetId);
        if (fresh && fresh->getAudio()) {
            fresh->getAudio()->start();
            if (planetId != driver.getListenerPlanet())
                fresh->getAudio()->SetMute(true);
        }
        handle = fresh;
        if (handle) {
            handle->interplanetary = interplanetary;
            // Has the last word on muting: an interplanetary loop muted just above, because the
            // listener is on another planet, becomes audible again here.
            if (vorl::AudioHandle* a = handle->getAudio())
                a->SetMute(!interplanetary && handle->getPlanet() != driver.getListenerPlanet());
        }
    }
    if (heldAtStart && stopWhen && stopWhen()) {
        // The position goes in first, while the handle is still held, so the sound ends where the
        // unit is now.
        handle->setPosition(position, velocity);
        stop();
    }
    // Also reached in the starting step, so a new sound gets its place at once.
    if (handle)
        handle->setPosition(position, velocity);
}

void UnitAudioLoop::stop()
{
    endLoopingSound(handle);
}

UnitAudioLoops makeUnitAudioLoops(const std::map<std::string, UnitAudioLoopSpec>& records, const AudioLoopSubject& unit,
                                  ky::StringRange unitName)
{
    UnitAudioLoops loops;
    for (const auto& [name, record] : records) {
        UnitPredicate start, stop;
        if (!makeAudioLoopPredicate(unit, record.startFunc, start)) {
            KY_LOG(Error) << "ClientUnit::initAudioLoops - Could not find start func: [" << record.startFunc
                          << "] for unit: [" << unitName.view() << "]";
            continue;
        }
        if (!makeAudioLoopPredicate(unit, record.stopFunc, stop)) {
            KY_LOG(Error) << "ClientUnit::initAudioLoops - Could not find stop func: [" << record.stopFunc
                          << "] for unit: [" << unitName.view() << "]";
            continue;
        }
        // A multimap lets several loops share a flag: two records with "pos_changed" both land
        // under 0x20.
        loops.emplace(record.flags, std::make_unique<UnitAudioLoop>(record.cue, std::move(start), std::move(stop),
                                                                    record.interplanetary));
    }
    return loops;
}

}  // namespace client
