// Animated models without a window: model and animation files refused at
// load, the "_nav" rule, playback blends, loops and events, and the world's
// bone matrices of a two-bone model, on workers with components coming and
// going mid-pass.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EffectTestSupport.h"
#include "client/effects/AnimTree.h"
#include "client/effects/AnimationWorld.h"
#include "ky/Quat.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/Scene.h"
#include "vorl/resources/VexaMemo.h"
#include "vorl/resources/VexaRecords.h"
#include "vorl/tests/SpecTestUtil.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace vorl {
namespace {

using effects_test::VexaBuilder;

AnimBone bone(const std::string& name, int32_t parent, ky::Vec3<float> at)
{
    AnimBone b;
    b.name = name;
    b.parent = parent;
    b.translation = {at.x, at.y, at.z};
    b.rotation = {0, 0, 0, 1};
    b.matrix3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    b.matrix4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return b;
}

// "base" at the origin, "tip" 2 units up +y from it.
ky::Ref<AnimSkeleton> twoBones(int32_t tipParent = 0)
{
    ky::Ref<AnimSkeleton> s(new AnimSkeleton);
    s->bones.push_back(bone("base", -1, {0, 0, 0}));
    s->bones.push_back(bone("tip", tipParent, {0, 2, 0}));
    return s;
}

// Frames of the tip's rotation about z: 0, 90 and 180 degrees; 10 frames a
// second. `keys` cuts the key list short.
ky::Ref<Animation> bend(int32_t frames = 3, size_t keys = 3, int32_t rateDenominator = 1)
{
    ky::Ref<Animation> a(new Animation);
    a->name = "bend";
    a->boneNames = {"tip"};
    a->frameCount = frames;
    a->rateNumerator = 10;
    a->rateDenominator = rateDenominator;
    for (size_t k = 0; k < keys; ++k) {
        const ky::Quat<float> q = ky::Quat<float>::fromAxisAngle({0, 0, 1}, 1.5707964f * float(k));
        AnimTransform t;
        t.translation = {0, 2, 0};
        t.rotation = {q.x, q.y, q.z, q.w};
        a->transforms.push_back(t);
    }
    return a;
}

class Animations : public spec_test::SpecFixture {
protected:
    Animations() : memo(nullptr, nullptr, nullptr, resources.get()) { scene = renderer.createScene(); }

    // A packed file of one model over one triangle bound to both bones,
    // with the skeleton and, optionally, an animation.
    std::string model(const std::string& path, ky::Ref<AnimSkeleton> skeleton, std::vector<int32_t> bones = {0, 1},
                      ky::Ref<Animation> animation = nullptr, const std::string& name = "unit")
    {
        VexaBuilder b;
        b.r->skeletons.push_back(skeleton);
        b.model(name, b.mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}), std::move(bones), skeleton.get());
        if (animation)
            b.r->animations.push_back(animation);
        write(path, b.bytes());
        return path;
    }

    // The two-bone arm with its animation "bend".
    void loadArm(AnimationComponentSpec& spec)
    {
        spec.loadModel(model("/qv/arm.vexa", twoBones()), memo, *resources);
        spec.loadAnimation("bend", model("/qv/arm_bend.vexa", twoBones(), {0, 1}, bend()), *resources);
    }

    ren::NullRenderer renderer;
    ky::Ref<ren::Scene> scene;
    VexaMemo memo;
};

