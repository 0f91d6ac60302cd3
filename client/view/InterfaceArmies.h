// The armies the player's interface sees and controls: the server's vision
// and control bits by army index, the UI's vision mask, and the player army
// the control bits make (the highest controlled index; none: spectating),
// taken at the next update once the army list covers the bits.
//
// The bit vectors come from the server and the UI: each is cut to
// kMaxArmies bits (logged) before it sizes anything.
//
// Vision sets: the armies (entity ids, through the interface's army list)
// whose vision bit and mask bit are both set, and the armies allied or
// allied_eco to one of them by its diplomacy. Any change of the vision bits,
// the mask or the army list marks them dirty; updateVision recomputes them from the world
// of the focused holodeck's view and raises the vision generation, which
// each view compares at its next step to hand the set and the player army
// to its world (ClientView::update). Until the army list covers the vision
// bits the sets keep their old contents.
//
// Threads: the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace client {

class ClientInterface;
class ClientWorld;

class InterfaceArmies {
public:
    static constexpr size_t kMaxArmies = 256;

    // Each logs its name and then one line per bit (" <index> <0 or 1>").
    void setVisionFlags(std::vector<bool> bits);
    void setVisionFlagsMask(std::vector<bool> bits);
    void setControlFlags(std::vector<bool> bits);

    // The frame's step: with a world to play in and an army list at least as
    // long as the control bits, the player army follows the control bits.
    void update(ClientInterface& interface, bool hasWorld);

    // The vision sets from the world's armies and their diplomacy; nothing
    // while they are clean (the army list is compared on each call).
    void updateVision(ClientInterface& interface, const ClientWorld& world);
    // The army (entity id) is in vision or allied to an army in vision.
    bool isArmyInVision(int32_t armyId) const;
    const std::set<int32_t>& visionArmyIds() const { return visionIds; }
    const std::set<int32_t>& alliesOfVision() const { return allies; }
    // Every army of a non-empty army list is in vision or allied to one.
    bool hasFullVision() const { return fullVision; }
    bool visionDirty() const { return dirtyVision; }
    // Raised by each recomputation of the sets.
    uint64_t visionGeneration() const { return generation; }

    // Army indexes whose vision bit and mask bit are both set.
    std::set<int32_t> visionArmies() const;
    const std::set<int32_t>& controlledArmies() const { return controlled; }
    const std::vector<bool>& visionFlags() const { return vision; }
    const std::vector<bool>& visionMask() const { return mask; }
    const std::vector<bool>& controlFlags() const { return control; }
    bool controlDirty() const { return dirtyControl; }

private:
    std::vector<bool> vision;
    std::vector<bool> mask;
    std::vector<bool> control;
    // A changed army list dirties the vision sets.
    void noticeArmyList(const ClientInterface& interface);

    std::set<int32_t> controlled;
    bool dirtyControl = true;
    std::set<int32_t> visionIds;
    std::set<int32_t> allies;
    bool dirtyVision = true;
    // Dirty only because an army of the vision set is not in the world yet:
    // the next pass raises the generation only when the sets change.
    bool awaitingArmies = false;
    bool fullVision = false;
    uint64_t generation = 0;
    std::vector<int32_t> seenArmyList;
};

}  // namespace client
