// The renderer benchmarks' test geometry: mesh k is a fan of 2 + 2k
// triangles in z = 0 around the origin, radius 1, as 16-bit indexed
// positions.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace vorl::bench {

struct MeshData {
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
};

inline MeshData meshData(int k)
{
    MeshData m;
    const int n = 4 + 2 * k;
    m.vertices = {0, 0, 0};
    for (int i = 0; i < n; ++i) {
        float a = 6.2831853f * float(i) / float(n);
        m.vertices.insert(m.vertices.end(), {std::cos(a), std::sin(a), 0});
    }
    for (int i = 0; i < n - 1; ++i)
        m.indices.insert(m.indices.end(), {0, uint16_t(i + 1), uint16_t(i + 2)});
    return m;
}

}  // namespace vorl::bench
