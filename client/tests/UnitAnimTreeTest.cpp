// Unit animation trees from real files: the node factory's types and its
// substitutes for bad data, playback nodes from JSON, interned node names,
// the blend rule, and a tree file fetched, built and posed by the animation
// world on its workers, with its events reaching the unit's sink there.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "UnitTestSupport.h"
#include "client/effects/AnimTree.h"
#include "client/effects/AnimationWorld.h"
#include "client/units/ClientUnitSpec.h"
#include "client/units/anim/AnimNodeFactory.h"
#include "client/units/anim/ClientAnimTreeSpec.h"
#include "client/units/anim/VString.h"
#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/Scene.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using client::AnimNodeName;
using client::ClientUnitSpec;

// Tolerance for values that went through trigonometry or matrix products; results that are exact
// in binary are compared with EXPECT_EQ instead.
constexpr float kEps = 1e-5f;

// `parent` is an index into the skeleton's bone list, -1 for a root. Only the translation takes
// `at`; both matrices stay identity whatever the offset.
vorl::AnimBone bone(const std::string& name, int32_t parent, ky::Vec3<float> at)
{
    vorl::AnimBone b;
    b.name = name;
    b.parent = parent;
    b.translation = {at.x, at.y, at.z};
    b.rotation = {0, 0, 0, 1};
    b.matrix3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    b.matrix4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return b;
}

// "base" at the origin, "tip" 2 up +y from it.
ky::Ref<vorl::AnimSkeleton> twoBones()
{
    // Each call makes a new skeleton, so the model file and the animation file never share one
    // object. The base goes in first because the tip names it as parent 0.
    ky::Ref<vorl::AnimSkeleton> s(new vorl::AnimSkeleton);
    s->bones.push_back(bone("base", -1, {0, 0, 0}));
    s->bones.push_back(bone("tip", 0, {0, 2, 0}));
    return s;
}

// The tip turning about z by 0, 90 and 180 degrees, 10 frames a second.
ky::Ref<vorl::Animation> bend()
{
    // Three frames at 10/1 a second last 0.3 s, with frame k at k * 0.1 s. Only "tip" is listed,
    // so each frame holds a single transform and the base has no track.
    ky::Ref<vorl::Animation> a(new vorl::Animation);
    a->name = "bend";
    a->boneNames = {"tip"};
    a->frameCount = 3;
    a->rateNumerator = 10;
    a->rateDenominator = 1;
    for (int k = 0; k < 3; ++k) {
        const ky::Quat<float> q = ky::Quat<float>::fromAxisAngle({0, 0, 1}, 1.5707964f * float(k));
        vorl::AnimTransform t;
        // Every frame repeats the tip's offset from its parent, so the rotation is the only thing
        // that changes over the clip.
        t.translation = {0, 2, 0};
        t.rotation = {q.x, q.y, q.z, q.w};
        a->transforms.push_back(t);
    }
    return a;
}

// What the trees read of a unit; its sink records events from any thread.
class TreeUnit : public client::AnimTreeUnit, public vorl::AnimEventSink {
public:
    std::string animUnitName() const override { return name; }
    const ClientUnitSpec* animUnitSpec() const override { return spec; }
    const vorl::AnimationComponentSpec* animComponentSpec() const override { return model; }
    // Counts the requests so that a test can tell whether building a node asked for a sink at all.
    // The count is changed outside the mutex, so it relies on trees being built on one thread.
    vorl::AnimEventSink& animEventSink() override
    {
        ++sinkRequests;
        return *this;
    }
    void onEvent(vorl::AnimPlaybackNode&, const vorl::AnimEvent& e) override
    {
        // Several workers can deliver events at once, and a push_back may reallocate the vector,
        // so each one takes the lock.
        std::lock_guard<std::mutex> hold(mutex);
        events.push_back(e.type);
    }

    // The factory's error lines quote this name, and the expected log texts below spell it out;
    // change them together.
    std::string name = "/qv/units/arm/arm.json";
    // Null until the fixture fills it in; a default TreeUnit therefore stands for a unit whose
    // spec cannot be had.
    const ClientUnitSpec* spec = nullptr;
    const vorl::AnimationComponentSpec* model = nullptr;
    int sinkRequests = 0;
    std::mutex mutex;
    std::vector<std::string> events;
};

