/*
 * Scatters the decals of one layer over one terrain quad, and carries finished decal lists to and
 * from JSON. Placement blends the quad's corners at a random point, builds the matrix from world
 * space to the texture square and hands each definition straight to the caller's sink. The writer
 * replaces specs by positions in a table of distinct ones; the reader makes one material per table
 * entry and lets the decals share it. Random draws come in a fixed order from a generator the
 * caller owns, so adding or moving one changes the results that follow.
 */
#include "planet/DecalDef.h"

#include <bit>
#include <cmath>
#include <string>
#include <unordered_map>

#include "ky/Json.h"
#include "ky/JsonMath.h"
#include "planet/specs/DecalMaterialSpec.h"
#include "planet/specs/DecalSpec.h"
#include "planet/specs/SpecValues.h"

namespace {

constexpr float kMinNormal = 1.1754944e-38f;
constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.2831855f;
// Within this of a pole (|z| / |P|) a pole-oriented decal keeps the world axes.
constexpr float kPoleCosine = 0.999f;

// A draw as a fraction f with 1 <= f < 2: the low 23 bits of the draw as the
// mantissa of a float whose exponent is that of 1.
float fraction(ky::Random& random)
{
    // Fixing the exponent lets callers subtract 1 to get [0, 1). A draw of 0x00400000 becomes
    // 0x3FC00000, which is 1.5 and so yields 0.5.
    return std::bit_cast<float>((random.next() & 0x007FFFFFu) | 0x3F800000u);
}

ky::Mat4 aboutZ(float angle)
{
    return ky::Mat4::rotation({0.0f, 0.0f, 1.0f}, angle);
}

// The rotation that takes direction n onto +Z.
ky::Mat4 toPlusZ(const ky::Vec3<float>& n)
{
    return ky::Quat<float>::toMat4(ky::Quat<float>::fromTo(n, {0.0f, 0.0f, 1.0f}));
}

// Bilinear: u runs from c[0] to c[1] and from c[2] to c[3], v from the first pair to the second.
template <class V>
V blend(const V (&c)[4], float u, float v)
{
    return (c[0] * (1.0f - u) + c[1] * u) * (1.0f - v) + (c[2] * (1.0f - u) + c[3] * u) * v;
}

}  // namespace

void PlanetDecalDef::Generator::generate(const DecalSpec& spec,
                                         const std::function<void(PlanetDecalDef&&)>& sink) const
{
    ky::Random& r = *random;
    uint32_t range = uint32_t(spec.countEnd) - uint32_t(spec.countMin);
    // Drawn before the range is tested, so the generator advances even when no decal follows. With
    // countMin -2 and countEnd 2 the range is 4: a remainder of 3 gives one decal, 0 to 2 give
    // none.
    uint32_t draw = r.next();
    // A parsed spec has countEnd above countMin; an empty range is no decal
    // rather than a division by zero.
    int32_t count = range == 0 ? 0 : int32_t(uint32_t(spec.countMin) + draw % range);
    if (count <= 0)
        return;

    const ky::Vec3<float>& posRange = spec.pos_range;
    const bool identityOrientation = orientation == ky::Quat<float>{};
    for (int32_t i = 0; i < count; ++i) {
        // posRange is the half width of a band around the quad's middle: 0.25 gives u in [0.25,
        // 0.75), 0.5 the whole side.
        float u = (fraction(r) - 1.0f) * 2.0f * posRange.x + (0.5f - posRange.x);
        float v = (fraction(r) - 1.0f) * 2.0f * posRange.y + (0.5f - posRange.y);
        ky::Vec3<float> p = blend(corners, u, v);
        ky::Vec3<float> n = ky::normalize(blend(cornerDirections, u, v));

        float s = (fraction(r) - 1.0f) * 2.0f * spec.scale_variation + (1.0f - spec.scale_variation);
        ky::Vec3<float> e = spec.scale * s;
        float a = ky::length(e);

        PlanetDecalDef def;
        // A cube that holds the texture square however it is turned: extents (3, 4, 12) give a
        // half side of 13, while the square's half diagonal is 2.5.
        def.bounds = {{p.x - a, p.y - a, p.z - a}, {p.x + a, p.y + a, p.z + a}};
        // Factors apply from right to left: move the decal to the origin, turn its normal onto +Z,
        // then set the heading about that axis.
        ky::Mat4 m = ky::Mat4::fromTranslation(-p);
        if (spec.pole_orient) {
            // Subtracting the longitude gives decals all around the planet the same heading
            // towards the pole. Near the pole the longitude changes too fast to be of use, so only
            // the translation stays.
            if (std::fabs(p.z) / (ky::length(p) + kMinNormal) < kPoleCosine)
                m = aboutZ(-std::atan2(p.y, p.x) - kPi / 2.0f) * toPlusZ(n) * m;
        } else if (spec.fixed_orient) {
            if (!identityOrientation)
                m = ky::Quat<float>::toMat4(orientation.conjugate()) * m;
        } else {
            m = aboutZ((fraction(r) - 1.0f) * kTwoPi) * toPlusZ(n) * m;
        }
        ky::Mat4 k;
        // Centres the square: with e.x = 4, x from -2 to 2 lands on 0 to 1. The negative y scale
        // flips the texture, so the +y edge lands on 0.
        k(0, 0) = 1.0f / e.x;
        k(0, 3) = 0.5f;
        k(1, 1) = -1.0f / e.y;
        k(1, 3) = 0.5f;
        def.matrix = k * m;
        def.material = spec.material;
        // Borrowed: the spec has to outlive the definition, since decalDefsToJson reads through
        // this pointer.
        def.spec = &spec;
        def.bias = planet_specs::truncateToInt32(double(float(id) + spec.bias + float(i)), 0);
        def.baseOnly = true;
        sink(std::move(def));
    }
}

