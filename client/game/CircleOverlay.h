// client::CircleOverlay: the flat highlight circle around a planet (or the
// whole system) in the game views. One textured quad on a canvas of its
// own, hung under the world's overlay canvas; the quad's material (one of
// four unlit transparent circle effects) is the whole look, so a new state
// is a new material. States by name: "selected", "source",
// "potential_target", "target"; anything else hides the circle. Hovering a
// potential target gives it the hover look, with its "Color" parameter at
// (0, 1, 1, alpha).
//
// Made by the client planets (one sized to each planet's radius, placed by
// the planet) and by the client world (the system's); the holodeck binding
// "planet.changeSelectionState" sets a planet's selection state by name.
//
// Threads: the thread that runs the client views.
#pragma once

#include <cstdint>
#include <string>

#include "ky/Ref.h"
#include "vorl/canvas/Canvas.h"

namespace client {

class ClientWorld;

class CircleOverlay {
public:
    enum State : int32_t { None = 0, Selected = 1, Source = 2, PotentialTarget = 3, HoveredTarget = 4, Target = 5 };
    // The ring the circle effects draw (their "Texture").
    static constexpr const char* kTexture = "/qv/textures/circle_overlay.png";

    // Hidden (state 0) and without a material.
    CircleOverlay(ClientWorld& world, float radius);
    // Takes its canvas out of the world's overlay canvas.
    ~CircleOverlay();
    CircleOverlay(const CircleOverlay&) = delete;
    CircleOverlay& operator=(const CircleOverlay&) = delete;

    // Exact names; an unknown one is state 0.
    void setStateByName(const std::string& name);
    // Nothing when the state is the current one, unless forced.
    void setState(int32_t state, bool force);
    // Only a potential target (3) turns to its hover look (4) and back.
    void setHovered(bool on);
    // The hover look's opacity (its "Color" alpha), clamped to 0..1; a
    // value that is not finite is ignored. In the hover state a new
    // material carries it at once. Entering the hover state starts it at
    // 0.5 again; the owning planet raises it each frame (the pulse).
    void setAlpha(float value);

    int32_t getState() const { return state; }
    float getRadius() const { return radius; }
    float getExtent() const { return extent; }
    float getAlpha() const { return alpha; }
    vorl::Canvas& getCanvas() const { return *canvas; }
    vorl::QuadItem& getQuad() const { return *quad; }

    // The material of each state (state 0 keeps the previous one).
    static const char* materialName(int32_t state);

private:
    void show(const char* material);

    ClientWorld& world;
    const float radius;
    const float extent;  // 1.5 × radius + 1000: the margin drawn beyond the radius
    float alpha = 0.5f;
    int32_t state = None;
    ky::Ref<vorl::Canvas> canvas;
    ky::Ref<vorl::QuadItem> quad;
};

}  // namespace client
