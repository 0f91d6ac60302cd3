/*
 * Reads a unit spec's model entries and loads their models with the textures found beside the
 * model file. parseUnitModel stores the textures in the memo first and then hands the memo to the
 * model's load, where makeMaterial picks them up. The memo is the caller's, so its textures stay
 * set after the call until another entry with a filename replaces them. Model, animations and walk
 * speed gather in the spec's entry for the layer, while the animation tree is one value for the
 * whole spec.
 */
#include "client/units/UnitVexaMemo.h"

#include <utility>

#include "client/units/ClientUnitSpec.h"
#include "ky/Formatter.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "vorl/resources/Material.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"

namespace client {

UnitVexaMemo::UnitVexaMemo(vorl::TextureFactory* textureFactory, vorl::MeshFactory* meshFactory,
                           vorl::TexturePool* texturePool, vorl::ResourceSystem* resourceSystem)
    : vorl::VexaMemo(textureFactory, meshFactory, texturePool, resourceSystem)
{
}

UnitVexaMemo::~UnitVexaMemo() = default;

void UnitVexaMemo::setDiffuseTexture(ky::Ref<vorl::Texture> texture)
{
    // Setting the texture already held leaves the reference as it is.
    if (texture.get() != diffuse.get())
        diffuse = std::move(texture);
}

void UnitVexaMemo::setMaterialTexture(ky::Ref<vorl::Texture> texture)
{
    if (texture.get() != material.get())
        material = std::move(texture);
}

void UnitVexaMemo::setMaskTexture(ky::Ref<vorl::Texture> texture)
{
    if (texture.get() != mask.get())
        mask = std::move(texture);
}

vorl::Material UnitVexaMemo::makeMaterial(const vorl::VexaMaterial& record)
{
    // The material texture is not tested: a model that lacks only that one still gets the unit
    // material.
    if (!diffuse || !mask)
        return vorl::VexaMemo::makeMaterial(record);
    vorl::Material m = vorl::MaterialData::create("qv_unit");
    m->setTexture("DiffuseTexture", diffuse);
    m->setTexture("MaterialTexture", material);
    m->setTexture("MaskTexture", mask);
    return m;
}

std::string unitCompanionTextureName(ky::StringRange modelPath, ky::StringRange suffix)
{
    const std::string_view path = modelPath.view();
    const size_t slash = path.rfind('/');
    size_t component = slash == std::string_view::npos ? 0 : slash + 1;
    while (component < path.size() && path[component] == '.')
        ++component;
    // A dot before the component's start belongs to a directory or a leading dot. "D/.tank.vexa"
    // has the stem "D/.tank"; "D/.tank" and "a.b/tank" have no extension and are kept whole.
    const size_t dot = path.rfind('.');
    const std::string_view stem =
        dot != std::string_view::npos && dot >= component ? path.substr(0, dot) : path;
    // The stem is a view into the path with no terminator of its own, so its length goes along.
    return (ky::Formatter("%0%_%1%.vexa") % ky::StringRange(stem.data(), stem.size()) % suffix).str();
}

ky::Ref<vorl::Texture> unitCompanionTexture(ky::StringRange modelPath, ky::StringRange suffix,
                                            vorl::TexturePool* pool)
{
    if (!pool)
        return nullptr;
    return pool->getTexture(unitCompanionTextureName(modelPath, suffix));
}

namespace {

// Looking a layer up creates its entry, so a model entry without a filename still leaves one
// behind.
vorl::AnimationComponentSpec& entryFor(ClientUnitSpec& spec, int32_t layer)
{
    // A new entry has the speed predicates' thresholds: walk 10, fast 1000,
    // very fast 5000 (no key sets the last two), and an empty box.
    return spec.models[layer];
}

}  // namespace

void parseUnitModel(ClientUnitSpec& spec, const ky::Json& json, vorl::SpecLib& lib,
                    ky::RefNoCount<vorl::ChangeWatcher> watcher, UnitVexaMemo& memo, int32_t layer,
                    vorl::TexturePool* pool)
{
    const ky::Json file = json.get("filename");
    // A missing name is no model, not a file called "null".
    const std::string filename = file.type() == ky::Json::TYPE_String ? file.toString() : std::string();
    if (!filename.empty() && filename != "null") {
        // These come before loadModel, which uses the memo. A texture that does not load is null
        // here and clears the one an earlier entry left.
        memo.setDiffuseTexture(unitCompanionTexture(filename, "diffuse", pool));
        memo.setMaterialTexture(unitCompanionTexture(filename, "material", pool));
        memo.setMaskTexture(unitCompanionTexture(filename, "mask", pool));
        // Without its paint or its mask the model keeps the materials its
        // file carries: drawn plain, never missing. Said once a load.
        if (!memo.diffuseTexture() || !memo.maskTexture())
            KY_LOG(Warn) << "Unit model " << filename << " lacks its "
                         << (!memo.diffuseTexture() ? unitCompanionTextureName(filename, "diffuse")
                                                    : unitCompanionTextureName(filename, "mask"))
                         << " texture: it draws with its own materials";
        vorl::AnimationComponentSpec& entry = entryFor(spec, layer);
        // Without a resource system the entry stays without its model, and the keys below are
        // still read.
        if (lib.resourceSystem())
            entry.loadModel(filename, memo, *lib.resourceSystem(), watcher);
    }
    const ky::Json animations = json.get("animations");
    if (animations.type() == ky::Json::TYPE_Object) {
        for (auto it = animations.object_begin(); it != animations.object_end(); ++it) {
            vorl::AnimationComponentSpec& entry = entryFor(spec, layer);
            if (lib.resourceSystem())
                entry.loadAnimation(it->first, it->second.toString("null"), *lib.resourceSystem(), watcher);
        }
    }
    vorl::AnimationComponentSpec& entry = entryFor(spec, layer);
    // An entry without the key puts the layer back to 10, even if an earlier entry for the same
    // layer gave another speed.
    entry.walkSpeed = float(json.get("walk_speed").toNumber(10.0));
    // Every entry sets it: with several, the last one's holds.
    const ky::Json tree = json.get("animtree");
    // A last entry whose tree is no string therefore clears the name an earlier one set.
    spec.animTree = tree.type() == ky::Json::TYPE_String ? tree.toString() : std::string();
}

}  // namespace client
