// client::RingOverlay: one orbit, or one leg of an orbital path, in the
// solar-system view: an ellipse with the central body at one focus, drawn by
// a ring effect on one flat quad covering the ellipse plus a quarter of the
// ring's width on every side. Client planets draw their orbits and
// itinerary legs with it, units and projectiles the legs of their orbital
// paths; the owner picks the colour at construction and feeds the shape
// from an OrbitalParameters record with setArc whenever it updates.
//
// Every ring hangs its own canvas under the canvas of the client world's
// "AR" layer aspect, so all rings draw in that layer's scene.
//
// Colours: 0 grey, 1 green, 2 blue_green, 3 red (300 units wide; the others
// 200); any other index draws grey. A ring of any colour but grey shows
// only once a descriptor with bit 8 arrived. Descriptor bits set flags that
// stay set for the overlay's life: 1 mirrors the quad (a half turn about x)
// and marks "Color"'s first component; 2 rebuilds the shape from the two
// end points (the transfer shape); 4 with 8 turns the quad half about its
// centre.
//
// A shape that cannot be drawn (e >= 1, a semi-major axis of 0 or less, a
// transfer with initialDistance 0, or any value that is not finite) hides
// the ring instead of handing NaN to the renderer.
//
// Made by the client planets (their orbits and itinerary legs), units and
// projectiles (their orbital paths and itinerary legs).
//
// Threads: the thread that runs the client views. Construction and
// destruction change the shared "AR" canvas's list: entity code that makes
// rings during its frame update holds the world's lock around them.
#pragma once

#include <cstdint>

#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/resources/Material.h"

struct OrbitalParameters;

namespace client {

class ClientWorld;

class RingOverlay {
public:
    // The world must have its scene (setupScene).
    RingOverlay(ClientWorld& world, int32_t colourIndex);
    // Takes its canvas out of the "AR" canvas.
    ~RingOverlay();
    RingOverlay(const RingOverlay&) = delete;
    RingOverlay& operator=(const RingOverlay&) = delete;

    // The shape about `from` (the focus), towards `to` for a transfer.
    void setArc(const ky::Vec3<float>& from, const ky::Vec3<float>& to, const OrbitalParameters& orbit);

    // The ring effect of a colour index (grey outside the table).
    static const char* shaderName(int32_t colourIndex);

    bool isHidden() const { return ringCanvas->hidden; }
    float getRingWidth() const { return ringWidth; }
    float getSemiMajorAxis() const { return semiMajorAxis; }
    float getSemiMinorAxis() const { return semiMinorAxis; }
    float getPeriapsisAngle() const { return periapsisAngle; }
    float getLastWidthRatio() const { return lastWidthRatio; }
    const vorl::Material& getMaterial() const { return ringMaterial; }
    vorl::Canvas& getCanvas() const { return *ringCanvas; }
    vorl::QuadItem& getQuad() const { return *ringQuad; }

private:
    void update();
    void ensureMaterial();
    void updateTransform();
    void hide();

    ClientWorld& world;
    const int32_t colourIndex;
    ky::Ref<vorl::Canvas> ringCanvas;
    ky::Ref<vorl::QuadItem> ringQuad;
    vorl::Material ringMaterial;
    ky::Vec3<float> focusPoint{0, 0, 0};
    float semiMajorAxis = 0;
    float semiMinorAxis = 0;
    float periapsisAngle = 0;
    bool mirrorFlag = false;
    bool transferFlag = false;
    bool halfTurnFlag = false;
    bool displayFlag = false;
    bool drawable = false;  // the last shape can be drawn
    float ringWidth = 200;
    float lastWidthRatio = 0;
};

}  // namespace client
