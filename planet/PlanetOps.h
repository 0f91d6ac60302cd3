// Small operations that several planet-generation phases share: a texture
// named in a spec, a random direction, the frame of a cube face, the surfel
// nearest to a direction, the centre of a surfel quad, and the snapping and
// placement matrix of placed brushes and features.
//
// Threads: pure functions over read-only data, except randomUnitDirection,
// which advances the generator it is given (each surfel job owns its own).
#pragma once

#include "ky/Mat4.h"
#include "ky/Random.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

namespace ky {
class Json;
}
namespace vorl {
class SpecLib;
class Texture;
}  // namespace vorl

class PlanetSurface;
struct Surfel;

// The texture a spec value names, from the spec library's texture pool. None
// for a headless library (no texture factory), a value that is not a string,
// the empty text, or a load that fails (logged at ERROR with its reason), so a
// bad texture path never stops a spec from loading.
ky::Ref<vorl::Texture> loadSpecTexture(const ky::Json& value, vorl::SpecLib& specLibrary);

// Uniform on the unit sphere: two draws per try (u, v in [-1, 1)), tried
// again while u² + v² > 1.
ky::Vec3<float> randomUnitDirection(ky::Random& random);

// The frame of cube face f: its outward axis A, R = A × Q (unit) and the
// in-face axis Q = the axis of face f + 2. Face 0 gives +x, +z, +y.
struct CubeFaceFrame {
    ky::Vec3<float> axis;     // A
    ky::Vec3<float> right;    // R: the direction rows grow in
    ky::Vec3<float> inFace;   // Q: the direction columns grow in
};
CubeFaceFrame cubeFaceFrame(int32_t face);

// The surfel nearest to direction d (any length): the face whose axis has the
// largest dot product with d (the lower face on a tie), then the column and
// row under d's projection onto that face, clamped at 0.
Surfel& surfelAt(PlanetSurface& surface, const ky::Vec3<float>& direction);

// The mean of the positions of the surfel and of its (x + 1, y), (x, y + 1)
// and (x + 1, y + 1) neighbours, carried onto the adjoining face at a border.
ky::Vec3<float> quadCentre(const PlanetSurface& surface, const Surfel& surfel);

// `p` moved onto the middle of its latitude band of spacing `latitudeSpacing`
// and its longitude band of spacing `longitudeSpacing` on a sphere of
// `radius`, keeping its length. Each spacing is first shortened so that a
// whole number of bands fills the half meridian (latitude) or the circle
// (longitude); a spacing <= 0, or one too large for a single band, leaves
// that coordinate alone, and so does a point within about 2.6° of a pole
// for the latitude.
ky::Vec3<float> snapToLatitudeLongitude(const ky::Vec3<float>& p, float radius, float latitudeSpacing,
                                        float longitudeSpacing);

// A brush or feature placed at `point`: a model point is scaled by `scale`,
// spun about +Z by `heading` (radians), turned so that +Z points along
// `direction`, and moved to `point`.
ky::Mat4 placementMatrix(const ky::Vec3<float>& point, const ky::Vec3<float>& direction, const ky::Vec3<float>& scale,
                         float heading);
