// client::Client's post-update steps the animated models of its world's
// render aspects: after a jump in the displayed time each animation is set
// to that time, otherwise moved on by the frame's step; aspects that have
// no animation world are left without one.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "StreamFixture.h"
#include "client/effects/AnimTree.h"
#include "client/effects/AnimationWorld.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/world/RenderDomain.h"
#include "ky/SymbolTable.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

// An animation that only keeps its clock.
struct Clock {
    float seekedTo = -1;
    int seeks = 0;
    float advanced = 0;
};
class ClockNode final : public vorl::AnimNode {
public:
    explicit ClockNode(Clock& clock) : clock(clock) {}
    void seek(float seconds) override
    {
        clock.seekedTo = seconds;
        ++clock.seeks;
        clock.advanced = 0;
    }
    void advance(float seconds) override { clock.advanced += seconds; }
    void evaluate(vorl::AnimPose&) override {}

private:
    Clock& clock;
};

TEST(ClientAnimationStep, AnimationsFollowTheDisplayedTime)
{
    vorl::AsyncParallelForDriver driver(2);
    streamtest::StreamFixture f;
    vorl::Profiler profiler;
    client::ClientInterface interface;
    vorl::ren::NullRenderer renderer;
    auto world = std::make_unique<client::Client>(&driver, nullptr, &interface, nullptr, *f.viewer, profiler);
    client::WorldScene scene;
    scene.renderer = &renderer;
    scene.noSun = true;
    world->getWorld().setupScene(scene);
    client::RenderDomain& domain = *world->getWorld().getRenderDomain();
    client::RenderDomain::Aspect& idle = domain.getSceneAspect(ky::SymbolTable::instance()->intern("test_no_models"));
    vorl::AnimationWorld& animations = domain.getAspect().getAnimationWorld();

    // More than one batch of 10 on the workers.
    std::vector<Clock> clocks(25);
    std::vector<std::unique_ptr<vorl::AnimationComponent>> models;
    for (Clock& clock : clocks) {
        models.push_back(std::make_unique<vorl::AnimationComponent>(&animations, nullptr, nullptr, ky::Mat4()));
        models.back()->setAnimTree(std::make_unique<vorl::AnimTree>(std::make_unique<ClockNode>(clock)));
    }

    f.time(100000);
    f.frame();
    f.send(streamtest::rangeRecord(0, 100000));
    f.send(streamtest::syncRecord());
    f.frame(0);
    f.requests();
    // Sought to 30 s at normal speed, then played on in steps of 0.05 s.
    world->seekTimescope(30.0f, 1.0f);
    f.frame(0);
    f.send(streamtest::syncRecord());
    int jumps = 0, steps = 0;
    float sinceJump = 0;
    for (int frame = 0; frame < 6; ++frame) {
        f.frame(frame == 0 ? 0.0f : 0.05f);
        const client::TimescopeTime& t = world->timescope().getTimescope();
        world->update();
        world->postUpdate();
        if (t.discontinuous) {
            ++jumps;
            sinceJump = 0;
        } else {
            ++steps;
            sinceJump += t.step;
        }
        for (const Clock& clock : clocks) {
            ASSERT_EQ(clock.seeks, jumps) << "frame " << frame;
            if (jumps > 0) {
                ASSERT_FLOAT_EQ(clock.seekedTo, t.time - sinceJump) << "frame " << frame;
            }
            ASSERT_NEAR(clock.advanced, sinceJump, 1e-5f) << "frame " << frame;
        }
    }
    EXPECT_GE(jumps, 1) << "the seek is a jump";
    EXPECT_GE(steps, 3);
    EXPECT_GT(clocks[0].advanced, 0.1f);
    EXPECT_EQ(idle.animationWorldIfMade(), nullptr) << "an aspect without models gets no animation world";

    models.clear();
    world.reset();
}

}  // namespace
