#include "client/view/BuildingPreview.h"

#include <algorithm>
#include <utility>

#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "client/world/RenderDomain.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/resources/Material.h"

namespace client {

namespace {

constexpr const char kGhostShader[] = "solid_unlit_transparent_nohdr";
constexpr float kTints[3][4] = {
    {0.55f, 0.85f, 1.0f, 0.45f},  // buildable
    {1.0f, 0.85f, 0.2f, 0.45f},   // buildable, over a metal spot or control point
    {1.0f, 0.15f, 0.1f, 0.5f},    // blocked
};

}  // namespace

const float* BuildingPreview::tintOf(int32_t state) { return kTints[std::clamp(state, 0, 2)]; }

BuildingPreview::BuildingPreview(ClientWorld& world, ClientPlanet& planet, const ky::OBB& box, std::string specPath,
                                 int32_t armyIndex, const TargetMessage& target, int32_t flag)
    : world(world), planetId(planet.id()), box(box), specPath(std::move(specPath)), armyIndex(armyIndex),
      target(target), flag(flag)
{
    leaf = planet.previewTree.insert(box.bounds(), this, 1);
    if (RenderDomain::Aspect* aspect = planet.getDefaultAspect()) {
        look = new vorl::Canvas;
        for (int i = 0; i < 5; ++i)
            look->add(ky::Ref<vorl::QuadItem>(new vorl::QuadItem));
        shapeLook();
        setPlacementState(placementState);
        aspect->getCanvas().add(look);
    }
}

BuildingPreview::~BuildingPreview()
{
    // A planet that went cleared its tree, and our leaf with it; its canvas
    // went with it too.
    if (ClientPlanet* planet = world.findPlanet(planetId)) {
        if (leaf)
            planet->previewTree.remove(leaf);
        if (look)
            if (RenderDomain* domain = planet->renderDomainIfMade(); domain && domain->hasDefaultAspect())
                domain->getAspect().getCanvas().remove(look, false);
    }
}

void BuildingPreview::setBox(const ky::OBB& b)
{
    box = b;
    if (leaf)
        if (ClientPlanet* planet = world.findPlanet(planetId))
            planet->previewTree.update(leaf, box.bounds());
    shapeLook();
}

void BuildingPreview::setVisible(bool on)
{
    visible = on;
    if (look)
        look->hidden = !on;
}

void BuildingPreview::setPlacementState(int32_t state)
{
    placementState = state;
    // Each frame's step sets the state again: new materials only when it
    // changed.
    if (!look || std::clamp(state, 0, 2) == lookState)
        return;
    lookState = std::clamp(state, 0, 2);
    const float* tint = tintOf(state);
    vorl::Material material = vorl::MaterialData::create(kGhostShader);
    material.setVector("Color", {tint[0], tint[1], tint[2], tint[3]});
    for (const ky::Ref<vorl::CanvasItem>& item : look->items)
        static_cast<vorl::QuadItem&>(*item).material = material;
}

void BuildingPreview::shapeLook()
{
    if (!look)
        return;
    // Corners 0-3 ring the bottom face (axis 2's negative end), 4-7 the top
    // one above them: the top and the four sides, each quad's corner 3
    // diagonal to its corner 0.
    ky::Vec3<float> c[8];
    box.corners(c);
    auto it = look->items.begin();
    auto face = [&](const ky::Vec3<float>& a, const ky::Vec3<float>& b, const ky::Vec3<float>& d,
                    const ky::Vec3<float>& e) {
        vorl::QuadItem& q = static_cast<vorl::QuadItem&>(**it++);
        q.corners[0] = a;
        q.corners[1] = b;
        q.corners[2] = d;
        q.corners[3] = e;
    };
    face(c[4], c[5], c[7], c[6]);
    for (int i = 0; i < 4; ++i)
        face(c[i], c[(i + 1) % 4], c[4 + i], c[4 + (i + 1) % 4]);
}

}  // namespace client