TEST_F(Animations, ModelsAndAnimationsAreRefusedAtLoad)
{
    // Good: two bones, three frames.
    AnimationComponentSpec good;
    good.loadModel(model("/qv/good.vexa", twoBones()), memo, *resources);
    ASSERT_TRUE(good.skeleton) << log.all();
    EXPECT_EQ(good.meshEntries.size(), 1u);
    good.loadAnimation("bend", model("/qv/bend.vexa", twoBones(), {0, 1}, bend()), *resources);
    EXPECT_EQ(good.animations.count("bend"), 1u);
    EXPECT_FALSE(log.contains("ERROR")) << log.all();

    // A bone's parent after it, a bone list outside the skeleton: the
    // model is not loaded, the spec keeps nothing of it.
    for (const auto& [path, skeleton, bones] :
         {std::tuple{"/qv/late_parent.vexa", twoBones(1), std::vector<int32_t>{0, 1}},
          std::tuple{"/qv/bone_outside.vexa", twoBones(), std::vector<int32_t>{0, 2}}}) {
        AnimationComponentSpec spec;
        log.lines.clear();
        spec.loadModel(model(path, skeleton, bones), memo, *resources);
        EXPECT_FALSE(spec.skeleton) << path;
        EXPECT_TRUE(spec.meshEntries.empty()) << path;
        EXPECT_TRUE(log.contains("ERROR") && log.contains(path)) << log.all();
    }

    // No frames, no frame rate. (Keys short of frames × tracks do not get
    // past the file reader; a bound animation built so shows its bind pose.)
    for (const auto& [path, animation] :
         {std::pair{"/qv/no_frames.vexa", bend(0, 0)}, std::pair{"/qv/no_rate.vexa", bend(3, 3, 0)}}) {
        log.lines.clear();
        good.loadAnimation(path, model(path, twoBones(), {0, 1}, animation), *resources);
        EXPECT_EQ(good.animations.count(path), 0u) << path;
        EXPECT_TRUE(log.contains("ERROR") && log.contains(path)) << log.all();
    }
    BoundAnimation shortKeys(bend(3, 2), twoBones());
    AnimPose pose;
    shortKeys.sample(1.5f, pose, true);
    ASSERT_EQ(pose.transforms.size(), 2u);
    EXPECT_EQ(pose.transforms[1].translation, (ky::Vec3<float>{0, 2, 0}));
    EXPECT_EQ(pose.transforms[1].rotation.w, 1);
}

// Of several models the first whose name does not end in "_nav" (any case)
// is the one shown.
TEST_F(Animations, TheNavModelIsNotShown)
{
    VexaBuilder b;
    ky::Ref<AnimSkeleton> s = twoBones();
    b.r->skeletons.push_back(s);
    b.model("unit_NAV", b.mesh({{0, 0, 0}, {9, 0, 0}, {0, 9, 0}}, {0, 1, 2}), {0}, s.get());
    b.model("unit", b.mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}), {0}, s.get());
    write("/qv/two.vexa", b.bytes());
    AnimationComponentSpec spec;
    spec.loadModel("/qv/two.vexa", memo, *resources);
    ASSERT_EQ(spec.meshEntries.size(), 1u) << log.all();
    EXPECT_EQ(spec.boundsMax[0], 1);
}

struct Recorder : AnimEventSink {
    void onEvent(AnimPlaybackNode&, const AnimEvent& e) override { types.push_back(e.type); }
    std::vector<std::string> types;
};

// Blends between frames, loops, and events in their window, wrapped ones in
// order: the end of the loop first, then its start.
TEST_F(Animations, PlaybackBlendsLoopsAndFiresEvents)
{
    ky::Ref<BoundAnimation> bound(new BoundAnimation(bend(), twoBones()));
    EXPECT_EQ(bound->boneToTrack, (std::vector<int32_t>{-1, 0}));
    Recorder sink;
    std::vector<AnimEvent> events(3);
    events[0].time = 0.28f, events[0].type = "late";   // frame 2.8
    events[1].time = 0.01f, events[1].type = "early";  // frame 0.1
    events[2].time = 0.15f, events[2].type = "middle";
    AnimPlaybackNode node(bound, &sink, events, true, 1, true);
    AnimPose pose;
    const struct {
        float seconds;
        float angle;  // of the tip about z, degrees
    } samples[] = {{0, 0}, {0.05f, 45}, {0.1f, 90}, {0.15f, 135}, {0.3f, 0}};
    for (const auto& s : samples) {
        node.seek(s.seconds);
        node.evaluate(pose);
        const ky::Vec3<float> x = ky::Quat<float>::rotate(pose.transforms[1].rotation, {1, 0, 0});
        EXPECT_NEAR(std::atan2(x.y, x.x) * 180 / 3.14159265f, s.angle, 0.01f) << s.seconds;
        EXPECT_EQ(pose.transforms[0].translation, (ky::Vec3<float>{0, 0, 0}));
    }
    // Three frames: from 2.7 by half a frame to 0.2, past "late" and "early".
    node.seek(0.27f);
    node.advance(0.05f);
    EXPECT_NEAR(node.position, 0.2f, 1e-4f);
    EXPECT_EQ(sink.types, (std::vector<std::string>{"late", "early"}));
    EXPECT_EQ(node.duration(), std::numeric_limits<float>::infinity());
    AnimPlaybackNode once(bound, nullptr, {}, false, 2, true);
    EXPECT_FLOAT_EQ(once.duration(), 0.3f);
    once.advance(10);
    EXPECT_EQ(once.position, 2);  // held at the last frame
}

