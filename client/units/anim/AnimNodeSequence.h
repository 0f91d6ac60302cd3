// Sequence nodes: client::AnimNodeSequence, a small state machine of named
// entries (an intro before a loop, "idle" and the entries it leaves for, a
// turn left or right), and client::AnimNodeSequenceEntry, one entry with its
// child node, its transitions and its reset.
//
// Every advance the current entry's transitions test the unit (predicates by
// name) in list order; the first that names another entry wins, with a
// cross-fade of its duration (0.1 s unless given; 0 switches at once). While
// a fade runs other winners wait until an evaluate has finished it. A step
// of 0 counts as reverse: reverse transitions are asked and entered entries
// reset as reverse. Seeking picks the entry and time through the sequence's
// seek function ("intro" plays its true target for its length first).
//
// Bad entries, transitions and resets are logged and replaced by harmless
// substitutes: the entry dropped, a transition that stays, a reset that does
// nothing; a sequence without entries is a bind pose.
//
// Threads: as every node, advanced and evaluated on one animation worker at a
// time; the turning reset interns its names (the name table's lock).
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/units/anim/AnimNodeFactory.h"
#include "client/units/anim/UnitStateFuncs.h"

namespace client {

class ClientUnit;

using SequenceTransitionFunc = std::function<std::pair<AnimNodeName, float>(vorl::EAnimDirection)>;
using SequenceResetFunc = std::function<void(vorl::EAnimDirection)>;
using SequenceSeekFunc = std::function<std::pair<AnimNodeName, float>(float)>;

class AnimNodeSequenceEntry final : public vorl::AnimNode {
public:
    AnimNodeSequenceEntry(const ClientUnit& unit, AnimNodeName name, std::unique_ptr<vorl::AnimNode> child);
    void seek(float seconds) override { child->seek(seconds); }
    void advance(float seconds) override;
    void evaluate(vorl::AnimPose& pose) override { child->evaluate(pose); }
    float duration() override { return child->duration(); }

    const ClientUnit& unit;
    const AnimNodeName name;
    std::unique_ptr<vorl::AnimNode> child;
    std::vector<SequenceTransitionFunc> transitions;
    SequenceResetFunc reset = [](vorl::EAnimDirection) {};
    bool scaleToMoveSpeed = false;
    float referenceSpeed = 0;  // the model's walk speed when scaling
};

class AnimNodeSequence final : public vorl::AnimNode {
public:
    using Table = std::unordered_map<AnimNodeName, std::unique_ptr<AnimNodeSequenceEntry>>;
    // `current` names an entry of the table.
    AnimNodeSequence(const ClientUnit& unit, Table entries, AnimNodeName current, SequenceSeekFunc seekFunc);

    void seek(float seconds) override;
    void advance(float seconds) override;
    void evaluate(vorl::AnimPose& pose) override;

    // "turning_reset": "turn_left" while the unit turns left about its up
    // axis, else "turn_right", when the table has that entry.
    void resetTo(const AnimNodeName& name);

    AnimNodeSequenceEntry& current() const { return *currentEntry; }
    AnimNodeSequenceEntry* fadingOut() const { return previous; }
    float fadeElapsed = 0, fadeDuration = 0;

private:
    const ClientUnit& unit;
    Table table;
    AnimNodeSequenceEntry* currentEntry;
    AnimNodeSequenceEntry* previous = nullptr;
    SequenceSeekFunc seekFunc;
    vorl::AnimPose a, b;  // the two sides of a fade
};

// Null for an entry without a name (logged by the caller's factory).
std::unique_ptr<AnimNodeSequenceEntry> createAnimNodeSequenceEntry(const ClientUnit& unit, AnimTreeUnit& treeUnit,
                                                                   ky::Ref<vorl::AnimSkeleton> skeleton,
                                                                   const ky::Json& json);
// A sequence, or a bind pose when no entry could be made.
std::unique_ptr<vorl::AnimNode> createAnimNodeSequence(const ClientUnit& unit, AnimTreeUnit& treeUnit,
                                                       ky::Ref<vorl::AnimSkeleton> skeleton, const ky::Json& json);

bool buildSequenceTransitionFunc(const ClientUnit& unit, vorl::AnimNode* child, AnimNodeName own,
                                 const ky::Json& json, vorl::EAnimDirection direction,
                                 std::function<std::pair<AnimNodeName, float>()>& out);
bool buildSequenceTransition(const ClientUnit& unit, vorl::AnimNode* child, AnimNodeName own, const ky::Json& json,
                             SequenceTransitionFunc& out);
bool buildSequenceResetFunc(vorl::AnimNode* child, const ky::Json& entryJson, SequenceResetFunc& out);
SequenceSeekFunc buildSequenceSeekFunc(const ClientUnit& unit, const ky::Json& json,
                                       const std::function<AnimNodeSequenceEntry*(const AnimNodeName&)>& find);

}  // namespace client
