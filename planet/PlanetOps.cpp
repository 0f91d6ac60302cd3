/*
 * Turns directions into cube-face cells, points into placement transforms and spec values into
 * textures. The functions keep no state of their own and do not call one another. What ties them
 * together is convention: faces are numbered as vorl::cubeFaceAxis orders them, and +Z is both the
 * polar axis for snapping and the model axis that placement aims. The surfel functions need a
 * surface whose surfel array is already filled for its resolution.
 */
#include "planet/PlanetOps.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/Quat.h"
#include "planet/PlanetSurface.h"
#include "vorl/geometry/CubeSphereGrid.h"
#include "vorl/render/Texture.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"

ky::Ref<vorl::Texture> loadSpecTexture(const ky::Json& value, vorl::SpecLib& specLibrary)
{
    if (specLibrary.textureFactory() == nullptr || specLibrary.texturePool() == nullptr ||
        value.type() != ky::Json::TYPE_String)
        return {};
    std::string path = value.toString();
    if (path.empty())
        return {};
    try {
        return specLibrary.texturePool()->getTexture(path);
    } catch (const std::exception& e) {
        KY_LOG(Error) << e.what();
        return {};
    }
}

ky::Vec3<float> randomUnitDirection(ky::Random& random)
{
    // About π/4 of the tries land in the disc, so the number of draws varies and later values from
    // the same generator depend on it.
    for (;;) {
        float u = 2.0f * random.uniform() - 1.0f;
        float v = 2.0f * random.uniform() - 1.0f;
        float q = u * u + v * v;
        if (q > 1.0f)
            continue;
        // q is uniform on [0, 1], which makes z = 1 - 2q uniform on [-1, 1]; k scales (u, v) so
        // the length is 1. With u = v = 0.5, q is 0.5 and k is 1.414, giving (0.707, 0.707, 0).
        float k = 2.0f * std::sqrt(1.0f - q);
        return {u * k, v * k, 1.0f - 2.0f * q};
    }
}

CubeFaceFrame cubeFaceFrame(int32_t face)
{
    ky::Vec3<float> a = vorl::cubeFaceAxis(face, 1.0f);
    // For faces 4 and 5 this passes 6 and 7, so cubeFaceAxis has to accept indexes past the last
    // face.
    ky::Vec3<float> q = vorl::cubeFaceAxis(face + 2, 1.0f);
    return {a, ky::normalize(ky::cross(a, q)), q};
}

Surfel& surfelAt(PlanetSurface& surface, const ky::Vec3<float>& d)
{
    int32_t face = 0;
    float best = ky::dot(d, vorl::cubeFaceAxis(0, 1.0f));
    for (int32_t f = 1; f < 6; ++f) {
        float along = ky::dot(d, vorl::cubeFaceAxis(f, 1.0f));
        if (along > best) {
            best = along;
            face = f;
        }
    }
    // Dividing by the largest axis component puts p on the face plane at distance 1, so both
    // in-face coordinates fall in [-1, 1].
    ky::Vec3<float> p = d / best;
    float u, v;
    if (face < 2) {
        u = p.y;
        v = p.z;
    } else if (face < 4) {
        u = p.z;
        v = p.x;
    } else {
        u = p.x;
        v = p.y;
    }
    // Between opposite faces A and Q both change sign but R = A × Q does not, so the column
    // coordinate is mirrored and the row is not.
    if (face % 2 == 1)
        u = -u;
    const int32_t n = surface.resolution;
    // NaN (a zero direction) lands on 0; the upper clamp only catches rounding.
    auto cell = [n](float c) {
        // 0.0f must stay the first argument, because std::max returns its first argument when the
        // other is NaN. With n = 4, c = 0.1 gives 0.55 * 4 - 0.5 = 1.7, so cell 1.
        float f = std::max(0.0f, std::floor((c * 0.5f + 0.5f) * float(n) - 0.5f));
        return std::min(int32_t(std::min(f, float(n - 1))), n - 1);
    };
    return surface.surfel(face, cell(u), cell(v));
}

ky::Vec3<float> quadCentre(const PlanetSurface& surface, const Surfel& s)
{
    vorl::CubeSphereGrid grid{surface.resolution};
    const std::vector<Surfel>& all = surface.surfels;
    ky::Vec3<float> sum = s.position;
    sum += all[size_t(grid.cellIndex(s.face, s.x + 1, s.y))].position;
    sum += all[size_t(grid.cellIndex(s.face, s.x, s.y + 1))].position;
    sum += all[size_t(grid.cellIndex(s.face, s.x + 1, s.y + 1))].position;
    return sum * 0.25f;
}

ky::Vec3<float> snapToLatitudeLongitude(const ky::Vec3<float>& point, float radius, float a, float b)
{
    constexpr float kPi = 3.1415927f;
    constexpr float kTwoPi = 6.2831855f;
    ky::Vec3<float> p = point;
    // A spacing wider than the whole arc gives no band at all (floor 0): the
    // coordinate is left alone rather than divided by zero.
    if (a > 0) {
        // Rounding the count down widens the spacing: radius 10 and a = 4 give 7.85, so 7 bands of
        // about 4.49.
        const float bands = std::floor(kPi * radius / a);
        a = bands >= 1 ? kPi * radius / bands : 0;
    }
    if (b > 0) {
        const float bands = std::floor(kTwoPi * radius / b);
        b = bands >= 1 ? kTwoPi * radius / bands : 0;
    }
    const float length = ky::length(p);
    if (a > 0 && length > 0 && std::fabs(p.z) / length < 0.999f) {
        const float phi = std::asin(std::clamp(p.z / length, -1.0f, 1.0f));
        const float snapped = (std::floor(phi * radius / a - 0.5f) + 0.5f) * a / radius;
        const float rho = std::sqrt(p.x * p.x + p.y * p.y);
        const float along = length * std::cos(snapped);
        if (rho > 0) {
            p.x = p.x / rho * along;
            p.y = p.y / rho * along;
        }
        p.z = length * std::sin(snapped);
    }
    // Runs on the point already moved in latitude. Turning about Z changes neither rho nor z, so
    // the snapped latitude survives.
    if (b > 0) {
        const float lambda = std::atan2(p.y, p.x);
        const float snapped = (std::floor(lambda * radius / b - 0.5f) + 0.5f) * b / radius;
        const float rho = std::sqrt(p.x * p.x + p.y * p.y);
        p.x = rho * std::cos(snapped);
        p.y = rho * std::sin(snapped);
    }
    return p;
}

ky::Mat4 placementMatrix(const ky::Vec3<float>& point, const ky::Vec3<float>& direction, const ky::Vec3<float>& scale,
                         float heading)
{
    ky::Mat4 s;
    s.m[0] = scale.x;
    s.m[5] = scale.y;
    s.m[10] = scale.z;
    const ky::Mat4 spin = ky::Mat4::rotation({0.0f, 0.0f, 1.0f}, heading);
    const ky::Mat4 turn = ky::Quat<float>::toMat4(ky::Quat<float>::fromTo({0.0f, 0.0f, 1.0f}, direction));
    // The rightmost factor acts first. Scaling before the spin keeps it along the model's own
    // axes, and spinning before the turn makes heading a rotation about what becomes `direction`.
    return ky::Mat4::fromTranslation(point) * turn * spin * s;
}
