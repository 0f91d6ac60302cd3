// Client units' animation trees: 1,000 client::ClientUnit, each with the tree
// its spec names (a sequence whose entry is an aim blend of the "aim" clip
// over a walk node of the "walk" clip, and two skeleton controls, a
// procedural aim of the turret and a recoil of the barrel), seeked,
// advanced a frame and evaluated into world bone matrices once per
// iteration. Beside them, bare vorl::AnimPlaybackNode evaluations of the
// same two clips per unit, with the same matrix work (the local matrices,
// the parent products). Both run on the calling thread. The goal is within
// 2 times the bare nodes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "client/effects/AnimTree.h"
#include "client/game/ClientWorld.h"
#include "client/units/ClientUnit.h"
#include "client/units/anim/AnimNodeFactory.h"
#include "client/viewpoint/HistoryViewer.h"
#include "ky/Json.h"
#include "ky/Quat.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/render/NullResources.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/resources/VexaRecords.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"

namespace {

// The clips, the step and the skeleton fit together: 30 frames at 30 per second last one second,
// and kStep moves by one frame.
constexpr int kUnits = 1000;
constexpr int kBones = 24;  // root, hull chain, turret, barrel
constexpr int kFrames = 30;
constexpr float kStep = 1.0f / 30;

// A chain: root is bone 0, hull1 to hull21 are bones 1 to 21, the turret is 22 and the barrel 23.
// Every parent stands before its child, which the one-pass product in BM_BarePlaybackNodes relies
// on. kTree and the unit's spec refer to "turret" and "barrel" by name.
ky::Ref<vorl::AnimSkeleton> skeleton()
{
    ky::Ref<vorl::AnimSkeleton> s(new vorl::AnimSkeleton);
    auto bone = [](const std::string& name, int32_t parent, ky::Vec3<float> at) {
        vorl::AnimBone b;
        b.name = name;
        b.parent = parent;
        b.translation = {at.x, at.y, at.z};
        b.rotation = {0, 0, 0, 1};
        b.matrix3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        // An identity matrix with the bone's own offset negated in its last four values; the
        // turret at {0, 0, 1} gets 0, 0, -1, 1.
        b.matrix4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -at.x, -at.y, -at.z, 1};
        return b;
    };
    s->bones.push_back(bone("root", -1, {0, 0, 0}));
    for (int i = 1; i < kBones - 2; ++i)
        s->bones.push_back(bone("hull" + std::to_string(i), i - 1, {0, 0.1f, 0}));
    s->bones.push_back(bone("turret", kBones - 3, {0, 0, 1}));
    s->bones.push_back(bone("barrel", kBones - 2, {0, -1, 0}));
    return s;
}

// Every bone keyed over kFrames frames at 30 per second.
ky::Ref<vorl::Animation> clip(const std::string& name, const vorl::AnimSkeleton& s, float amplitude)
{
    // Names and transforms follow the skeleton's bone order. Transforms are stored frame by frame,
    // so bone i of frame f is entry f * 24 + i, and a clip holds 30 * 24 = 720 of them.
    ky::Ref<vorl::Animation> a(new vorl::Animation);
    a->name = name;
    for (const vorl::AnimBone& b : s.bones)
        a->boneNames.push_back(b.name);
    a->frameCount = kFrames;
    a->rateNumerator = 30;
    a->rateDenominator = 1;
    for (int f = 0; f < kFrames; ++f)
        for (int i = 0; i < int(s.bones.size()); ++i) {
            // The phase f + i makes neighbouring bones differ, each repeating what the one after
            // it did a frame earlier. The amplitude is the largest angle in radians, 0.05 for the
            // walk and 0.3 for the aim.
            const ky::Quat<float> q =
                ky::Quat<float>::fromAxisAngle({0, 0, 1}, amplitude * std::sin(0.2f * float(f + i)));
            vorl::AnimTransform t;
            // The translations stay those of the skeleton; only the rotations are animated.
            t.translation = {s.bones[size_t(i)].translation[0], s.bones[size_t(i)].translation[1],
                             s.bones[size_t(i)].translation[2]};
            t.rotation = {q.x, q.y, q.z, q.w};
            a->transforms.push_back(t);
        }
    return a;
}

