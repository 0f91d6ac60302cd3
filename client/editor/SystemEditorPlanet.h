// client::SystemEditorPlanet: one planet of the solar-system editor, the
// editor's counterpart of the game's client planet: its generation
// parameters and entry data, its body in the editor world's celestial
// system, its builder, and everything it is drawn with (its own render
// domain, lights and model).
//
// A new planet is a placeholder: a sphere of its radius in one colour by
// archetype (buildStatus 0). Once a build finishes, finishPlanet replaces
// the model by the gas sphere and the builder's terrain and water meshes and
// lights the planet from its archetype, tinted by the gas-colour ramp at
// its temperature. An "asteroid" archetype keeps whatever model it has.
//
// Threads: the main thread. The builder works on its own threads; its state
// is read only under its lock (PlanetBuilder::isIdle).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "client/camera/CameraPlanet.h"
#include "client/editor/SystemEditorBrush.h"
#include "client/editor/SystemEditorJson.h"
#include "client/entities/ParticleSystemDirect.h"
#include "client/entities/planet/AbstractPlanet.h"
#include "client/world/RenderDomain.h"
#include "ky/Color.h"
#include "ky/CriticalSection.h"
#include "ky/Json.h"
#include "ky/Ref.h"
#include "ky/ScopedCallback.h"
#include "trelproto/records/PlanetConfig.h"

class CelestialBody;
class PhysicsWorld;
class PageAtlas;
class PlanetBuilder;
namespace nav {
class NavGeom;
class NavWorld;
}  // namespace nav
namespace qvent {
struct MetalSpotParams;
}  // namespace qvent

namespace vorl {
class Canvas;
class PolyLineItem;
class RenderComponent;
class RenderWorld;
struct RenderComponentSpec;
class Texture;
namespace ren {
class FogInstance;
class LightInstance;
class LightingEnvironment;
class Scene;
}  // namespace ren
}  // namespace vorl

namespace client {

class SystemEditorWorld;

class SystemEditorPlanet final : public AbstractPlanet {
public:
    // The world is borrowed, the configuration owned, the parameters shared
    // (null: a planet without parameters, drawn as nothing).
    SystemEditorPlanet(SystemEditorWorld& world, std::unique_ptr<PlanetConfig> config,
                       std::shared_ptr<PlanetBP> params);
    ~SystemEditorPlanet() override;
    SystemEditorPlanet(const SystemEditorPlanet&) = delete;
    SystemEditorPlanet& operator=(const SystemEditorPlanet&) = delete;

    // AbstractPlanet. No hit before the planet has navigation data.
    const CollisionMesh* rayHitTest(ky::Vec3<float>& hitPoint, float& hitDistance, const ky::Vec3<float>& origin,
                                    const ky::Vec3<float>& direction, int32_t flags) override;
    // The body's, or the configuration's before the planet has a body.
    ky::Vec3<float> getPosition() const override;
    ky::Quat<float> getOrientation() const override;
    ky::Mat4 getWorldMatrix() const override;
    ky::Mat4 getInverseWorldMatrix() const override;
    const PlanetBP* getPlanetParams() const override { return params.get(); }
    // The parameters' radius + 400.
    float getOuterRadius() const override;
    bool hasTerrain() const override;
    bool isReady() const { return model != nullptr; }

    // Gives the planet its body in the world's celestial system, at the
    // configuration's position with its mass and the parameters' radius.
    // A planet has at most one body: a second call changes nothing.
    void addToSystem(const ky::Vec3<float>& velocity);

    // What is drawn, from the build state (see the class comment). Runs when
    // a build finishes and when the planet is reset to a placeholder.
    void finishPlanet();
    // Takes the sun, atmosphere and ambient light out of the lighting.
    void releaseLighting();
    // The landing-zone rings (their lights) go; the zones stay.
    void destroyLandingZonePreviews();
    // Points the sun at the planet: the light travels from the world origin
    // (the sun) toward the planet's centre, in the planet's frame.
    void updateLighting();

