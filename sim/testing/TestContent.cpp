/*
 * Fills a memory filesystem with small hand-written specs and two kinds of generated model, which
 * a spec library then reads as if they were game files. The constructor builds the chain from
 * filesystem to resource system to spec library and then writes the files; the destructor takes
 * the chain down in reverse, draining the shared task queue between steps. Specs refer to models,
 * bones and each other's offsets by name, so a renamed string has to change everywhere it is used.
 */
#include "sim/testing/TestContent.h"

#include <array>
#include <cstring>

#include "vorl/fs/Filesystem.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/fs/MemoryFilesystemImpl.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/VexaRecords.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"
#include "vorl/resources/SpecLib.h"

// The quaternion is stored as given, without normalising, so the caller passes a unit one: a
// quarter turn is qz = qw = 0.7071, and the defaults mean no turn. The parent is an index into the
// bone list, with -1 for the root.
vorl::AnimBone skeletonBone(const char* name, int32_t parent, float x, float y, float z, float qz, float qw)
{
    vorl::AnimBone b;
    b.name = name;
    b.parent = parent;
    b.translation = {x, y, z};
    b.rotation = {0, 0, qz, qw};
    return b;
}

namespace {

// A model whose navigation mesh ("gate_nav") is one flat plate a quarter
// unit above the gate's origin, from -10 to 10 across and from -10 to 14 along
// the gate's y axis: the ramp and the portal a traveller walks over.
std::vector<uint8_t> gateModel()
{
    // The corners run counter-clockwise seen from above, and both triangles, 0-1-2 and 0-2-3, keep
    // that winding along their shared diagonal.
    const float plate[4][3] = {{-10, -10, 0.25f}, {10, -10, 0.25f}, {10, 14, 0.25f}, {-10, 14, 0.25f}};
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    ky::Ref<vorl::VexaResource> r(new vorl::VexaResource);
    auto vb = std::make_unique<vorl::VexaVertexBuffer>();
    vb->format = vorl::Position3Normal3;
    vb->count = 4;
    const size_t stride = size_t(vorl::vertexFormatStride(vb->format));
    // Zero-filled first because only positions are copied in below, 12 bytes (three floats) at the
    // start of each vertex; the normals stay zero.
    vb->data.assign(4 * stride, 0);
    for (size_t i = 0; i < 4; ++i)
        std::memcpy(vb->data.data() + i * stride, plate[i], 12);
    auto ib = std::make_unique<vorl::VexaIndexBuffer>();
    ib->format = vorl::IF_UInt16;
    ib->count = 6;
    ib->data.resize(sizeof indices);
    std::memcpy(ib->data.data(), indices, sizeof indices);
    auto mesh = std::make_unique<vorl::VexaMesh>();
    // Plain pointers to the buffers. They stay valid when the unique_ptrs move into the resource
    // below, since moving one does not move the object it owns.
    mesh->vertexBuffer = vb.get();
    mesh->indexBuffer = ib.get();
    mesh->groups.push_back({"", nullptr, 0, 2, 2});
    auto model = std::make_unique<vorl::VexaModel>();
    model->name = "gate_nav";
    const std::array<float, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The binding and the model both carry the identity transform, so the plate's coordinates are
    // used unchanged.
    model->bindings.push_back({"gate_nav_part0", mesh.get(), identity, {}});
    model->transform = identity;
    r->vertexBuffers.push_back(std::move(vb));
    r->indexBuffers.push_back(std::move(ib));
    r->meshes.push_back(std::move(mesh));
    r->models.push_back(std::move(model));
    return vorl::writeVexa(*r);
}

}  // namespace

