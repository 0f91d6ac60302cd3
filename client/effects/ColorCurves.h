// The colour readers of particle effect specs: the four channel curves of a
// look or an emitter ("red", "green", "blue", "alpha", or all at once as an
// "rgb" curve of timed 8-bit sRGB colours with an intensity multiplier), and
// single RGBA colours such as an effect's "color".
//
// An "rgb" curve is either [[time, mult, [r, g, b(, a)]], ...] or the single
// key [mult, [r, g, b(, a)]] at time 0. Components are read as numbers
// (default 255), truncated and kept in 8 bits (256 wraps to 0, -1 to 255);
// red, green and blue are decoded from sRGB to linear light and multiplied
// by mult; alpha is byte / 255. The keys carry alpha when the first key's
// colour has exactly four entries.
//
// Nothing here throws: a bad value logs one ERROR line and falls back (the
// separate channel values for a bad "rgb", the default for a bad colour).
//
// Threads: whichever thread parses the spec.
#pragma once

#include <vector>

#include "ky/Ref.h"
#include "ky/Vec.h"

namespace ky {
class Json;
}

namespace vorl {

class ChangeWatcher;
class SpecLib;
struct CurveSpec;

using ParticleColor = ky::Vec4<float>;  // red, green, blue, alpha

// The channel curves of the spec object `json`, each an anonymous curve of
// the library watched by `watcher` (null when its value gives no curve).
void readColorCurves(const ky::Json& json, SpecLib& lib, ky::RefNoCount<ChangeWatcher> watcher,
                     const CurveSpec*& red, const CurveSpec*& green, const CurveSpec*& blue,
                     const CurveSpec*& alpha);

// Appends the keys of a well-formed "rgb" curve (linear colours, red, green
// and blue times their multiplier) and sets hasAlpha; false after logging the
// first fault, with whatever was appended left for the caller to discard.
bool readRgbCurve(const ky::Json& json, std::vector<ParticleColor>& colors, std::vector<float>& times,
                  bool& hasAlpha);

// [time, value] as two numbers.
ky::Json makeCurveKey(float time, float value);

// An array of 3 or 4 numbers as given (no conversion or clamping; three
// entries take the default's alpha); null gives the default; anything else
// logs and gives the default.
ParticleColor readColor(const ky::Json& json, const ParticleColor& def);

// One sRGB byte decoded to linear light.
float srgbByteToLinear(int byte);

}  // namespace vorl
