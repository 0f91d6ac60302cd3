// client::BuildingPreview: the ghost of a structure that is not built yet,
// filed by its placement box in its planet's preview tree, where placement
// checks find the ghosts of an army (one being placed, or queued builds) that
// a new structure must keep clear of. It carries the structure's spec path,
// its army index, the target it stands for and its look: shown or hidden,
// and its placement state (0 buildable, 1 buildable over a metal spot or
// control point, 2 blocked).
//
// The look: the structure's own model, where the spec gives one, drawn in
// the planet's main aspect with the translucent "qv_unit_ghost" material
// (its "GhostColor" white for state 0, 1, 0.2, 0.2 for 1, red for 2), a
// square light pattern projected from above onto the ground over its
// footprint, and, for a spec whose orbital offsets have an enabled
// "Preview" entry, the beam from the ground up to it. Until the model wears
// the ghost material (a spec still loading, one that failed, one with no
// model, a model of another material, which keeps its own look) the ghost
// also shows as its box: five translucent faces on the planet's main
// canvas, pale blue buildable, yellow over a metal spot or control point,
// red blocked. Everything hides while the ghost is hidden.
//
// The spec loads on the world's loader queue and arrives on its main-thread
// queue, and again whenever its files change. An owner that gives a box
// without size (zero half extents, as build orders do) gets the spec's:
// half its placement size across, half its mesh bounds' height.
//
// Threads: made, moved and deleted under the planet's lock on the thread
// that runs the client views' placement (the main thread), where the spec
// also arrives; readers of the preview tree take the same lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client/units/ClientUnitSpec.h"
#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "trelproto/records/TargetMessage.h"
#include "vorl/geometry/OBB.h"
#include "vorl/geometry/SwizzleTree.h"

namespace vorl {
class AnimationComponent;
struct AnimationComponentSpec;
class BeamParticleGroup;
class Canvas;
class ChangeWatcher;
class SpecFetch;
class Texture;
namespace ren {
class LightInstance;
}
}  // namespace vorl

namespace client {

class ClientPlanet;
class ClientWorld;

class BuildingPreview {
public:
    // Files the ghost in the planet's preview tree (mask 1), shown, in
    // state 0, and starts loading its spec. `flag` is the owner's own word
    // (0 for placement ghosts).
    BuildingPreview(ClientWorld& world, ClientPlanet& planet, const ky::OBB& box, std::string specPath,
                    int32_t armyIndex, const TargetMessage& target, int32_t flag);
    // Leaves the tree, when its planet is still in the world; a fetch still
    // running never calls back.
    ~BuildingPreview();
    BuildingPreview(const BuildingPreview&) = delete;
    BuildingPreview& operator=(const BuildingPreview&) = delete;

    void setBox(const ky::OBB& box);
    // Shows or hides model, box, beam and projector; the same wish twice
    // changes nothing.
    void setVisible(bool on);
    // The owner's per-frame verdict: the box's tint, then updateGhost.
    void setPlacementState(int32_t state);
    // The per-frame step of the model's look: the ghost material (again
    // after a move or a load), and this frame's beam records.
    void updateGhost(int32_t state);
    // (Re)starts watching and fetching the spec.
    void reload();
    // The fetch's delivery (null: it failed, logged).
    void loadSpec(const ClientUnitSpec* spec);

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
    const ClientUnitSpec* getSpec() const { return spec; }
    // The ghost model (always made; drawn only where the planet has a scene
    // and the spec a model).
    vorl::AnimationComponent* getComponent() const { return component.get(); }
    int32_t getLayer() const { return layer; }
    vorl::BeamParticleGroup* getBeam() const { return beam.get(); }
    vorl::ren::LightInstance* getProjector() const { return projector.get(); }
    const ky::Vec4<float>& getGhostColor() const { return ghostColor; }
    const ky::Mat4& getProjectorTransform() const { return projectorTransform; }

    // The tint of a placement state's box: red, green, blue, alpha.
    static const float* tintOf(int32_t state);
    // The model's "GhostColor" for a placement state; any other state is
    // opaque black.
    static ky::Vec4<float> ghostColorOf(int32_t state);
    // The key of the model entry to draw: the only one; of several, the one
    // keyed by the first world layer the ground's layers (`groundLayers`)
    // share with the spec's spawn layers, else the lowest key. -1 for none.
    static int32_t chooseLayer(const std::map<int32_t, vorl::AnimationComponentSpec>& models, int32_t groundLayers,
                               int32_t spawnLayers);
    // The model's transform in planet space: the box's axes and centre,
    // 1 % larger about its origin when `enlarge`.
    static ky::Mat4 modelTransform(const ky::OBB& box, bool enlarge);
    // The projector's world-to-light matrix: an orthographic box of the
    // placement size looking down the box's z axis from `height` above its
    // centre, through twice `height`.
    static ky::Mat4 projectorMatrix(const ky::OBB& box, const ky::Vec2<float>& placementSize, float height);

    // Where the ground's square light pattern comes from.
    static constexpr const char* kGoboTexture = "/qv/effects/textures/gobo/square_gobo.vexa";

private:
    ClientWorld& world;
    const int32_t planetId;
    ky::OBB box;
    const std::string specPath;
    const int32_t armyIndex;
    const TargetMessage target;
    const int32_t flag;
    const bool sizedByOwner;  // the owner's box has a size: the spec's does not replace it
    bool visible = true;
    int32_t placementState = 0;
    ky::SwizzleTree<BuildingPreview>::Node* leaf = nullptr;
    ky::Ref<vorl::Canvas> look;  // a child of the planet's main canvas
    int32_t lookState = -1;      // the state its faces are tinted for
    void shapeLook();
    void showLook();

    // The model.
    int32_t layer = 0;
    std::map<int32_t, vorl::AnimationComponentSpec> models;  // the spec's, copied at each load
    std::unique_ptr<vorl::AnimationComponent> component;
    ky::Ref<vorl::SpecFetch> fetch;
    ky::Ref<vorl::ChangeWatcher> watcher;
    const ClientUnitSpec* spec = nullptr;
    bool needsMaterial = true;
    bool ghostApplied = false;  // the model wears the ghost material
    bool modelShown() const;
    int32_t groundLayers() const;
    void pickModel(int32_t key);
    void placeComponent();

    // The beam of the spec's "Preview" orbital offset.
    ky::Ref<vorl::BeamParticleGroup> beam;
    OrbitalOffsetSpec beamSpec;
    void placeBeam();

    // The projector.
    ky::Ref<vorl::ren::LightInstance> projector;
    ky::Vec4<float> ghostColor{1, 1, 1, 0.5f};
    ky::Mat4 projectorTransform;
    ky::Ref<vorl::Texture> gobo;
    bool goboAsked = false;
    void createProjector();
    void placeProjector();
    void dropProjector();
};

}  // namespace client
