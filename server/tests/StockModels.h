// The stock content's models (server/media/qv/**/*.vexa), made here from a
// table: each a few boxes in one colour (a box may have its own: the tree's
// trunk and crown), bound to the root bone of its skeleton, and the bones its specs name: the root every tool aims from,
// the cargo bone of a transport, the slots of a unit cannon, the hold of a
// carrier projectile. Each face of a box spans the whole of its texture
// (sides upright: v runs down the box). A unit model (below "units/") also
// gets its three companion textures, N_diffuse, N_material and N_mask beside
// N.vexa, which make the client draw it with "qv_unit": plates of its colour
// with seams and rivets, a light band the army's primary colour paints (a
// thin one below it the secondary colour), a few worn scratches in the band.
// The model's own "solid" material stays the look of a unit whose textures
// do not load. The unit looks' noise and grime textures come from here too
// (lookTextures). StockContentTest checks the files against what this
// writes (QV_WRITE_STOCK_MODEL=1 writes them again).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ky/Ref.h"
#include "vorl/resources/VexaRecords.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"
#include "vorl/render/TextureFormat.h"

namespace stockmodels {

struct Box {
    std::array<float, 3> centre;
    std::array<float, 3> size;
    std::array<float, 4> colour{};  // alpha 0: the model's colour
};

struct Bone {
    const char* name;
    std::array<float, 3> at;  // from the root
};

struct Model {
    const char* path;  // below the stock root, "units/fabber/fabber.vexa"
    std::array<float, 4> colour;
    std::vector<Box> boxes;
    std::vector<Bone> bones;  // besides bone_root
    // Position3Normal3TexCoord2 (5), or Position3Normal3Color4TexCoord4 (7)
    // for a feature model: features read their vertices in that layout.
    int32_t format = 5;
};

// Hull and turret, or body and wings: a unit's boxes from its size.
inline std::vector<Box> vehicle(float w, float l, float h)
{
    return {{{0, 0, h * 0.3f}, {w, l, h * 0.6f}}, {{0, 0, h * 0.8f}, {w * 0.5f, l * 0.5f, h * 0.4f}}};
}

inline std::vector<Box> flyer(float w, float l, float h)
{
    return {{{0, 0, 0}, {w * 0.35f, l, h}}, {{0, 0, 0}, {w, l * 0.3f, h * 0.2f}}};
}

inline std::vector<Box> block(float w, float l, float h) { return {{{0, 0, h * 0.5f}, {w, l, h}}}; }

// A trunk under three tiers of crown, each narrower than the one below,
// about six metres tall.
inline std::vector<Box> tree()
{
    const std::array<float, 4> bark{0.36f, 0.25f, 0.15f, 1};
    return {{{0, 0, 1.0f}, {0.5f, 0.5f, 2.0f}, bark},
            {{0, 0, 2.6f}, {3.0f, 3.0f, 1.6f}},
            {{0, 0, 3.9f}, {2.2f, 2.2f, 1.4f}},
            {{0, 0, 5.0f}, {1.3f, 1.3f, 1.2f}}};
}

inline std::vector<Model> models()
{
    const std::array<float, 4> steel{0.55f, 0.57f, 0.6f, 1}, olive{0.42f, 0.48f, 0.3f, 1},
        sky{0.5f, 0.6f, 0.75f, 1}, sea{0.3f, 0.4f, 0.55f, 1}, void_{0.35f, 0.3f, 0.45f, 1},
        brass{0.7f, 0.6f, 0.35f, 1};
    return {
        {"units/commander/commander.vexa", brass, vehicle(3, 3, 4), {}},
        {"units/fabber/fabber.vexa", olive, vehicle(2, 2, 2), {}},
        {"units/pathfinder/pathfinder.vexa", olive, vehicle(1.5f, 2, 1.5f), {}},
        {"units/skirmisher/skirmisher.vexa", olive, vehicle(2, 2, 2), {}},
        {"units/howitzer/howitzer.vexa", olive, vehicle(2, 3, 2), {}},
        {"units/flak_tank/flak_tank.vexa", olive, vehicle(2, 2, 2), {}},
        {"units/interceptor/interceptor.vexa", sky, flyer(2, 2, 1), {}},
        {"units/bomber/bomber.vexa", sky, flyer(3, 3, 1), {}},
        {"units/hauler/hauler.vexa", sky, flyer(4, 4, 2), {{"bone_cargo", {0, 0, -1.5f}}}},
        {"units/frigate/frigate.vexa", sea, vehicle(4, 8, 3), {}},
        {"units/hornet/hornet.vexa", void_, flyer(3, 3, 2), {}},
        {"units/lancer/lancer.vexa", void_, vehicle(4, 4, 3), {}},
        {"units/spyglass/spyglass.vexa", void_, block(2, 2, 2), {}},
        {"units/lander/lander.vexa", void_, vehicle(5, 5, 3), {{"bone_cargo", {0, 0, 0.5f}}}},
        {"units/metal_extractor/metal_extractor.vexa", steel, block(4, 4, 2.4f), {}},
        {"units/energy_plant/energy_plant.vexa", steel, block(6, 6, 3.6f), {}},
        {"units/metal_storage/metal_storage.vexa", steel, block(5, 5, 3), {}},
        {"units/radar_tower/radar_tower.vexa", steel, {{{0, 0, 2}, {1, 1, 4}}, {{0, 0, 4}, {3, 0.3f, 1}}}, {}},
        {"units/sentry/sentry.vexa", steel, vehicle(4, 4, 2.4f), {}},
        {"units/flak_turret/flak_turret.vexa", steel, vehicle(4, 4, 2.4f), {}},
        {"units/control_module/control_module.vexa", brass, block(6, 6, 3.6f), {}},
        {"units/orbital_thruster/orbital_thruster.vexa", brass, {{{0, 0, 1.5f}, {6, 6, 3}}, {{0, 0, 5}, {2, 2, 4}}}, {}},
        {"units/vehicle_factory/vehicle_factory.vexa", steel, block(8, 8, 5), {}},
        {"units/air_factory/air_factory.vexa", steel, block(8, 8, 5), {}},
        {"units/naval_factory/naval_factory.vexa", steel, block(10, 10, 5), {}},
        {"units/orbital_launcher/orbital_launcher.vexa", steel, block(8, 8, 5), {}},
        {"units/unit_cannon/unit_cannon.vexa", steel, {{{0, 0, 2.5f}, {8, 8, 5}}, {{0, 0, 6}, {2, 2, 4}}},
         {{"bone_slot_a", {-2, 0, 5}}, {"bone_slot_b", {2, 0, 5}}}},
        {"ammo/launch_rocket.vexa", brass, {{{0, 0, 0}, {1.5f, 1.5f, 4}}}, {{"bone_hold", {0, 0, 1}}}},
        {"ammo/drop_pod.vexa", brass, {{{0, 0, 0}, {2, 2, 2}}}, {{"bone_hold", {0, 0, 0}}}},
        {"features/tree/tree.vexa", {0.2f, 0.42f, 0.18f, 1}, tree(), {}, 7},
    };
}

// One model's bytes: a vertex buffer of the boxes' faces in the model's
// format (a feature's vertices carry their box's colour as bytes and a
// second texture coordinate of zero), 16-bit indices, one "solid" material per colour in the
// order the boxes first use them, each a group of its boxes' faces
// ("body", "body_2", ...), one mesh bound to bone_root.
inline std::vector<uint8_t> write(const Model& m)
{
    ky::Ref<vorl::VexaResource> r(new vorl::VexaResource);
    auto vertices = std::make_unique<vorl::VexaVertexBuffer>();
    auto indices = std::make_unique<vorl::VexaIndexBuffer>();
    vertices->format = m.format;
    indices->format = 0;  // 16-bit
    const bool coloured = m.format == 7;
    const size_t stride = coloured ? 11 : 8;  // 4-byte words
    std::vector<float> v;
    std::vector<uint16_t> ix;
    // The colours in order, and each one's boxes.
    std::vector<std::array<float, 4>> colours;
    std::vector<std::vector<const Box*>> boxesOf;
    for (const Box& b : m.boxes) {
        const std::array<float, 4> c = b.colour[3] > 0 ? b.colour : m.colour;
        auto at = std::find(colours.begin(), colours.end(), c);
        if (at == colours.end()) {
            colours.push_back(c);
            boxesOf.emplace_back();
            at = colours.end() - 1;
        }
        boxesOf[size_t(at - colours.begin())].push_back(&b);
    }
    std::vector<uint32_t> groupEnds;  // index count at the end of each colour's boxes
    for (const std::vector<const Box*>& boxes : boxesOf) {
        for (const Box* box : boxes) {
            const Box& b = *box;
            for (int axis = 0; axis < 3; ++axis) {
                for (int side = -1; side <= 1; side += 2) {
                    const int u = (axis + 1) % 3, w = (axis + 2) % 3;
                    const auto first = uint16_t(v.size() / stride);
                    for (int corner = 0; corner < 4; ++corner) {
                        std::array<float, 3> p = b.centre, n{0, 0, 0};
                        p[size_t(axis)] += float(side) * b.size[size_t(axis)] * 0.5f;
                        p[size_t(u)] += ((corner & 1) ? 0.5f : -0.5f) * b.size[size_t(u)];
                        p[size_t(w)] += ((corner & 2) ? 0.5f : -0.5f) * b.size[size_t(w)];
                        n[size_t(axis)] = float(side);
                        // Where the corner lies across the box on each axis, 0..1.
                        std::array<float, 3> across{};
                        for (size_t k = 0; k < 3; ++k)
                            across[k] = b.size[k] > 0 ? (p[k] - b.centre[k]) / b.size[k] + 0.5f : 0.0f;
                        // Top and bottom: u along x, v along y; sides: u along
                        // the face, v from the top down.
                        const float tu = axis == 2 ? across[0] : across[axis == 0 ? 1 : 0];
                        const float tv = axis == 2 ? across[1] : 1 - across[2];
                        v.insert(v.end(), {p[0], p[1], p[2], n[0], n[1], n[2]});
                        if (coloured) {
                            const std::array<float, 4>& c = b.colour[3] > 0 ? b.colour : m.colour;
                            uint8_t rgba[4];
                            for (size_t k = 0; k < 4; ++k)
                                rgba[k] = uint8_t(std::lround(std::clamp(c[k], 0.0f, 1.0f) * 255));
                            float word;
                            std::memcpy(&word, rgba, 4);
                            v.push_back(word);
                        }
                        v.insert(v.end(), {tu, tv});
                        if (coloured)
                            v.insert(v.end(), {0.0f, 0.0f});
                    }
                    // Wound outward on either side.
                    const uint16_t q[6] = {0, 1, 3, 0, 3, 2};
                    for (size_t k = 0; k < 6; ++k)
                        ix.push_back(uint16_t(first + (side > 0 ? q[k] : q[5 - k])));
                }
            }
        }
        groupEnds.push_back(uint32_t(ix.size()));
    }
    vertices->count = uint32_t(v.size() / stride);
    vertices->data.resize(v.size() * sizeof(float));
    std::memcpy(vertices->data.data(), v.data(), vertices->data.size());
    indices->count = uint32_t(ix.size());
    indices->data.resize(ix.size() * sizeof(uint16_t));
    std::memcpy(indices->data.data(), ix.data(), indices->data.size());

    auto mesh = std::make_unique<vorl::VexaMesh>();
    mesh->vertexBuffer = vertices.get();
    mesh->indexBuffer = indices.get();
    std::vector<std::unique_ptr<vorl::VexaMaterial>> materials;
    for (size_t c = 0; c < colours.size(); ++c) {
        auto material = std::make_unique<vorl::VexaMaterial>();
        material->shaderName = "solid";
        material->vectors.push_back({"DiffuseColor", colours[c]});
        const uint32_t first = c == 0 ? 0 : groupEnds[c - 1];
        const std::string name = c == 0 ? "body" : "body_" + std::to_string(c + 1);
        mesh->groups.push_back({name, material.get(), first, (groupEnds[c] - first) / 3, 2});
        materials.push_back(std::move(material));
    }

    ky::Ref<vorl::AnimSkeleton> skeleton(new vorl::AnimSkeleton);
    const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    auto bone = [&](const char* name, int32_t parent, std::array<float, 3> at) {
        vorl::AnimBone b;
        b.name = name;
        b.parent = parent;
        b.translation = at;
        b.rotation = {0, 0, 0, 1};
        b.matrix3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        b.matrix4 = identity;
        b.matrix4[12] = at[0];
        b.matrix4[13] = at[1];
        b.matrix4[14] = at[2];
        return b;
    };
    skeleton->bones.push_back(bone("bone_root", -1, {0, 0, 0}));
    for (const Bone& b : m.bones)
        skeleton->bones.push_back(bone(b.name, 0, b.at));

    auto model = std::make_unique<vorl::VexaModel>();
    const std::string file(m.path);
    model->name = file.substr(file.rfind('/') + 1, file.rfind('.') - file.rfind('/') - 1);
    model->transform = identity;
    model->skeleton = skeleton.get();
    model->bindings.push_back({"body", mesh.get(), identity, {0}});

    r->vertexBuffers.push_back(std::move(vertices));
    r->indexBuffers.push_back(std::move(indices));
    for (std::unique_ptr<vorl::VexaMaterial>& material : materials)
        r->materials.push_back(std::move(material));
    r->meshes.push_back(std::move(mesh));
    r->skeletons.push_back(skeleton);
    r->models.push_back(std::move(model));
    return vorl::writeVexa(*r);
}

// A unit model's companion textures: 32 x 32 texels, RGBA bytes, with
// their whole chain of levels (box-filtered).
constexpr int32_t kTextureSide = 32;
// Rows of the band the army's primary colour paints, and of the secondary
// colour's stripe under it (v runs down a side: the band sits low on it).
constexpr int32_t kBandFirst = 18, kBandLast = 25, kStripeFirst = 27, kStripeLast = 28;

inline bool hasCompanions(const Model& m) { return std::string(m.path).rfind("units/", 0) == 0; }

// Texel (x, y) of one companion texture: "diffuse", "material" or "mask".
inline std::array<uint8_t, 4> companionTexel(const Model& m, const std::string& kind, int32_t x, int32_t y)
{
    const bool band = y >= kBandFirst && y <= kBandLast;
    const bool stripe = y >= kStripeFirst && y <= kStripeLast;
    // A fixed hash of the texel: the same bytes on every machine.
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(std::strlen(m.path)) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    auto byte = [](float f) { return uint8_t(std::lround(std::min(std::max(f, 0.0f), 1.0f) * 255)); };
    if (kind == "mask")
        return {uint8_t(band ? 255 : 0), uint8_t(stripe ? 255 : 0), 0, 255};
    if (kind == "material") {
        // Worn scratches: about one texel in twelve of the band.
        const bool worn = band && h % 12 == 0;
        return {uint8_t(worn ? 180 : 0), 0, 0, 255};
    }
    // Plates 16 texels across, a dark seam around each and a rivet inside
    // each corner; the band and stripe light grey under the army's colours.
    const bool seam = x % 16 == 0 || y % 16 == 0 || x % 16 == 15 || y % 16 == 15;
    const bool rivet = (x % 16 == 2 || x % 16 == 13) && (y % 16 == 2 || y % 16 == 13);
    const float grain = 0.94f + 0.06f * float(h % 256) / 255.0f;
    std::array<float, 3> c{m.colour[0], m.colour[1], m.colour[2]};
    if (band || stripe)
        c = {0.9f, 0.9f, 0.9f};
    const float shade = (seam ? 0.45f : rivet ? 0.65f : 1.0f) * grain;
    return {byte(c[0] * shade), byte(c[1] * shade), byte(c[2] * shade), 255};
}

// One companion texture's bytes: a packed asset of one texture.
inline std::vector<uint8_t> writeCompanion(const Model& m, const std::string& kind);

// One packed texture of side x side RGBA texels from `texel` (x, y, the
// side), with its whole chain of levels, box-filtered.
template <class Texel>
inline std::vector<uint8_t> writeTexture(const std::string& name, int32_t side, Texel texel)
{
    ky::Ref<vorl::VexaResource> r(new vorl::VexaResource);
    auto t = std::make_unique<vorl::VexaTexture>();
    t->name = name;
    t->data.format = vorl::TF_A8R8G8B8;
    t->data.width = side;
    t->data.height = side;
    int32_t levels = 1;
    while ((side >> (levels - 1)) > 1)
        ++levels;
    t->data.mipCount = levels;
    std::vector<uint8_t> level(size_t(side * side * 4));
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            const std::array<uint8_t, 4> v = texel(x, y, side);
            std::memcpy(&level[size_t((y * side + x) * 4)], v.data(), 4);
        }
    for (int32_t s = side;; s /= 2) {
        t->data.data.insert(t->data.data.end(), level.begin(), level.end());
        if (s == 1)
            break;
        const int32_t half = s / 2;
        std::vector<uint8_t> next(size_t(half * half * 4));
        for (int32_t y = 0; y < half; ++y)
            for (int32_t x = 0; x < half; ++x)
                for (int32_t c = 0; c < 4; ++c) {
                    auto at = [&](int32_t dx, int32_t dy) {
                        return int32_t(level[size_t(((2 * y + dy) * s + 2 * x + dx) * 4 + c)]);
                    };
                    next[size_t((y * half + x) * 4 + c)] = uint8_t((at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1) + 2) / 4);
                }
        level = std::move(next);
    }
    r->textures.push_back(std::move(t));
    return vorl::writeVexa(*r);
}