// A component's bones in world space: the base at its transform, the tip
// two units up and turned with the animation; the skin product per mesh
// bone. Without a skeleton nothing shows.
TEST_F(Animations, TheWorldPosesItsComponents)
{
    AsyncParallelForDriver driver(2);
    AnimationWorld world(scene, &driver);
    AnimationComponentSpec spec;
    loadArm(spec);
    ASSERT_EQ(spec.animations.count("bend"), 1u) << log.all();

    AnimationComponent c(&world, nullptr, &spec, ky::Mat4::fromTranslation({5, 0, 0}));
    c.setSpec(&spec);
    c.setAnimTree(std::make_unique<AnimTree>(
        std::make_unique<AnimPlaybackNode>(spec.animations["bend"], nullptr, std::vector<AnimEvent>{}, true, 1, true)));
    c.visible = true;
    world.seek(0.1f);  // frame 1: the tip turned 90 degrees
    world.update();
    const std::vector<ky::Mat4>& bones = c.getBoneMatrices();
    ASSERT_EQ(bones.size(), 2u);
    const ky::Vec3<float> base = bones[0].transformPoint({0, 0, 0});
    const ky::Vec3<float> tip = bones[1].transformPoint({0, 0, 0});
    const ky::Vec3<float> along = bones[1].transformPoint({1, 0, 0});
    EXPECT_NEAR(base.x, 5, 1e-5f);
    EXPECT_NEAR(tip.x, 5, 1e-5f);
    EXPECT_NEAR(tip.y, 2, 1e-5f);
    EXPECT_NEAR(along.x, 5, 1e-5f);  // the tip's x axis turned to +y
    EXPECT_NEAR(along.y, 3, 1e-5f);

    AnimationComponentSpec bare;
    AnimationComponent none(&world, nullptr, &bare, ky::Mat4());
    none.visible = true;
    world.update();
    EXPECT_TRUE(none.getBoneMatrices().empty());
    EXPECT_TRUE(none.getInstances().empty());
    EXPECT_EQ(world.componentCount(), 2u);
}

// The world's update only poses (it may run beside the renderer's present,
// which reads the mesh instances); the commit makes, places and releases the
// instances. A release between the two drops the staged pose.
TEST_F(Animations, OnlyTheCommitTouchesTheMeshInstances)
{
    AsyncParallelForDriver driver(2);
    AnimationWorld world(scene, &driver);
    AnimationComponentSpec spec;
    spec.loadModel(model("/qv/arm.vexa", twoBones()), memo, *resources);
    ASSERT_EQ(spec.meshEntries.size(), 1u) << log.all();
    AnimationComponent c(&world, nullptr, &spec, ky::Mat4());
    c.setAnimTree(std::make_unique<AnimTree>(std::make_unique<AnimBindPoseNode>(spec.skeleton)));
    c.visible = true;

    world.update();
    EXPECT_EQ(c.getBoneMatrices().size(), 2u);
    EXPECT_TRUE(c.getInstances().empty()) << "made by the update";
    world.commit();
    ASSERT_EQ(c.getInstances().size(), 1u);
    const ren::MeshInstance* shown = c.getInstances().front().get();
    world.commit();  // nothing staged: nothing changes
    ASSERT_EQ(c.getInstances().size(), 1u);
    EXPECT_EQ(c.getInstances().front().get(), shown);

    c.visible = false;
    world.update();
    EXPECT_EQ(c.getInstances().size(), 1u) << "released by the update";
    world.commit();
    EXPECT_TRUE(c.getInstances().empty());

    c.visible = true;
    world.update();
    c.releaseInstances();
    world.commit();
    EXPECT_TRUE(c.getInstances().empty()) << "a released pose came back";
    world.update();
    world.commit();
    EXPECT_EQ(c.getInstances().size(), 1u);
}