// Writes a two-bone arm, its animation and its unit spec, then loads the spec through the library.
// A failed load leaves `skeleton` null instead of throwing, so each test asserts it first and
// prints the log.
class UnitAnimTrees : public unit_test::UnitSpecFixture {
protected:
    UnitAnimTrees()
    {
        effects_test::VexaBuilder arm;
        ky::Ref<vorl::AnimSkeleton> s = twoBones();
        arm.r->skeletons.push_back(s);
        arm.model("arm", arm.mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}), {0, 1}, s.get());
        write("/qv/units/arm/arm.vexa", arm.bytes());
        effects_test::VexaBuilder anim;
        anim.r->skeletons.push_back(twoBones());
        anim.r->animations.push_back(bend());
        write("/qv/units/arm/arm_anim_bend.vexa", anim.bytes());
        // Must be written before the spec is asked for below. "bend" is the key that a node's
        // anim_name is looked up by. The animtree path has no file yet: the test that fetches it
        // writes it first.
        write("/qv/units/arm/arm.json", R"({
            "unit_types": ["UNITTYPE_Bot"], "strategic_icon_priority": 1,
            "model": {"filename": "/qv/units/arm/arm.vexa", "animtree": "/qv/units/arm/arm_tree.json",
                      "animations": {"bend": "/qv/units/arm/arm_anim_bend.vexa"}}
        })");
        spec = ClientUnitSpec::get(*lib, "/qv/units/arm/arm.json");
        if (spec && !spec->models.empty()) {
            unit.spec = spec;
            // Points into the spec's own map, so it is good only as long as the spec is.
            unit.model = &spec->models.begin()->second;
            skeleton = unit.model->skeleton;
        }
    }

    std::unique_ptr<vorl::AnimNode> node(const char* json)
    {
        // The parsed document is a temporary that ends with this statement, so a node must not
        // keep a reference to it.
        return client::createAnimNode(unit, skeleton, ky::Json::parse(json));
    }

    const ClientUnitSpec* spec = nullptr;
    TreeUnit unit;
    ky::Ref<vorl::AnimSkeleton> skeleton;
};

// Whatever the JSON, the factory returns a node: bad data gives a bind pose on the unit's skeleton
// and an error line, never null.
TEST_F(UnitAnimTrees, TheFactoryBuildsBindPosesForWhatItCannotUse)
{
    ASSERT_TRUE(skeleton) << log.all();
    ASSERT_EQ(unit.model->animations.count("bend"), 1u) << log.all();
    struct Case {
        const char* json;
        const char* logged;  // a piece of the ERROR lines; empty: none
    };
    // Data that is not an object logs BAD_DATA, an object without a type logs null. Type and
    // animation names match by case, so "Playback" and "Bend" both fail. A missing anim_name is
    // searched for as "null", while an empty one is refused with its own message.
    const Case kCases[] = {
        {"5", "Could not create node of type: [BAD_DATA] for unit: [/qv/units/arm/arm.json]\n5"},
        {"[1, 2]", "Could not create node of type: [BAD_DATA] for unit: [/qv/units/arm/arm.json]\n[1,2]"},
        {"{}", "Could not create node of type: [null] for unit: [/qv/units/arm/arm.json]\n{}"},
        {R"({"type": "Playback", "anim_name": "bend"})", "Could not create node of type: [Playback]"},
        {R"({"type": "playback"})", "createAnimNodePlayback - Could not find [null] in unit spec."},
        {R"({"type": "playback", "anim_name": ""})", "createAnimNodePlayback - No anim_name in node data."},
        {R"({"type": "playback", "anim_name": "Bend"})", "createAnimNodePlayback - Could not find [Bend] in unit spec."},
        {R"({"type": "bind_pose"})", ""},
    };
    for (const Case& c : kCases) {
        // Without this, a line logged by an earlier case could satisfy a later one, and the silent
        // bind_pose case would fail.
        log.lines.clear();
        std::unique_ptr<vorl::AnimNode> n = node(c.json);
        ASSERT_TRUE(n) << c.json;
        auto* bind = dynamic_cast<vorl::AnimBindPoseNode*>(n.get());
        ASSERT_TRUE(bind) << c.json;
        EXPECT_EQ(bind->skeleton.get(), skeleton.get()) << c.json;
        if (*c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.json << log.all();
            // rfind from position 0 is a starts-with test. In these cases two lines are due: the
            // playback creator's reason, then the factory's own line about the type it could not
            // create.
            if (std::string(c.logged).rfind("createAnimNodePlayback", 0) == 0) {
                EXPECT_TRUE(log.contains("Could not create node of type: [playback]")) << log.all();
            }
        } else {
            EXPECT_TRUE(log.lines.empty()) << c.json << log.all();
        }
    }

    // The playback creator's own refusals.
    log.lines.clear();
    // Called directly, the creator returns null on a refusal; the bind pose is put in by the
    // factory.
    EXPECT_FALSE(client::createAnimNodePlayback(unit, ky::Json()));
    EXPECT_TRUE(log.contains("createAnimNodePlayback - Function called with null json data"));
    EXPECT_FALSE(client::createAnimNodePlayback(unit, ky::Json::parse(R"({"type": "walk"})")));
    EXPECT_TRUE(log.contains("createAnimNodePlayback - Function call with data of type: [walk]\n{\"type\":\"walk\"}"))
        << log.all();
    TreeUnit specless;
    EXPECT_FALSE(client::createAnimNodePlayback(specless, ky::Json::parse(R"({"type": "playback"})")));
    EXPECT_TRUE(log.contains("createAnimNodePlayback - Could not acquire ClientUnitSpec."));
    // Refused data must not reach the point where the unit is asked for its sink.
    EXPECT_EQ(unit.sinkRequests, 0);
}