    // Back to a placeholder: no builder (its destructor waits for a running
    // build), no lights, the coloured sphere.
    void resetToPlaceholder();
    // Replaces the builder by a new one over the planet's parameters,
    // started on the world's background pool; its end comes back on the
    // main-thread queue and finishes the planet. False, with the builder's
    // reason in `error`, when the parameters cannot be built (the planet
    // keeps what it has, without a builder).
    bool installBuild(std::string* error);
    // The build came back: the terrain is shown, or (a build that did not
    // run to its end) the planet is a placeholder again.
    void onBuildDone();
    // No terrain, and the archetype has gas colours.
    bool isGasGiant() const;
    // Takes new generation parameters; with terrain, marks what needs a new
    // terrain (`terrainDirty`) or new spots and zones (`spotsZonesDirty`).
    void setParams(std::shared_ptr<PlanetBP> next, const LandingZoneSettings& zones);
    // Whether the builder is absent or idle (read under its lock).
    bool isBuildIdle() const;
    // The planet has a builder and its parameters' source holds hand edits:
    // brushes (read only while the builder is idle, since a running build
    // may still take them from the source), metal spots or landing zones.
    bool sourceHoldsEdits() const;

    // The space view's overlay: the orbit about the gravity well (white
    // while the celestial system accepts it, red when not, orange for an
    // asteroid) and, while the body keeps to its orbit, the velocity line
    // (50 × the velocity relative to the well) from the body's position.
    void updateSpaceOverlay();
    // Empties the overlay lines.
    void clearEditPreviews();
    // The orbit loop's angles: from 0 while below kOrbitEnd, in steps of
    // kOrbitStep (a hundredth of a turn, one step past the full turn so the
    // loop closes).
    static constexpr float kOrbitStep = 0.06283186f;
    static constexpr float kOrbitEnd = 6.3460174f;

    // ---- Hand edits: landing zones and metal spots, in planet space ----
    // A zone's ring: a light of the range-ring distance field at the zone.
    struct LandingZonePreview {
        ky::Vec3<float> position;
        float size = 0;  // the ring's radius
        ky::Ref<vorl::ren::LightInstance> light;  // null while unlit
        uint64_t index = 0;  // in landingZones
    };
    // The lists the planet source holds, for those not fixed yet (each
    // then fixed), so that an edit keeps what the source had.
    void loadEditsFromSource();
    // The parameters' landing-zone size, or radius / 5 without one.
    float landingZoneSize() const;
    // Only while landing-zone editing is on: the zone (and, with `mirror`,
    // the zone mirrored through the equatorial plane) with a default rule
    // each; the planet becomes a starting planet.
    void addLandingZone(const ky::Vec3<float>& point, bool mirror);
    // Only while editing: every zone within the landing-zone size of the
    // point (and of its mirror), with its rule.
    void removeLandingZone(const ky::Vec3<float>& point, bool mirror);
    // The zone list and one ring each of `size`.
    void setLandingZones(const std::vector<ky::Vec3<float>>& zones, float size);
    void updateLandingZoneLights();
    // {"min": 0, "max": 32}, and n of them.
    static ky::Json defaultLandingZoneRule();
    static ky::Json defaultLandingZoneRules(size_t n);
    // [[x, y, z], ...].
    ky::Json metalSpotsToJson() const;
    // {"list": [[x, y, z], ...], "rules": one per zone, default rules when
    // the kept ones are too few}.
    ky::Json landingZonesToJson() const;
    // The planet source the editor writes: the fixed lists, and the
    // brushes (see brushesToJson) when there are any or the build had some.
    ky::Json editsToJson() const;
    // A generated planet becomes a hand-edited one: its source holds the
    // brushes it was built with (none with `deleteBrushes` or while a build
    // runs), its spots (emptied first with `deleteSpots` unless fixed) and
    // its zones (their rings gone with `deleteZones`), both lists fixed.
    void convertToAdvanced(bool deleteBrushes, bool deleteSpots, bool deleteZones);
    // The planet source becomes `json` (new parameters: a build under way
    // keeps the source it was given).
    void setSourceJson(const ky::Json& json);

    std::vector<LandingZonePreview> landingZonePreviews;
    bool landingZonesFixed = false;  // from the source or the user: generation keeps them
    std::vector<ky::Vec3<float>> landingZones;
    ky::Json landingZoneRules;  // one rule per zone while it is an array
    bool metalSpotsFixed = false;
    std::vector<ky::Vec3<float>> metalSpots;