// The clip names must match the keys under "animations" in tank.json. BM_UnitAnimTrees refuses to
// run unless exactly two skeleton controls were built, so adding or removing one here means
// changing its check too.
constexpr const char kTree[] = R"({
    "blend_root": {"type": "sequence", "entries": [{"name": "idle", "node": {
        "type": "aim_blend", "aim_bone_root": "turret",
        "node_aim_down": {"type": "playback", "anim_name": "aim"},
        "node_aim_neutral": {"type": "playback", "anim_name": "aim"},
        "node_aim_up": {"type": "playback", "anim_name": "aim"},
        "child": {"type": "walk", "node_idle": {"type": "bind_pose"},
                  "node_walk": {"type": "playback", "anim_name": "walk"}}}}]},
    "skeleton_controls": [
        {"type": "procedural_aim", "rotation_bone": "turret", "rotation_axis": "z"},
        {"type": "recoil", "bone": "barrel", "recoil_dist": 1, "restore_time": 0.5, "recoil_dir": "-z"}]
})";

// Writes a small content tree to a temporary directory, loads it through the resource system and
// holds the 1,000 units made from it. Both benchmarks read the same instance.
struct Content {
    Content()
    {
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() / ("qv-animtree-bench-" + std::to_string(rd()));
        ky::Ref<vorl::AnimSkeleton> s = skeleton();
        {
            ky::Ref<vorl::VexaResource> r(new vorl::VexaResource);
            // The model below keeps only a plain pointer to the skeleton, so the resource's
            // reference and s must both see it through to writeVexa.
            r->skeletons.push_back(s);
            auto model = std::make_unique<vorl::VexaModel>();
            model->name = "tank";
            model->transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            model->skeleton = s.get();
            r->models.push_back(std::move(model));
            write("/qv/units/tank/tank.vexa", vorl::writeVexa(*r));
        }
        // The first element spells out std::pair to fix the list's type, which lets the second be
        // a bare brace list. Each clip file carries a copy of the skeleton beside its animation.
        for (const auto& [name, amplitude] : {std::pair{"walk", 0.05f}, {"aim", 0.3f}}) {
            ky::Ref<vorl::VexaResource> r(new vorl::VexaResource);
            ky::Ref<vorl::AnimSkeleton> copy(new vorl::AnimSkeleton(*s));
            r->skeletons.push_back(copy);
            r->animations.push_back(clip(name, *s, amplitude));
            write(std::string("/qv/units/tank/tank_anim_") + name + ".vexa", vorl::writeVexa(*r));
        }
        write("/qv/units/tank/tank_tree.json", kTree);
        write("/qv/tools/gun.json", R"({"tool_type": "TOOL_Weapon", "max_range": 100})");
        write("/qv/units/tank/tank.json", R"({
            "unit_types": ["UNITTYPE_Tank", "UNITTYPE_Mobile"], "strategic_icon_priority": 1,
            "tools": [{"spec_id": "/qv/tools/gun.json", "aim_bone": "barrel", "record_index": 0}],
            "model": {"filename": "/qv/units/tank/tank.vexa", "animtree": "/qv/units/tank/tank_tree.json",
                      "walk_speed": 10,
                      "animations": {"walk": "/qv/units/tank/tank_anim_walk.vexa",
                                     "aim": "/qv/units/tank/tank_anim_aim.vexa"}}
        })");
        disk = vorl::createNativeFilesystem(false);
        // The directory becomes the root, so the /qv/... paths in the specs resolve to the files
        // written above.
        disk->mount(dir.string(), "/", false);
        resources = std::make_unique<vorl::ResourceSystemImpl>(disk, pool);
        resources->registerFormat(".vexa", &vexaFormat);
        texturePool = std::make_unique<vorl::TexturePool>(*resources, pool, &textureFactory);
        lib = std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, &meshFactory, &textureFactory, pool,
                                              texturePool.get());
        world = std::make_unique<client::ClientWorld>(nullptr, nullptr);
        // The world's main-thread work goes to a queue that is run by hand below, so it happens
        // only when this code asks for it.
        world->mainQueue = &completions;
        world->specLib = lib.get();
        client::TimescopeTime t;
        for (int i = 0; i < kUnits; ++i) {
            // Each state has its own allocation because the unit is given a reference to it: the
            // vector may move its pointers as it grows, but the states stay where they are.
            auto st = std::make_unique<client::UnitState>();
            st->id = 100 + i;
            st->specid = "/qv/units/tank/tank.json";
            st->planet = -1;
            // Rows of 40, 10 apart: unit 85 stands at 85 % 40 * 10 = 50 and 85 / 40 * 10 = 20.
            st->pos = {float(i % 40) * 10, float(i / 40) * 10, 0};
            st->velocity = {0, 0.005f * float(i % 3), 0};  // idle, walking, walking faster
            // A different yaw for each unit, from 0 to 9.99, so the turrets are not all given the
            // same aim.
            st->weapon_yaw[0] = 0.01f * float(i);
            st->health = st->max_health = 10;
            st->built_frac = 1;
            states.push_back(std::move(st));
            units.push_back(std::make_unique<client::ClientUnit>(*world, *states.back(), t, nullptr));
        }
        // Nothing else here runs these queues. The two take turns because a finished load may
        // queue a completion, which may in turn start another load; the repeated rounds let such
        // chains play out before the benchmarks look at the trees.
        for (int k = 0; k < 16; ++k) {
            pool.run();
            completions.run();
        }
    }
    // Units go before the world they refer to. The pool is then run while the library and the
    // resources still exist, so that leftover tasks meet live objects, and run once more for what
    // their own teardown queued.
    ~Content()
    {
        units.clear();
        world.reset();
        pool.run();
        lib.reset();
        texturePool.reset();
        resources.reset();
        pool.run();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void write(const std::string& path, const std::string& text)
    {
        // The leading slash must go: joining an absolute path to dir would drop dir and write to
        // the root of the disk.
        auto p = dir / path.substr(1);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    void write(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        auto p = dir / path.substr(1);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // Declared so that what is pointed at precedes what points at it: the queues and factories
    // before the resources and the library, the states before the units.
    std::filesystem::path dir;
    ky::ThreadSafeTaskQueue pool, completions;
    ky::Ref<vorl::Filesystem> disk;
    vorl::VexaResourceFormat vexaFormat{false};
    vorl::NullTextureFactory textureFactory;
    vorl::NullMeshFactory meshFactory;
    std::unique_ptr<vorl::ResourceSystemImpl> resources;
    std::unique_ptr<vorl::TexturePool> texturePool;
    std::unique_ptr<vorl::SpecLib> lib;
    std::unique_ptr<client::ClientWorld> world;
    std::vector<std::unique_ptr<client::UnitState>> states;
    std::vector<std::unique_ptr<client::ClientUnit>> units;
};

Content& content()
{
    static Content* c = new Content;  // kept to the end: units outlive the benchmarks' runs
    return *c;
}

void BM_UnitAnimTrees(benchmark::State& state)
{
    state.SetLabel("anchor: BM_BarePlaybackNodes, goal within 2x");
    Content& c = content();
    const ky::Ref<vorl::AnimSkeleton> skeleton = c.units[0]->animComponentSpec()->skeleton;
    // One pose and one matrix buffer serve all the units, so their storage need not be allocated
    // anew for each.
    vorl::AnimPose pose;
    std::vector<ky::Mat4> out;
    // Every unit built its tree with both controls: a tree file that failed
    // would leave a bind-pose root.
    std::vector<vorl::AnimTree*> trees;
    for (const auto& u : c.units)
        if (vorl::AnimTree* t = u->animation.getTree();
            t && t->root && !dynamic_cast<vorl::AnimBindPoseNode*>(t->root.get()) && t->controls.size() == 2)
            trees.push_back(t);
    // Equal sizes also mean that trees[i] belongs to units[i], since both are in the same order
    // with none left out; the loop below takes the transform by that index.
    if (trees.size() != c.units.size()) {
        state.SkipWithError("not every unit has its tree and both controls");
        return;
    }
    float t = 0;
    for (auto _ : state) {
        // Wraps at one second, the length of the clips, so t stays inside them however many
        // iterations run.
        t = std::fmod(t + kStep, 1.0f);
        for (size_t i = 0; i < trees.size(); ++i) {
            vorl::AnimTree& tree = *trees[i];
            // Root and controls are first set to the same time, then moved on by one step, and
            // only then evaluated; the bare nodes go through the same order.
            tree.root->seek(t);
            for (auto& control : tree.controls)
                control->seek(t);
            tree.root->advance(kStep);
            for (auto& control : tree.controls)
                control->advance(kStep);
            tree.evaluate(pose, skeleton, c.units[i]->animation.transform, out);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(trees.size()));
}

void BM_BarePlaybackNodes(benchmark::State& state)
{
    state.SetLabel("anchor for BM_UnitAnimTrees");
    Content& c = content();
    const ky::Ref<vorl::AnimSkeleton> skeleton = c.units[0]->animComponentSpec()->skeleton;
    std::vector<std::unique_ptr<vorl::AnimPlaybackNode>> walks, aims;
    for (const auto& u : c.units) {
        // Each unit gets two nodes of its own, made outside the timed loop, so the measured part
        // is playback alone. A null node means that the clip was not found, and the run is
        // skipped.
        walks.push_back(client::createAnimNodePlayback(*u, ky::Json::parse(R"({"type": "playback", "anim_name": "walk"})")));
        aims.push_back(client::createAnimNodePlayback(*u, ky::Json::parse(R"({"type": "playback", "anim_name": "aim"})")));
        if (!walks.back() || !aims.back()) {
            state.SkipWithError("a clip did not bind");
            return;
        }
    }
    vorl::AnimPose walkPose, aimPose;
    std::vector<ky::Mat4> out;
    float t = 0;
    for (auto _ : state) {
        t = std::fmod(t + kStep, 1.0f);
        for (size_t i = 0; i < walks.size(); ++i) {
            walks[i]->seek(t);
            aims[i]->seek(t);
            walks[i]->advance(kStep);
            aims[i]->advance(kStep);
            const size_t bones = skeleton->bones.size();
            // Both poses are sized for the skeleton before the nodes write to them; after the
            // first unit this changes nothing.
            walkPose.transforms.resize(bones);
            aimPose.transforms.resize(bones);
            walks[i]->evaluate(walkPose);
            aims[i]->evaluate(aimPose);
            // The aim clip's bones over the walk's, as the aim blend does
            // above its turret, then the same matrix work as the tree.
            for (size_t b = bones - 2; b < bones; ++b)
                walkPose.transforms[b] = aimPose.transforms[b];
            out.resize(bones);
            for (size_t b = 0; b < bones; ++b)
                out[b] = ky::Quat<float>::toMat4(walkPose.transforms[b].rotation, walkPose.transforms[b].translation);
            // The unit's place in the world, applied to the bones that have no parent.
            const ky::Mat4& parent = c.units[i]->animation.transform;
            for (size_t b = 0; b < bones; ++b) {
                const int32_t p = skeleton->bones[b].parent;
                // Parents come first, so out[p] is already in world space when its child reads it:
                // the barrel, bone 23, multiplies onto the finished turret, bone 22. The root has
                // parent -1 and takes the unit's transform. The p < b test keeps a matrix that is
                // still local from being used as a parent.
                out[b] = p >= 0 && size_t(p) < b ? out[size_t(p)] * out[b] : parent * out[b];
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    // Counts units rather than nodes, though each evaluates two clips, so the rate compares
    // directly with the trees'.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(walks.size()));
}

}  // namespace

BENCHMARK(BM_UnitAnimTrees)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePlaybackNodes)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
