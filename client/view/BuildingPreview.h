// client::BuildingPreview: the ghost of a structure that is not built yet,
// filed by its placement box in its planet's preview tree, where placement
// checks find the ghosts of an army (one being placed, or queued builds) that
// a new structure must keep clear of. It carries the structure's spec path,
// its army index, the target it stands for and its look: shown or hidden,
// and its placement state (0 buildable, 1 buildable over a metal spot or
// control point, 2 blocked).
//
// Missing caller: the ghost's model, tinted by its placement state, comes
// with the planets' drawing of unit models; until then a ghost is only its
// box in the tree and its state.
//
// Threads: made, moved and deleted under the planet's lock on the thread
// that runs the client views' placement (the main thread); readers of the
// preview tree take the same lock.
#pragma once

#include <cstdint>
#include <string>

#include "trelproto/records/TargetMessage.h"
#include "vorl/geometry/OBB.h"
#include "vorl/geometry/SwizzleTree.h"

namespace client {

class ClientPlanet;
class ClientWorld;

class BuildingPreview {
public:
    // Files the ghost in the planet's preview tree (mask 1), shown, in
    // state 0. `flag` is the owner's own word (0 for placement ghosts).
    BuildingPreview(ClientWorld& world, ClientPlanet& planet, const ky::OBB& box, std::string specPath,
                    int32_t armyIndex, const TargetMessage& target, int32_t flag);
    // Leaves the tree, when its planet is still in the world.
    ~BuildingPreview();
    BuildingPreview(const BuildingPreview&) = delete;
    BuildingPreview& operator=(const BuildingPreview&) = delete;

    void setBox(const ky::OBB& box);
    void setVisible(bool on) { visible = on; }
    void setPlacementState(int32_t state) { placementState = state; }

    const ky::OBB& getBox() const { return box; }
    const std::string& getSpecPath() const { return specPath; }
    int32_t getArmyIndex() const { return armyIndex; }
    int32_t getPlanetId() const { return planetId; }
    const TargetMessage& getTarget() const { return target; }
    int32_t getFlag() const { return flag; }
    bool isVisible() const { return visible; }
    int32_t getPlacementState() const { return placementState; }

private:
    ClientWorld& world;
    const int32_t planetId;
    ky::OBB box;
    const std::string specPath;
    const int32_t armyIndex;
    const TargetMessage target;
    const int32_t flag;
    bool visible = true;
    int32_t placementState = 0;
    ky::SwizzleTree<BuildingPreview>::Node* leaf = nullptr;
};

}  // namespace client