// Tiling value noise in 0..1 at (x, y) of a side-texel square: `octaves`
// lattices of 4, 8, 16... cells, each half the weight of the one before,
// smoothly interpolated, from a fixed hash of (lattice point, octave, seed).
inline float tilingNoise(int32_t x, int32_t y, int32_t side, int32_t octaves, uint32_t seed)
{
    auto hash = [&](int32_t i, int32_t j, int32_t o) {
        uint32_t h = uint32_t(i) * 374761393u + uint32_t(j) * 668265263u + uint32_t(o) * 2246822519u + seed;
        h = (h ^ (h >> 13)) * 1274126177u;
        return float((h ^ (h >> 16)) & 0xffff) / 65535.0f;
    };
    float sum = 0, weight = 1, total = 0;
    for (int32_t o = 0; o < octaves; ++o) {
        const int32_t cells = 4 << o;
        const float fx = float(x) * float(cells) / float(side), fy = float(y) * float(cells) / float(side);
        const auto i = int32_t(fx), j = int32_t(fy);
        const float u = fx - float(i), v = fy - float(j);
        const float su = u * u * (3 - 2 * u), sv = v * v * (3 - 2 * v);
        auto at = [&](int32_t a, int32_t b) { return hash(a % cells, b % cells, o); };
        const float top = at(i, j) + (at(i + 1, j) - at(i, j)) * su;
        const float bottom = at(i, j + 1) + (at(i + 1, j + 1) - at(i, j + 1)) * su;
        sum += weight * (top + (bottom - top) * sv);
        total += weight;
        weight *= 0.5f;
    }
    return sum / total;
}