void decalDefsToJson(ky::Json& out, const std::vector<PlanetDecalDef>& decals)
{
    out = ky::Json::makeObject();
    ky::Json specs = ky::Json::makeArray();
    std::unordered_map<const DecalSpec*, uint32_t> specIndex;
    ky::Json index = ky::Json::makeArray();
    ky::Json bias = ky::Json::makeArray();
    ky::Json notBaseOnly = ky::Json::makeArray();
    ky::Json matrix = ky::Json::makeArray();
    ky::Json bounds = ky::Json::makeArray();
    for (size_t i = 0; i < decals.size(); ++i) {
        const PlanetDecalDef& d = decals[i];
        // Keyed by address, with a null spec as one key of its own. Specs A, B, A give the indices
        // 0, 1, 0; the entry must be pushed in the same pass so that its array position equals the
        // mapped number.
        auto [it, added] = specIndex.emplace(d.spec, uint32_t(specIndex.size()));
        if (added) {
            ky::Json entry = ky::Json::makeObject();
            if (d.spec && d.spec->materialSpec)
                d.spec->materialSpec->toJson(entry);
            specs.push_back(entry);
        }
        index.push_back(ky::Json(double(it->second)));
        bias.push_back(ky::Json(double(d.bias)));
        if (!d.baseOnly)
            notBaseOnly.push_back(ky::Json(double(i)));
        matrix.push_back(ky::Json(d.matrix));
        bounds.push_back(ky::Json(d.bounds));
    }
    ky::Json lists = ky::Json::makeObject();
    lists.set("index", index);
    lists.set("bias", bias);
    if (notBaseOnly.size() > 0)
        lists.set("notBaseOnly", notBaseOnly);
    lists.set("matrix", matrix);
    lists.set("bounds", bounds);
    out.set("specs", specs);
    out.set("decals", lists);
}

void readDecalDefList(const ky::Json& json, vorl::SpecLib& specLibrary, std::vector<PlanetDecalDef>& out)
{
    if (json.type() != ky::Json::TYPE_Object)
        return;
    ky::Json specs = json.get("specs");
    if (specs.type() != ky::Json::TYPE_Array)
        return;
    std::vector<vorl::Material> materials;
    materials.reserve(size_t(specs.size()));
    for (uint64_t i = 0; i < specs.size(); ++i) {
        DecalMaterialSpec materialSpec;
        DecalMaterialSpec::parse(materialSpec, specs.at(i));
        // A material that could not be made still takes its slot, which keeps the later indices in
        // step with "specs".
        materials.push_back(materialSpec.makeMaterial(specLibrary));
    }

    ky::Json lists = json.get("decals");
    if (lists.type() != ky::Json::TYPE_Object)
        return;
    ky::Json index = lists.get("index");
    ky::Json bias = lists.get("bias");
    ky::Json matrix = lists.get("matrix");
    ky::Json bounds = lists.get("bounds");
    ky::Json notBaseOnly = lists.get("notBaseOnly");
    for (const ky::Json* a : {&index, &bias, &matrix, &bounds})
        if (a->type() != ky::Json::TYPE_Array)
            return;
    // These checks come before the first push_back, so a malformed list leaves `out` as it was.
    const uint64_t g = index.size();
    if (bias.size() != g || matrix.size() != g || bounds.size() != g)
        return;
    const bool hasNotBaseOnly = notBaseOnly.type() == ky::Json::TYPE_Array;
    if (!hasNotBaseOnly && notBaseOnly.type() != ky::Json::TYPE_Null)
        return;

    // Turns the list of positions into one flag per decal; positions outside the list are ignored
    // and duplicates do no harm.
    std::vector<bool> marked(size_t(g), false);
    if (hasNotBaseOnly)
        for (uint64_t i = 0; i < notBaseOnly.size(); ++i) {
            int32_t k = planet_specs::jsonToInt32(notBaseOnly.at(i), -1);
            if (k >= 0 && uint64_t(k) < g)
                marked[size_t(k)] = true;
        }

    out.reserve(out.size() + size_t(g));
    for (uint64_t i = 0; i < g; ++i) {
        // Compared as a double: a negative, NaN or huge index is out of range
        // rather than an undefined conversion.
        double k = index.at(i).toNumber(0.0);
        if (!(k >= 0.0 && k < double(materials.size())))
            continue;
        // The conversion drops a fraction, so an index of 1.9 picks entry 1.
        const vorl::Material& material = materials[size_t(k)];
        if (!material)
            continue;
        PlanetDecalDef def;
        def.bounds = ky::jsonToAabb(bounds.at(i), ky::AABB::empty());
        def.matrix = ky::jsonToMat4(matrix.at(i), ky::Mat4());
        def.bias = planet_specs::jsonToInt32(bias.at(i), 0);
        def.baseOnly = !(hasNotBaseOnly && marked[size_t(i)]);
        def.material = material;
        def.spec = nullptr;
        out.push_back(std::move(def));
    }
}
