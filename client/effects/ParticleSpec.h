// vorl::ParticleSpec: the look of one emitter's particles, a spec of the spec
// library read from JSON: which way they face, which primitive they are
// (rectangle, string, point light, mesh, beam), the shader and textures that
// draw them, their size, colour, flip-book and texture curves over their
// normalized age, and the per-particle data the renderer's group receives.
//
// Every field is named by its JSON key. Enumerations are read from text with
// an optional upper-case prefix ("FACING_", "SHAPE_", "RAMP_" then
// "COORDINATE_") removed only when it matches exactly; the rest is compared
// whole, ignoring case. Unknown text logs an ERROR line and gives value 0.
//
// Ownership: the library owns the record and the curves it borrows; the
// record holds a reference on its Vexa resource and mesh.
//
// Threads: parsed on the thread that asks the library; read without locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/effects/ColorCurves.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"

namespace ky {
class Json;
}

namespace vorl {

class ChangeWatcher;
class Mesh;
class SpecLib;
class VexaResource;
struct CurveSpec;

enum ParticleFacing : int32_t {
    FACING_Camera = 0,
    FACING_Velocity = 1,
    FACING_EmitterX = 2,
    FACING_EmitterY = 3,
    FACING_EmitterZ = 4,
    FACING_AxialX = 5,
    FACING_AxialY = 6,
    FACING_AxialZ = 7,
};

enum ParticleShape : int32_t {
    SHAPE_Rectangle = 0,
    SHAPE_String = 1,
    SHAPE_PointLight = 2,
    SHAPE_Mesh = 3,
    SHAPE_Beam = 4,
};

enum RampCoordinateMode : int32_t {
    RAMP_COORDINATE_TIME = 0,
    RAMP_COORDINATE_DISTORT = 1,
};

// The per-particle record layout the committers write.
enum ParticleDataChannelFormat : int32_t {
    Position = 0,
    PositionWithAlpha = 1,
    PositionAndColor = 2,
    PositionColorAndAlignVector = 3,
    PositionColorAndFlipbook = 4,
};

struct MaterialVectorParam {
    std::string name;
    float value[4] = {1, 1, 1, 1};
};

struct MaterialTextureParam {
    std::string name;
    std::string path;
};

struct MaterialColorIndexParam {
    std::string name;
    uint64_t index = 0;  // 0 to 2: an entry of the system's colours
};

struct ParticleSpec {
    ParticleSpec();
    ~ParticleSpec();
    ParticleSpec(const ParticleSpec&) = delete;
    ParticleSpec& operator=(const ParticleSpec&) = delete;

    // Fills a fresh record. Throws std::runtime_error when a "vexa" file
    // cannot be fetched.
    void parse(ky::StringRange path, const ky::Json& json, SpecLib& lib, ky::RefNoCount<ChangeWatcher> watcher);

    ParticleFacing facing = FACING_Camera;
    bool useInitialVelocityDir = false;
    bool useRandomDir = false;
    ParticleShape shape = SHAPE_Rectangle;
    ParticleDataChannelFormat dataChannelFormat = Position;
    std::string shader;
    std::string baseTexture;
    std::string rampTexture;
    std::string altTexture0;
    std::string altTexture1;
    ky::Ref<VexaResource> meshResource;
    ky::Ref<Mesh> mesh;
    std::vector<MaterialVectorParam> vectorParams;
    std::vector<MaterialTextureParam> textureParams;
    std::vector<MaterialColorIndexParam> colorIndexParams;
    const CurveSpec* altCurve0 = nullptr;
    const CurveSpec* altCurve1 = nullptr;
    const CurveSpec* altCurve2 = nullptr;
    const CurveSpec* altCurve3 = nullptr;
    const CurveSpec* red = nullptr;
    const CurveSpec* green = nullptr;
    const CurveSpec* blue = nullptr;
    const CurveSpec* alpha = nullptr;
    const CurveSpec* sizeX = nullptr;
    const CurveSpec* sizeY = nullptr;
    float flipBookColumns = 0;
    float flipBookRows = 0;
    float flipBookFrames = 0;
    bool flipBookRandomStart = false;
    const CurveSpec* frameCurve = nullptr;
    RampCoordinateMode rampMode = RAMP_COORDINATE_TIME;
    const CurveSpec* distortionStrength = nullptr;
    const CurveSpec* texScrollX = nullptr;
    const CurveSpec* texScrollY = nullptr;
    const CurveSpec* texRotate = nullptr;
    const CurveSpec* texScale = nullptr;
    const CurveSpec* cameraPush = nullptr;
    const CurveSpec* polyAdjustCenter = nullptr;
    const CurveSpec* rotationRateMult = nullptr;
};

ParticleFacing readParticleFacing(const ky::Json& json);
ParticleShape readParticleShape(const ky::Json& json);
RampCoordinateMode readRampCoordinateMode(const ky::Json& json);
ParticleDataChannelFormat readDataChannelFormat(const ky::Json& json);

// Appends the material parameters of a mesh-shaped look, in either form:
// explicit "vectorParams" and "textureParams" lists, or the shorthand object
// whose strings are textures, arrays vectors and numbers colour indexes.
void readMaterialParams(const ky::Json& json, std::vector<MaterialVectorParam>& vectors,
                        std::vector<MaterialTextureParam>& textures, std::vector<MaterialColorIndexParam>& colorIndexes);

// The Vexa file at `path`, fetched blocking through the library's resource
// system and watched. Logs "<path>: getResource() failed" and throws
// std::runtime_error "could not load necessary resource" when there is none.
ky::Ref<VexaResource> fetchRequiredResource(const std::string& path, SpecLib& lib,
                                            ky::RefNoCount<ChangeWatcher> watcher);

// A curve of the library from a JSON value (null: `def` as a constant; a
// value that cannot be a curve: null, logged by the library).
const CurveSpec* readCurve(const ky::Json& value, SpecLib& lib, ky::RefNoCount<ChangeWatcher> watcher);
const CurveSpec* readCurve(const ky::Json& json, ky::StringRange key, double def, SpecLib& lib,
                           ky::RefNoCount<ChangeWatcher> watcher);
// As readCurve, null when the key is absent.
const CurveSpec* readOptionalCurve(const ky::Json& json, ky::StringRange key, SpecLib& lib,
                                   ky::RefNoCount<ChangeWatcher> watcher);

namespace effects {

struct EnumName {
    const char* text;
    int32_t value;
};

// The shared enumeration reader: `prefixes` (null-terminated, each removed
// at most once in order when the text begins with exactly its bytes), then
// a case-blind whole match against `names`. `what` completes the log lines
// ("particle facing").
int32_t readEnum(const ky::Json& json, const char* const* prefixes, const EnumName* names, size_t nameCount,
                 const char* what);

}  // namespace effects

}  // namespace vorl
