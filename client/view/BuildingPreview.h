// client::BuildingPreview: the ghost of a structure that is not built yet,
// filed by its placement box in its planet's preview tree, where placement
// checks find the ghosts of an army (one being placed, or queued builds) that
// a new structure must keep clear of. It carries the structure's spec path,
// its army index, the target it stands for and its look: shown or hidden,
// and its placement state (0 buildable, 1 buildable over a metal spot or
// control point, 2 blocked).
//
// Where its planet has a scene, the ghost is drawn there as its box, five
// translucent faces on the planet's main canvas, tinted by its placement
// state: pale blue buildable, yellow over a metal spot or control point,
// red blocked; hidden while it is.
//
// Threads: made, moved and deleted under the planet's lock on the thread
// that runs the client views' placement (the main thread); readers of the
// preview tree take the same lock.
#pragma once

#include <cstdint>
#include <string>

#include "ky/Ref.h"
#include "trelproto/records/TargetMessage.h"
#include "vorl/geometry/OBB.h"
#include "vorl/geometry/SwizzleTree.h"

namespace vorl {
class Canvas;
}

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
    void setVisible(bool on);
    void setPlacementState(int32_t state);

    const ky::OBB& getBox() const { return box; }
    const std::string& getSpecPath() const { return specPath; }
    int32_t getArmyIndex() const { return armyIndex; }
    int32_t getPlanetId() const { return planetId; }
    const TargetMessage& getTarget() const { return target; }
    int32_t getFlag() const { return flag; }
    bool isVisible() const { return visible; }
    int32_t getPlacementState() const { return placementState; }
    // The drawn box (null where the planet has no scene).
    vorl::Canvas* getLook() const { return look.get(); }
    // The tint of a placement state: red, green, blue, alpha.
    static const float* tintOf(int32_t state);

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
    ky::Ref<vorl::Canvas> look;  // a child of the planet's main canvas
    int32_t lookState = -1;      // the state its faces are tinted for
    void shapeLook();
};

}  // namespace client
