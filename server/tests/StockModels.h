// The stock content's models (server/media/qv/**/*.vexa), made here from a
// table: each a few boxes in one colour, bound to the root bone of its
// skeleton, and the bones its specs name: the root every tool aims from,
// the cargo bone of a transport, the slots of a unit cannon, the hold of a
// carrier projectile. StockContentTest checks the files against what this
// writes (QV_WRITE_STOCK_MODEL=1 writes them again).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ky/Ref.h"
#include "vorl/resources/VexaRecords.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"

namespace stockmodels {

struct Box {
    std::array<float, 3> centre;
    std::array<float, 3> size;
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
    };
}

// One model's bytes: a Position3Normal3 vertex buffer of the boxes' faces,
// 16-bit indices, one material of the colour, one mesh bound to bone_root.
inline std::vector<uint8_t> write(const Model& m)
{
    ky::Ref<vorl::VexaResource> r(new vorl::VexaResource);
    auto vertices = std::make_unique<vorl::VexaVertexBuffer>();
    auto indices = std::make_unique<vorl::VexaIndexBuffer>();
    vertices->format = 4;  // Position3Normal3
    indices->format = 0;   // 16-bit
    std::vector<float> v;
    std::vector<uint16_t> ix;
    for (const Box& b : m.boxes) {
        for (int axis = 0; axis < 3; ++axis) {
            for (int side = -1; side <= 1; side += 2) {
                const int u = (axis + 1) % 3, w = (axis + 2) % 3;
                const auto first = uint16_t(v.size() / 6);
                for (int corner = 0; corner < 4; ++corner) {
                    std::array<float, 3> p = b.centre, n{0, 0, 0};
                    p[size_t(axis)] += float(side) * b.size[size_t(axis)] * 0.5f;
                    p[size_t(u)] += ((corner & 1) ? 0.5f : -0.5f) * b.size[size_t(u)];
                    p[size_t(w)] += ((corner & 2) ? 0.5f : -0.5f) * b.size[size_t(w)];
                    n[size_t(axis)] = float(side);
                    v.insert(v.end(), {p[0], p[1], p[2], n[0], n[1], n[2]});
                }
                // Wound outward on either side.
                const uint16_t q[6] = {0, 1, 3, 0, 3, 2};
                for (size_t k = 0; k < 6; ++k)
                    ix.push_back(uint16_t(first + (side > 0 ? q[k] : q[5 - k])));
            }
        }
    }
    vertices->count = uint32_t(v.size() / 6);
    vertices->data.resize(v.size() * sizeof(float));
    std::memcpy(vertices->data.data(), v.data(), vertices->data.size());
    indices->count = uint32_t(ix.size());
    indices->data.resize(ix.size() * sizeof(uint16_t));
    std::memcpy(indices->data.data(), ix.data(), indices->data.size());

    auto material = std::make_unique<vorl::VexaMaterial>();
    material->shaderName = "solid";
    material->vectors.push_back({"DiffuseColor", m.colour});
    auto mesh = std::make_unique<vorl::VexaMesh>();
    mesh->vertexBuffer = vertices.get();
    mesh->indexBuffer = indices.get();
    mesh->groups.push_back({"body", material.get(), 0, uint32_t(ix.size() / 3), 2});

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
    r->materials.push_back(std::move(material));
    r->meshes.push_back(std::move(mesh));
    r->skeletons.push_back(skeleton);
    r->models.push_back(std::move(model));
    return vorl::writeVexa(*r);
}

}  // namespace stockmodels
