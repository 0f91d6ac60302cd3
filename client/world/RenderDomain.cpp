/*
 * Builds each layer's drawing pieces on demand, as a chain: the renderer makes the scene, the
 * scene makes the lighting environment, and the environment makes distance fields and their
 * lights, while the canvas and the three worlds attach to the scene. Asking for a late piece first
 * makes the earlier ones it depends on. Callers reach an aspect through getAspect or
 * getSceneAspect, and the aspect keeps what it made until its destructor takes the chain apart
 * from the far end.
 */
#include "client/world/RenderDomain.h"

#include <stdexcept>

#include "client/effects/AnimationWorld.h"
#include "client/effects/ParticleWorld.h"
#include "client/effects/RenderWorld.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/canvas/CanvasScenePresence.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/Scene.h"

namespace client {

RenderDomain::Aspect::Aspect(ky::Ref<ky::Symbol> key, RenderDomain& domain) : key(std::move(key)), domain(domain) {}

// The resets are explicit because plain member destruction, in reverse order of declaration, would
// drop the three worlds before the presence.
RenderDomain::Aspect::~Aspect()
{
    // What draws into the scene first (the presence takes its instances
    // out), then the lights and layers, then the environment, the scene last.
    presence.reset();
    canvas = nullptr;
    animationWorld.reset();
    renderWorld.reset();
    particleWorld.reset();
    distanceFields.clear();
    lighting = nullptr;
    scene = nullptr;
}

// A failed creation leaves the member null, so a later call tries again.
vorl::ren::Scene& RenderDomain::Aspect::getScene()
{
    if (!scene) {
        scene = domain.renderer.createScene();
        if (!scene)
            throw std::runtime_error("Failed to create a scene. Should never fail.");
    }
    return *scene;
}

vorl::ren::LightingEnvironment& RenderDomain::Aspect::getLightingEnvironment()
{
    if (!lighting) {
        ky::Ref<vorl::ren::LightingEnvironment> made = getScene().createLightingEnvironment();
        if (!made)
            throw std::runtime_error("Failed to create a LightingEnvironment. Should never fail.");
        lighting = made;
        // A particle world made before the environment draws unlit until
        // it gets one (under its own lock: its update may be running).
        if (particleWorld)
            particleWorld->setLightingEnvironment(lighting.get());
    }
    return *lighting;
}

vorl::Canvas& RenderDomain::Aspect::getCanvas()
{
    // Made once: ring and circle overlays hang their canvases under it, and
    // a new canvas would drop every one of them.
    if (!canvas) {
        // Fetched before the canvas is made: if this throws, the canvas is still null and the next
        // call starts over, instead of returning a canvas that no presence shows.
        vorl::ren::Scene& s = getScene();
        canvas = ky::Ref<vorl::Canvas>(new vorl::Canvas);
        presence = std::make_unique<vorl::CanvasScenePresence>();
        presence->attach(canvas, ky::Ref<vorl::ren::Scene>(&s), domain.renderer.getMeshFactory());
    }
    return *canvas;
}

vorl::ParticleWorld& RenderDomain::Aspect::getParticleWorld()
{
    if (!particleWorld) {
        // Called for its effect: it fills the scene member that is passed on below.
        getScene();
        // The lighting may still be null here. It is not created for the particle world's sake;
        // getLightingEnvironment hands it over once something asks for it.
        particleWorld = std::make_unique<vorl::ParticleWorld>(domain.renderer, domain.resources, scene, lighting,
                                                              domain.driver);
    }
    return *particleWorld;
}

vorl::RenderWorld& RenderDomain::Aspect::getRenderWorld()
{
    if (!renderWorld) {
        getScene();
        renderWorld = std::make_unique<vorl::RenderWorld>(scene);
    }
    return *renderWorld;
}

vorl::AnimationWorld& RenderDomain::Aspect::getAnimationWorld()
{
    if (!animationWorld) {
        // As for the other worlds, this makes sure the scene member is set before it is passed.
        getScene();
        animationWorld = std::make_unique<vorl::AnimationWorld>(scene, domain.driver);
    }
    return *animationWorld;
}

// References into an unordered_map survive later insertions, so the entry returned stays good
// while other names are added.
RenderDomain::Aspect::DistanceField& RenderDomain::Aspect::distanceEntry(ky::RefNoCount<ky::Symbol> name)
{
    auto it = distanceFields.find(name);
    if (it != distanceFields.end())
        return it->second;
    DistanceField& entry = distanceFields[name];
    vorl::ren::LightingEnvironment& environment = getLightingEnvironment();
    // A null symbol is accepted as a name and gives the field an empty text.
    entry.field = environment.createDistanceField(name ? name->range() : ky::StringRange());
    entry.light = environment.createLight();
    if (entry.light) {
        if (entry.field)
            entry.light->setLayer(entry.field->getResolver());
        // Off until its user draws with it.
        entry.light->setEnabled(false);
    }
    return entry;
}

// Dereferences the field, so this is for renderers whose environment makes distance fields;
// makeDistanceField serves the others.
vorl::ren::LightDistanceField& RenderDomain::Aspect::getDistanceField(ky::RefNoCount<ky::Symbol> name)
{
    return *distanceEntry(name).field;
}

vorl::ren::LightInstance& RenderDomain::Aspect::getLightInstance(ky::RefNoCount<ky::Symbol> name)
{
    return *distanceEntry(name).light;
}

vorl::ren::LightDistanceField* RenderDomain::Aspect::makeDistanceField(ky::RefNoCount<ky::Symbol> name,
                                                                       vorl::ren::LightInstance** light)
{
    // Cleared first, so the early return below leaves the caller with null for both.
    if (light)
        *light = nullptr;
    auto it = distanceFields.find(name);
    if (it == distanceFields.end()) {
        // Asked first: an entry without a field would be a light in no
        // layer, lighting the scene as an ordinary light.
        ky::Ref<vorl::ren::LightDistanceField> field =
            getLightingEnvironment().createDistanceField(name ? name->range() : ky::StringRange());
        if (!field)
            return nullptr;
        DistanceField entry;
        entry.field = std::move(field);
        entry.light = getLightingEnvironment().createLight();
        if (entry.light) {
            entry.light->setLayer(entry.field->getResolver());
            entry.light->setEnabled(false);
        }
        // Stored only once the field exists, so a refused request leaves no entry and the next
        // call asks the environment again.
        it = distanceFields.emplace(name, std::move(entry)).first;
    }
    // The light can be null beside a valid field, when createLight returned none, so callers test
    // the two separately.
    if (light)
        *light = it->second.light.get();
    return it->second.field.get();
}

vorl::ren::LightDistanceField* RenderDomain::Aspect::findDistanceField(ky::RefNoCount<ky::Symbol> name) const
{
    auto it = distanceFields.find(name);
    return it == distanceFields.end() ? nullptr : it->second.field.get();
}

// Visits in no particular order and passes over entries that lack a field or a light. The visitor
// must not add distance fields to this aspect: an insertion can rehash the map and invalidate the
// loop's iterator.
void RenderDomain::Aspect::forEachDistanceField(
    const std::function<void(ky::RefNoCount<ky::Symbol>, vorl::ren::LightDistanceField&, vorl::ren::LightInstance&)>&
        visit) const
{
    for (const auto& [name, entry] : distanceFields)
        if (entry.field && entry.light)
            visit(name, *entry.field, *entry.light);
}

RenderDomain::RenderDomain(vorl::AsyncParallelForDriver* driver, vorl::ren::Renderer& renderer,
                           vorl::TexturePool* resources)
    : driver(driver), renderer(renderer), resources(resources)
{
}

RenderDomain::~RenderDomain()
{
    aspects.clear();
    defaultAspect.reset();
}

RenderDomain::Aspect& RenderDomain::getAspect()
{
    if (!defaultAspect)
        defaultAspect = std::make_unique<Aspect>(nullptr, *this);
    return *defaultAspect;
}

RenderDomain::Aspect& RenderDomain::getSceneAspect(const ky::Ref<ky::Symbol>& layer)
{
    if (!layer)
        return getAspect();
    // Looked up by the symbol's address, so two symbols with equal text but different addresses
    // would get separate aspects. The map's key and the aspect each hold a counted reference to
    // the symbol.
    std::unique_ptr<Aspect>& slot = aspects[layer];
    if (!slot)
        slot = std::make_unique<Aspect>(layer, *this);
    return *slot;
}

// Although const, it hands out aspects that can be changed. A visitor may request pieces of the
// aspect it is given, but not a new layer of this domain, since that would insert into the map
// being walked.
void RenderDomain::forEachAspect(const std::function<void(Aspect&)>& visit) const
{
    if (defaultAspect)
        visit(*defaultAspect);
    for (const auto& [key, aspect] : aspects)
        visit(*aspect);
}

}  // namespace client
