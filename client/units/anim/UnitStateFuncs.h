// The small functions through which animation nodes and skeleton controls
// read a unit's sampled state, each made once from a name in the tree's JSON:
// float functions (toggle weights, fader targets, aim values), the unit's
// animation state, transition predicates and the completion tests that tie a
// transition to the end of a playback node, plus the signed angle the aim
// controls turn by.
//
// Speeds are per second: the state's velocity is per millisecond, scaled by
// 1000 here. "Moving forward" and "hovering" split the velocity into the
// parts along and across the up direction (away from the planet's centre);
// their bound 0.01 is strict.
//
// Threads: the functions run on the animation world's workers and read the
// unit without locks; only the completion tests write, and only the loop
// latch of their own playback node.
#pragma once

#include <cstdint>
#include <functional>

#include "client/units/UnitAudioLoop.h"
#include "ky/Vec.h"

namespace ky {
class Json;
}

namespace vorl {
class AnimPlaybackNode;

enum EAnimDirection : int32_t { AD_Forward = 0, AD_Reverse = 1 };
}  // namespace vorl

namespace client {

class ClientUnit;

enum EAnimUnitState : int32_t { AUS_BeingBuilt = 0, AUS_Living = 1, AUS_Dead = 2, AUS_Ghost = 3 };

using FloatFunc = std::function<float()>;
using AimDirectionFunc = std::function<ky::Vec3<float>()>;

// A toggle weight by name (the JSON read as text, "BAD_FLOAT_FUNC" when it
// is none): 0 while the named condition holds, except "is_being_built", 1
// while it holds. Never empty: another name logs "Could not make FloatFunc
// of type: [" and gives constant 0.
FloatFunc makeFloatFunc(const ClientUnit& unit, const ky::Json& name);
// A fader control's target: "is_active", "not_being_built", "is_dead" (1
// while it holds). False, `out` untouched, for other names.
bool makeFaderFunc(const ClientUnit& unit, const std::string& name, FloatFunc& out);
// asin of the up component of the weapon's aim direction over π/2: -1 down,
// 0 level, 1 up.
FloatFunc makeAimValueFunc(const ClientUnit& unit, int32_t weaponIndex);
AimDirectionFunc makeAimDirectionFunc(const ClientUnit& unit, int32_t weaponIndex);
// Whether the unit's current events hold one of kind `event`.
UnitPredicate makeUnitEventTest(const ClientUnit& unit, int32_t event);

// Ghost first, then being built, living and dead.
EAnimUnitState unitAnimState(const ClientUnit& unit);

// The completion of a playback node in a direction: never while it loops;
// forward at its last frame, reverse at its first.
bool playbackComplete(const vorl::AnimPlaybackNode& node, vorl::EAnimDirection direction);
// The latch: with the condition the node stops looping (it plays to its end)
// and its completion is the answer; without it the node loops again and the
// answer is false.
bool latchedCompletion(vorl::AnimPlaybackNode& node, vorl::EAnimDirection direction, bool condition);

// A transition's predicate by its "func" (parameters from `json`), over the
// transition's own entry child `child` (null when it is no playback node)
// in `direction`. False, `out` untouched, for a name no predicate has.
bool makeTransitionPredicate(const ClientUnit& unit, const std::string& func, const ky::Json& json,
                             vorl::AnimPlaybackNode* child, vorl::EAnimDirection direction, UnitPredicate& out);

// The angle from `from` to `to` about `axis` (unit length), in [-π, π],
// positive counter-clockwise seen from the axis' tip.
float signedAngleAbout(const ky::Vec3<float>& from, const ky::Vec3<float>& to, const ky::Vec3<float>& axis);

}  // namespace client
