// Fractal simplex noise: a smooth, repeatable pseudo-random field over 4-D
// space, used by planet generation for terrain heights and biome weights.
//
// Single precision throughout and bit-exact across builds (the library is
// built without contraction or fast-math: an FMA changes the field). There is
// no seed: the tables are fixed, so the same point gives the same value on
// server and client. Pure functions over read-only tables; any number of
// threads may call them at once, and they allocate nothing.
#pragma once

namespace vorl {

// Four-dimensional simplex noise, within about -1 to 1; exactly 0 at the
// origin and at every other lattice point of the skewed grid.
float simplexNoise4(float x, float y, float z, float w);

// simplexNoise4 summed over ceil(octaves) octaves, starting at frequency
// `scale` with amplitude 1, doubling the frequency and multiplying the
// amplitude by `persistence` each octave; the weighted mean is mapped from
// [-1, 1] onto [min, max]. `octaves` must be finite and above 0: with none
// the weight sum is 0, and the octave count is not capped. w is an ordinary
// fourth coordinate; callers pass a value of their own there.
float fractalNoise(float octaves, float persistence, float scale, float min, float max, float x, float y, float z,
                   float w);

}  // namespace vorl
