// Brush models written as content for tests that load brushes by path: the
// geometry of a CsgTestModels builder as one mesh of full-format vertices,
// ready for a ".vexa" file beside a brush spec naming it.
#pragma once

#include <array>
#include <cmath>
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

// The model file of a box [lo, hi] whose faces carry second coordinates: the
// six faces side by side in a 3 x 2 grid of the unit square, each over its
// own extent, as a brush model made for the page atlas has them. Its material
// draws pages in one colour ("vt_page_solid", `color` red, green, blue,
// alpha).
inline std::vector<uint8_t> mappedBoxModelFile(const V3& lo, const V3& hi, const std::array<float, 4>& color)
{
    vorl::ManifoldGeometry g(0);
    box(g, lo, hi, material("rock"));
    spec_test::TestMesh m = meshOf(g);
    const V3 size = hi - lo;
    for (size_t i = 0; i < m.vertices.size(); ++i) {
        const size_t face = i / 6;  // two triangles of three vertices a face, in box()'s order
        const V3 n = g.vertices[i].normal, p = g.vertices[i].position - lo;
        // The two axes across the face.
        float u, v;
        if (std::fabs(n.z) > 0.5f)
            u = p.x / size.x, v = p.y / size.y;
        else if (std::fabs(n.y) > 0.5f)
            u = p.x / size.x, v = p.z / size.z;
        else
            u = p.y / size.y, v = p.z / size.z;
        std::vector<float>& row = m.vertices[i];
        row[row.size() - 2] = (float(face % 3) + u) / 3.0f;
        row[row.size() - 1] = (float(face / 3) + v) / 2.0f;
    }
    ky::Ref<vorl::VexaResource> model = spec_test::makeFeatureModel({m});
    model->materials[0]->shaderName = "vt_page_solid";
    model->materials[0]->vectors.push_back({"Color", color});
    return vorl::writeVexa(*model);
}

}  // namespace csg_test
