// vorl::Particle, one live particle of an emitter, vorl::CurveSampler, the
// cached cursor over one curve, and vorl::ParticleRandom, the emitters' own
// generator. Emitters (client/effects/ParticleEmitter.h) and committers
// (client/effects/ParticleCommitter.h) share all three.
//
// Threads: an emitter's samplers and generator belong to the thread that
// runs its particle system; nothing here locks.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "ky/Vec.h"

namespace vorl {

struct CurveSpec;

// 23 floats. A new particle is all zeros but its colour (0, 0, 0, 1).
struct Particle {
    ky::Vec4<float> color{0, 0, 0, 1};  // multiplier sampled at birth
    ky::Vec3<float> position;           // system space, or world space for world-space emitters
    ky::Vec3<float> velocity;           // units per second, in the space of position
    ky::Vec3<float> direction;          // alignment vector; a beam's anchor point instead
    float sizeX = 0, sizeY = 0;         // multipliers of the look's size curves
    float texCoordV = 0;                // along a beam or string
    float rotation = 0;                 // radians about the facing axis
    float rotationRate = 0;             // radians per second
    float texLengthV = 0;               // length of one texture repeat along a beam or string
    float age = 0;                      // seconds since birth; negative until born
    float lifetime = 0;                 // seconds
    float rampV = 0;
    float flipbookStart = 0;            // in [0, 1)
};
static_assert(sizeof(Particle) == 92);

// age / lifetime clamped to [0, 1] (NaN reads as 0).
inline float normalizedAge(const Particle& p)
{
    const float t = p.age / p.lifetime;
    return t > 0 ? (t < 1 ? t : 1) : 0;
}

// A cursor over a curve that keeps its segment, so that samples at slowly
// moving times cost a comparison or two. Reads only the keys and the
// stepped flag (a fitted quadratic is sampled through its keys). A null curve
// is the constant 0.
class CurveSampler {
public:
    CurveSampler() : CurveSampler(nullptr) {}
    explicit CurveSampler(const CurveSpec* curve);

    float evaluate(float x)
    {
        if (constant)
            return constantValue;
        return sample(x);
    }
    const CurveSpec* curve() const { return spec; }
    bool isConstant() const { return constant; }

private:
    float sample(float x);
    void cacheSegment();

    const CurveSpec* spec;  // never null: the shared empty curve stands for none
    float firstTime = 0, lastTime = 0;
    bool constant = true;
    float constantValue = 0;
    int64_t segment = 0;
    float value0 = 0, value1 = 0;
    float inverseLength = 0;  // 0 for a segment of no positive length
    float segmentStart = 0;
};

// Marsaglia's xorshift32 (13, 17, 5). Seeded with seed × 2463534242; a state
// of 0 (seeds 0 and 2^31), where xorshift would stay, starts at 1.
class ParticleRandom {
public:
    explicit ParticleRandom(uint32_t seed = 0) : state(seed * 2463534242u)
    {
        if (state == 0)
            state = 1;
    }
    uint32_t next()
    {
        uint32_t x = state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        state = x;
        return x;
    }
    // [0, 1) from the low 23 bits.
    float uniform() { return std::bit_cast<float>(0x3F800000u | (next() & 0x7FFFFFu)) - 1.0f; }
    // o - r + 2 r u.
    float spread(float o, float r) { return o - r + 2 * r * uniform(); }
    float side() { return uniform() > 0.5f ? 1.0f : -1.0f; }
    bool coin() { return (next() & 1) != 0; }
    uint32_t modulo(uint32_t m) { return m == 0 ? 0 : next() % m; }
    // Uniform on the unit sphere (Marsaglia 1972): two draws a pass until
    // they fall in the unit disc.
    ky::Vec3<float> unitVector()
    {
        for (;;) {
            const float b = 2 * uniform() - 1;
            const float c = 2 * uniform() - 1;
            const float a = b * b + c * c;
            if (a <= 1) {
                const float s = 2 * std::sqrt(1 - a);
                return {b * s, c * s, 1 - 2 * a};
            }
        }
    }

    uint32_t state;
};

}  // namespace vorl
