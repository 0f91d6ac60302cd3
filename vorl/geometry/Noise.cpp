#include "vorl/geometry/Noise.h"

#include <cmath>
#include <cstdint>

namespace vorl {

namespace {

// For comparison pattern c of the corner offset's components (see below),
// the number of the other three components each of x, y, z, w exceeds. Only
// the 24 patterns a strict ordering produces are filled in.
constexpr uint8_t kSimplex[64][4] = {
    {0, 1, 2, 3}, {0, 1, 3, 2}, {0, 0, 0, 0}, {0, 2, 3, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 2, 3, 0},
    {0, 2, 1, 3}, {0, 0, 0, 0}, {0, 3, 1, 2}, {0, 3, 2, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 3, 2, 0},
    {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
    {1, 2, 0, 3}, {0, 0, 0, 0}, {1, 3, 0, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {2, 3, 0, 1}, {2, 3, 1, 0},
    {1, 0, 2, 3}, {1, 0, 3, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {2, 0, 3, 1}, {0, 0, 0, 0}, {2, 1, 3, 0},
    {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
    {2, 0, 1, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {3, 0, 1, 2}, {3, 0, 2, 1}, {0, 0, 0, 0}, {3, 1, 2, 0},
    {2, 1, 0, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {3, 1, 0, 2}, {0, 0, 0, 0}, {3, 2, 0, 1}, {3, 2, 1, 0},
};

// The reference permutation of 0..255 of improved noise.
constexpr int32_t kPermBase[256] = {
    151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, 140, 36, 103, 30, 69, 142, 8, 99, 37,
    240, 21, 10, 23, 190, 6, 148, 247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32, 57, 177,
    33, 88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175, 74, 165, 71, 134, 139, 48, 27, 166, 77, 146,
    158, 231, 83, 111, 229, 122, 60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54, 65, 25,
    63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169, 200, 196, 135, 130, 116, 188, 159, 86, 164, 100,
    109, 198, 173, 186, 3, 64, 52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212, 207, 206,
    59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213, 119, 248, 152, 2, 44, 154, 163, 70, 221, 153,
    101, 155, 167, 43, 172, 9, 129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104, 218, 246,
    97, 228, 251, 34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241, 81, 51, 145, 235, 249, 14, 239, 107, 49, 192,
    214, 31, 181, 199, 106, 157, 184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93, 222, 114,
    67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180,
};

// The permutation twice in a row, so that a hash plus a step of 1 never
// needs wrapping.
struct DoubledPerm {
    int32_t v[512];
    constexpr DoubledPerm() : v() {
        for (int i = 0; i < 512; ++i)
            v[i] = kPermBase[i & 255];
    }
    constexpr int32_t operator[](int32_t i) const { return v[i]; }
};
constexpr DoubledPerm kPerm;

// Every 4-vector with one component 0 and three of ±1: eight per position of
// the 0, the others running (1,1,1), (1,1,-1), ... (-1,-1,-1).
constexpr int32_t kGrad4[32][4] = {
    {0, 1, 1, 1},   {0, 1, 1, -1},   {0, 1, -1, 1},   {0, 1, -1, -1},  {0, -1, 1, 1},  {0, -1, 1, -1},
    {0, -1, -1, 1}, {0, -1, -1, -1}, {1, 0, 1, 1},    {1, 0, 1, -1},   {1, 0, -1, 1},  {1, 0, -1, -1},
    {-1, 0, 1, 1},  {-1, 0, 1, -1},  {-1, 0, -1, 1},  {-1, 0, -1, -1}, {1, 1, 0, 1},   {1, 1, 0, -1},
    {1, -1, 0, 1},  {1, -1, 0, -1},  {-1, 1, 0, 1},   {-1, 1, 0, -1},  {-1, -1, 0, 1}, {-1, -1, 0, -1},
    {1, 1, 1, 0},   {1, 1, -1, 0},   {1, -1, 1, 0},   {1, -1, -1, 0},  {-1, 1, 1, 0},  {-1, 1, -1, 0},
    {-1, -1, 1, 0}, {-1, -1, -1, 0},
};

// kGrad4 as floats, a row per gradient, for the corners' lanes.
struct FloatGradients {
    alignas(16) float v[32][4];
    constexpr FloatGradients() : v() {
        for (int g = 0; g < 32; ++g)
            for (int k = 0; k < 4; ++k)
                v[g][k] = float(kGrad4[g][k]);
    }
};
constexpr FloatGradients kGrad4f;

typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

// Truncation toward zero, minus 1 for v <= 0: 0 gives -1 and -2 gives -3.
// The lattice is shifted by one cell at integer non-positive coordinates, and
// the field depends on that, so this is not std::floor.
inline int32_t fastfloor(float v) { return v > 0 ? int32_t(v) : int32_t(v) - 1; }

struct Corner {
    float x, y, z, w;
};

inline float contribution(const Corner& c, int32_t gi) {
    float r = 0.6f - c.x * c.x - c.y * c.y - c.z * c.z - c.w * c.w;
    if (r < 0)
        return 0;
    const int32_t* g = kGrad4[gi];
    r *= r;
    return r * r * (float(g[0]) * c.x + float(g[1]) * c.y + float(g[2]) * c.z + float(g[3]) * c.w);
}

}  // namespace

float simplexNoise4(float x, float y, float z, float w) {
    // (√5 - 1) / 4 and (5 - √5) / 20 from the single-precision √5.
    constexpr float kSqrt5 = 2.23606801f;
    constexpr float F4 = (kSqrt5 - 1.0f) / 4.0f;
    constexpr float G4 = (5.0f - kSqrt5) / 20.0f;

    // Skew into the cell of the simplex lattice.
    const float s = (x + y + z + w) * F4;
    const int32_t i = fastfloor(x + s);
    const int32_t j = fastfloor(y + s);
    const int32_t k = fastfloor(z + s);
    const int32_t l = fastfloor(w + s);
    const float t = float(i + j + k + l) * G4;
    const Corner c0{x - (float(i) - t), y - (float(j) - t), z - (float(k) - t), w - (float(l) - t)};

    // Rank the offset's components: the simplex is walked from the largest,
    // one component per step.
    const int pattern = (c0.x > c0.y ? 32 : 0) + (c0.x > c0.z ? 16 : 0) + (c0.y > c0.z ? 8 : 0) +
                        (c0.x > c0.w ? 4 : 0) + (c0.y > c0.w ? 2 : 0) + (c0.z > c0.w ? 1 : 0);
    const uint8_t* rank = kSimplex[pattern];
    const int32_t i1 = rank[0] >= 3, j1 = rank[1] >= 3, k1 = rank[2] >= 3, l1 = rank[3] >= 3;
    const int32_t i2 = rank[0] >= 2, j2 = rank[1] >= 2, k2 = rank[2] >= 2, l2 = rank[3] >= 2;
    const int32_t i3 = rank[0] >= 1, j3 = rank[1] >= 1, k3 = rank[2] >= 1, l3 = rank[3] >= 1;

    // Corners 1 to 4, one per lane: each lane computes what contribution
    // computes for its corner, in the same order, so the sum below adds the
    // same five floats as five scalar calls would.
    constexpr float g1 = G4, g2 = 2.0f * G4, g3 = 3.0f * G4, g4 = 4.0f * G4;
    const Float4 g = {g1, g2, g3, g4};
    const Float4 cx = (Float4{c0.x, c0.x, c0.x, c0.x} - Float4{float(i1), float(i2), float(i3), 1.0f}) + g;
    const Float4 cy = (Float4{c0.y, c0.y, c0.y, c0.y} - Float4{float(j1), float(j2), float(j3), 1.0f}) + g;
    const Float4 cz = (Float4{c0.z, c0.z, c0.z, c0.z} - Float4{float(k1), float(k2), float(k3), 1.0f}) + g;
    const Float4 cw = (Float4{c0.w, c0.w, c0.w, c0.w} - Float4{float(l1), float(l2), float(l3), 1.0f}) + g;

    // Permutation entries are 0..255, so & 31 is the gradient index mod 32.
    const int32_t ii = i & 255, jj = j & 255, kk = k & 255, ll = l & 255;
    auto gradient = [&](int32_t di, int32_t dj, int32_t dk, int32_t dl) {
        return kPerm[ii + di + kPerm[jj + dj + kPerm[kk + dk + kPerm[ll + dl]]]] & 31;
    };
    const float n0 = contribution(c0, gradient(0, 0, 0, 0));
    const float* r1 = kGrad4f.v[gradient(i1, j1, k1, l1)];
    const float* r2 = kGrad4f.v[gradient(i2, j2, k2, l2)];
    const float* r3 = kGrad4f.v[gradient(i3, j3, k3, l3)];
    const float* r4 = kGrad4f.v[gradient(1, 1, 1, 1)];
    const Float4 gx = {r1[0], r2[0], r3[0], r4[0]};
    const Float4 gy = {r1[1], r2[1], r3[1], r4[1]};
    const Float4 gz = {r1[2], r2[2], r3[2], r4[2]};
    const Float4 gw = {r1[3], r2[3], r3[3], r4[3]};

    Float4 r = Float4{0.6f, 0.6f, 0.6f, 0.6f} - cx * cx - cy * cy - cz * cz - cw * cw;
    const Int4 outside = r < Float4{0, 0, 0, 0};
    r *= r;
    Float4 n = r * r * (gx * cx + gy * cy + gz * cz + gw * cw);
    n = outside ? Float4{0, 0, 0, 0} : n;
    return 27.0f * (n0 + n[0] + n[1] + n[2] + n[3]);
}

float fractalNoise(float octaves, float persistence, float scale, float min, float max, float x, float y, float z,
                   float w) {
    float sum = 0;
    float weight = 0;
    float amplitude = 1;
    float frequency = scale;
    for (float i = 0; i < octaves; i += 1) {
        float n = simplexNoise4(x * frequency, y * frequency, z * frequency, w * frequency);
        sum += n * amplitude;
        weight += amplitude;
        frequency *= 2;
        amplitude *= persistence;
    }
    return sum / weight * (max - min) * 0.5f + (min + max) * 0.5f;
}

}  // namespace vorl