    // ---- Brushes ------------------------------------------------------------
    // The builder is idle and built from a source with a non-empty
    // "brushes" list (read under the builder's lock).
    bool sourceBrushesBuilt() const;
    // The brush list anew: from the parameters' source list when the built
    // source had brushes, else the builder's own brushes but its base ones
    // (none without a builder); each drawn. The next twin id follows the
    // largest loaded.
    void loadBrushesFromSource();
    // A brush from the description, drawn; an unmirrored one becomes the
    // only selected brush. With `makeTwin` both halves of a mirrored pair
    // are added under a new twin id.
    void addBrush(const BrushDescription& description, bool makeTwin);
    void deselectAllBrushes();
    // The selected brushes, and every brush sharing a non-zero twin id with
    // one of them.
    void deleteSelectedBrushes();
    void deleteBrushesWithTwinId(int32_t id);
    // The descriptions of the brushes not held, in list order; with no
    // brushes, the built source's list (when it was built with brushes),
    // else an empty list.
    ky::Json brushesToJson() const;
    // The first selected brush (never a mirrored one), and its mirrored
    // twin; null for none.
    SystemEditorBrush* selectedBrush() const;
    SystemEditorBrush* twinOf(const SystemEditorBrush& brush) const;

    std::vector<std::unique_ptr<SystemEditorBrush>> brushes;
    uint32_t nextTwinId = 1;

    // ---- Metal spots by hand ------------------------------------------------
    // Only while metal-spot editing is on: the spot (and, with `mirror`, its
    // mirror unless that lies within the spot's own size of it) joins the
    // list when the whole list, it included, still passes validation; a
    // refused spot changes nothing.
    void addMetalSpot(const ky::Vec3<float>& point, bool mirror);
    // Only while editing: every spot within 5 units of the point (and of its
    // mirror).
    void removeMetalSpot(const ky::Vec3<float>& point, bool mirror);
    // The candidates that are legal extractor sites on the planet's
    // navigation data, in order and where they were given; none without
    // the metal spot's spec or navigation data.
    std::vector<ky::Vec3<float>> validateMetalSpots(const std::vector<ky::Vec3<float>>& candidates) const;
    // Editing on or off; the list is fixed from then on and keeps the spots
    // that still pass (all of them when nothing can be validated).
    void setMetalSpotEditing(bool on);

    // ---- Generated metal spots and landing zones -------------------------
    // The built planet's radii (0 without a builder): its lowest ground,
    // its highest, its water and lava surfaces (0 without them, or while a
    // build runs), and the largest of the last three.
    float minSurfaceRadius() const;
    float greatestTerrainRadius() const;
    float waterSurfaceRadius() const;
    float lavaSurfaceRadius() const;
    float maxSurfaceRadius() const;
    // With navigation data: metal spots generated on the terrain, unless
    // the list is fixed. Without it the navigation job starts (once the
    // build is idle), and its completion generates.
    void generateMetalSpots();
    // As generateMetalSpots, the landing zones first: chosen for `armies`
    // armies over caps of the sphere, or the source's, or the fixed ones.
    void generateMetalSpotsAndStartLocations(int32_t armies, int32_t zonesPerArmy, float spacing, float zoneSize);
    // New spots and zones after a change of what they depend on: with the
    // planet a starting planet and at least two armies the zones too.
    void regenerateSpotsAndZones();
    // Surface points on usable ground (none without terrain), 5 × √radius
    // apart.
    std::vector<ky::Vec3<float>> sampleCandidatePoints() const;
    // What the builder's placement of metal spots takes of this planet.
    qvent::MetalSpotParams metalSpotParams() const;
    // Drops the navigation data and any job under way (a running job ends
    // first; its completion never runs).
    void dropNavigation();

    // Built by the navigation job on the background pool; the world before
    // the geometry and the physics world it borrows.
    std::unique_ptr<PhysicsWorld> navPhysicsWorld;
    std::unique_ptr<nav::NavGeom> navGeom;
    std::unique_ptr<nav::NavWorld> navWorld;
    ky::ScopedCallback navJobCallback;   // the queued or running job
    ky::ScopedCallback navDoneCallback;  // its completion on the main thread

