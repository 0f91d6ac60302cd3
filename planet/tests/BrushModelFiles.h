// Brush models written as content for tests that load brushes by path: the
// geometry of a CsgTestModels builder as one mesh of full-format vertices,
// ready for a ".vexa" file beside a brush spec naming it.
#pragma once

#include <cstdint>
#include <vector>

#include "CsgTestModels.h"
#include "specs/tests/FeatureModel.h"

namespace csg_test {

inline spec_test::TestMesh meshOf(const vorl::ManifoldGeometry& g)
{
    spec_test::TestMesh m;
    for (const auto& v : g.vertices)
        m.vertices.push_back({v.position.x, v.position.y, v.position.z, v.normal.x, v.normal.y, v.normal.z, 1, 0, 0,
                              0, 1, 0, 0, 0, 0, 0, 0});
    for (const auto& t : g.triangles)
        m.indices.insert(m.indices.end(), {uint32_t(t.index[0]), uint32_t(t.index[1]), uint32_t(t.index[2])});
    m.groups = {{0, 0, uint32_t(g.triangles.size())}};
    return m;
}

// The model file of a box [lo, hi].
inline std::vector<uint8_t> boxModelFile(const V3& lo, const V3& hi)
{
    vorl::ManifoldGeometry g(0);
    box(g, lo, hi, material("rock"));
    return spec_test::featureModelFile({meshOf(g)});
}

}  // namespace csg_test
