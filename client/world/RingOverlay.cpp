/*
 * Turns an orbit record and two end points into the size, placement and material of one flat quad.
 * setArc reduces its input to two semi-axes, an angle about the focus and a drawable flag, then
 * passes control to update, which either hides the ring or lays out the quad, its transform and
 * its material. The flags gathered from descriptors outlive a single setArc call, so an earlier
 * record still influences how a later one is shaped and shown.
 */
#include "client/world/RingOverlay.h"

#include <algorithm>
#include <cmath>

#include "client/game/ClientWorld.h"
#include "trelproto/records/OrbitalParameters.h"

namespace client {

namespace {

constexpr double kPi = 3.14159265358979323846;

vorl::Canvas& arCanvas(ClientWorld& world)
{
    return world.getRenderDomain()->getSceneAspect(world.layerName(ClientWorld::LayerAR)).getCanvas();
}

ky::Mat4 shiftX(float d)
{
    return ky::Mat4::fromTranslation({d, 0, 0});
}

bool finite(float v)
{
    return std::isfinite(v);
}

}  // namespace

const char* RingOverlay::shaderName(int32_t colourIndex)
{
    switch (colourIndex) {
    case 1:
        return "solid_unlit_transparent_nohdr_ring_green";
    case 2:
        return "solid_unlit_transparent_nohdr_ring_blue_green";
    case 3:
        return "solid_unlit_transparent_nohdr_ring_red";
    default:
        return "solid_unlit_transparent_nohdr_ring_grey";
    }
}

RingOverlay::RingOverlay(ClientWorld& world, int32_t colourIndex)
    : world(world), colourIndex(colourIndex), ringCanvas(new vorl::Canvas), ringQuad(new vorl::QuadItem)
{
    arCanvas(world).add(ringCanvas);
    ringCanvas->add(ringQuad);
    // Nothing to draw before the first shape.
    hide();
    if (colourIndex == 3)
        ringWidth = 300;
}

RingOverlay::~RingOverlay()
{
    // Once the render domain is gone there is no scene to look the "AR" canvas up in, so the
    // removal is skipped.
    if (world.getRenderDomain())
        arCanvas(world).remove(ringCanvas, false);
}

void RingOverlay::setArc(const ky::Vec3<float>& from, const ky::Vec3<float>& to, const OrbitalParameters& orbit)
{
    focusPoint = from;
    // Apoapsis 300 and periapsis 100 give a = 200 and e = 300 / 200 - 1 = 0.5. A zero sum divides
    // by zero here, and the test on e, a and b below catches the result.
    double a = (double(orbit.radiusApoapsis) + orbit.radiusPeriapsis) / 2;
    double e = orbit.radiusApoapsis / a - 1;
    double angle = orbit.argPeriapsis;
    const uint8_t bits = orbit.pathDisplayDescriptor;
    mirrorFlag = mirrorFlag || (bits & 1);
    transferFlag = transferFlag || (bits & 2);
    halfTurnFlag = halfTurnFlag || (bits & 4);
    displayFlag = displayFlag || (bits & 8);
    bool ok = true;
    if (transferFlag) {
        // Periapsis points away from the other end, apoapsis towards it;
        // the apoapsis scales with the distance left to cover.
        angle = std::atan2(double(from.y) - to.y, double(from.x) - to.x);
        const double dx = double(from.x) - to.x, dy = double(from.y) - to.y, dz = double(from.z) - to.z;
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        ok = orbit.initialDistance != 0;
        // With apoapsis 800, initial distance 1000 and 500 left, h is 400. With periapsis 100 and
        // parking radius 50, far is min(450, 400) = 400, so a = 250, e = 0.6 and b = 200. A
        // periapsis above h becomes far as well, which gives e = 0, a circle.
        const double h = ok ? orbit.radiusApoapsis / double(orbit.initialDistance) * d : 0;
        const double g = orbit.radiusPeriapsis;
        const double far = g > h ? g : std::min(d - orbit.targetParkingRadius, h);
        a = (g + far) / 2;
        e = far / a - 1;
    }
    const double b = a * std::sqrt(1 - e * e);
    // e >= 1 or a <= 0 has no ellipse (and e < -1 no real b).
    ok = ok && std::isfinite(a) && a > 0 && e < 1 && e > -1 && std::isfinite(b) && std::isfinite(angle) &&
         finite(from.x) && finite(from.y) && finite(from.z);
    drawable = ok;
    // A rejected shape still goes through update, since that is what hides a ring left visible by
    // the shape before it.
    semiMajorAxis = ok ? float(a) : 0;
    semiMinorAxis = ok ? float(b) : 0;
    periapsisAngle = ok ? float(angle) : 0;
    update();
}

void RingOverlay::hide()
{
    ringCanvas->hidden = true;
    ringQuad->hidden = true;
}

void RingOverlay::update()
{
    // The test is on the index, not on the shader: an index outside the table draws grey but still
    // waits for displayFlag, which index 0 does not.
    if ((colourIndex != 0 && !displayFlag) || !drawable) {
        hide();
        return;
    }
    const float a = semiMajorAxis, b = semiMinorAxis;
    // The corners lie about the ellipse's centre, not its focus. With a = 200 and width 200, X is
    // 250.
    const float X = a + ringWidth / 4, Y = b + ringWidth / 4;
    // The canvas's quads go corner 0, 1, 2, 3 with 3 diagonal to 0.
    ringQuad->corners[0] = {-X, -Y, 0};
    ringQuad->corners[1] = {X, -Y, 0};
    ringQuad->corners[2] = {-X, Y, 0};
    ringQuad->corners[3] = {X, Y, 0};
    ringQuad->texCoords[0] = {0, 0};
    ringQuad->texCoords[1] = {1, 0};
    ringQuad->texCoords[2] = {0, 1};
    ringQuad->texCoords[3] = {1, 1};
    updateTransform();
    ensureMaterial();
    // Ring width over the quad's half extent in x: 200 / (50 + 200) = 0.8. The width is fixed at
    // construction, so the ratio moves only with a.
    const float ratio = ringWidth / (ringWidth / 4 + a);
    if (std::fabs(ratio - lastWidthRatio) > 0.001f) {
        lastWidthRatio = ratio;
        ringMaterial.setVector("Color", {mirrorFlag ? 1.0f : 0.0f, 0.0f, float(double(a) / 66.66666666666667), ratio});
        // Materials are copy-on-write: the quad takes the changed one.
        ringQuad->material = ringMaterial;
    }
    ringCanvas->hidden = false;
    ringQuad->hidden = false;
}

void RingOverlay::ensureMaterial()
{
    if (!ringMaterial) {
        ringMaterial = vorl::MaterialData::create(shaderName(colourIndex));
        ringQuad->material = ringMaterial;
    }
}

void RingOverlay::updateTransform()
{
    const float a = semiMajorAxis, b = semiMinorAxis;
    // Distance from centre to focus: a = 200 and b = 173.2 give about 100. The clamp keeps
    // rounding on a near circle from putting a negative number under the root.
    const float c = std::sqrt(std::max(0.0f, a * a - b * b));
    const ky::Mat4 halfX = ky::Mat4::rotation({1, 0, 0}, float(kPi));
    // Built outermost first: the matrix applies the last factor first.
    ky::Mat4 m = ky::Mat4::fromTranslation(focusPoint) *
                 ky::Mat4::rotation({0, 0, 1}, float(double(periapsisAngle) - kPi)) * shiftX(c);
    if (mirrorFlag)
        m = m * halfX;
    if (displayFlag && halfTurnFlag)
        m = m * shiftX(-c) * halfX * shiftX(c) * ky::Mat4::rotation({0, 1, 0}, float(kPi));
    ringCanvas->transform = m;
}

}  // namespace client
