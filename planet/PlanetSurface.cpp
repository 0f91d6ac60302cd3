#include "planet/PlanetSurface.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "ky/AABB.h"
#include "ky/Heap.h"
#include "ky/Log.h"
#include "ky/Mat3.h"
#include "planet/PlanetBP.h"
#include "vorl/geometry/CubeSphereGrid.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

ky::Vec3<double> toDouble(const ky::Vec3<float>& v) { return {double(v.x), double(v.y), double(v.z)}; }
ky::Vec3<float> toFloat(const ky::Vec3<double>& v) { return {float(v.x), float(v.y), float(v.z)}; }

// Larger keys first; NaN keys after every number, so the order is a strict
// weak one whatever the callbacks left in layerMask.
bool layerMaskBefore(float a, float b)
{
    bool aNan = std::isnan(a), bNan = std::isnan(b);
    if (aNan || bNan)
        return !aNan && bNan;
    return a > b;
}

// A surfel and its key, sorted side by side: the sort makes the same moves
// for the same comparisons whatever it moves, so this is the order a sort of
// the surfels themselves gives, without reading a surfel per comparison.
struct Keyed {
    float layerMask;
    Surfel* surfel;
};

}  // namespace

PlanetSurface::PlanetSurface(std::shared_ptr<const PlanetBP> parameters) : params(std::move(parameters))
{
    if (!params)
        throw std::runtime_error("planet surface without parameters");
    std::string error = params->gridError();
    if (!error.empty())
        throw std::runtime_error(error);
    plateSize = params->plate_size;
    radius = params->radius;
    resolution = int32_t(params->surfaceResolutionUnchecked());
    const size_t count = size_t(6) * size_t(resolution) * size_t(resolution);
    surfels.reserve(count);
    ky::adviseHugePages(surfels);
    surfels.resize(count);
}

PlanetSurface::~PlanetSurface() = default;

void forEachCubeFace(vorl::AsyncParallelForDriver* driver, const std::function<void(int32_t)>& faceJob)
{
    if (driver == nullptr) {
        for (int32_t face = 0; face < 6; ++face)
            faceJob(face);
        return;
    }
    driver->parallel_for(6, 0, [&faceJob](uint64_t start, uint64_t count, uint64_t) {
        for (uint64_t face = start; face < start + count; ++face)
            faceJob(int32_t(face));
    });
}

void PlanetSurface::genSurface(float sphereRadius, vorl::AsyncParallelForDriver* driver)
{
    const int32_t n = resolution;
    const double steps = double(n - 1);
    // A face's surfels follow from the face's number and their cell alone,
    // and each face writes only its own slots: any face on any thread.
    auto genFace = [&](int32_t face) {
        ky::Vec3<float> axisF = vorl::cubeFaceAxis(face, 1.0f);
        ky::Vec3<float> inFaceF = vorl::cubeFaceAxis((face + 2) % 6, 1.0f);
        ky::Vec3<double> a = toDouble(axisF);
        ky::Vec3<double> q = toDouble(inFaceF);
        ky::Vec3<double> r = toDouble(ky::cross(axisF, inFaceF).normalized());

        ky::Vec3<double> u0 = (a - r - q).normalized();
        ky::Vec3<double> u1 = (a + r - q).normalized();
        ky::Vec3<double> u2 = (a - r + q).normalized();
        ky::Vec3<double> u3 = (a + r + q).normalized();
        ky::Vec3<double> axis01 = ky::cross(u0, u1);
        ky::Vec3<double> axis23 = ky::cross(u2, u3);
        double step01 = std::acos(ky::dot(u0, u1)) / steps;
        double step23 = std::acos(ky::dot(u2, u3)) / steps;

        for (int32_t y = 0; y < n; ++y) {
            ky::Vec3<double> rowStart = ky::Mat3d::rotation(axis01, double(y) * step01) * u0;
            ky::Vec3<double> rowEnd = ky::Mat3d::rotation(axis23, double(y) * step23) * u2;
            ky::Vec3<double> rowAxis = ky::cross(rowStart, rowEnd);
            double rowStep = std::acos(ky::dot(rowStart, rowEnd)) / steps;
            for (int32_t x = 0; x < n; ++x) {
                ky::Vec3<double> d = (ky::Mat3d::rotation(rowAxis, double(x) * rowStep) * rowStart).normalized();
                Surfel& s = surfel(face, x, y);
                s.face = face;
                s.x = x;
                s.y = y;
                s.direction = toFloat(d);
                s.position = toFloat(d * double(sphereRadius));
            }
        }
    };
    forEachCubeFace(driver, genFace);
}

void PlanetSurface::updateBVH()
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Each surfel's box goes straight into the tree's build: no list of them
    // is made, written and faulted in only to be read once.
    surfelTree.buildFrom(surfels.size(), [this](size_t i) {
        ky::AABB box = ky::AABB::empty();
        const ky::Vec3<float>& p = surfels[i].position;
        for (int k = 0; k < 3; ++k) {
            if (p[k] < inf)
                box.min[k] = p[k];
            if (p[k] > -inf)
                box.max[k] = p[k];
        }
        return box;
    });
}

void PlanetSurface::visitByLayerMask(int32_t seed, const SurfelVisitor& visit)
{
    ky::Random random{uint32_t(seed)};
    std::vector<Keyed> order;
    order.reserve(surfels.size());
    for (Surfel& s : surfels)
        order.push_back({s.layerMask, &s});
    std::sort(order.begin(), order.end(),
              [](const Keyed& a, const Keyed& b) { return layerMaskBefore(a.layerMask, b.layerMask); });
    for (const Keyed& k : order)
        visit(*this, *k.surfel, random);
}

void PlanetSurface::forEachFeature(const FeatureVisitor& visit) const
{
    uint64_t count = 0;
    for (int32_t face = 0; face < 6; ++face)
        for (int32_t x = 0; x < resolution; ++x)
            for (int32_t y = 0; y < resolution; ++y)
                for (const FeatureInstance& instance : surfel(face, x, y).features) {
                    visit(instance);
                    ++count;
                }
    KY_LOG(Info) << count << " features generated.";
}