// The looks' textures under effects/textures/: the build-up's edge noise
// (three octaves), the wreck's burn noise (two) and its grime (dark browns
// and soot over four octaves), 64 texels a side.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> lookTextures()
{
    auto grey = [](float f) {
        const auto v = uint8_t(std::lround(std::min(std::max(f, 0.0f), 1.0f) * 255));
        return std::array<uint8_t, 4>{v, v, v, 255};
    };
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    out.emplace_back("effects/textures/ThreeOctaveCloudNoise.vexa",
                     writeTexture("ThreeOctaveCloudNoise", 64, [&](int32_t x, int32_t y, int32_t side) {
                         return grey(tilingNoise(x, y, side, 3, 17u));
                     }));
    out.emplace_back("effects/textures/CloudNoise.vexa", writeTexture("CloudNoise", 64, [&](int32_t x, int32_t y, int32_t side) {
                         return grey(tilingNoise(x, y, side, 2, 91u));
                     }));
    out.emplace_back("effects/textures/wreckage_noise.vexa",
                     writeTexture("wreckage_noise", 64, [](int32_t x, int32_t y, int32_t side) {
                         const float n = tilingNoise(x, y, side, 4, 5u);
                         const float soot = n * n;
                         auto byte = [](float f) { return uint8_t(std::lround(std::min(std::max(f, 0.0f), 1.0f) * 255)); };
                         return std::array<uint8_t, 4>{byte(0.15f + 0.35f * soot), byte(0.1f + 0.25f * soot),
                                                       byte(0.05f + 0.15f * soot), 255};
                     }));
    return out;
}

inline std::vector<uint8_t> writeCompanion(const Model& m, const std::string& kind)
{
    return writeTexture(kind, kTextureSide,
                        [&](int32_t x, int32_t y, int32_t) { return companionTexel(m, kind, x, y); });
}

// Every file of one model: the model at its path, then its companion
// textures (paths below the stock root).
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> files(const Model& m)
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    out.emplace_back(m.path, write(m));
    if (hasCompanions(m)) {
        const std::string path(m.path);
        const std::string stem = path.substr(0, path.size() - 5);  // less ".vexa"
        for (const char* kind : {"diffuse", "material", "mask"})
            out.emplace_back(stem + "_" + kind + ".vexa", writeCompanion(m, kind));
    }
    return out;
}

}  // namespace stockmodels