// A pass over 40 components on eight workers hands them out in runs of
// ten in world order: each run's events come from one thread.
TEST_F(Animations, WorkersTakeTheComponentsTenAtATime)
{
    AsyncParallelForDriver eight(8);
    AnimationWorld world(scene, &eight);
    AnimationComponentSpec spec;
    loadArm(spec);
    ASSERT_EQ(spec.animations.count("bend"), 1u) << log.all();
    struct ThreadOf : AnimEventSink {
        void onEvent(AnimPlaybackNode&, const AnimEvent&) override { thread = std::this_thread::get_id(); }
        std::thread::id thread;
    };
    std::vector<ThreadOf> sinks(40);
    std::vector<AnimEvent> events(1);
    events[0].time = 0.05f;
    std::vector<std::unique_ptr<AnimationComponent>> components;
    for (ThreadOf& sink : sinks) {
        components.push_back(std::make_unique<AnimationComponent>(&world, nullptr, &spec, ky::Mat4()));
        components.back()->setAnimTree(std::make_unique<AnimTree>(
            std::make_unique<AnimPlaybackNode>(spec.animations.at("bend"), &sink, events, true, 1, true)));
    }
    world.advance(0.1f);
    for (size_t i = 0; i < sinks.size(); ++i) {
        ASSERT_NE(sinks[i].thread, std::thread::id()) << i;
        EXPECT_EQ(sinks[i].thread, sinks[i - i % 10].thread) << i;
    }
}

// Owners on other threads add and destroy components while the world's
// passes run on eight workers; a destroyed component leaves the world
// before its instances go, and the world ends with only its own. Events
// reach their sinks from the workers, each in its window.
TEST_F(Animations, ComponentsComeAndGoMidPass)
{
    AsyncParallelForDriver eight(8);
    AnimationWorld world(scene, &eight);
    AnimationComponentSpec spec;
    loadArm(spec);
    ASSERT_EQ(spec.animations.count("bend"), 1u) << log.all();
    // Set up outside the world, then handed to it: a pass may be running.
    auto make = [&] {
        auto c = std::make_unique<AnimationComponent>(nullptr, nullptr, &spec, ky::Mat4());
        c->setAnimTree(std::make_unique<AnimTree>(std::make_unique<AnimPlaybackNode>(
            spec.animations.at("bend"), nullptr, std::vector<AnimEvent>{}, true, 1, true)));
        c->visible = true;
        c->setWorld(&world, nullptr);
        return c;
    };
    // The kept ones report an event at 0.12 s of their 0.3 s loop to sinks
    // of their own, from the workers that advance them.
    std::vector<std::unique_ptr<AnimationComponent>> kept;
    std::vector<Recorder> sinks(40);
    std::vector<AnimEvent> events(1);
    events[0].time = 0.12f, events[0].type = "step";
    for (Recorder& sink : sinks) {
        kept.push_back(make());
        kept.back()->setAnimTree(std::make_unique<AnimTree>(
            std::make_unique<AnimPlaybackNode>(spec.animations.at("bend"), &sink, events, true, 1, true)));
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> owners;
    for (int t = 0; t < 3; ++t)
        owners.emplace_back([&] {
            while (!done.load()) {
                std::vector<std::unique_ptr<AnimationComponent>> mine;
                for (int i = 0; i < 12; ++i)
                    mine.push_back(make());
                mine.clear();
            }
        });
    for (int frame = 0; frame < 30; ++frame) {
        world.advance(1.0f / 60.0f);
        world.update();
        world.commit();
    }
    done = true;
    for (auto& o : owners)
        o.join();
    EXPECT_EQ(world.componentCount(), kept.size());
    for (auto& c : kept)
        EXPECT_EQ(c->getBoneMatrices().size(), 2u);
    // Half a second: the event at 0.12 and, a loop later, at 0.42.
    for (const Recorder& sink : sinks)
        EXPECT_EQ(sink.types, (std::vector<std::string>{"step", "step"}));
}

}  // namespace
}  // namespace vorl