TEST_F(UnitAnimTrees, PlaybackNodesFromJson)
{
    ASSERT_TRUE(skeleton) << log.all();
    std::unique_ptr<vorl::AnimNode> plain = node(R"({"type": "playback", "anim_name": "bend", "events": []})");
    auto* p = dynamic_cast<vorl::AnimPlaybackNode*>(plain.get());
    ASSERT_TRUE(p) << log.all();
    EXPECT_TRUE(p->looping);
    EXPECT_EQ(p->rate, 1.0f);
    EXPECT_TRUE(p->enableControl);
    // Compared by address: a node without events holds the one shared null sink rather than a null
    // pointer.
    EXPECT_EQ(p->sink, &vorl::AnimEventSink::null());
    EXPECT_EQ(p->position, 0.0f);
    EXPECT_EQ(unit.sinkRequests, 0) << "no events, no sink made";

    std::unique_ptr<vorl::AnimNode> evented = node(R"({"type": "playback", "anim_name": "bend", "looping": false,
        "rate": 0.5, "enable_control": false,
        "events": [{"time": 0.2, "type": "step", "parameters": {"bone": "tip"}}, 7, {"time": 0.05, "type": "lift"}]})");
    auto* e = dynamic_cast<vorl::AnimPlaybackNode*>(evented.get());
    ASSERT_TRUE(e) << log.all();
    EXPECT_FALSE(e->looping);
    EXPECT_EQ(e->rate, 0.5f);
    EXPECT_FALSE(e->enableControl);
    // TreeUnit has two bases, so the cast selects the sink part, whose address can differ from the
    // unit's own.
    EXPECT_EQ(e->sink, static_cast<vorl::AnimEventSink*>(&unit));
    EXPECT_EQ(unit.sinkRequests, 1);
    // The JSON gives times 0.2, none (the 7) and 0.05; the node holds them sorted by time as 0,
    // 0.05 and 0.2.
    ASSERT_EQ(e->events.size(), 3u);
    EXPECT_EQ(e->events[0].type, "") << "a non-object is the empty record at time 0";
    EXPECT_EQ(e->events[1].type, "lift");
    EXPECT_EQ(e->events[2].type, "step");
    EXPECT_EQ(e->events[2].parameters.get("bone").toString(), "tip");
    // 3 frames / 10 a second = 0.3 s; the rate of 0.5 does not stretch it to 0.6.
    EXPECT_FLOAT_EQ(e->duration(), 0.3f) << "frames / fps, whatever the rate";

    vorl::AnimPose pose;
    pose.transforms.resize(2);
    e->evaluate(pose);
    EXPECT_FALSE(pose.controlEnabled);
}

