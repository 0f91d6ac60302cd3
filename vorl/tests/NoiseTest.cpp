#include "vorl/geometry/Noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>

namespace {

// A second, independent single-precision implementation of the noise, written
// from the algorithm rather than from the engine's code: component ranks by
// direct comparison instead of the traversal table, gradients built from
// their index, the lattice hash spelled out. Its results must equal the
// engine's bit for bit.
const int kPerm256[256] = {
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

int perm(int i) { return kPerm256[i & 255]; }

float gradDot(int index, const float off[4]) {
    // Index / 8 is the position of the zero; bits 2, 1, 0 of index % 8 make
    // the remaining three components negative, first to last.
    int zero = index / 8;
    int signs = index % 8;
    float sum = 0;
    int other = 0;
    float terms[4];
    for (int a = 0; a < 4; ++a) {
        if (a == zero) {
            terms[a] = 0.0f * off[a];
            continue;
        }
        bool negative = (signs >> (2 - other)) & 1;
        terms[a] = negative ? -off[a] : off[a];
        ++other;
    }
    sum = terms[0] + terms[1] + terms[2] + terms[3];
    return sum;
}

int floorShifted(float v) {
    int t = static_cast<int>(v);  // toward zero
    return v > 0 ? t : t - 1;
}

float referenceSimplex4(float x, float y, float z, float w) {
    const float root5 = std::sqrt(5.0f);
    const float f4 = (root5 - 1.0f) / 4.0f;
    const float g4 = (5.0f - root5) / 20.0f;
    const float p[4] = {x, y, z, w};
    float skew = (((x + y) + z) + w) * f4;
    int cell[4];
    for (int a = 0; a < 4; ++a)
        cell[a] = floorShifted(p[a] + skew);
    float unskew = static_cast<float>(cell[0] + cell[1] + cell[2] + cell[3]) * g4;
    float off0[4];
    for (int a = 0; a < 4; ++a)
        off0[a] = p[a] - (static_cast<float>(cell[a]) - unskew);

    // rank[a]: how many other components off0[a] exceeds (ties go to the
    // later component, as the strict comparisons of the table do).
    int rank[4] = {0, 0, 0, 0};
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b) {
            if (off0[a] > off0[b])
                ++rank[a];
            else
                ++rank[b];
        }

    float total = 0;
    for (int corner = 0; corner < 5; ++corner) {
        int step[4];
        float off[4];
        for (int a = 0; a < 4; ++a) {
            step[a] = corner == 0 ? 0 : corner == 4 ? 1 : (rank[a] >= 4 - corner ? 1 : 0);
            off[a] = corner == 0 ? off0[a] : off0[a] - static_cast<float>(step[a]) + static_cast<float>(corner) * g4;
        }
        int hash = perm((cell[0] & 255) + step[0] +
                        perm((cell[1] & 255) + step[1] + perm((cell[2] & 255) + step[2] + perm((cell[3] & 255) + step[3]))));
        float r = 0.6f;
        for (int a = 0; a < 4; ++a)
            r -= off[a] * off[a];
        float n = 0;
        if (r >= 0) {
            float r2 = r * r;
            n = (r2 * r2) * gradDot(hash % 32, off);
        }
        total = corner == 0 ? n : total + n;
    }
    return 27.0f * total;
}

TEST(Noise, ZeroAtTheOrigin) {
    EXPECT_EQ(vorl::simplexNoise4(0, 0, 0, 0), 0.0f);
    EXPECT_EQ(vorl::fractalNoise(4, 0.5f, 0.01f, -1, 1, 0, 0, 0, 0), 0.0f);
}

TEST(Noise, EqualsAnIndependentImplementation) {
    // A fixed spread of points: both signs, lattice boundaries (integers,
    // where the shifted floor matters), large and tiny coordinates.
    const float kSpecial[][4] = {
        {1, 0, 0, 0},        {-2, 0, 0, 0},      {0.5f, -0.5f, 0.25f, 3},  {100.25f, -37.5f, 12, 0.001f},
        {-1e-3f, 1e-3f, 0, 0}, {3, 3, 3, 3},     {-7.75f, 2.5f, -0.1f, 9}, {1234.5f, 987.25f, -4321, 17},
        {0.3090170f, 0, 0, 0}, {-255.5f, 256.5f, 511, -512},
    };
    for (const auto& p : kSpecial)
        EXPECT_EQ(vorl::simplexNoise4(p[0], p[1], p[2], p[3]), referenceSimplex4(p[0], p[1], p[2], p[3]))
            << p[0] << "," << p[1] << "," << p[2] << "," << p[3];

    // And a deterministic pseudo-random cloud.
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) / float(1 << 16);  // about ±128
    };
    std::set<float> distinct;
    for (int i = 0; i < 20000; ++i) {
        float x = next(), y = next(), z = next(), w = next();
        float v = vorl::simplexNoise4(x, y, z, w);
        ASSERT_EQ(v, referenceSimplex4(x, y, z, w)) << x << "," << y << "," << z << "," << w;
        ASSERT_LE(std::fabs(v), 1.0f);
        distinct.insert(v);
    }
    EXPECT_GT(distinct.size(), 19000u);  // a field, not a few constants
}

TEST(Noise, PermutationIsAPermutation) {
    std::set<int> seen(std::begin(kPerm256), std::end(kPerm256));
    EXPECT_EQ(seen.size(), 256u);
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), 255);
}

TEST(Noise, FractalSumsOctaves) {
    const float x = 12.5f, y = -3.25f, z = 7, w = 0.5f, scale = 0.05f, persistence = 0.6f;

    // One octave over [10, 20]: 15 + 5 n.
    float n = vorl::simplexNoise4(x * scale, y * scale, z * scale, w * scale);
    EXPECT_EQ(vorl::fractalNoise(1, persistence, scale, 10, 20, x, y, z, w), n * 5.0f + 15.0f);

    // 2.5 octaves run three: frequencies scale, 2 scale, 4 scale; amplitudes 1,
    // p, p².
    float sum = 0, weight = 0, amp = 1, freq = scale;
    for (int o = 0; o < 3; ++o) {
        sum += vorl::simplexNoise4(x * freq, y * freq, z * freq, w * freq) * amp;
        weight += amp;
        freq *= 2;
        amp *= persistence;
    }
    const float expected = sum / weight * (1 - -1) * 0.5f + (-1 + 1) * 0.5f;
    EXPECT_EQ(vorl::fractalNoise(2.5f, persistence, scale, -1, 1, x, y, z, w), expected);
    EXPECT_EQ(vorl::fractalNoise(3, persistence, scale, -1, 1, x, y, z, w), expected);
    EXPECT_NE(vorl::fractalNoise(2, persistence, scale, -1, 1, x, y, z, w), expected);

    // The range maps [-1, 1] linearly onto [min, max].
    float unit = vorl::fractalNoise(4, 0.5f, 0.1f, -1, 1, x, y, z, w);
    float mapped = vorl::fractalNoise(4, 0.5f, 0.1f, 100, 300, x, y, z, w);
    EXPECT_NEAR(mapped, 200 + 100 * unit, 1e-3f);
}

}  // namespace
