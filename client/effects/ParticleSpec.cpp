/*
 * Turns the JSON of one particle look into a filled ParticleSpec, and supplies the enumeration,
 * material, curve and resource readers that do the work. ParticleSpec::parse runs once over a
 * fresh record, settling facing, shape and flip-book sizes early because the per-particle data
 * format is derived from them when the JSON names none. Unknown enumeration text is logged and
 * replaced by a fallback, while a Vexa file that cannot be fetched throws and leaves the record
 * partly filled. Curves are requested through readCurve and stay the library's, so the record
 * borrows them but holds references on its mesh and resource.
 */
#include "client/effects/ParticleSpec.h"

#include <stdexcept>

#include "client/effects/EffectMath.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/StringUtil.h"
#include "vorl/render/Mesh.h"
#include "vorl/resources/CurveSpec.h"
#include "vorl/resources/ResourceSystem.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/VexaMemo.h"
#include "vorl/resources/VexaResource.h"

namespace vorl {

namespace effects {

int32_t readEnum(const ky::Json& json, const char* const* prefixes, const EnumName* names, size_t nameCount,
                 const char* what)
{
    // A null value is a normal case, so it gives 0 without a log line; each enumeration read here
    // therefore has its default at value 0.
    if (json.isNull())
        return 0;
    if (json.type() != ky::Json::TYPE_String) {
        KY_LOG(Error) << "Unknown type (" << json.type() << ") for " << what
                      << ", must be TYPE_String or TYPE_Null";
        return 0;
    }
    std::string text = json.toString();
    // One pass in list order: "RAMP_COORDINATE_TIME" becomes "COORDINATE_TIME", then "TIME", and
    // "COORDINATE_TIME" also ends as "TIME". "COORDINATE_RAMP_TIME" ends as "RAMP_TIME", which
    // matches nothing, because RAMP_ has already had its turn. A null `prefixes` skips the loop.
    for (const char* const* p = prefixes; p && *p; ++p) {
        const std::string prefix = *p;
        if (text.compare(0, prefix.size(), prefix) == 0)
            text.erase(0, prefix.size());
    }
    const std::string lower = ky::toLower(text);
    for (size_t i = 0; i < nameCount; ++i)
        if (ky::toLower(names[i].text) == lower)
            return names[i].value;
    // The logged text is what remains after the prefixes are removed, so "FACING_Foo" appears as
    // "Foo".
    KY_LOG(Error) << "Unknown value (" << text << ") for " << what;
    return 0;
}

}  // namespace effects

namespace {

using effects::EnumName;

// The texts carry no prefix because readEnum compares them after removing it. Lookup is by text,
// so the order of the entries does not matter, but each value must stay the enumerator it names.
const EnumName kFacings[] = {
    {"Camera", FACING_Camera},   {"Velocity", FACING_Velocity}, {"EmitterX", FACING_EmitterX},
    {"EmitterY", FACING_EmitterY}, {"EmitterZ", FACING_EmitterZ}, {"AxialX", FACING_AxialX},
    {"AxialY", FACING_AxialY},   {"AxialZ", FACING_AxialZ},
};
const EnumName kShapes[] = {
    {"Rectangle", SHAPE_Rectangle}, {"String", SHAPE_String}, {"PointLight", SHAPE_PointLight},
    {"Mesh", SHAPE_Mesh},           {"Beam", SHAPE_Beam},
};
const EnumName kRampModes[] = {{"TIME", RAMP_COORDINATE_TIME}, {"DISTORT", RAMP_COORDINATE_DISTORT}};
const EnumName kFormats[] = {
    {"Position", Position},
    {"PositionWithAlpha", PositionWithAlpha},
    {"PositionAndColor", PositionAndColor},
    {"PositionColorAndAlignVector", PositionColorAndAlignVector},
    {"PositionColorAndFlipbook", PositionColorAndFlipbook},
};

const char kDefaultTexture[] = "/qv/effects/textures/particles/default_particle.vexa";

float number(const ky::Json& json, ky::StringRange key, double def)
{
    return effects::toFloat(json.get(key).toNumber(def));
}

// Up to the first four entries of an array as numbers (default 1 each) over
// (1, 1, 1, 1).
void readVector(const ky::Json& value, float out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = 1;
    if (value.type() != ky::Json::TYPE_Array)
        return;
    // Missing entries keep the 1 set above and extra ones are ignored: [0.5, 0.2] gives (0.5, 0.2,
    // 1, 1).
    for (uint64_t i = 0; i < value.size() && i < 4; ++i)
        out[i] = effects::toFloat(value.at(i).toNumber(1));
}

}  // namespace

ParticleFacing readParticleFacing(const ky::Json& json)
{
    static const char* const prefixes[] = {"FACING_", nullptr};
    return ParticleFacing(effects::readEnum(json, prefixes, kFacings, std::size(kFacings), "particle facing"));
}

ParticleShape readParticleShape(const ky::Json& json)
{
    static const char* const prefixes[] = {"SHAPE_", nullptr};
    return ParticleShape(effects::readEnum(json, prefixes, kShapes, std::size(kShapes), "particle shape"));
}

RampCoordinateMode readRampCoordinateMode(const ky::Json& json)
{
    static const char* const prefixes[] = {"RAMP_", "COORDINATE_", nullptr};
    return RampCoordinateMode(
        effects::readEnum(json, prefixes, kRampModes, std::size(kRampModes), "particle ramp coordinate mode"));
}

// Does not use readEnum because its fallback is PositionAndColor, value 2, and not 0. There is no
// prefix to remove, and null is logged as an error, so parse calls it only when the key is
// present.
ParticleDataChannelFormat readDataChannelFormat(const ky::Json& json)
{
    if (json.type() != ky::Json::TYPE_String) {
        KY_LOG(Error) << "Invalid type for particle data channels";
        return PositionAndColor;
    }
    const std::string lower = ky::toLower(json.toString());
    for (const EnumName& f : kFormats)
        if (ky::toLower(f.text) == lower)
            return ParticleDataChannelFormat(f.value);
    KY_LOG(Warn) << "Unrecognized format name in particle data channel spec.";
    return PositionAndColor;
}

void readMaterialParams(const ky::Json& json, std::vector<MaterialVectorParam>& vectors,
                        std::vector<MaterialTextureParam>& textures, std::vector<MaterialColorIndexParam>& colorIndexes)
{
    if (json.type() != ky::Json::TYPE_Object)
        return;
    // Either key selects the explicit form for the whole object: its other keys are then ignored
    // and no colour index is read. The shorthand form therefore cannot use these two names for
    // parameters of its own.
    if (json.has("vectorParams") || json.has("textureParams")) {
        ky::Json list = json.get("vectorParams");
        for (uint64_t i = 0; i < list.size(); ++i) {
            ky::Json e = list.at(i);
            // An entry without both of its keys is dropped without a log line, and the rest of the
            // list is still read.
            if (!e.has("name") || !e.has("value"))
                continue;
            MaterialVectorParam p;
            p.name = e.get("name").toString();
            readVector(e.get("value"), p.value);
            vectors.push_back(std::move(p));
        }
        list = json.get("textureParams");
        for (uint64_t i = 0; i < list.size(); ++i) {
            ky::Json e = list.at(i);
            if (!e.has("name") || !e.has("path"))
                continue;
            textures.push_back({e.get("name").toString(), e.get("path").toString()});
        }
        return;
    }
    for (auto it = json.object_begin(); it != json.object_end(); ++it) {
        const std::string& name = it->first;
        const ky::Json& value = it->second;
        switch (value.type()) {
        case ky::Json::TYPE_String:
            textures.push_back({name, value.toString()});
            break;
        case ky::Json::TYPE_Array: {
            MaterialVectorParam p;
            p.name = name;
            readVector(value, p.value);
            vectors.push_back(std::move(p));
            break;
        }
        case ky::Json::TYPE_Number: {
            // Truncated; a negative number wraps to a large one, as an
            // unsigned conversion of its integer would.
            const uint64_t index = uint64_t(effects::toInt64(value.toNumber()));
            // One comparison covers both ends of the range: -1 has wrapped to 18446744073709551615
            // and is refused like 3, while 2.7 has been truncated to 2 and is accepted.
            if (index > 2) {
                KY_LOG(Warn) << "Color index \"" << name << "\" [" << index
                             << "] is outside of supported range (0-2) in MaterialParams.";
                break;
            }
            colorIndexes.push_back({name, index});
            break;
        }
        default:
            KY_LOG(Warn) << "Key \"" << name << "\" is unsupported type[" << value.type() << "] in MaterialParams.";
            break;
        }
    }
}

ky::Ref<VexaResource> fetchRequiredResource(const std::string& path, SpecLib& lib,
                                            ky::RefNoCount<ChangeWatcher> watcher)
{
    ky::Ref<VexaResource> r;
    // A library without a resource system leaves `r` null and so fails in the same way as a file
    // that cannot be fetched.
    if (ResourceSystem* resources = lib.resourceSystem())
        r = resources->fetchBlocking<VexaResource>(path, watcher);
    if (!r) {
        KY_LOG(Error) << path << ": getResource() failed";
        throw std::runtime_error("could not load necessary resource");
    }
    return r;
}

const CurveSpec* readCurve(const ky::Json& value, SpecLib& lib, ky::RefNoCount<ChangeWatcher> watcher)
{
    return lib.getFromJson<CurveSpec>({}, value, watcher);
}

const CurveSpec* readCurve(const ky::Json& json, ky::StringRange key, double def, SpecLib& lib,
                           ky::RefNoCount<ChangeWatcher> watcher)
{
    // The default is wrapped as a JSON value so that it becomes a curve by the same route as a
    // written one; the caller gets a borrowed pointer either way.
    return readCurve(json.get(key, ky::Json(def)), lib, watcher);
}

const CurveSpec* readOptionalCurve(const ky::Json& json, ky::StringRange key, SpecLib& lib,
                                   ky::RefNoCount<ChangeWatcher> watcher)
{
    // No default curve is requested for an absent key, so users of these fields must accept a null
    // pointer.
    if (!json.has(key))
        return nullptr;
    return readCurve(json.get(key), lib, watcher);
}

// The header only forward-declares Mesh and VexaResource; defining the constructor and destructor
// here lets the Ref members be released where both types are complete.
ParticleSpec::ParticleSpec() = default;
ParticleSpec::~ParticleSpec() = default;

// Expects a fresh record: material parameters are appended, and the mesh is assigned only when one
// is found, so values from an earlier parse would survive a second one.
void ParticleSpec::parse(ky::StringRange, const ky::Json& json, SpecLib& lib, ky::RefNoCount<ChangeWatcher> watcher)
{
    facing = readParticleFacing(json.get("facing"));
    useInitialVelocityDir = json.get("useInitialVelocityDir").toBool(useInitialVelocityDir);
    useRandomDir = json.get("useRandomDir").toBool(useRandomDir);
    shape = readParticleShape(json.get("shape"));
    // Other shapes skip "materialProperties" without a log line, so `shape` has to be read before
    // this test.
    if (shape == SHAPE_Mesh && json.has("materialProperties"))
        readMaterialParams(json.get("materialProperties"), vectorParams, textureParams, colorIndexParams);

    // Later assignments win: an explicit "shader" beats "meshParticle", which beats
    // "particle_add". The presence of "vexa" decides here, whatever `shape` is.
    shader = "particle_add";
    if (json.has("vexa"))
        shader = "meshParticle";
    if (json.has("shader"))
        shader = json.get("shader").toString();
    baseTexture = json.has("baseTexture") ? json.get("baseTexture").toString() : std::string(kDefaultTexture);
    rampTexture = json.get("rampTexture").toString();
    altTexture0 = json.get("altTexture0").toString();
    altTexture1 = json.get("altTexture1").toString();

    ky::Json vexa = json.get("vexa");
    if (vexa.type() == ky::Json::TYPE_String) {
        meshResource = fetchRequiredResource(vexa.toString(), lib, watcher);
        // A memo of its own, for this one mesh: the look keeps the mesh and
        // the resource its records live in.
        VexaMemo memo(lib.textureFactory(), lib.meshFactory(), lib.texturePool(), lib.resourceSystem(),
                      vexa.toString());
        // Only the first mesh of the file is used. A file that loads but holds no meshes leaves
        // `mesh` null and does not throw.
        if (!meshResource->meshes.empty())
            mesh = memo.getMesh(meshResource->meshes.front().get());
    }

    altCurve0 = readCurve(json, "altCurve0", 1, lib, watcher);
    altCurve1 = readCurve(json, "altCurve1", 1, lib, watcher);
    altCurve2 = readCurve(json, "altCurve2", 1, lib, watcher);
    altCurve3 = readCurve(json, "altCurve3", 1, lib, watcher);
    readColorCurves(json, lib, watcher, red, green, blue, alpha);
    // "sizeX" selects the two-axis form, where a missing "sizeY" shares the sizeX curve and "size"
    // is ignored. Without "sizeX", both axes share the "size" curve, or a constant 1, and "sizeY"
    // is not read.
    if (json.has("sizeX")) {
        sizeX = readCurve(json.get("sizeX"), lib, watcher);
        sizeY = json.has("sizeY") ? readCurve(json.get("sizeY"), lib, watcher) : sizeX;
    } else {
        sizeX = sizeY = readCurve(json, "size", 1, lib, watcher);
    }

    flipBookColumns = number(json, "flipBookColumns", 0);
    flipBookRows = number(json, "flipBookRows", 0);
    flipBookFrames = number(json, "flipBookFrames", 0);
    // Written as a negation so that NaN is replaced as well as zero and negative counts. 4 columns
    // by 8 rows give 32 frames, while an explicit 30 is kept for a sheet whose last cells are
    // empty.
    if (!(flipBookFrames > 0))
        flipBookFrames = flipBookColumns * flipBookRows;
    flipBookRandomStart = json.get("flipBookRandomStart").toBool(false);

    frameCurve = readCurve(json, "frameCurve", 0, lib, watcher);
    rampMode = readRampCoordinateMode(json.get("rampMode"));
    // These curves stay null when their key is absent, unlike rotationRateMult below, which then
    // gets a constant 1.
    distortionStrength = readOptionalCurve(json, "distortionStrength", lib, watcher);
    texScrollX = readOptionalCurve(json, "texScrollX", lib, watcher);
    texScrollY = readOptionalCurve(json, "texScrollY", lib, watcher);
    texRotate = readOptionalCurve(json, "texRotate", lib, watcher);
    texScale = readOptionalCurve(json, "texScale", lib, watcher);
    cameraPush = readOptionalCurve(json, "cameraPush", lib, watcher);
    polyAdjustCenter = readOptionalCurve(json, "polyAdjustCenter", lib, watcher);
    rotationRateMult = readCurve(json, "rotationRateMult", 1, lib, watcher);

    // An explicit format wins even when its name is unknown: that gives PositionAndColor, not the
    // derived choice below.
    if (json.has("dataChannelFormat")) {
        dataChannelFormat = readDataChannelFormat(json.get("dataChannelFormat"));
    } else if (facing == FACING_Velocity || facing == FACING_AxialX || facing == FACING_AxialY ||
               facing == FACING_AxialZ || shape == SHAPE_Beam) {
        // Tested before the flip-book because one format carries either the align vector or the
        // flip-book data: a FACING_AxialY look with a 4 by 4 flip-book gets the align vector. The
        // three FACING_Emitter values are not in this list and go on to the next test.
        dataChannelFormat = PositionColorAndAlignVector;
    } else if (flipBookColumns != 0 && flipBookRows != 0 && flipBookFrames != 0) {
        // All three must be non-zero; columns without rows give 4 * 0 = 0 frames and fall through
        // to PositionAndColor.
        dataChannelFormat = PositionColorAndFlipbook;
    } else {
        dataChannelFormat = PositionAndColor;
    }
}

}  // namespace vorl