    // The frame's particle steps (the world's update).
    void clearParticles() { particles->clear(); }
    void commitParticles() { particles->commit(); }
    // One icon a metal spot, staged for this frame: "metal_spot_preview"
    // while spots are edited, else "metal_splat_02", from the world's icon
    // atlas (its cell 0 for a name it lacks). A spot under a water surface
    // shows on it. Nothing without a builder, an atlas or its texture.
    void drawMetalSpotIcons();
    // The icon group of `particles` for the atlas texture it was made for;
    // made again when the atlas makes a new texture.
    ky::Ref<vorl::ParticleSystemDirectGroup<vorl::ParticleDirect::ScreenIcon>> iconGroup;
    ky::Ref<vorl::Texture> iconTexture;
    ky::CriticalSection iconLock;  // the group's staging lock (the main thread alone stages)

    // The placeholder colour of an archetype name (any case); white for a
    // name the editor has no colour for.
    static ky::Color placeholderColor(std::string_view archetypeName);

    // The planet as the editor camera sees it: its frame and radii; a ray
    // cast meets the sphere of its radius until the planet has navigation
    // data, then its terrain.
    class CameraView final : public CameraPlanet {
    public:
        explicit CameraView(SystemEditorPlanet& planet) : planet(planet) {}
        std::optional<PlanetRayHit> rayCast(const ky::Ray& ray, int32_t mode, float value) const override;
        ky::Vec3<float> position() const override { return planet.getPosition(); }
        ky::Quat<float> orientation() const override { return planet.getOrientation(); }
        ky::Mat4 worldTransform() const override { return planet.getWorldMatrix(); }
        ky::Mat4 inverseWorldTransform() const override { return planet.getInverseWorldMatrix(); }
        float radius() const override;
        bool isReady() const override { return planet.isReady(); }
        float outerRadius() const override { return planet.getOuterRadius(); }
        bool usesBareRadius() const override { return false; }
        bool isAlive() const override { return true; }
        int32_t entityId() const override { return planet.id; }

    private:
        SystemEditorPlanet& planet;
    };

    SystemEditorWorld& world;
    const int32_t id;
    CameraView cameraView{*this};  // the camera's entity id of the planet, from the world
    std::unique_ptr<RenderDomain> renderDomain;
    ky::Ref<vorl::ren::Scene> scene;  // the default aspect's
    std::unique_ptr<vorl::ParticleSystemDirect> particles;
    uint32_t buildStatus = 0;  // 0 placeholder, 1 terrain, 2 full (terrain, spots and zones)
    std::unique_ptr<PlanetConfig> config;
    std::shared_ptr<PlanetBP> params;
    vorl::RenderWorld* renderWorld = nullptr;  // the default aspect's
    ky::Ref<vorl::Canvas> overlayCanvas;
    CelestialBody* body = nullptr;  // owned by the celestial system while listed there
    ky::Ref<vorl::PolyLineItem> overlayLines[5];
    std::vector<ky::Vec3<float>> overlayScratch[2];  // updateSpaceOverlay's velocity and orbit
    // The orbit the shown loop was made from (semi-latus rectum,
    // eccentricity, argument of periapsis, the well's place).
    float shownOrbit[6] = {};
    bool shownOrbitValid = false;
    // The build's layout in its virtual texture; made with the builder and
    // freed after it (the builder's CSG takes its rectangles out as it goes).
    std::unique_ptr<PageAtlas> pageAtlas;
    std::unique_ptr<PlanetBuilder> builder;  // null before the first build
    ky::ScopedCallback buildDoneCallback;   // cancelled before the builder goes
    std::unique_ptr<vorl::RenderComponentSpec> model;
    vorl::ren::LightingEnvironment* lighting = nullptr;  // the default aspect's
    ky::Ref<vorl::ren::LightInstance> sunLight;
    ky::Ref<vorl::ren::FogInstance> atmosphere;
    ky::Ref<vorl::Texture> ambientLight;
    std::unique_ptr<vorl::RenderComponent> modelComponent;
    bool terrainDirty = false;
    bool spotsZonesDirty = false;  // metal spots and landing zones need regenerating
    bool navGenPending = false;    // a navigation job is under way
    // Hand-editing modes.
    bool csgEditing = false;
    bool buildForBrushEditing = false;  // the next build places no brushes
    bool editingMetalSpots = false;
    bool editingLandingZones = false;
    int32_t numArmies = 2;  // armies for landing-zone generation
    LandingZoneSettings zoneSettings;  // from the generation parameters
    // The view's show-water switch as the planet last saw it.
    bool showWater = true;
};

}  // namespace client
