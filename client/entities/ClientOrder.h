// client::ClientOrder: the client's mirror of one order the server holds for
// a group of units (type code 5): its kind, units, target and area targets.
// While the viewer sees its army and the view options bring it forward it
// draws the command icon at the target and order lines that follow the
// planet's curvature from the units to the target and along their queues;
// it also writes the order as JSON for a unit's record.
//
// Lines are paths of 32-byte points {x, y, z, width, RGBA}: surface arcs of
// one segment per 1.125 degrees, each point lifted 4 off the ground, width
// 6, in the kind's category colour. The membership maps (previous orders,
// members, subgroups) are the client units' to keep; the order only reads
// them.
//
// Each line is drawn by a line group of the planet's "AR" aspect (made under
// the planet's lock, kept in a pool while the order is shown) and handed to
// the world's lines of this frame (world.viewer.frameLines, under the
// world's shared lock), which the view flushes on the main thread.
//
// A build order also shows the ghosts of the structures it places
// (client/view/BuildingPreview.h) while the view options bring build
// previews forward.
//
// Threads: the thread that runs the client views, except postUpdate (the
// draw, on parallel-for workers), which stages under the planet's lock and
// writes only the order's own lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/effects/BeamParticleGroup.h"
#include "client/entities/ClientEntity.h"
#include "client/entities/ParticleSystemDirect.h"
#include "client/viewpoint/ObjectStates.h"
#include "ky/Json.h"
#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/ScopedCallback.h"
#include "ky/Vec.h"

namespace vorl {
class ParticleSystemSet;
namespace ren {
class LightInstance;
}
}  // namespace vorl

namespace client {

class BuildingPreview;
class ClientPlanet;

class ClientOrder final : public ClientEntity {
public:
    // One segment per 1.125 degrees of arc.
    static constexpr float kSegmentsPerRadian = 50.92958f;
    static constexpr float kLineLift = 4.0f, kLineWidth = 6.0f, kOutlineWidth = 5.0f;
    static constexpr float kTextureLength = 30.0f;  // world units per repeat of the line texture
    // The line groups' look: the shader's two segment parameters.
    static constexpr float kLineParamA = 2.0f, kLineParamB = 0.2f;
    static constexpr const char* kLineShader = "particle_line_transparent_nohdr";
    static constexpr const char* kLineTexture = "/qv/effects/textures/particles/uncompressed/order_line.vexa";

    struct LinePoint {
        float x, y, z, width;
        float r, g, b, a;
    };
    static_assert(sizeof(LinePoint) == 32);
    struct Line {
        float textureOffset = 0;
        std::vector<LinePoint> points;
    };
    // What the view options and the client's key state make of an order
    // this frame (the camera pass's view flags).
    struct DisplayOptions {
        bool alwaysShowOrders = false, neverShowOrders = false, showOrdersIfSelected = false;
        bool alwaysShowBuildPreviews = false, neverShowBuildPreviews = false, showBuildPreviewsIfSelected = false;
        bool modifier = false;       // the order-display key is held
        bool nothingSelected = false;
    };
    struct Member {
        int32_t previousOrder = -1;
        int64_t subgroup = -1;
        uint8_t marked = 0;
    };

    ClientOrder(ClientWorld& world, const OrderState& state);
    ~ClientOrder() override;

    const OrderState& orderState() const { return static_cast<const OrderState&>(state); }
    const OrderState& kindState() const { return orderState(); }

    // ClientEntity.
    ClientOrder* asOrder() override { return this; }
    uint32_t ownerArmyId() const override;
    void stateChanged(uint64_t changeMask, const TimescopeTime& time) override;
    void frameUpdate(float time, float step, bool ownArmy, bool selected) override;
    // The camera pass adds what the selection makes of the display options
    // (nothing selected pins every order, with all its units).
    void updateCamera(const CameraPass& pass, const ViewFlags& flags) override;
    void postUpdate() override;
    void updateObservability() override;
    vorl::ParticleSystemSet* getEffects() const { return effects.get(); }  // [effects]

    // The camera pass's part: sets shown, all units and highlighted.
    // frameUpdate hands it the interface's display settings
    // (world.viewer.display).
    void applyDisplayOptions(const DisplayOptions& options);

    // The kind's display category (0 to 4) and its line colour.
    static uint8_t categoryOf(OrderKind kind);
    static ky::Vec4<float> colorOf(uint8_t category);
    // The command icon's name; empty for kinds without one.
    static const char* iconNameOf(OrderKind kind);
    // The JSON "type"; null for kinds without one.
    static const char* typeNameOf(OrderKind kind);

    // The surface under p (planet-local): the ground hit between the highest
    // ground + 5 and the lowest - 5 along p's direction, p itself without a
    // hit; radius + 400 along it while the planet has no surface.
    static ky::Vec3<float> surfaceDrop(ClientPlanet* planet, const ky::Vec3<float>& p);
    // a, the dropped interpolations, b; empty when a and b point alike.
    static std::vector<ky::Vec3<float>> surfaceArc(ClientPlanet* planet, const ky::Vec3<float>& a,
                                                   const ky::Vec3<float>& b);

    // The target's point: an entity target's unit position, else the
    // target's position.
    ky::Vec3<float> targetPoint() const;
    void writeToJson(ky::Json& out) const;

    // For the client units (their queues keep these maps).
    void releaseUnit(int32_t previousOrderId);
    void removeUnitEntry(ClientUnit* unit, int64_t subgroupKey);
    std::unordered_map<uint32_t, int32_t> previousOrders;  // order id -> units that run it before this
    std::unordered_map<ClientUnit*, Member> members;
    std::unordered_map<int64_t, std::vector<ClientUnit*>> subgroups;
    int64_t markedCount = 0;  // members marked (selected); the units keep it