TEST(UnitAnimNames, InternedNamesShareOneEntry)
{
    const AnimNodeName a("walk"), b(std::string("walk")), c("run"), none, empty("");
    EXPECT_EQ(a, b);
    // Equality could also come from comparing text; the same address proves that there is one
    // entry.
    EXPECT_EQ(a.get(), b.get());
    EXPECT_FALSE(a == c);
    EXPECT_EQ(none, empty);
    EXPECT_TRUE(empty.empty());
    // The empty name is a special case: its hash is 0, not the nonzero value that fnv1a64 gives
    // for an empty text.
    EXPECT_EQ(empty.hash(), 0u);
    EXPECT_EQ(a.str(), "walk");
    EXPECT_EQ(client::animIdleName(), AnimNodeName("idle"));
    // FNV-1a, 64 bits: the published vectors.
    EXPECT_EQ(ky::fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(ky::fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(ky::fnv1a64("foobar"), 0x85944171f73967e8ull);
    EXPECT_EQ(AnimNodeName("a").hash(), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(std::hash<AnimNodeName>()(c), size_t(c.hash()));
    // Another tag is another table.
    struct OtherTag;
    EXPECT_NE(static_cast<const void*>(ky::VString<OtherTag>("walk").get()), static_cast<const void*>(a.get()));

    // Made on many threads at once, each text still has one entry.
    std::vector<std::thread> threads;
    // Sized before the threads start, so the outer vector never moves, and each thread appends
    // only to its own element; no lock is needed.
    std::vector<std::vector<const ky::VStringEntry*>> seen(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &seen] {
            // 50 different texts, each asked for ten times by every thread, in the same order, so
            // the four lists must match entry by entry.
            for (int i = 0; i < 500; ++i)
                seen[size_t(t)].push_back(AnimNodeName("n" + std::to_string(i % 50)).get());
        });
    for (auto& t : threads)
        t.join();
    for (int t = 1; t < 4; ++t)
        EXPECT_EQ(seen[size_t(t)], seen[0]);
    // Matching lists alone would also pass if every text shared one entry; 50 distinct addresses
    // rule that out.
    EXPECT_EQ(std::set<const ky::VStringEntry*>(seen[0].begin(), seen[0].end()).size(), 50u);
}

TEST(UnitAnimBlend, TranslationsLerpAndRotationsTakeTheShorterArc)
{
    vorl::AnimPose a, b, out;
    const ky::Quat<float> quarter = ky::Quat<float>::fromAxisAngle({0, 0, 1}, 1.5707964f);
    a.transforms = {{{0, 0, 0}, {0, 0, 0, 1}}, {{2, 4, 6}, {0, 0, 0, 1}}};
    // The second rotation is the same quarter turn with all signs flipped. Its dot product with
    // the identity is negative, so a blend that ignored the sign would go the long way round.
    b.transforms = {{{10, 0, 0}, quarter}, {{4, 4, 4}, {-quarter.x, -quarter.y, -quarter.z, -quarter.w}}};
    out.transforms.resize(2);
    out.controlEnabled = false;
    // The weight counts toward `b`: 0 to 10 gives 2.5, and (2, 4, 6) to (4, 4, 4) gives (2.5, 4,
    // 5.5).
    client::blendPoses(a, b, 0.25f, out);
    EXPECT_NEAR(out.transforms[0].translation.x, 2.5f, kEps);
    EXPECT_EQ(out.transforms[1].translation, (ky::Vec3<float>{2.5f, 4, 5.5f}));
    EXPECT_FALSE(out.controlEnabled);
    client::blendPoses(a, b, 0.5f, out);
    // Halfway to a quarter turn is an eighth, also from the negated quaternion.
    for (int i = 0; i < 2; ++i) {
        const ky::Quat<float>& q = out.transforms[size_t(i)].rotation;
        // A quaternion holds half its angle: an eighth turn is 0.7854, so z is sin(0.3927) and w
        // is cos(0.3927). Either overall sign is the same rotation, hence fabs; the product check
        // below then rules out a turn the other way.
        EXPECT_NEAR(std::fabs(q.z), std::sin(0.3926991f), kEps) << i;
        EXPECT_NEAR(std::fabs(q.w), std::cos(0.3926991f), kEps) << i;
        EXPECT_GT(q.z * q.w, 0) << i;
    }
}

// The tree file through its fetch: built, handed to a component of an
// animation world and posed on the world's workers; its events arrive at the
// unit's sink on those workers. A tree file that is not JSON delivers null,
// and the unit's tree is the bind pose. Two fetches of one path share a spec.
TEST_F(UnitAnimTrees, ATreeFileIsFetchedBuiltAndPosedOnTheWorldsWorkers)
{
    ASSERT_TRUE(skeleton) << log.all();
    // The event at 0.15 s lies between frame 1 (0.1 s) and frame 2 (0.2 s), so the first advance
    // stops short of it and the second passes it.
    write("/qv/units/arm/arm_tree.json", R"({"blend_root": {"type": "playback", "anim_name": "bend",
        "events": [{"time": 0.15, "type": "halfway"}]}})");
    write("/qv/units/arm/broken_tree.json", R"({"blend_root": )");
    ky::ThreadSafeTaskQueue mainThread;
    std::vector<const client::ClientAnimTreeSpec*> delivered;
    auto keep = [&](const client::ClientAnimTreeSpec* s) { delivered.push_back(s); };
    ky::Ref<vorl::SpecFetch> f1 = client::ClientAnimTreeSpec::fetchAsync(*lib, spec->animTree, keep, mainThread);
    ky::Ref<vorl::SpecFetch> f2 = client::ClientAnimTreeSpec::fetchAsync(*lib, spec->animTree, keep, mainThread);
    ky::Ref<vorl::SpecFetch> f3 =
        client::ClientAnimTreeSpec::fetchAsync(*lib, "/qv/units/arm/broken_tree.json", keep, mainThread);
    // The loads run here and the callbacks in the queue's run after it, both on this thread, so
    // `delivered` needs no lock. The checks count on callbacks in request order, with the broken
    // file last.
    pool.run();
    mainThread.run();
    ASSERT_EQ(delivered.size(), 3u);
    ASSERT_TRUE(delivered[0]);
    EXPECT_EQ(delivered[0], delivered[1]);
    EXPECT_FALSE(delivered[2]);
    EXPECT_TRUE(log.contains("broken_tree.json")) << log.all();

    vorl::ren::NullRenderer renderer;
    ky::Ref<vorl::ren::Scene> scene = renderer.createScene();
    vorl::AsyncParallelForDriver workers(2);
    // Declared after the scene and the workers and before the components, so on leaving the test
    // the components go first, then the world, then what it uses.
    vorl::AnimationWorld world(scene, &workers);

    // Enough components for the world's pass to split them among workers.
    std::vector<std::unique_ptr<vorl::AnimationComponent>> arms;
    for (int i = 0; i < 24; ++i) {
        // Each arm stands at its own x, so a pose written to the wrong component shows up in the
        // checks.
        auto c = std::make_unique<vorl::AnimationComponent>(&world, nullptr, unit.model,
                                                            ky::Mat4::fromTranslation({float(i), 0, 0}));
        c->setSpec(unit.model);
        c->setAnimTree(client::buildUnitAnimTree(unit, skeleton, &delivered[0]->json, spec->animTree));
        c->visible = true;
        arms.push_back(std::move(c));
    }
    auto broken = std::make_unique<vorl::AnimationComponent>(&world, nullptr, unit.model, ky::Mat4());
    broken->setSpec(unit.model);
    broken->setAnimTree(client::buildUnitAnimTree(unit, skeleton, nullptr, ""));
    broken->visible = true;

    world.seek(0);
    world.advance(0.1f);  // frame 1: the tip a quarter turned
    world.update();
    for (int i = 0; i < 24; ++i) {
        const std::vector<ky::Mat4>& bones = arms[size_t(i)]->getBoneMatrices();
        ASSERT_EQ(bones.size(), 2u);
        const ky::Vec3<float> tip = bones[1].transformPoint({0, 0, 0});
        // A point one unit along the tip's x axis: turned a quarter it becomes (0, 1, 0), and with
        // the tip at (i, 2, 0) it lands at (i, 3, 0). Unturned, it would be at (i + 1, 2, 0).
        const ky::Vec3<float> along = bones[1].transformPoint({1, 0, 0});
        EXPECT_NEAR(tip.x, float(i), kEps);
        EXPECT_NEAR(tip.y, 2, kEps);
        EXPECT_NEAR(along.x, float(i), kEps) << "the tip's x axis turned to +y";
        EXPECT_NEAR(along.y, 3, kEps);
    }
    const std::vector<ky::Mat4>& rest = broken->getBoneMatrices();
    ASSERT_EQ(rest.size(), 2u);
    const ky::Vec3<float> restAlong = rest[1].transformPoint({1, 0, 0});
    EXPECT_NEAR(restAlong.x, 1, kEps) << "the bind pose";
    EXPECT_NEAR(restAlong.y, 2, kEps);
    {
        // Locked in a scope of its own: the next advance delivers events that take this same
        // mutex, and holding it across that call would block the workers.
        std::lock_guard<std::mutex> hold(unit.mutex);
        EXPECT_TRUE(unit.events.empty()) << "0.15 s not reached";
    }
    world.advance(0.1f);
    std::lock_guard<std::mutex> hold(unit.mutex);
    // One event from each of the 24 arms and none from the bind-pose component. They come from
    // advance alone, with no update after it, and since the texts are equal the workers' order
    // does not matter.
    EXPECT_EQ(unit.events, std::vector<std::string>(24, "halfway"));
}

}  // namespace
