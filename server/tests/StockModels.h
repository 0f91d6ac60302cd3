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
// (lookTextures). A mobile unit is rigged as its kind needs: a vehicle's
// hull, turret and (armed) barrel each on a bone of its own, a flyer's body
// on one, with its clips (N_walk, N_aim_up, N_aim_down or N_fly beside
// N.vexa) and its animation tree N_tree.json; the parts keep the boxes and
// extents of the unrigged model, and bone_root stays where every tool aims
// from. StockContentTest checks the files against what this writes
// (QV_WRITE_STOCK_MODEL=1 writes them again).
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

// How a model's boxes move: not at all (on bone_root), as a vehicle (box 0
// the hull, box 1 the turret; an armed one adds a barrel ahead of the
// turret) or as a flyer (every box the body).
enum class Rig { None, Vehicle, ArmedVehicle, Flyer };

struct Model {
    const char* path;  // below the stock root, "units/fabber/fabber.vexa"
    std::array<float, 4> colour;
    std::vector<Box> boxes;
    std::vector<Bone> bones;  // besides bone_root
    Rig rig = Rig::None;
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

inline std::vector<Box> block(float w, float l, float h) { return {{{0, 0, h * 0.5f}, {w, l, h}}}; }

inline std::vector<Model> models()
{
    const std::array<float, 4> steel{0.55f, 0.57f, 0.6f, 1}, olive{0.42f, 0.48f, 0.3f, 1},
        sky{0.5f, 0.6f, 0.75f, 1}, sea{0.3f, 0.4f, 0.55f, 1}, void_{0.35f, 0.3f, 0.45f, 1},
        brass{0.7f, 0.6f, 0.35f, 1};
    return {
        {"units/commander/commander.vexa", brass, vehicle(3, 3, 4), {}, Rig::ArmedVehicle},
        {"units/fabber/fabber.vexa", olive, vehicle(2, 2, 2), {}, Rig::Vehicle},
        {"units/pathfinder/pathfinder.vexa", olive, vehicle(1.5f, 2, 1.5f), {}, Rig::Vehicle},
        {"units/skirmisher/skirmisher.vexa", olive, vehicle(2, 2, 2), {}, Rig::ArmedVehicle},
        {"units/howitzer/howitzer.vexa", olive, vehicle(2, 3, 2), {}, Rig::ArmedVehicle},
        {"units/flak_tank/flak_tank.vexa", olive, vehicle(2, 2, 2), {}, Rig::ArmedVehicle},
        {"units/interceptor/interceptor.vexa", sky, flyer(2, 2, 1), {}, Rig::Flyer},
        {"units/bomber/bomber.vexa", sky, flyer(3, 3, 1), {}, Rig::Flyer},
        {"units/hauler/hauler.vexa", sky, flyer(4, 4, 2), {{"bone_cargo", {0, 0, -1.5f}}}, Rig::Flyer},
        {"units/frigate/frigate.vexa", sea, vehicle(4, 8, 3), {}, Rig::ArmedVehicle},
        {"units/hornet/hornet.vexa", void_, flyer(3, 3, 2), {}, Rig::Flyer},
        {"units/lancer/lancer.vexa", void_, vehicle(4, 4, 3), {}, Rig::ArmedVehicle},
        {"units/spyglass/spyglass.vexa", void_, block(2, 2, 2), {}},
        {"units/lander/lander.vexa", void_, vehicle(5, 5, 3), {{"bone_cargo", {0, 0, 0.5f}}}, Rig::Vehicle},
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
        {"features/tree/tree.vexa", {0.2f, 0.42f, 0.18f, 1}, tree(), {}, Rig::None, 7},
    };
}

// A bone of a rig: its parent by name and where it lies from the root.
struct RigBone {
    const char* name;
    const char* parent;
    std::array<float, 3> at;
};

// One part of a model: its boxes, drawn by one mesh on one bone.
struct Part {
    const char* name;
    std::vector<Box> boxes;
    const char* bone;
};

// An armed vehicle's barrel: ahead (-y) of its turret, in the turret's
// middle height, inside the hull's reach (the model's extents stay).
inline Box barrel(const Box& hull, const Box& turret)
{
    return {{0, -hull.size[1] * 0.35f, turret.centre[2]}, {hull.size[0] * 0.1f, hull.size[1] * 0.3f, turret.size[2] * 0.25f}};
}

// The bones a rig adds after bone_root and the model's own: a vehicle's
// hull in its middle, the turret on the hull at its foot, the barrel on the
// turret at its back end; a flyer's body at the root.
inline std::vector<RigBone> rigBones(const Model& m)
{
    if (m.rig == Rig::Flyer)
        return {{"bone_body", "bone_root", {0, 0, 0}}};
    if (m.rig == Rig::None)
        return {};
    const Box& hull = m.boxes[0];
    const Box& turret = m.boxes[1];
    std::vector<RigBone> out{{"bone_hull", "bone_root", {0, 0, hull.centre[2]}},
                             {"bone_turret", "bone_hull", {0, 0, turret.centre[2] - turret.size[2] * 0.5f}}};
    if (m.rig == Rig::ArmedVehicle) {
        const Box b = barrel(hull, turret);
        out.push_back({"bone_barrel", "bone_turret", {0, b.centre[1] + b.size[1] * 0.5f, b.centre[2]}});
    }
    return out;
}

inline std::vector<Part> parts(const Model& m)
{
    switch (m.rig) {
    case Rig::None:
        return {{"body", m.boxes, "bone_root"}};
    case Rig::Flyer:
        return {{"body", m.boxes, "bone_body"}};
    case Rig::Vehicle:
    case Rig::ArmedVehicle:
        break;
    }
    std::vector<Part> out{{"hull", {m.boxes[0]}, "bone_hull"}, {"turret", {m.boxes[1]}, "bone_turret"}};
    if (m.rig == Rig::ArmedVehicle)
        out.push_back({"barrel", {barrel(m.boxes[0], m.boxes[1])}, "bone_barrel"});
    return out;
}

// The boxes' faces as vertices of the model's format and 16-bit indices,
// each face spanning its whole texture; in format 7 a vertex carries its
// box's colour as bytes and a second texture coordinate of zero.
inline void boxFaces(const Model& m, const std::vector<const Box*>& boxes, std::vector<float>& v,
                     std::vector<uint16_t>& ix)
{
    const bool coloured = m.format == 7;
    const size_t stride = coloured ? 11 : 8;  // 4-byte words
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
}

// The model's skeleton: bone_root, the model's own bones (their matrix the
// bone's place), then its rig's (their matrix the inverse of the bind
// place, so that a part's vertices stay in the model's frame).
inline ky::Ref<vorl::AnimSkeleton> skeletonOf(const Model& m)
{
    ky::Ref<vorl::AnimSkeleton> skeleton(new vorl::AnimSkeleton);
    const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    auto bone = [&](const char* name, int32_t parent, std::array<float, 3> local, std::array<float, 3> matrixAt) {
        vorl::AnimBone b;
        b.name = name;
        b.parent = parent;
        b.translation = local;
        b.rotation = {0, 0, 0, 1};
        b.matrix3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        b.matrix4 = identity;
        b.matrix4[12] = matrixAt[0];
        b.matrix4[13] = matrixAt[1];
        b.matrix4[14] = matrixAt[2];
        return b;
    };
    skeleton->bones.push_back(bone("bone_root", -1, {0, 0, 0}, {0, 0, 0}));
    for (const Bone& b : m.bones)
        skeleton->bones.push_back(bone(b.name, 0, b.at, b.at));
    std::vector<std::array<float, 3>> at{{0, 0, 0}};
    for (const Bone& b : m.bones)
        at.push_back(b.at);
    for (const RigBone& r : rigBones(m)) {
        const int32_t parent = skeleton->findBone(r.parent);
        const std::array<float, 3>& p = at[size_t(parent)];
        skeleton->bones.push_back(
            bone(r.name, parent, {r.at[0] - p[0], r.at[1] - p[1], r.at[2] - p[2]}, {-r.at[0], -r.at[1], -r.at[2]}));
        at.push_back(r.at);
    }
    return skeleton;
}

// One model's bytes: per part a vertex buffer of its boxes' faces in the
// model's format, 16-bit indices and one mesh bound to the part's bone; one
// "solid" material per colour in the order the boxes first use them, each
// a group of the part's faces of that colour ("body", "body_2", ...).
inline std::vector<uint8_t> write(const Model& m)
{
    ky::Ref<vorl::VexaResource> r(new vorl::VexaResource);
    std::vector<std::array<float, 4>> colours;
    std::vector<std::unique_ptr<vorl::VexaMaterial>> materials;
    auto colourIndex = [&](const Box& b) {
        const std::array<float, 4> c = b.colour[3] > 0 ? b.colour : m.colour;
        auto at = std::find(colours.begin(), colours.end(), c);
        if (at != colours.end())
            return size_t(at - colours.begin());
        colours.push_back(c);
        auto material = std::make_unique<vorl::VexaMaterial>();
        material->shaderName = "solid";
        material->vectors.push_back({"DiffuseColor", c});
        materials.push_back(std::move(material));
        return colours.size() - 1;
    };
    ky::Ref<vorl::AnimSkeleton> skeleton = skeletonOf(m);
    const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    auto model = std::make_unique<vorl::VexaModel>();
    const std::string file(m.path);
    model->name = file.substr(file.rfind('/') + 1, file.rfind('.') - file.rfind('/') - 1);
    model->transform = identity;
    model->skeleton = skeleton.get();
    for (const Part& part : parts(m)) {
        auto vertices = std::make_unique<vorl::VexaVertexBuffer>();
        auto indices = std::make_unique<vorl::VexaIndexBuffer>();
        vertices->format = m.format;
        indices->format = 0;  // 16-bit
        // The part's boxes by colour, in the order they first come.
        std::vector<size_t> order;
        std::vector<std::vector<const Box*>> boxesOf;
        for (const Box& b : part.boxes) {
            const size_t c = colourIndex(b);
            auto at = std::find(order.begin(), order.end(), c);
            if (at == order.end()) {
                order.push_back(c);
                boxesOf.emplace_back();
                at = order.end() - 1;
            }
            boxesOf[size_t(at - order.begin())].push_back(&b);
        }
        std::vector<float> v;
        std::vector<uint16_t> ix;
        std::vector<uint32_t> groupEnds;  // index count at the end of each colour's boxes
        for (const std::vector<const Box*>& boxes : boxesOf) {
            boxFaces(m, boxes, v, ix);
            groupEnds.push_back(uint32_t(ix.size()));
        }
        vertices->count = uint32_t(v.size() / (m.format == 7 ? 11 : 8));
        vertices->data.resize(v.size() * sizeof(float));
        std::memcpy(vertices->data.data(), v.data(), vertices->data.size());
        indices->count = uint32_t(ix.size());
        indices->data.resize(ix.size() * sizeof(uint16_t));
        std::memcpy(indices->data.data(), ix.data(), indices->data.size());
        auto mesh = std::make_unique<vorl::VexaMesh>();
        mesh->vertexBuffer = vertices.get();
        mesh->indexBuffer = indices.get();
        for (size_t g = 0; g < order.size(); ++g) {
            const uint32_t first = g == 0 ? 0 : groupEnds[g - 1];
            const size_t c = order[g];
            const std::string name = c == 0 ? "body" : "body_" + std::to_string(c + 1);
            mesh->groups.push_back({name, materials[c].get(), first, (groupEnds[g] - first) / 3, 2});
        }
        model->bindings.push_back({part.name, mesh.get(), identity, {skeleton->findBone(part.bone)}});
        r->vertexBuffers.push_back(std::move(vertices));
        r->indexBuffers.push_back(std::move(indices));
        r->meshes.push_back(std::move(mesh));
    }
    for (std::unique_ptr<vorl::VexaMaterial>& material : materials)
        r->materials.push_back(std::move(material));
    r->skeletons.push_back(skeleton);
    r->models.push_back(std::move(model));
    return vorl::writeVexa(*r);
}

// ---- Clips and trees ----------------------------------------------------------

constexpr float kPi = 3.14159265f;

// A rotation of `angle` radians about axis x, y or z (0, 1, 2) as x, y, z, w.
inline std::array<float, 4> turn(int axis, float angle)
{
    std::array<float, 4> q{0, 0, 0, std::cos(angle * 0.5f)};
    q[size_t(axis)] = std::sin(angle * 0.5f);
    return q;
}

// A clip of `frames` frames at 30 a second over every bone of the model:
// each frame's bones at rest but for what `pose` (frame, bone name, the
// local transform to change) does.
template <class Pose>
inline std::vector<uint8_t> writeClip(const Model& m, const char* name, int32_t frames, Pose pose)
{
    const ky::Ref<vorl::AnimSkeleton> skeleton = skeletonOf(m);
    ky::Ref<vorl::Animation> a(new vorl::Animation);
    a->name = name;
    for (const vorl::AnimBone& b : skeleton->bones)
        a->boneNames.push_back(b.name);
    a->frameCount = frames;
    a->rateNumerator = 30;
    a->rateDenominator = 1;
    for (int32_t f = 0; f < frames; ++f)
        for (const vorl::AnimBone& b : skeleton->bones) {
            vorl::AnimTransform t;
            t.translation = b.translation;
            t.rotation = b.rotation;
            pose(f, std::string(b.name), t);
            a->transforms.push_back(t);
        }
    ky::Ref<vorl::VexaResource> r(new vorl::VexaResource);
    r->animations.push_back(a);
    return vorl::writeVexa(*r);
}

// The clips of a rigged model, by name: a vehicle's "walk" (the hull bobs
// and rocks over 16 frames), an armed one's "aim_up" and "aim_down" (the
// barrel straight up, straight down), a flyer's "fly" (the body banks and
// bobs over 24 frames).
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> clips(const Model& m)
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    if (m.rig == Rig::None)
        return out;
    if (m.rig == Rig::Flyer) {
        const float height = m.boxes[0].size[2];
        out.emplace_back("fly", writeClip(m, "fly", 24, [&](int32_t f, const std::string& bone, vorl::AnimTransform& t) {
            if (bone != "bone_body")
                return;
            const float phase = 2 * kPi * float(f) / 24;
            t.translation[2] += 0.1f * height * std::sin(phase);
            t.rotation = turn(1, 0.14f * std::sin(phase));
        }));
        return out;
    }
    const float height = m.boxes[0].size[2] / 0.6f;
    out.emplace_back("walk", writeClip(m, "walk", 16, [&](int32_t f, const std::string& bone, vorl::AnimTransform& t) {
        if (bone != "bone_hull")
            return;
        const float phase = 2 * kPi * float(f) / 16;
        t.translation[2] += 0.06f * height * std::fabs(std::sin(phase));
        t.rotation = turn(0, 0.07f * std::sin(phase));
    }));
    if (m.rig == Rig::ArmedVehicle)
        for (const auto& [name, angle] : {std::pair{"aim_up", -0.5f * kPi}, std::pair{"aim_down", 0.5f * kPi}}) {
            const float a = angle;
            out.emplace_back(name, writeClip(m, name, 2, [a](int32_t, const std::string& bone, vorl::AnimTransform& t) {
                if (bone == "bone_barrel")
                    t.rotation = turn(0, a);
            }));
        }
    return out;
}

