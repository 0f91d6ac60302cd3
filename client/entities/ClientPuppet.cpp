/*
 * Builds a puppet (model, animation, material overrides, effects and ground decal) from a JSON
 * description and keeps it in step as the description changes. ClientPuppets::sync compares each
 * description with the text it last applied and passes the differing keys to update, which takes
 * the model first because animation, material and effect bones are read from it. The planet is
 * held by id and looked up at each use, and it decides which render aspect the component and the
 * effects live in. A decal may have to wait for the planet's builder, so painting can happen later
 * on the main queue through a callback that is cancelled whenever the decal is taken off.
 */
#include "client/entities/ClientPuppet.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <sstream>

#include "client/effects/AnimTree.h"
#include "client/effects/AnimationWorld.h"
#include "client/effects/JsonConversions.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/entities/planet/PlanetDecals.h"
#include "client/game/ClientWorld.h"
#include "client/units/ClientUnitSpec.h"
#include "client/units/UnitVexaMemo.h"
#include "client/world/RenderDomain.h"
#include "ky/JsonMath.h"
#include "ky/Log.h"
#include "ky/WhenHandle.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "planet/specs/DecalSpec.h"
#include "specs/SpecCallbacks.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Mesh.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"

namespace client {

namespace {

// The layer key the puppet's one model is read under.
constexpr int32_t kPuppetLayer = 1;

// "orient": four numbers or an object with "w" as a quaternion, anything
// else as yaw, pitch and roll (which turn the other way).
ky::Quat<float> readPuppetOrientation(const ky::Json& value, const ky::Quat<float>& current)
{
    if ((value.type() == ky::Json::TYPE_Array && value.size() == 4) ||
        (value.type() == ky::Json::TYPE_Object && value.has("w")))
        return ky::jsonToQuat(value, current).normalized();
    // The reader works in the opposite sense of turning, so the current value goes in conjugated
    // and the result is conjugated back. A fallback handed back unchanged thus comes out as the
    // current orientation.
    return ky::readJsonRotation(value, current.conjugate()).conjugate();
}

ky::Json colourJson(const vorl::MaterialVector& c)
{
    ky::Json a = ky::Json::makeArray();
    for (float v : c)
        a.push_back(ky::Json(double(v)));
    return a;
}

// A value that gives no colour falls back to opaque white.
vorl::MaterialVector readColour(const ky::Json& value)
{
    const ky::Color c = ky::jsonToColor(value, ky::Color{1, 1, 1, 1});
    return {c.r, c.g, c.b, c.a};
}

// The planet's own aspect, or the render domain's for a puppet in space. It is null while the
// world has no render domain, so callers check before taking a world from it.
RenderDomain::Aspect* aspectOf(ClientWorld& world, ClientPlanet* planet)
{
    if (planet)
        return planet->getDefaultAspect();
    return world.getRenderDomain() ? &world.getRenderDomain()->getAspect() : nullptr;
}

}  // namespace

ClientPuppet::ClientPuppet(ClientWorld& world, vorl::TexturePool* pool) : world(world), texturePool(pool) {}

ClientPuppet::~ClientPuppet()
{
    // The component was given a bare pointer to modelSpec, so it is destroyed before the spec. The
    // decal goes first, while the planet can still be looked up through the world.
    decalSpec = nullptr;
    takeDecalOff();
    stopEffects();
    component.reset();
    modelSpec.reset();
}

ky::Quat<float> ClientPuppet::worldOrientation() const
{
    // On a planet a relative orientation is applied in a frame whose z axis points away from the
    // planet's centre. At position (0, 500, 0) up is (0, 1, 0), so an identity orientation stands
    // the model's z along +y. The tiny addend keeps the division finite when the position is zero.
    if (planetId >= 0 && orientationRelative) {
        const float l = ky::length(position) + 1.17549435e-38f;
        return (ky::Quat<float>::fromTo({0, 0, 1}, position * (1.0f / l)) * orientation).normalized();
    }
    return orientation;
}

ky::Mat4 ClientPuppet::worldMatrix() const
{
    ky::Mat4 m = ky::Quat<float>::toMat4(worldOrientation(), position);
    // Scaling the columns stretches the model along its own axes before it is turned; the
    // translation column is left alone. A scale of (2, 1, 1) doubles the first column only.
    for (int row = 0; row < 3; ++row) {
        m(row, 0) *= scale.x;
        m(row, 1) *= scale.y;
        m(row, 2) *= scale.z;
    }
    return m;
}

std::vector<int32_t> ClientPuppet::decalIds() const
{
    if (!decalRecord)
        return {};
    // The ids are copied under the record's lock, so the caller's list does not change while a
    // decal is being painted.
    std::lock_guard<std::mutex> hold(decalRecord->lock);
    return decalRecord->ids;
}

void ClientPuppet::update(const ky::Json& json)
{
    if (json.type() != ky::Json::TYPE_Object)
        return;
    const ky::Json model = json.get("model");
    bool newModel = false;
    if (model.type() == ky::Json::TYPE_Object) {
        applyModel(model);
        // Stays false when the model did not load, since applyModel then leaves no component.
        newModel = component != nullptr;
    }
    // Presence is tested rather than type, so a null "animate" replaces the kept request and puts
    // the puppet back in its bind pose.
    if (json.has("animate"))
        animateJson = json.get("animate");
    applyAnimation();
    if (const ky::Json material = json.get("material"); material.type() == ky::Json::TYPE_Object) {
        readMaterial(material);
        applyMaterial();
    } else if (newModel) {
        // A new model without a "material" key gets the kept overrides again, because they are
        // applied on top of the material of the model's own mesh.
        applyMaterial();
    }
    if (const ky::Json decal = json.get("decal"); decal.type() == ky::Json::TYPE_String) {
        decalPath = decal.toString();
        // An empty path leaves no spec, and updateDecal then only takes the old decal off.
        decalSpec = !decalPath.empty() && world.specLib ? loadSpec<DecalSpec>(*world.specLib, decalPath, nullptr)
                                                        : nullptr;
        updateDecal();
    }
    const bool newEffects = json.has("fx_offsets");
    if (newEffects)
        fxJson = json.get("fx_offsets");
    if (const ky::Json location = json.get("location"); location.type() == ky::Json::TYPE_Object)
        applyLocation(location);
    // The effects' bones are the model's, their world the planet's (a new
    // planet started them again already).
    if (newEffects || (newModel && !effects.empty()))
        startEffects();
}

// Parses the model into a scratch unit spec and keeps a copy of the one layer the puppet uses. The
// component and modelSpec are set and cleared together, so code that finds a component can read
// modelSpec.
void ClientPuppet::applyModel(const ky::Json& model)
{
    std::unique_ptr<vorl::AnimationComponentSpec> made;
    if (world.specLib) {
        ClientUnitSpec scratch;
        vorl::SpecLib& lib = *world.specLib;
        UnitVexaMemo memo(lib.textureFactory(), lib.meshFactory(), texturePool, lib.resourceSystem());
        parseUnitModel(scratch, model, lib, nullptr, memo, kPuppetLayer, texturePool);
        auto it = scratch.models.find(kPuppetLayer);
        if (it != scratch.models.end() && !it->second.meshEntries.empty())
            made = std::make_unique<vorl::AnimationComponentSpec>(it->second);
    }
    // A model without meshes clears the old one as well, and its JSON, so toJson does not report a
    // model that is not drawn.
    if (!made) {
        modelJson = ky::Json();
        component.reset();
        modelSpec.reset();
        return;
    }
    modelJson = model;
    if (!component) {
        RenderDomain::Aspect* aspect = aspectOf(world, getPlanet());
        component = std::make_unique<vorl::AnimationComponent>(
            aspect ? &aspect->getAnimationWorld() : nullptr,
            aspect ? ky::Ref<vorl::ren::LightingEnvironment>(&aspect->getLightingEnvironment()) : nullptr,
            made.get(), worldMatrix());
    } else {
        // The old tree was built from the old spec's animations or skeleton, so it goes before the
        // spec is swapped. update calls applyAnimation next, which sets a new one.
        component->setAnimTree(nullptr);
        component->setSpec(made.get());
    }
    modelSpec = std::move(made);  // the old copy after the component let go of it
    component->visible = true;
    component->transform = worldMatrix();
}

bool ClientPuppet::playAnimation(const ky::Json& animate)
{
    // Without a model the request counts as accepted, so applyAnimation keeps it until a model
    // arrives. False makes the caller forget it.
    if (!component)
        return true;
    const std::string name = animate.get("anim_name").toString("");
    if (name.empty())
        return false;
    auto it = modelSpec->animations.find(name);
    if (it == modelSpec->animations.end()) {
        KY_LOG(Warn) << "ClientPuppet - Could not find [" << name << "] animation.";
        return false;
    }
    component->setAnimTree(std::make_unique<vorl::AnimTree>(std::make_unique<vorl::AnimPlaybackNode>(
        it->second, nullptr, std::vector<vorl::AnimEvent>(), animate.get("looping").toBool(true),
        float(animate.get("rate").toNumber(1)), false)));
    return true;
}

void ClientPuppet::applyAnimation()
{
    bool playing = false;
    if (animateJson.type() == ky::Json::TYPE_Object) {
        playing = playAnimation(animateJson);
        // A name the model lacks is forgotten, so it is neither looked for in a later model nor
        // written by toJson.
        if (!playing)
            animateJson = ky::Json();
    }
    if (!playing && component && modelSpec && modelSpec->skeleton)
        component->setAnimTree(
            std::make_unique<vorl::AnimTree>(std::make_unique<vorl::AnimBindPoseNode>(modelSpec->skeleton)));
}

// Merges into the kept overrides: an absent key changes nothing, an empty object clears its whole
// list, and a null value removes one name. With constant A set, an object holding only B leaves
// both, and {"A": null} then leaves B alone.
void ClientPuppet::readMaterial(const ky::Json& material)
{
    if (material.has("shader"))
        shaderName = material.get("shader").toString("");
    if (const ky::Json list = material.get("constants"); list.type() == ky::Json::TYPE_Object) {
        if (list.object_begin() == list.object_end())
            constants.clear();
        for (auto it = list.object_begin(); it != list.object_end(); ++it) {
            if (it->second.isNull())
                constants.erase(it->first);
            else
                constants[it->first] = readColour(it->second);
        }
    }
    if (const ky::Json list = material.get("textures"); list.type() == ky::Json::TYPE_Object) {
        if (list.object_begin() == list.object_end()) {
            textures.clear();
            texturePaths.clear();
        }
        for (auto it = list.object_begin(); it != list.object_end(); ++it) {
            // A texture that does not load takes its name away rather than
            // leaving the last one drawn.
            ky::Ref<vorl::Texture> texture;
            if (it->second.type() == ky::Json::TYPE_String && texturePool)
                texture = texturePool->getTexture(it->second.toString());
            if (texture) {
                textures[it->first] = texture;
                // Kept name for name with the textures, because toJson can write paths but not
                // loaded textures.
                texturePaths[it->first] = it->second.toString();
            } else {
                textures.erase(it->first);
                texturePaths.erase(it->first);
            }
        }
    }
}

void ClientPuppet::applyMaterial()
{
    if (!component || !modelSpec)
        return;
    if (shaderName.empty() && constants.empty() && textures.empty()) {
        component->setMaterial(vorl::Material());  // the model's own
        return;
    }
    // The first group of the first mesh is the base for the overrides, and the result is set for
    // the whole component. applyModel keeps no spec without mesh entries, so front() has something
    // to return.
    vorl::Mesh* mesh = modelSpec->meshEntries.front().mesh.get();
    const std::vector<vorl::MeshMaterialGroup>* groups = mesh ? mesh->materialGroups() : nullptr;
    if (!groups || groups->empty() || !groups->front().material)
        return;
    vorl::Material m = groups->front().material;  // edited copy on write
    if (!shaderName.empty())
        m.setShader(shaderName);
    for (const auto& [name, value] : constants)
        m.setVector(name, value);
    for (const auto& [name, texture] : textures)
        m.setTexture(name, texture);
    // Frozen only after the last override is in, and before the component gets it.
    m.freeze();
    component->setMaterial(m);
}

void ClientPuppet::applyLocation(const ky::Json& location)
{
    ClientPlanet* target = getPlanet();
    if (location.has("planet")) {
        // Compared as doubles before any cast. The puppet's present planet needs no lookup, while
        // -1, 2.5, or a number beyond the int32 range gives null, which means space. The upper
        // bound matters because casting a double that does not fit is undefined.
        const double n = location.get("planet").toNumber(-1);
        const int32_t index = target ? target->planetIndex() : -1;
        if (n != double(index))
            target = n >= 0 && n == std::floor(n) && n < 2147483648.0 ? world.planetByIndex(int32_t(n)) : nullptr;
    }
    ky::Vec3<float> p = position, s = scale;
    ky::Quat<float> q = orientation;
    bool moved = false;
    if (location.has("pos")) {
        p = ky::jsonToVec3(location.get("pos"), p);
        moved = true;
    }
    if (location.has("orient")) {
        q = readPuppetOrientation(location.get("orient"), q);
        moved = true;
    }
    if (location.has("orient_rel")) {
        // Only the flag changes here, but the world matrix depends on it, so it counts as a move
        // and the matrix is made again.
        orientationRelative = location.get("orient_rel").toBool(true);
        moved = true;
    }
    if (location.has("scale")) {
        const ky::Json v = location.get("scale");
        // One number scales all three axes alike; anything else is read as a vector, with the
        // current scale as fallback.
        if (v.type() == ky::Json::TYPE_Number) {
            const float k = float(v.toNumber(1));
            s = {k, k, k};
        } else {
            s = ky::jsonToVec3(v, s);
        }
        moved = true;
    }
    if (location.has("snap")) {
        const ky::Json v = location.get("snap");
        // A number switches snapping on with that height, and 0 is a height too, not "off".
        // Otherwise true snaps at height 0, and false or a value that is no boolean switches it
        // off.
        if (v.type() == ky::Json::TYPE_Number) {
            snapEnabled = true;
            snapHeight = float(v.toNumber(0));
        } else {
            snapEnabled = v.toBool(false);
            snapHeight = 0;
        }
    }
    if (target != getPlanet() && !moved)
        setPlanet(target);
    if (moved)
        setPlacement(target, p, q, s);
}

void ClientPuppet::setPlanet(ClientPlanet* p)
{
    // Must come before planetId changes: takeDecalOff finds the builder holding the decal through
    // the old id.
    takeDecalOff();
    planetId = p ? p->id() : -1;
    if (component) {
        RenderDomain::Aspect* aspect = aspectOf(world, p);
        component->setWorld(aspect ? &aspect->getAnimationWorld() : nullptr,
                            aspect ? ky::Ref<vorl::ren::LightingEnvironment>(&aspect->getLightingEnvironment())
                                   : nullptr);
    }
    // A system lives in one world: the effects start again in the new one.
    if (effectSet)
        startEffects();
}

void ClientPuppet::stopEffects()
{
    // The systems are killed through their handles before the set that made them is dropped.
    // followBones may already have removed those that ended by themselves.
    for (Effect& e : effects)
        if (e.system)
            e.system->kill();
    effects.clear();
    effectSet.reset();
}

// Starts all effects afresh from the kept JSON, in the particle world of the present planet or of
// space. The old ones are stopped first, so an empty list or a missing aspect leaves none.
void ClientPuppet::startEffects()
{
    stopEffects();
    const std::vector<FxOffset> entries = parseFxOffsets(fxJson);
    RenderDomain::Aspect* aspect = aspectOf(world, getPlanet());
    if (entries.empty() || !aspect || !world.specLib)
        return;
    effectSet = std::make_unique<vorl::ParticleSystemSet>(&aspect->getParticleWorld());
    const vorl::AnimSkeleton* skeleton = modelSpec ? modelSpec->skeleton.get() : nullptr;
    const ky::Mat4 at = worldMatrix();
    for (const FxOffset& fx : entries) {
        const vorl::ParticleSystemSpec* spec = world.specLib->get<vorl::ParticleSystemSpec>(fx.filename, nullptr);
        vorl::ParticleSystemHandle made = effectSet->createSystem(spec, {0, 0, 0}, ky::Quat<float>());
        if (!made)
            continue;
        made->setLocalTransform(fx.offset, fx.orientation);
        made->setScale(fx.scale);
        made->setParentTransform(at);  // where it stays without its bone
        // Without a skeleton the bone is -1, which followBones skips, so the effect stays at the
        // matrix given above. The index belongs to this skeleton, which is why update starts the
        // effects again after a new model.
        effects.push_back({skeleton ? skeleton->findBone(fx.bone) : -1, made});
    }
    // Puts the effects on their bones at once instead of leaving them at the puppet's origin until
    // the next sync.
    followBones();
}

void ClientPuppet::followBones()
{
    // Ended systems are dropped first, so the loop below touches live handles only and effectCount
    // falls to zero once all have finished.
    std::erase_if(effects, [](const Effect& e) { return !e.system || e.system->isKilled(); });
    if (!component)
        return;
    const std::vector<ky::Mat4>& bones = component->getBoneMatrices();
    for (Effect& e : effects)
        if (e.bone >= 0 && size_t(e.bone) < bones.size())
            e.system->setParentTransform(bones[size_t(e.bone)]);
}

void ClientPuppet::setPlacement(ClientPlanet* p, const ky::Vec3<float>& at, const ky::Quat<float>& q,
                                const ky::Vec3<float>& s)
{
    // The planet is switched before snapping, since the height comes from the new planet's
    // surface.
    if (p != getPlanet())
        setPlanet(p);
    position = at;
    if (snapEnabled && p) {
        const PlanetBP* params = p->getPlanetParams();
        const float l = ky::length(at);
        // The point is first moved along its direction to the planet's radius. With radius 500,
        // (0, 0, 2) has length 2 and is multiplied by 250, giving (0, 0, 500). Without parameters
        // the factor is about 1 and the point goes to the snap as it is. The snapped result
        // replaces the stored position, so toJson writes that.
        const float radius = params ? params->radius : l;
        position = p->snapToSurface(at * (radius / (l + 1.17549435e-38f)), snapHeight);
    }
    orientation = q;
    scale = s;
    // Read only after position, orientation and scale are all set, as the matrix is made from the
    // three.
    if (component)
        component->transform = worldMatrix();
    // A decal is painted at a fixed place on the ground, so each move takes it off and paints it
    // again.
    updateDecal();
}

ClientPlanet* ClientPuppet::getPlanet() const
{
    // Looked up each time: a planet that went leaves no pointer behind.
    return planetId >= 0 ? world.findPlanet(planetId) : nullptr;
}

void ClientPuppet::updateDecal()
{
    takeDecalOff();
    ClientPlanet* p = getPlanet();
    PlanetBuilder* builder = p ? p->getBuilder() : nullptr;
    if (!decalSpec || !builder)
        return;
    // Made before painting, because paintDecal gives up without a record. It also marks a decal
    // that is still waiting, so takeDecalOff has something to drop.
    decalRecord = std::make_unique<DynamicDecalRecord>();
    if (builder->isIdle()) {
        paintDecal();
        return;
    }
    // The wait itself is detached; decalCallback is the handle on it. Cancelling it keeps a later
    // completion from reaching a puppet that has moved on or been destroyed.
    decalCallback.assign([this] { paintDecal(); });
    if (world.mainQueue)
        builder->doneEvent().whenSet(decalCallback.wrap(), *world.mainQueue)->detach();
}

void ClientPuppet::paintDecal()
{
    decalCallback.cancel();
    ClientPlanet* p = getPlanet();
    // Everything is checked again, since the spec or the planet may have gone while the callback
    // waited.
    if (!decalRecord || !decalSpec || !p)
        return;
    bool busy = false;
    // The builder is handed out only through the gate. Null means the gate was not entered, so the
    // early return below has no matching leave; a successful enter is paired with the leave at the
    // end.
    PlanetBuilder* builder = p->decalGate()->enter(busy);
    if (!builder) {
        if (busy && world.mainQueue) {  // a rebuild started in between: after it
            decalCallback.assign([this] { paintDecal(); });
            p->getBuilder()->doneEvent().whenSet(decalCallback.wrap(), *world.mainQueue)->detach();
        }
        return;
    }
    {
        // The paint lock covers just the painting and is released before the gate is left.
        std::lock_guard<std::mutex> painting(p->decalGate()->paint);
        // The direction away from the planet's centre, independent of how the puppet is tilted:
        // (0, 0, 500) gives (0, 0, 1).
        const ky::Vec3<float> normal = position * (1.0f / (ky::length(position) + 1.17549435e-38f));
        addDynamicDecal(*builder, *decalSpec, position, worldOrientation(), normal, *decalRecord);
    }
    p->decalGate()->leave();
}

void ClientPuppet::takeDecalOff()
{
    // Cancelled even without a record, and before the record goes, so that no waiting paint runs
    // afterwards. Calling this again with nothing painted does nothing.
    decalCallback.cancel();
    if (!decalRecord)
        return;
    // The record lists what to remove, so it is reset only after the removal. If the planet has
    // gone there is nothing to remove from, and the record is simply dropped.
    if (ClientPlanet* p = getPlanet())
        if (PlanetBuilder* builder = p->getBuilder())
            removeDynamicDecal(*builder, *decalRecord);
    decalRecord.reset();
}

ky::Json ClientPuppet::toJson() const
{
    ky::Json out = ky::Json::makeObject();
    if (!modelJson.isNull())
        out.set("model", modelJson);
    if (!animateJson.isNull())
        out.set("animate", animateJson);
    ky::Json location = ky::Json::makeObject();
    const ClientPlanet* p = getPlanet();
    // The planet's index, which is what applyLocation reads, not the id kept in planetId; -1
    // stands for space.
    location.set("planet", ky::Json(double(p ? p->planetIndex() : -1)));
    location.set("pos", ky::Json(position));
    // The stored orientation rather than worldOrientation, whose extra turn depends on the
    // position and is added again on use.
    location.set("orient", ky::Json(orientation));
    if (!(scale == ky::Vec3<float>{1, 1, 1}))
        location.set("scale", ky::Json(scale));
    if (snapEnabled)
        location.set("snap", ky::Json(double(snapHeight)));
    out.set("location", location);
    if (!shaderName.empty() || !constants.empty() || !texturePaths.empty()) {
        ky::Json material = ky::Json::makeObject();
        if (!shaderName.empty())
            material.set("shader", ky::Json(shaderName));
        ky::Json c = ky::Json::makeObject();
        for (const auto& [name, value] : constants)
            c.set(name, colourJson(value));
        // Once there is any override, both lists are written even when empty. A puppet with just a
        // shader gives two empty objects, which readMaterial takes as "clear", so reading them
        // back leaves only the shader.
        material.set("constants", c);
        ky::Json t = ky::Json::makeObject();
        for (const auto& [name, path] : texturePaths)
            t.set(name, ky::Json(path));
        material.set("textures", t);
        out.set("material", material);
    }
    if (!fxJson.isNull())
        out.set("fx_offsets", fxJson);
    if (!decalPath.empty())
        out.set("decal", ky::Json(decalPath));
    return out;
}

// ---- One view's puppets -------------------------------------------------------------

ClientPuppets::~ClientPuppets() = default;

ClientPuppet* ClientPuppets::find(uint64_t id) const
{
    auto it = entries.find(id);
    return it == entries.end() ? nullptr : it->second.puppet.get();
}

// Brings the puppets in line with the descriptions: drops those no longer described, makes new
// ones and updates changed ones. The returned ids are those whose planet has disappeared; an id
// still described at the next call is built anew.
std::vector<uint64_t> ClientPuppets::sync(ClientWorld& w, const std::vector<std::pair<uint64_t, ky::Json>>& descriptions,
                                          vorl::TexturePool* pool)
{
    // Puppets stand in one world: a new one (a view attached to another
    // game) starts them again.
    if (world != &w) {
        // Cleared while the old world is still alive, because a puppet's destructor may look up
        // its planet there to take its decal off.
        entries.clear();
        world = &w;
    }
    for (auto it = entries.begin(); it != entries.end();) {
        const bool described = std::any_of(descriptions.begin(), descriptions.end(),
                                           [&](const auto& d) { return d.first == it->first; });
        it = described ? std::next(it) : entries.erase(it);
    }
    std::vector<uint64_t> gone;
    for (const auto& [id, description] : descriptions) {
        // Makes an empty entry for a new id; its puppet is created further down, once the changed
        // keys are known.
        Entry& entry = entries[id];
        // A planet id that no longer finds a planet means the planet went, whereas a puppet in
        // space has a negative id and passes. The erase ends the life of the entry reference, so
        // the loop moves on at once.
        if (entry.puppet && entry.puppet->getPlanetId() >= 0 && !entry.puppet->getPlanet()) {
            gone.push_back(id);
            entries.erase(id);
            continue;
        }
        std::ostringstream text;
        description.write(text);
        // Descriptions are compared as written text, so an unchanged one costs a write and a
        // comparison but no update.
        if (entry.puppet && text.str() == entry.applied)
            continue;
        // Only the keys that changed: a timed move rewrites "location" each
        // frame, and must not load the model again each time.
        ky::Json changed = ky::Json::makeObject();
        const ky::Json before = entry.applied.empty() ? ky::Json() : ky::Json::parse(entry.applied);
        if (description.type() == ky::Json::TYPE_Object)
            for (auto it = description.object_begin(); it != description.object_end(); ++it) {
                // Values are compared by their text too. If only "location" differs, update
                // receives that one key and the model is not parsed again; a new puppet receives
                // every key.
                std::ostringstream now, then;
                it->second.write(now);
                if (before.has(it->first))
                    before.get(it->first).write(then);
                if (!entry.puppet || !before.has(it->first) || now.str() != then.str())
                    changed.set(it->first, it->second);
            }
        if (!entry.puppet)
            entry.puppet = std::make_unique<ClientPuppet>(w, pool);
        entry.puppet->update(changed);
        // The whole description is stored, not just the changed keys, since the next call compares
        // against all of it.
        entry.applied = text.str();
    }
    // Done for unchanged puppets as well, because a playing animation moves the bones without any
    // change in the description. Each entry left here has a puppet: the loop above either filled
    // it or erased it.
    for (auto& [id, entry] : entries)
        if (entry.puppet->effectCount() > 0)
            entry.puppet->followBones();
    return gone;
}

}  // namespace client
