// client::RenderDomain: everything one visual world draws with, one
// client::RenderDomain::Aspect per render layer: the layer's scene with its
// lighting environment, light distance fields, 2D canvas, particle world,
// render world and animation world. The client world has one domain for the
// whole solar system; each client planet gets its own. Entities ask the
// domain of their world or planet for the aspect of the layer they draw in
// (getAspect for the main scene, getSceneAspect with one of the world's
// interned layer names such as "AR" or "AR_orbital") and then for the piece
// they need; every piece is made on its first request and lives as long as
// the domain.
//
// Layer keys are interned symbols, hashed and compared by address: a null
// key is the default aspect, never an entry of the keyed map.
//
// Teardown: an aspect lets go of its pieces in the reverse order of their
// dependencies (presence and the worlds, then distance fields and lights,
// then the environment, then the scene), so a scene whose environment still
// holds fogs, lights or layers is released last.
//
// Threads: the main thread; no lock of its own. The particle world takes a
// new lighting environment under its own lock (its update runs on the
// parallel-for workers); the animation world carries its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

#include "ky/Ref.h"
#include "ky/Symbol.h"

namespace vorl {
class AnimationWorld;
class AsyncParallelForDriver;
class Canvas;
class CanvasScenePresence;
class ParticleWorld;
class RenderWorld;
class TexturePool;
namespace ren {
class LightDistanceField;
class LightInstance;
class LightingEnvironment;
class Renderer;
class Scene;
}  // namespace ren
}  // namespace vorl

namespace client {

class RenderDomain {
public:
    class Aspect {
    public:
        // All pieces null; the key gains a reference.
        Aspect(ky::Ref<ky::Symbol> key, RenderDomain& domain);
        ~Aspect();
        Aspect(const Aspect&) = delete;
        Aspect& operator=(const Aspect&) = delete;

        ky::Symbol* getKey() const { return key.get(); }
        RenderDomain& getDomain() const { return domain; }

        // Each made on first use. A renderer that makes no scene or
        // environment throws std::runtime_error.
        vorl::ren::Scene& getScene();
        vorl::ren::LightingEnvironment& getLightingEnvironment();
        // The layer's 2D canvas, shown in its scene by a presence made with
        // it; the same canvas for the aspect's life.
        vorl::Canvas& getCanvas();
        vorl::ParticleWorld& getParticleWorld();
        vorl::RenderWorld& getRenderWorld();
        vorl::AnimationWorld& getAnimationWorld();

        // The entry for the symbol, made when missing: a distance field of
        // the lighting environment named by the symbol's text and a light
        // instance bound to its resolver, switched off (its user switches it
        // on).
        vorl::ren::LightDistanceField& getDistanceField(ky::RefNoCount<ky::Symbol> name);
        vorl::ren::LightInstance& getLightInstance(ky::RefNoCount<ky::Symbol> name);
        // The same as pointers, for a user that works with any renderer:
        // both null, and nothing kept, when the environment makes no
        // distance fields.
        vorl::ren::LightDistanceField* makeDistanceField(ky::RefNoCount<ky::Symbol> name,
                                                         vorl::ren::LightInstance** light);
        // Null, and nothing made, when the symbol has no entry.
        vorl::ren::LightDistanceField* findDistanceField(ky::RefNoCount<ky::Symbol> name) const;
        void forEachDistanceField(
            const std::function<void(ky::RefNoCount<ky::Symbol>, vorl::ren::LightDistanceField&,
                                     vorl::ren::LightInstance&)>& visit) const;

        // What exists so far, for the per-frame steps: null until made.
        vorl::ren::Scene* sceneIfMade() const { return scene.get(); }
        vorl::ren::LightingEnvironment* lightingIfMade() const { return lighting.get(); }
        vorl::Canvas* canvasIfMade() const { return canvas.get(); }
        vorl::CanvasScenePresence* presenceIfMade() const { return presence.get(); }
        vorl::ParticleWorld* particleWorldIfMade() const { return particleWorld.get(); }
        vorl::RenderWorld* renderWorldIfMade() const { return renderWorld.get(); }
        vorl::AnimationWorld* animationWorldIfMade() const { return animationWorld.get(); }

    private:
        struct DistanceField {
            ky::Ref<vorl::ren::LightDistanceField> field;
            ky::Ref<vorl::ren::LightInstance> light;
        };
        struct SymbolHash {
            size_t operator()(const ky::RefNoCount<ky::Symbol>& s) const
            {
                return std::hash<const void*>()(s.get());
            }
        };
        DistanceField& distanceEntry(ky::RefNoCount<ky::Symbol> name);

        ky::Ref<ky::Symbol> key;
        RenderDomain& domain;
        ky::Ref<vorl::ren::Scene> scene;
        ky::Ref<vorl::ren::LightingEnvironment> lighting;
        // The keys are borrowed: the world interns every layer name for
        // its life, which is longer than its domains'.
        std::unordered_map<ky::RefNoCount<ky::Symbol>, DistanceField, SymbolHash> distanceFields;
        ky::Ref<vorl::Canvas> canvas;
        std::unique_ptr<vorl::CanvasScenePresence> presence;
        std::unique_ptr<vorl::ParticleWorld> particleWorld;
        std::unique_ptr<vorl::RenderWorld> renderWorld;
        std::unique_ptr<vorl::AnimationWorld> animationWorld;
    };

    // An empty domain. The driver runs the particle and animation worlds'
    // passes (null: on the calling thread); the texture pool is the
    // particle worlds' (may be null). The renderer must outlive the domain.
    RenderDomain(vorl::AsyncParallelForDriver* driver, vorl::ren::Renderer& renderer, vorl::TexturePool* resources);
    ~RenderDomain();
    RenderDomain(const RenderDomain&) = delete;
    RenderDomain& operator=(const RenderDomain&) = delete;

    // The main scene's aspect, made on first use.
    Aspect& getAspect();
    // The layer's aspect, made on the first request for the symbol; a null
    // symbol is the default aspect.
    Aspect& getSceneAspect(const ky::Ref<ky::Symbol>& layer);
    // The default aspect first when it exists, then every keyed aspect;
    // makes nothing.
    void forEachAspect(const std::function<void(Aspect&)>& visit) const;
    size_t keyedAspectCount() const { return aspects.size(); }
    bool hasDefaultAspect() const { return defaultAspect != nullptr; }

    vorl::ren::Renderer& getRenderer() const { return renderer; }
    vorl::AsyncParallelForDriver* getDriver() const { return driver; }
    vorl::TexturePool* getResources() const { return resources; }

private:
    struct SymbolHash {
        size_t operator()(const ky::Ref<ky::Symbol>& s) const { return std::hash<const void*>()(s.get()); }
    };
    struct SymbolEqual {
        bool operator()(const ky::Ref<ky::Symbol>& a, const ky::Ref<ky::Symbol>& b) const
        {
            return a.get() == b.get();
        }
    };

    vorl::AsyncParallelForDriver* const driver;
    vorl::ren::Renderer& renderer;
    vorl::TexturePool* const resources;
    std::unique_ptr<Aspect> defaultAspect;
    std::unordered_map<ky::Ref<ky::Symbol>, std::unique_ptr<Aspect>, SymbolHash, SymbolEqual> aspects;
};

}  // namespace client