// The stock path of one of a model's files, "/qv/units/x/x_walk.vexa" for
// the suffix "_walk.vexa".
inline std::string stockPath(const Model& m, const std::string& suffix)
{
    const std::string path(m.path);
    return "/qv/" + path.substr(0, path.size() - 5) + suffix;
}

// A rigged model's animation tree: a vehicle walks when it moves, an armed
// one also turns its turret onto weapon 0's yaw and blends its barrel
// between its aim clips by the pitch; a flyer banks as it flies.
inline std::string treeJson(const Model& m)
{
    if (m.rig == Rig::Flyer)
        return R"({
    "blend_root": {"type": "fly", "node_idle": {"type": "bind_pose"},
                   "node_fly": {"type": "playback", "anim_name": "fly"}},
    "skeleton_controls": []
}
)";
    const std::string walk = R"({"type": "walk", "node_idle": {"type": "bind_pose"},
                   "node_walk": {"type": "playback", "anim_name": "walk"}})";
    if (m.rig == Rig::Vehicle)
        return "{\n    \"blend_root\": " + walk + ",\n    \"skeleton_controls\": []\n}\n";
    return R"({
    "blend_root": {
        "type": "aim_blend", "aim_bone_root": "bone_turret", "weapon_index": 0,
        "node_aim_down": {"type": "playback", "anim_name": "aim_down"},
        "node_aim_neutral": {"type": "bind_pose"},
        "node_aim_up": {"type": "playback", "anim_name": "aim_up"},
        "child": )" + walk + R"(
    },
    "skeleton_controls": [
        {"type": "procedural_aim", "rotation_bone": "bone_turret", "rotation_axis": "z", "weapon_index": 0}
    ]
}
)";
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
// textures, then a rigged one's clips and tree (paths below the stock root).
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
    if (m.rig != Rig::None) {
        const std::string path(m.path);
        const std::string stem = path.substr(0, path.size() - 5);
        for (auto& [name, bytes] : clips(m))
            out.emplace_back(stem + "_" + name + ".vexa", std::move(bytes));
        const std::string tree = treeJson(m);
        out.emplace_back(stem + "_tree.json", std::vector<uint8_t>(tree.begin(), tree.end()));
    }
    return out;
}

}  // namespace stockmodels
