// The view's current planet on a real built planet: the frame's step adopts
// the world's first planet once the planets are ready, and placement under
// way starts again on it only on the main thread's post-update (the step
// runs on a worker); a holodeck's new planet re-enters placement at once.
#include <gtest/gtest.h>

#include <memory>

#include "cmake/TestPaths.h"
#include "ViewWorldFixture.h"

namespace {

using viewworldtest::ViewWorldFixture;

constexpr const char kPylon[] = "/qv/units/pylon/pylon.json";

class ClientViewFrame : public ViewWorldFixture {
protected:
    ClientViewFrame() : ViewWorldFixture(qvtest::sourceDir() + "/server/media/qv/specs/nav.json")
    {
        write(kPylon, R"({"unit_types": ["UNITTYPE_Structure"], "spawn_layers": "WL_LandHorizontal",
                          "placement_size": [3, 3], "mesh_bounds": [3, 3, 4]})");
        view.specLib = lib.get();
        view.mainQueue = &main;
    }
    ~ClientViewFrame() override { view.endFabMode(); }
    void settle()
    {
        for (int i = 0; i < 8; ++i) {
            pool.run();
            main.run();
        }
    }
};

TEST_F(ClientViewFrame, TheFirstPlanetIsAdoptedAndPlacementFollowsOnTheMainThread)
{
    view.update(0.01f);
    EXPECT_EQ(view.getCurrentPlanet(), nullptr) << "no planets yet";
    auto first = finishedPlanet(4);
    auto second = finishedPlanet(5);

    // Placement under way on the second planet, before any is current.
    view.setupBuildTarget(second.get(), kPylon);
    settle();
    ASSERT_NE(view.getBuildSpec(), nullptr);
    ky::Vec3<float> p = second->snapToSurface({0, 0, 150}, 0);
    ky::Quat<float> q = ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(p));
    view.updateFabPreview(second.get(), p, p * 3.0f, q, false);
    ASSERT_TRUE(view.isPlacing());

    // The step (the worker's) adopts the first planet and leaves the
    // placement as it is.
    view.update(0.01f);
    EXPECT_EQ(view.getCurrentPlanet(), first.get());
    EXPECT_TRUE(view.hasDeferredPlacement());
    EXPECT_NE(view.getBuildSpec(), nullptr) << "not set up again on the worker";
    EXPECT_EQ(view.getBuildSpecPath(), kPylon);

    // The main thread's post-update sets it up again, and the spec loads.
    view.postUpdate();
    EXPECT_FALSE(view.hasDeferredPlacement());
    EXPECT_EQ(view.getBuildSpec(), nullptr) << "fetching again";
    EXPECT_EQ(view.getBuildSpecPath(), kPylon);
    settle();
    EXPECT_NE(view.getBuildSpec(), nullptr);

    // A holodeck's planet: at once, on the main thread; the same planet
    // again changes nothing.
    view.updateFabPreview(first.get(), p, p * 3.0f, q, false);
    view.setCurrentPlanet(second.get());
    EXPECT_EQ(view.getCurrentPlanet(), second.get());
    EXPECT_EQ(view.getBuildSpec(), nullptr);
    settle();
    const auto* spec = view.getBuildSpec();
    view.setCurrentPlanet(second.get());
    EXPECT_EQ(view.getBuildSpec(), spec);
    view.setCurrentPlanet(nullptr);
    EXPECT_EQ(view.getCurrentPlanet(), second.get());

    // Without placement the adoption leaves nothing for the main thread.
    view.endFabMode();
    second.reset();
    view.update(0.01f);
    EXPECT_FALSE(view.hasDeferredPlacement());
}

}  // namespace