SimTestContent::SimTestContent()
{
    // Over a native filesystem with nothing mounted: every file is ours.
    files = ky::Ref<vorl::MemoryFilesystem>(new vorl::MemoryFilesystemImpl(vorl::createNativeFilesystem(false)));
    // The queue handed over here is the one the spec library gets as well, so a single run of it
    // serves both.
    resources = std::make_unique<vorl::ResourceSystemImpl>(files.get(), pool_);
    vexa = std::make_unique<vorl::VexaResourceFormat>(true);
    // The format is registered as a plain pointer and stays owned by this class, which is why the
    // destructor frees it after the resource system.
    resources->registerFormat(".vexa", vexa.get());
    lib = std::make_unique<vorl::SpecLib>(files.get(), resources.get(), nullptr, nullptr, nullptr, pool_, nullptr);

    write("/qv/specs/nav.json", "{}");
    write(kMoverSpec, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land", "UNITTYPE_Tank"]})");
    write(kStructureSpec, R"({"unit_types": ["UNITTYPE_Structure"]})");
    write(kExtraSpec, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Air"]})");
    // The cargo bone hangs 2 below the root. Its parent, 0, is the root's place in this list, so
    // reordering the bones means renumbering the parents.
    writeSkeletonModel(kAirTransportModel, {skeletonBone("bone_root", -1, 0, 0, 0), skeletonBone("bone_cargo", 0, 0, 0, -2)});
    // Two names here must match other files: "bone_cargo" is a bone of the model written above,
    // and "carried" is a key in the cargo tank's attachable offsets. The tank also needs the Tank
    // type to match transportable_unit_types.
    write(kAirTransportSpec, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Air", "UNITTYPE_Transport"],
        "max_health": 200, "build_metal_cost": 100, "mesh_bounds": [6, 6, 3], "physics": {"radius": 3},
        "attachable": {}, "model": {"filename": ")") + kAirTransportModel + R"("},
        "command_caps": ["ORDER_Move", "ORDER_Load", "ORDER_Unload"],
        "navigation": {"type": "air", "move_speed": 15},
        "transporter": {"capacity": 4, "transporter_attach_bone": "bone_cargo",
            "transportable_attach_offset": "carried", "transportable_unit_types": "Tank",
            "load_range": 10, "chase_range": 20}})");
    write(kCargoTankSpec, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land", "UNITTYPE_Tank"],
        "max_health": 100, "build_metal_cost": 50, "mesh_bounds": [4, 4, 3], "physics": {"radius": 2},
        "attachable": {"offsets": {"carried": [0, 0, 1.5]}}, "transportable": {"size": 2},
        "command_caps": ["ORDER_Move"], "navigation": {"type": "land-small", "move_speed": 10}})");
    const std::vector<uint8_t> model = gateModel();
    // Built from a byte range, so zero bytes inside the binary model are kept rather than ending
    // the string.
    write(kGateModel, std::string(model.begin(), model.end()));
    // The fields both gates share, without the outer braces; each write below adds them along with
    // its own teleporter block. The land and orbital gates therefore differ only in the teleporter
    // type.
    const std::string gate = std::string(R"("model": {"filename": ")") + kGateModel + R"("},
        "unit_types": ["UNITTYPE_Structure"], "max_health": 500, "build_metal_cost": 100,
        "mesh_bounds": [8, 8, 2], "placement_size": [8, 8], "physics": {"type": "Structure", "radius": 4}, "orders": {"handler_type": "inert"},
        "command_caps": ["ORDER_Move", "ORDER_Patrol", "ORDER_Attack"], "useable": {"type": "teleporter", "range": 10})";
    write(kLandGateSpec, "{" + gate + R"(, "teleporter": {"type": "land", "energy_demand": 100, "radius": 10}})");
    write(kOrbitalGateSpec, "{" + gate + R"(, "teleporter": {"type": "orbital", "energy_demand": 100, "radius": 10}})");
    write(kTravellerSpec, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land", "UNITTYPE_Tank"], "max_health": 100,
        "build_metal_cost": 50, "mesh_bounds": [2, 2, 2], "physics": {"radius": 1}, "teleportable": {},
        "navigation": {"type": "land-small", "move_speed": 20, "acceleration": 40, "brake": 40},
        "command_caps": ["ORDER_Move", "ORDER_Patrol", "ORDER_Use"]})");
    write("/qv/units/unit_list.json",
          std::string(R"({"units": [")") + kMoverSpec + R"(", ")" + kStructureSpec + R"("]})");
    // The mover is in both lists, while the structure is only in the first and the extra unit only
    // in this one, so a test can see how an overlap between lists is handled.
    write("/qv/units/unit_list.json.extra",
          std::string(R"({"units": [")") + kMoverSpec + R"(", ")" + kExtraSpec + R"("]})");

    // Ends with a comma, so another field must follow wherever it is inserted.
    const std::string teleporter = R"("max_health": 100, "build_metal_cost": 100, "physics": {"radius": 2},
        "mesh_bounds": [3, 3, 3], "production": {"energy": 1000}, "storage": {"energy": 1000},
        "command_caps": ["ORDER_Move", "ORDER_MassTeleport"],)";
    // Has no trailing comma, so it can close the mass_teleporter block or be followed by more
    // fields, as the capped spec does with unit_cap. At a drain of 100 per second the cost of 500
    // takes 5 seconds to charge, well within the unit's own production of 1000.
    const std::string jump = R"("radius": 40, "energy_drain": 100, "energy_cost": 500, "fixup_radius": 8,
        "phasing_duration": 2, "phasing_health_frac": 0.5, "target_types": "Tank")";
    write(kMassTeleporterSpec, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land"], )" + teleporter +
                                   R"("navigation": {"type": "land-small", "move_speed": 10}, "mass_teleporter": {)" +
                                   jump + "}}");
    write(kCappedMassTeleporterSpec, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land"], )" + teleporter +
                                         R"("navigation": {"type": "land-small", "move_speed": 10},
        "mass_teleporter": {)" + jump + R"(, "unit_cap": 3}})");
    write(kAirMassTeleporterSpec, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Air"], "spawn_layers": "WL_Air", )" +
                                      teleporter + R"("navigation": {"type": "air", "move_speed": 20},
        "mass_teleporter": {)" + jump + "}}");
    // The radius of 0 is appended after the 8 that the shared block already sets, so this spec
    // relies on the later of two equal keys being kept; the order of the pieces matters.
    write(kExactMassTeleporterSpec, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land"], )" + teleporter +
                                        R"("navigation": {"type": "land-small", "move_speed": 10},
        "mass_teleporter": {)" + jump + R"(, "fixup_radius": 0}})");
    // Shared by the three followers, which differ in unit types and navigation. The bot is the one
    // without the Tank type that target_types asks for.
    const std::string follower = R"("max_health": 100, "build_metal_cost": 50, "physics": {"radius": 2},
        "mesh_bounds": [3, 3, 3], "command_caps": ["ORDER_Move"],)";
    write(kTeleportTankSpec, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], )" + follower +
                                 R"("navigation": {"type": "land-small", "move_speed": 10}})");
    write(kTeleportHoverSpec, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Hover"], )" +
                                  follower + R"("navigation": {"type": "hover-large", "move_speed": 10}})");
    write(kTeleportBotSpec, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Bot"], )" + follower +
                                R"("navigation": {"type": "land-small", "move_speed": 10}})");
}

SimTestContent::~SimTestContent()
{
    // The library goes first because it was given the resource system and the filesystem. Each run
    // of the queue then carries out the tasks left by the step before, while the objects further
    // down the chain still exist.
    lib.reset();
    pool_.run();
    resources.reset();
    pool_.run();
    vexa.reset();
}

// Goes through the real writer, so a test's bones are read back by the same ".vexa" format as any
// other model. Bone order is kept, which the parent indices depend on.
void SimTestContent::writeSkeletonModel(const std::string& path, const std::vector<vorl::AnimBone>& bones)
{
    ky::Ref<vorl::VexaResource> model(new vorl::VexaResource);
    ky::Ref<vorl::AnimSkeleton> skeleton(new vorl::AnimSkeleton);
    skeleton->bones = bones;
    model->skeletons.push_back(skeleton);
    std::vector<uint8_t> bytes = vorl::writeVexa(*model);
    write(path, std::string(bytes.begin(), bytes.end()));
}

void SimTestContent::write(const std::string& path, const std::string& text)
{
    // The length is passed along with the data, so binary models and text take the same path.
    files->mountMemoryFile(path, text.data(), text.size());
}
