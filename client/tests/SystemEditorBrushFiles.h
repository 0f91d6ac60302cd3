// Brush specs for the editor's brush tests, written into a test's folder:
// models packed as ".vexa" files and the specs naming them. The box stands
// on its local origin: x and y within ±half, z from -depth to height.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "specs/tests/FeatureModel.h"

namespace editor_test {

inline std::vector<uint8_t> boxBrushModel(float half, float depth, float height)
{
    spec_test::TestMesh mesh;
    float white;
    const uint32_t bits = 0xffffffffu;
    std::memcpy(&white, &bits, 4);
    // Each face: its outward normal and two axes spanning it (u × v = n).
    struct Face {
        float n[3], u[3], v[3];
    };
    const Face faces[6] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
    };
    const float lo[3] = {-half, -half, -depth}, hi[3] = {half, half, height};
    for (const Face& f : faces) {
        const uint32_t first = uint32_t(mesh.vertices.size());
        for (const auto& [a, b] : std::array<std::array<float, 2>, 4>{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}}) {
            std::vector<float> row(17, 0.0f);
            for (int k = 0; k < 3; ++k) {
                const float unit = f.n[k] + a * f.u[k] + b * f.v[k];  // a corner of the cube [-1, 1]
                row[size_t(k)] = unit < 0 ? lo[k] : hi[k];
                row[size_t(3 + k)] = f.n[k];
                row[size_t(6 + k)] = f.u[k];
                row[size_t(9 + k)] = f.v[k];
            }
            row[12] = white;
            mesh.vertices.push_back(row);
        }
        mesh.indices.insert(mesh.indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
    }
    mesh.groups = {{0, 0, 12}};
    return spec_test::featureModelFile({mesh});
}

// One open square (two triangles) in the brush's local y-z plane, y within
// ±half and z from 0 to `height`, facing local +x: a single layer of fill
// for pixel tests.
inline std::vector<uint8_t> squareBrushModel(float half, float height)
{
    spec_test::TestMesh mesh;
    float white;
    const uint32_t bits = 0xffffffffu;
    std::memcpy(&white, &bits, 4);
    for (const auto& [y, z] : std::array<std::array<float, 2>, 4>{{{-half, 0}, {half, 0}, {half, height}, {-half, height}}})
        mesh.vertices.push_back({0, y, z, 1, 0, 0, 0, 1, 0, 0, 0, 1, white, 0, 0, 0, 0});
    mesh.indices = {0, 1, 2, 0, 2, 3};
    mesh.groups = {{0, 0, 2}};
    return spec_test::featureModelFile({mesh});
}

// The spec's JSON naming the model at `vexaPath`, with its flag defaults.
inline std::string boxBrushSpec(const std::string& vexaPath, bool pathable = false)
{
    return R"({"vexa": ")" + vexaPath + R"(", "pathable": )" + (pathable ? "true" : "false") + "}";
}

}  // namespace editor_test