    bool isVisible() const { return visible; }
    bool isShown() const { return shown; }
    bool isHighlighted() const { return highlighted; }
    bool isDirty() const { return dirty; }
    uint8_t category() const { return displayCategory; }
    int32_t iconIndex() const { return targetIcon; }
    const ky::Quat<float>& iconOrientation() const { return iconOrient; }
    // The lines of the last draw.
    const Line& outline() const { return orderLine; }
    const std::vector<Line>& queueLines() const { return activeQueueLines; }
    const std::vector<Line>& unitLines() const { return activeUnitLines; }
    // The line groups handed to the frame by the last draw: the outline's
    // first when it has one, then the unit lines', then the queue lines'.
    const std::vector<ky::Ref<vorl::BeamParticleGroup>>& lineGroups() const { return activeGroups; }
    // The planet's ready step (on the main-thread queue once it is ready).
    void onPlanetReady();

    // A build order's ghosts of its structures, one per build position (and
    // one for a spot or entity target): made again by the frame step after
    // the order changed, on the main thread, where their specs arrive.
    // Drawn while the last frame's camera passes highlighted the order.
    const std::vector<std::unique_ptr<BuildingPreview>>& buildingPreviews() const { return previews; }
    // The ghosts go (under their planet's lock); the planet calls it before
    // its domain goes, the order when it hides. Main thread.
    void dropPreviews();
    // The owner word the order's ghosts carry in the planet's preview tree.
    static constexpr int32_t kPreviewFlag = 1;

    // The target's shape on the ground, drawn by the planet's layer field of
    // the order's kind (a range ring of the kind's colour; kinds without a
    // field draw none): a Sphere target's circle of its radius, a Line
    // target's capsule along the line (radius half the diagonal of the first
    // ghost's footprint, 10 without one); and for a MultiPos target (not a
    // build) one circle per area target, at most one per unit, of the first
    // unit's smaller mesh extent across. Lights of the planet's default
    // aspect, made by the frame step while the last frame's camera passes
    // showed the order (one frame behind, as the ghosts: lights are made on
    // the frame's thread, not the draw's workers), switched on exactly while
    // it is shown, dropped when the order hides.
    vorl::ren::LightInstance* targetShape() const { return shape.get(); }
    // The shapes go (the planet calls it before its domain goes, beside
    // dropPreviews; the order when it hides). Main thread.
    void dropShapes();
    const std::vector<ky::Ref<vorl::ren::LightInstance>>& areaShapes() const { return extraShapes; }
    static constexpr float kLineShapeRadius = 10;

private:
    void hide();
    void updateShapes(bool show);
    void updatePreviews(bool highlight);
    void rebuildPreviews(ClientPlanet& planet);
    void updateLines(ClientPlanet* planet);
    Line fill(const std::vector<ky::Vec3<float>>& path, float offset) const;
    void drawIcon(ClientPlanet* planet);
    void stageLines(ClientPlanet* planet);
    ky::Ref<vorl::BeamParticleGroup> takeGroup(ClientPlanet& planet);
    DisplayOptions displayOptions() const;

    uint8_t displayCategory = 0;
    bool targetIsEntity = false;
    bool dirty = true;
    bool visible = false;
    bool shown = false, allUnits = false, highlighted = false;
    bool outlineWarned = false;
    mutable bool invalidLogged = false;  // the JSON's invalid-order line, once
    int32_t targetIcon = 0;
    ky::Quat<float> iconOrient{0, 0, 0, 1};
    Line orderLine;
    std::vector<Line> activeQueueLines, activeUnitLines;
    // The outline's group (kept while the order is seen), the groups drawn
    // this frame and the free ones (released while the order is not shown).
    ky::Ref<vorl::BeamParticleGroup> outlineGroup;
    std::vector<ky::Ref<vorl::BeamParticleGroup>> activeGroups, freeGroups;
    ky::ScopedCallback planetReady;
    std::vector<std::unique_ptr<BuildingPreview>> previews;
    ky::Ref<vorl::ren::LightInstance> shape;
    std::vector<ky::Ref<vorl::ren::LightInstance>> extraShapes;
    // [effects] The order's effects, over the particle world of its
    // planet's "AR" aspect (the world's own without the planet); ends its
    // systems with the order.
    std::unique_ptr<vorl::ParticleSystemSet> effects;
};

// The world's entity under the id as an order, or null.
ClientOrder* findOrder(const ClientWorld& world, int32_t id);

// A unit's links to the orders of its queue: each order's member record of
// the unit {order before it or -1, subgroup key for its first order or -1,
// selected}, its count per previous order, its subgroups' unit lists and its
// count of selected members, from which the order draws its lines. The unit
// holds one and calls it from its frame step and its queue changes.
class OrderLinks {
public:
    // Walks the queue (front first) once the links are stale or the
    // selection or ownership changed, while the unit is the viewer's own
    // and in plain sight; releases them otherwise. An order of the queue
    // not in the world yet stops the walk, which is tried again next frame.
    void refresh(ClientWorld& world, ClientUnit& unit, const std::vector<uint32_t>& queue, int64_t subgroup,
                 bool ownedAndSeen, bool selected);
    // The queue changed: the links go and are walked again.
    void invalidate(ClientWorld& world, ClientUnit& unit);
    // Takes the unit out of every linked order that still exists.
    void release(ClientWorld& world, ClientUnit& unit);
    const std::vector<uint32_t>& linkedOrders() const { return linked; }

private:
    std::vector<uint32_t> linked;
    bool dirty = true;
    bool wasOwned = false, wasSelected = false;
};

}  // namespace client
