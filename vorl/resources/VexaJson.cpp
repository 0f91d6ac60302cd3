/*
 * Builds Vexa records from a JSON description, walking its top-level lists in dependency order:
 * textures and buffers, then materials, meshes, skeletons, models and animations. A reference in
 * the JSON is an index, which becomes a raw pointer to a record that an earlier step has already
 * put into the resource, so a step can't be moved ahead of the ones it refers to. Small checked
 * readers turn JSON values into numbers, arrays, strings and pointers, and a value they refuse
 * ends the build with an exception naming the field. The resource owns the records, so the
 * pointers between them last as long as it does.
 */
#include "vorl/resources/VexaJson.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "ky/Json.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/resources/Png.h"
#include "vorl/resources/SettingsFile.h"
#include "vorl/resources/TextureImport.h"
#include "vorl/resources/VexaResource.h"

namespace vorl {

namespace {

// Ends the build: the exception leaves vexaFromJson, and the half-filled resource is released as
// its reference unwinds.
[[noreturn]] void bad(const std::string& field, const char* why)
{
    throw std::invalid_argument("Vexa JSON: " + field + ": " + why);
}

// Reads a number from lo to hi, both included. Null gives 0 before the range is looked at, so a
// caller for which 0 is a wrong default must test for the key itself, as the bone parent does.
double number(const ky::Json& v, const std::string& field, double lo, double hi)
{
    if (v.isNull())
        return 0;
    if (v.type() != ky::Json::TYPE_Number)
        bad(field, "not a number");
    double d = v.toNumber();
    // Written as a negated test so that NaN, which fails both comparisons, is refused as well.
    if (!(d >= lo && d <= hi))
        bad(field, "out of range");
    return d;
}

// Reads an array of exactly N numbers. Null gives N zeros, so a transform that is left out becomes
// a zero matrix, not an identity.
template <size_t N>
std::array<float, N> floats(const ky::Json& v, const std::string& field)
{
    std::array<float, N> out{};
    if (v.isNull())
        return out;
    if (v.type() != ky::Json::TYPE_Array || v.size() != N)
        bad(field, ("not an array of " + std::to_string(N) + " numbers").c_str());
    // The bounds lie just inside the range of a float, so the narrowing from double can't
    // overflow.
    for (size_t i = 0; i < N; ++i)
        out[i] = float(number(v.at(i), field, -3.4e38, 3.4e38));
    return out;
}

// Fetches a top-level list. Null is let through, so a description may leave out the lists it has
// no use for.
const ky::Json list(const ky::Json& spec, const char* key)
{
    ky::Json v = spec.get(key);
    if (!v.isNull() && v.type() != ky::Json::TYPE_Array)
        bad(key, "not an array");
    return v;
}

// Turns an index into a pointer to the record at that place in items, which keeps the ownership.
// It works for lists of unique_ptr and of ky::Ref alike, since both have get(). The records live
// on the heap, so the pointer stays good when the list grows.
template <class T, class List>
T* ref(const ky::Json& v, const List& items, const std::string& field)
{
    if (v.isNull())
        return nullptr;
    // With three items the upper bound is 2, so 3 is out of range. With an empty list it is -1,
    // which refuses every index.
    double i = number(v, field, 0, double(items.size()) - 1);
    // The round trip through an integer catches fractions: 1.5 becomes 1, which differs, so it is
    // no index.
    if (i != double(uint64_t(i)))
        bad(field, "not an index");
    return items[size_t(i)].get();
}

std::string text(const ky::Json& v, const std::string& field)
{
    if (v.isNull())
        return {};
    if (v.type() != ky::Json::TYPE_String)
        bad(field, "not a string");
    return v.toString();
}

// Gives a buffer's raw contents from the first of "floats", "indices" and "bytes" that is present;
// the later ones are then not looked at. Values are stored in the byte order of the machine.
std::vector<uint8_t> bufferBytes(const ky::Json& b, const std::string& field, int elementBytes)
{
    std::vector<uint8_t> out;
    ky::Json values = b.get("floats");
    if (!values.isNull()) {
        for (uint64_t i = 0; i < values.size(); ++i) {
            float f = float(number(values.at(i), field + ".floats", -3.4e38, 3.4e38));
            uint8_t raw[4];
            std::memcpy(raw, &f, 4);
            out.insert(out.end(), raw, raw + 4);
        }
        return out;
    }
    values = b.get("indices");
    if (!values.isNull()) {
        for (uint64_t i = 0; i < values.size(); ++i) {
            // The upper bound follows the element width: a two-byte index can hold no more than
            // 65535, so a larger value is refused here and not cut to its low bytes.
            auto v = uint32_t(number(values.at(i), field + ".indices", 0, elementBytes == 2 ? 65535 : 4294967295.0));
            out.insert(out.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + elementBytes);
        }
        return out;
    }
    values = b.get("bytes");
    for (uint64_t i = 0; i < values.size(); ++i)
        out.push_back(uint8_t(number(values.at(i), field + ".bytes", 0, 255)));
    return out;
}

}  // namespace

// Fills one resource list after another and returns it only when the whole description has been
// read, so a caller never sees a partial result.
ky::Ref<VexaResource> vexaFromJson(const ky::Json& spec, Filesystem& fs, SettingsCache* settings,
                                   ky::StringRange baseDir)
{
    if (spec.type() != ky::Json::TYPE_Object)
        bad("(top)", "not an object");
    std::string base = baseDir.toString();
    // Makes sure that the directory and a relative name can simply be joined: "tex" and "skin.png"
    // give "tex/skin.png", and an empty directory becomes the root.
    if (base.empty() || base.back() != '/')
        base += '/';
    ky::Ref<VexaResource> r(new VexaResource);

    ky::Json textures = list(spec, "textures");
    for (uint64_t i = 0; i < textures.size(); ++i) {
        std::string field = "textures[" + std::to_string(i) + "]";
        ky::Json t = textures.at(i);
        auto rec = std::make_unique<VexaTexture>();
        rec->name = text(t.get("name"), field + ".name");
        std::string png = text(t.get("png"), field + ".png");
        if (!png.empty()) {
            // A name that starts with a slash is already a full virtual path and ignores the base
            // directory.
            std::string path = png[0] == '/' ? png : base + png;
            std::unique_ptr<File> file = fs.open(path, nullptr);
            if (!file)
                bad(field + ".png", "cannot open the file");
            PngReadResult result = readPng(*file, rec->data);
            if (!result.ok)
                bad(field + ".png", result.error.c_str());
            // The settings are looked up by the resolved path, not by the name as written in the
            // description. Without a settings cache the decoded image stays as readPng left it.
            if (settings) {
                TextureImportContext ctx{rec->data, settings->getAssetSettings(path), path, nullptr};
                importTexture(ctx);
            }
        }
        r->textures.push_back(std::move(rec));
    }

    // Reads either buffer list. The record type is taken from the element type of the output list,
    // and sizeOf gives the bytes per element for a format, so both kinds share one set of rules.
    auto buffers = [&](const char* key, auto& out, auto sizeOf) {
        ky::Json bs = list(spec, key);
        for (uint64_t i = 0; i < bs.size(); ++i) {
            std::string field = std::string(key) + "[" + std::to_string(i) + "]";
            ky::Json b = bs.at(i);
            using Rec = typename std::remove_reference_t<decltype(out)>::value_type::element_type;
            auto rec = std::make_unique<Rec>();
            rec->format = int32_t(number(b.get("format"), field + ".format", 0, 255));
            rec->data = bufferBytes(b, field, sizeOf(rec->format));
            int elementBytes = sizeOf(rec->format);
            // A given count is taken as it is, without comparing it to the data. Otherwise it is
            // derived: 36 bytes with 12 per element make 3, and a remainder is not counted. A
            // format of size 0 gives 0 elements, which also avoids a division by zero.
            rec->count = b.has("count") ? uint32_t(number(b.get("count"), field + ".count", 0, 4294967295.0))
                         : elementBytes ? uint32_t(rec->data.size() / size_t(elementBytes))
                                        : 0;
            out.push_back(std::move(rec));
        }
    };
    buffers("vertexBuffers", r->vertexBuffers, [](int32_t f) { return vertexFormatStride(f); });
    buffers("indexBuffers", r->indexBuffers, [](int32_t f) { return indexFormatSize(f); });

    ky::Json materials = list(spec, "materials");
    for (uint64_t i = 0; i < materials.size(); ++i) {
        std::string field = "materials[" + std::to_string(i) + "]";
        ky::Json m = materials.at(i);
        auto rec = std::make_unique<VexaMaterial>();
        rec->shaderName = text(m.get("shader"), field + ".shader");
        ky::Json vs = m.get("vectors");
        for (auto it = vs.object_begin(); it != vs.object_end(); ++it)
            rec->vectors.push_back({it->first, floats<4>(it->second, field + ".vectors." + it->first)});
        ky::Json ts = m.get("textures");
        // Looks up records in the texture list filled above. A null value keeps the parameter's
        // name with no texture behind it.
        for (auto it = ts.object_begin(); it != ts.object_end(); ++it)
            rec->textures.push_back(
                {it->first, ref<VexaTexture>(it->second, r->textures, field + ".textures." + it->first)});
        ky::Json xs = m.get("matrices");
        for (auto it = xs.object_begin(); it != xs.object_end(); ++it)
            rec->matrices.push_back({it->first, floats<16>(it->second, field + ".matrices." + it->first)});
        r->materials.push_back(std::move(rec));
    }

    ky::Json meshes = list(spec, "meshes");
    for (uint64_t i = 0; i < meshes.size(); ++i) {
        std::string field = "meshes[" + std::to_string(i) + "]";
        ky::Json m = meshes.at(i);
        auto rec = std::make_unique<VexaMesh>();
        rec->vertexBuffer = ref<VexaVertexBuffer>(m.get("vertexBuffer"), r->vertexBuffers, field + ".vertexBuffer");
        rec->indexBuffer = ref<VexaIndexBuffer>(m.get("indexBuffer"), r->indexBuffers, field + ".indexBuffer");
        ky::Json groups = m.get("groups");
        for (uint64_t k = 0; k < groups.size(); ++k) {
            std::string gf = field + ".groups[" + std::to_string(k) + "]";
            ky::Json g = groups.at(k);
            // The values are placed by position, so their order has to match the members of
            // VexaMeshGroup: name, material, first index, primitive count, primitive type.
            rec->groups.push_back({text(g.get("name"), gf + ".name"),
                                   ref<VexaMaterial>(g.get("material"), r->materials, gf + ".material"),
                                   uint32_t(number(g.get("first"), gf + ".first", 0, 4294967295.0)),
                                   uint32_t(number(g.get("count"), gf + ".count", 0, 4294967295.0)),
                                   uint32_t(number(g.get("type"), gf + ".type", 0, 255))});
        }
        r->meshes.push_back(std::move(rec));
    }

    ky::Json skeletons = list(spec, "skeletons");
    for (uint64_t i = 0; i < skeletons.size(); ++i) {
        std::string field = "skeletons[" + std::to_string(i) + "]";
        ky::Json bones = skeletons.at(i).get("bones");
        ky::Ref<AnimSkeleton> s(new AnimSkeleton);
        for (uint64_t k = 0; k < bones.size(); ++k) {
            std::string bf = field + ".bones[" + std::to_string(k) + "]";
            ky::Json b = bones.at(k);
            AnimBone bone;
            bone.name = text(b.get("name"), bf + ".name");
            // A missing parent means -1, no parent. The usual default of 0 would attach the bone
            // to bone 0.
            bone.parent = b.has("parent") ? int32_t(number(b.get("parent"), bf + ".parent", -1, 32767)) : -1;
            bone.translation = floats<3>(b.get("translation"), bf + ".translation");
            bone.rotation = floats<4>(b.get("rotation"), bf + ".rotation");
            bone.matrix3 = floats<9>(b.get("matrix3"), bf + ".matrix3");
            bone.matrix4 = floats<16>(b.get("matrix4"), bf + ".matrix4");
            s->bones.push_back(std::move(bone));
        }
        r->skeletons.push_back(std::move(s));
    }

    ky::Json models = list(spec, "models");
    for (uint64_t i = 0; i < models.size(); ++i) {
        std::string field = "models[" + std::to_string(i) + "]";
        ky::Json m = models.at(i);
        auto rec = std::make_unique<VexaModel>();
        rec->name = text(m.get("name"), field + ".name");
        rec->skeleton = ref<AnimSkeleton>(m.get("skeleton"), r->skeletons, field + ".skeleton");
        rec->transform = floats<16>(m.get("transform"), field + ".transform");
        ky::Json bindings = m.get("bindings");
        for (uint64_t k = 0; k < bindings.size(); ++k) {
            std::string bf = field + ".bindings[" + std::to_string(k) + "]";
            ky::Json b = bindings.at(k);
            VexaMeshBinding binding;
            binding.name = text(b.get("name"), bf + ".name");
            binding.mesh = ref<VexaMesh>(b.get("mesh"), r->meshes, bf + ".mesh");
            binding.transform = floats<16>(b.get("transform"), bf + ".transform");
            ky::Json map = b.get("boneMap");
            // The upper bound matches the 16-bit bone map entries that the binary parser reads.
            for (uint64_t j = 0; j < map.size(); ++j)
                binding.boneMap.push_back(int32_t(number(map.at(j), bf + ".boneMap", 0, 65535)));
            rec->bindings.push_back(std::move(binding));
        }
        r->models.push_back(std::move(rec));
    }

    ky::Json animations = list(spec, "animations");
    for (uint64_t i = 0; i < animations.size(); ++i) {
        std::string field = "animations[" + std::to_string(i) + "]";
        ky::Json a = animations.at(i);
        ky::Ref<Animation> anim(new Animation);
        anim->name = text(a.get("name"), field + ".name");
        ky::Json bones = a.get("bones");
        for (uint64_t k = 0; k < bones.size(); ++k)
            anim->boneNames.push_back(text(bones.at(k), field + ".bones"));
        // The upper bound is the largest int32_t, so the conversion keeps the value.
        anim->frameCount = int32_t(number(a.get("frames"), field + ".frames", 0, 2147483647.0));
        ky::Json rate = a.get("rate");
        anim->rateNumerator = int32_t(number(rate.at(0), field + ".rate", 0, 2147483647.0));
        anim->rateDenominator = int32_t(number(rate.at(1), field + ".rate", 0, 2147483647.0));
        ky::Json ts = a.get("transforms");
        // One transform is needed for every bone in every frame: 2 bones and 30 frames need 60.
        // The product is formed in 64 bits, and the exact match is checked first so that the loop
        // below can index by it.
        uint64_t want = anim->boneNames.size() * uint64_t(anim->frameCount);
        if (ts.size() != want)
            bad(field + ".transforms", "not bones × frames entries");
        for (uint64_t k = 0; k < want; ++k) {
            // The first three numbers are the translation and the other four the rotation.
            std::array<float, 7> t = floats<7>(ts.at(k), field + ".transforms");
            anim->transforms.push_back({{t[0], t[1], t[2]}, {t[3], t[4], t[5], t[6]}});
        }
        r->animations.push_back(std::move(anim));
    }
    return r;
}

}  // namespace vorl
