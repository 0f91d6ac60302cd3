// client::ClientPuppet: a display-only model a page places in a game view
// through "worldview.puppet": a unit model (any model with companion
// textures) standing on a planet or in space, optionally animated,
// re-shaded, and stamping a decal onto its planet's ground. Not a server
// entity and not a ClientEntity: the view's description of it (a JSON
// object) is all there is, and `update` applies the keys an object holds:
//   "model"     a unit model entry ("filename", "animations", "walk_speed",
//               "animtree"); an entry without a model takes the model away;
//   "animate"   "anim_name", "looping" (true), "rate" (1); an unknown name
//               logs "ClientPuppet - Could not find [name] animation." and
//               shows the bind pose;
//   "material"  "shader", "constants" (name -> colour; {} clears, null
//               removes one), "textures" (name -> path; {} clears, a path
//               that does not load removes the name);
//   "decal"     a decal spec path ("" takes the decal off);
//   "fx_offsets" effects ("filename", "bone", "offset", "orientation",
//               "scale"; client/units/ClientUnitSpec.h reads them), each
//               following its bone of the model; an entry whose spec does
//               not load starts none;
//   "location"  "planet" (index; -1 or out of range: space), "pos",
//               "orient" (a quaternion, or a rotation), "orient_rel",
//               "scale" (one number or three), "snap" (bool, or a height
//               above the ground); "snap" alone moves nothing.
// Absent keys leave their part as it is.
//
// client::ClientPuppets holds one view's puppets, made and changed from the
// view's descriptions each frame; a puppet whose planet went is dropped.
// After the changes, the effects of every puppet that carries some follow
// their bones.
//
// Threads: the thread that runs the client views' update (the frame's
// worker, beside the main thread's present); a deferred decal runs from the
// world's main-thread queue while that thread waits. What a puppet makes
// there is safe beside the present: its animation component joins the
// aspect's animation world under the world's lock and makes its mesh
// instances only in the commit, which runs on the main thread between
// presents; the model's meshes and textures come from factories any thread
// may use; a decal is painted under its planet's decal gate; an effect's
// particle system joins its world under the world's lock, and the world's
// update (which destroys ended systems) runs on the main thread while this
// thread is idle. Nothing here touches GL, makes lights, or uses the console.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/effects/ParticleSystemSet.h"
#include "ky/Json.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/ScopedCallback.h"
#include "ky/Vec.h"
#include "vorl/resources/Material.h"

struct DecalSpec;

namespace vorl {
class AnimationComponent;
struct AnimationComponentSpec;
class Texture;
class TexturePool;
}  // namespace vorl

namespace client {

class ClientPlanet;
class ClientWorld;
struct DynamicDecalRecord;

class ClientPuppet {
public:
    ClientPuppet(ClientWorld& world, vorl::TexturePool* pool);
    // Takes its decal off its planet at once.
    ~ClientPuppet();
    ClientPuppet(const ClientPuppet&) = delete;
    ClientPuppet& operator=(const ClientPuppet&) = delete;

    void update(const ky::Json& json);
    void setPlacement(ClientPlanet* planet, const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                      const ky::Vec3<float>& scale);
    // "model", "animate", "location" ("planet", "pos", "orient", "scale"
    // when not 1, 1, 1, "snap" when on), "material", "fx_offsets", "decal",
    // each only when set.
    ky::Json toJson() const;
    // On a planet with orientation relative: the rotation taking +z to the
    // position's direction, then the orientation.
    ky::Quat<float> worldOrientation() const;
    ky::Mat4 worldMatrix() const;

    // Null in space, and once its planet went.
    ClientPlanet* getPlanet() const;
    int32_t getPlanetId() const { return planetId; }  // -1 in space
    vorl::AnimationComponent* getComponent() const { return component.get(); }
    const ky::Vec3<float>& getPosition() const { return position; }
    const ky::Vec3<float>& getScale() const { return scale; }
    // The page-mapper decals its decal left (empty when none is applied).
    std::vector<int32_t> decalIds() const;
    // The effects "fx_offsets" started, in its order (an entry whose spec
    // did not load has none); null for one that ended.
    size_t effectCount() const { return effects.size(); }
    const vorl::ParticleSystem* effectSystem(size_t i) const
    {
        return i < effects.size() ? effects[i].system.get() : nullptr;
    }
    // Each effect takes its bone's matrix of the model's last pose as its
    // parent; one whose bone the pose does not hold (a name the skeleton
    // lacks, a hidden model) keeps the transform it has.
    void followBones();

private:
    ClientWorld& world;
    vorl::TexturePool* texturePool;
    int32_t planetId = -1;
    bool snapEnabled = false;
    float snapHeight = 0;
    ky::Vec3<float> position{0, 0, 0};
    ky::Quat<float> orientation{0, 0, 0, 1};
    ky::Vec3<float> scale{1, 1, 1};
    bool orientationRelative = true;
    ky::Json modelJson, animateJson, fxJson;
    std::unique_ptr<vorl::AnimationComponentSpec> modelSpec;
    std::unique_ptr<vorl::AnimationComponent> component;
    std::string shaderName;
    std::map<std::string, vorl::MaterialVector> constants;
    std::map<std::string, std::string> texturePaths;
    std::map<std::string, ky::Ref<vorl::Texture>> textures;
    std::string decalPath;
    const DecalSpec* decalSpec = nullptr;
    ky::ScopedCallback decalCallback;
    std::unique_ptr<DynamicDecalRecord> decalRecord;
    struct Effect {
        int32_t bone = -1;  // in the model's skeleton; -1 none
        vorl::ParticleSystemHandle system;
    };
    std::unique_ptr<vorl::ParticleSystemSet> effectSet;  // on the planet's (or space's) main aspect
    std::vector<Effect> effects;

    void setPlanet(ClientPlanet* planet);
    // Ends the effects and starts those of "fx_offsets" again, where the
    // puppet stands now.
    void startEffects();
    void stopEffects();
    void applyModel(const ky::Json& model);
    void applyAnimation();
    bool playAnimation(const ky::Json& animate);
    void readMaterial(const ky::Json& material);
    void applyMaterial();
    void applyLocation(const ky::Json& location);
    void updateDecal();
    void paintDecal();
    void takeDecalOff();
};

class ClientPuppets {
public:
    ClientPuppets() = default;
    ~ClientPuppets();
    ClientPuppets(const ClientPuppets&) = delete;
    ClientPuppets& operator=(const ClientPuppets&) = delete;

    // Makes, changes and drops puppets to match the descriptions (by id, in
    // the view's order): a description that changed since it was applied
    // is applied again. The ids of puppets whose planet went: dropped here,
    // the view forgets them.
    std::vector<uint64_t> sync(ClientWorld& world, const std::vector<std::pair<uint64_t, ky::Json>>& descriptions,
                               vorl::TexturePool* pool);
    void clear() { entries.clear(); }
    ClientPuppet* find(uint64_t id) const;
    size_t size() const { return entries.size(); }

private:
    struct Entry {
        std::string applied;  // the description's text when last applied
        std::unique_ptr<ClientPuppet> puppet;
    };
    std::map<uint64_t, Entry> entries;
    ClientWorld* world = nullptr;  // the world the puppets stand in
};

}  // namespace client
