/*
 * Turns a selection state into a visible circle by giving one quad a fresh material, or hides the
 * quad and its canvas together. State changes by name or number pass through setState, which picks
 * the material and hands it to show; hover and alpha changes also end there when the look must
 * change. show reads the current state and alpha, so both have to be updated before it is called.
 */
#include "client/game/CircleOverlay.h"

#include <algorithm>
#include <cmath>

#include "client/game/ClientWorld.h"
#include "vorl/render/Texture.h"

namespace client {

namespace {

constexpr const char* kRed = "solid_unlit_transparent_nohdr_circle_red";

}  // namespace

const char* CircleOverlay::materialName(int32_t s)
{
    switch (s) {
    case Selected:
        return "solid_unlit_transparent_nohdr_circle";
    case Source:
        return "solid_unlit_transparent_nohdr_circle_orange";
    case PotentialTarget:
    case Target:
        return kRed;
    case HoveredTarget:
        return "solid_unlit_transparent_nohdr_circle_red_hover";
    default:
        return nullptr;
    }
}

CircleOverlay::CircleOverlay(ClientWorld& world, float radius)
    : world(world), radius(radius), extent(float(1.5 * double(radius) + 1000.0)), canvas(new vorl::Canvas),
      quad(new vorl::QuadItem)
{
    world.overlayCanvas->add(canvas);
    canvas->add(quad);
    // Half the quad's side. A radius of 500 gives an extent of 1750 and b = 2250, so the quad is
    // 4500 across, centred on the canvas origin.
    const float b = extent + radius;
    quad->corners[0] = {-b, -b, 0};
    quad->corners[1] = {b, -b, 0};
    quad->corners[2] = {-b, b, 0};
    quad->corners[3] = {b, b, 0};
    quad->texCoords[0] = {0, 0};
    quad->texCoords[1] = {1, 0};
    quad->texCoords[2] = {0, 1};
    quad->texCoords[3] = {1, 1};
    quad->hidden = true;
    canvas->hidden = true;
}

CircleOverlay::~CircleOverlay()
{
    // Uses `world`, which therefore has to outlive the overlay.
    world.overlayCanvas->remove(canvas, false);
}

void CircleOverlay::setStateByName(const std::string& name)
{
    // An unmatched name leaves None, which setState turns into hiding.
    int32_t s = None;
    if (name == "selected")
        s = Selected;
    else if (name == "source")
        s = Source;
    else if (name == "potential_target")
        s = PotentialTarget;
    else if (name == "target")
        s = Target;
    setState(s, false);
}

void CircleOverlay::setState(int32_t next, bool force)
{
    if (next == state && !force)
        return;
    // Kept so that alpha restarts only on entering the hover state; a forced repeat of it keeps
    // the current alpha.
    const int32_t previous = state;
    const char* material = materialName(next);
    if (!material) {  // 0, and any number outside the table, hides
        state = None;
        quad->hidden = true;
        canvas->hidden = true;
        return;
    }
    state = next;
    if (next == HoveredTarget && previous != HoveredTarget)
        alpha = 0.5f;
    show(material);
}

void CircleOverlay::setHovered(bool on)
{
    if (on) {
        if (state == PotentialTarget)
            setState(HoveredTarget, false);
    } else if (state == HoveredTarget) {
        state = PotentialTarget;
        show(kRed);
    }
}

void CircleOverlay::setAlpha(float value)
{
    // Tested before the clamp because std::clamp would let a NaN through.
    if (!std::isfinite(value))
        return;
    alpha = std::clamp(value, 0.0f, 1.0f);
    // In other states the value is only stored, and entering hover replaces it with 0.5.
    if (state == HoveredTarget)
        show(materialName(HoveredTarget));
}

void CircleOverlay::show(const char* name)
{
    vorl::Material m = vorl::MaterialData::create(name);
    // Without a texture the material is still shown, with its "Texture" parameter left unset.
    if (vorl::Texture* texture = world.getCircleTexture())
        m.setTexture("Texture", ky::Ref<vorl::Texture>(texture));
    if (state == HoveredTarget)
        m.setVector("Color", {0, 1, 1, alpha});
    quad->material = m;
    quad->hidden = false;
    canvas->hidden = false;
}

}  // namespace client
