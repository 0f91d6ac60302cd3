// A client view attached to a real stream, its client world set up to
// finish planets: a real built planet (the "BGTaskQueue" pool, the stock nav
// spec), the main-thread queue the stages post to, and a holodeck on the
// view with its camera's input and bindings.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "PlanetBuildSupport.h"
#include "StreamFixture.h"
#include "ViewpointSupport.h"
#include "client/tests/HolodeckTestSupport.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/tests/CameraTestSupport.h"
#include "client/view/HolodeckCamera.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/platform/UIEvent.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/tests/SpecTestUtil.h"
#include "vorl/threads/ThreadPool.h"

namespace viewworldtest {

using namespace viewpointtest;

inline std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ViewWorldFixture : public spec_test::SpecFixture {
protected:
    static void TearDownTestSuite() { planettest::releaseSmallPlanet(); }
    // navSpec: the server's stock nav spec in the source tree.
    explicit ViewWorldFixture(const std::string& navSpec)
    {
        write("/qv/specs/nav.json", fileText(navSpec));
        view.attachClientWorld(*f.viewer);
        client::ClientWorld& w = world();
        w.planetBuilders = {planettest::smallBuiltPlanet()};
        w.mainQueue = &main;
        w.backgroundQueue = &background;
        w.specLib = lib.get();
        holodeck.placement = {0, 0, 1, 1};
        // The tests drive the controllers themselves: no switch to the
        // planet camera when the planets are ready (HolodeckGameTest's).
        holodeck.planetCameraPending = false;
    }
    ~ViewWorldFixture() override { main.run(); }

    client::ClientWorld& world() { return view.getClient()->getWorld(); }
    // A planet of the world at the origin, through its finishing stages.
    std::unique_ptr<client::ClientPlanet> finishedPlanet(int32_t id)
    {
        client::PlanetState& s = states.emplace_back();  // a planet keeps its state's address
        s.id = id;
        s.min_ground_height = 80;
        s.max_ground_height = 120;
        auto planet = std::make_unique<client::ClientPlanet>(world(), s, at(0));
        main.run();
        planet->finishEvent().wait();
        main.run();
        return planet;
    }
    client::HolodeckCamera& cam() { return holodeck.getViewCamera(); }
    client::CameraController& active() { return *cam().getCamera().activeController(); }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            holodecktest::frame(holodeck, true);
    }
    void key(int32_t code, bool pressed)
    {
        vorl::UIEvent e;
        e.type = vorl::UIEvent::Key;
        e.a = code;
        e.b = pressed ? 0 : 1;
        cam().handleInputEvent(e);
    }
    ky::Json call(const std::string& name, const char* args)
    {
        std::optional<ky::Json> r = cam().callBinding(name, ky::Json::parse(args));
        EXPECT_TRUE(r) << name;
        return r.value_or(ky::Json());
    }
    ky::Vec3<float> eye() { return cam().getCamera().getCameraToWorld().translation(); }

    std::deque<client::PlanetState> states;  // outlive the tests' planets
    camera_test::TuningReset tuning;
    ky::ThreadSafeTaskQueue main;
    vorl::ThreadPool background{2, "BGTaskQueue"};
    streamtest::StreamFixture f;
    vorl::Profiler profiler;
    client::ClientInterface interface;
    client::ClientView view{0, &interface, nullptr, profiler, nullptr, nullptr};
    client::Holodeck holodeck{0, view};
};

}  // namespace viewworldtest
