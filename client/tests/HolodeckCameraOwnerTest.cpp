// A holodeck as its camera's owner over a client view with a world: the
// viewpoint camera's view volume (40 degrees on the shorter side), none
// for a collapsed viewport, swapping cameras (records only within one
// view; tracking unless the holodeck follows another), the follow relation
// handed over by focus, and the planet camera once the planets are ready,
// blended in over 0.3 s.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cmake/TestPaths.h"
#include "ViewWorldFixture.h"
#include "client/camera/PlanetCameraController.h"
#include "client/tests/HolodeckTestSupport.h"
#include "client/ui/UIBridge.h"

namespace {

// Builds holodecks on the fixture's client view and joins them to a UI bridge whose record
// callback appends outgoing messages to one shared list. The tests run frames, then compare the
// holodeck's camera, its viewpoint record and its tracking state with that list. Because setup
// sends messages too, the list is cleared just before the step under test. Holodecks start with
// the automatic planet camera switched off, so a test that wants it must turn it on.
struct HolodeckCameraOwner : viewworldtest::ViewWorldFixture {
    HolodeckCameraOwner() : ViewWorldFixture(qvtest::sourceDir() + "/server/media/qv/specs/nav.json")
    {
        services.uiQueue = &queue;
        services.clock = [] { return 100.0; };
        // The callback writes to the list through this fixture, which is why the list is declared
        // before the bridge and outlives it.
        services.messageRecord = [this](const ky::Json& m) { sent.push_back(m); };
        bridge = std::make_unique<client::UIBridge>(services);
    }
    std::unique_ptr<client::Holodeck> make(client::ClientView& on, int32_t id)
    {
        auto h = std::make_unique<client::Holodeck>(nullptr, id, on, bridge.get());
        h->placement = {0, 0, 1, 1};
        // Keeps the space camera in place even when a planet is ready; otherwise a frame could
        // change the controller under a test about something else.
        h->planetCameraPending = false;
        return h;
    }
    // Joins message type, camera type and holodeck id, so a planet camera on holodeck 1 reads
    // camera_type:planet:1. Order and count are kept, so comparing the whole list also catches
    // extra messages.
    std::vector<std::string> typesSent() const
    {
        std::vector<std::string> out;
        for (const ky::Json& m : sent)
            out.push_back(m.get("message_type").toString() + ":" + m.get("camera_type").toString() + ":" +
                          m.get("holodeck_id").toString());
        return out;
    }

    ky::ThreadSafeTaskQueue queue;
    client::UIBridge::Services services;
    std::vector<ky::Json> sent;
    std::unique_ptr<client::UIBridge> bridge;
};

TEST_F(HolodeckCameraOwner, TheViewVolumeSpansFortyDegreesAcrossTheShorterSide)
{
    const float fov = client::Camera::kDefaultFieldOfView;
    const struct {
        int32_t w, h;
        float tanX, tanY;
    } kCases[] = {
        {1000, 500, 0.7279f, 0.3640f},
        {500, 1000, 0.3640f, 0.7279f},
        {320, 320, 0.3640f, 0.3640f},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        // Half of 40 degrees is 20, and tan 20 is 0.3640. The longer side is scaled by the aspect:
        // at 1000 x 500 that is 0.3640 x 2 = 0.7279 across, with the height unchanged.
        const auto [tanX, tanY] = client::Holodeck::viewTangents(fov, c.w, c.h);
        EXPECT_NEAR(tanX, c.tanX, 1e-4);
        EXPECT_NEAR(tanY, c.tanY, 1e-4);
    }
    // What the frame step gives the viewpoint camera and the sounds, in a
    // 1000 x 500 window.
    std::unique_ptr<client::Holodeck> h = make(view, 1);
    holodecktest::frame(*h, true, 0.01, 1000, 500);
    ASSERT_NE(h->getViewpointCamera(), nullptr);
    ASSERT_TRUE(h->hasAudioCamera());
    const client::Camera& c = h->getCamera();
    const ky::Mat4& toWorld = c.getCameraToWorld();
    const client::Camera::NearFar nf = c.nearFar();
    // The expected volume is rebuilt from the camera's pose and near and far distances after the
    // frame, with 0.3490658 radians being 20 degrees. Only the tangents are stated independently.
    const client::WorldAudioCamera want = client::Holodeck::audioCameraFor(
        toWorld.translation(), ky::Quat<float>::fromMatrix(toWorld), std::tan(0.3490658f) * 2, std::tan(0.3490658f),
        nf.nearDistance, nf.farDistance);
    const client::WorldAudioCamera& got = h->getAudioCamera();
    // Fatal, since the loop indexes both lists by the first one's size.
    ASSERT_EQ(got.frustum.size(), want.frustum.size());
    for (size_t i = 0; i < got.frustum.size(); ++i) {
        EXPECT_NEAR(ky::length(got.frustum[i].normal - want.frustum[i].normal), 0, 1e-4) << "plane " << i;
        EXPECT_NEAR(got.frustum[i].offset, want.frustum[i].offset, 1e-2) << "plane " << i;
    }
    // The camera's own projection agrees: the shorter side spans 40 degrees.
    EXPECT_NEAR(1 / c.getProjection().m[5], 0.3640f, 1e-4);
    // The projection's diagonal holds the reciprocals of the half-angle tangents, so inverting an
    // entry gives the tangent back.
    EXPECT_NEAR(1 / c.getProjection().m[0], 0.7279f, 1e-4);
}

TEST_F(HolodeckCameraOwner, ACollapsedViewportTellsTheServerNothing)
{
    std::unique_ptr<client::Holodeck> h = make(view, 1);
    // Left and right are both 0.5, so the viewport has no width though it keeps its full height.
    h->placement = {0.5f, 0, 0.5f, 1};
    holodecktest::frame(*h, true);
    EXPECT_EQ(h->getViewpointCamera(), nullptr);
    EXPECT_FALSE(h->hasAudioCamera());
    h->placement = {0, 0, 1, 1};
    holodecktest::frame(*h, true);
    EXPECT_NE(h->getViewpointCamera(), nullptr);
    // Hidden: the record goes (and comes back when shown).
    h->visible = false;
    // An update alone drops the record.
    h->update(0.01);
    EXPECT_EQ(h->getViewpointCamera(), nullptr);
    h->visible = true;
    holodecktest::frame(*h, true);
    EXPECT_NE(h->getViewpointCamera(), nullptr);
}

TEST_F(HolodeckCameraOwner, SwappingCamerasExchangesRecordsOnlyWithinAView)
{
    // A second view on the same interface and the same world, so only the view differs when
    // cameras are swapped across.
    client::ClientView other{1, &interface, nullptr, profiler, nullptr, nullptr};
    other.attachClientWorld(*f.viewer);
    std::unique_ptr<client::Holodeck> a = make(view, 1), b = make(view, 2), c = make(other, 3);
    for (client::Holodeck* h : {a.get(), b.get(), c.get()})
        holodecktest::frame(*h, false);
    const client::ClientViewpointCamera* ra = a->getViewpointCamera();
    const client::ClientViewpointCamera* rb = b->getViewpointCamera();
    const client::ClientViewpointCamera* rc = c->getViewpointCamera();
    ASSERT_TRUE(ra && rb && rc);
    // Cameras are followed by address: this one goes from a to b to c in the swaps below.
    client::Camera* ca = &a->getCamera();
    client::Camera* cb = &b->getCamera();
    // Gives the two cameras different kinds, so the messages after the swap show which holodeck
    // received which.
    b->getCamera().setController(std::make_shared<client::PlanetCameraController>(nullptr), 0);
    a->tracking = true;
    a->trackedIds = {41, 42};
    a->trackedIndex = 1;
    a->trackedUnit = 42;
    // Drops what the first frames and the new controller sent, leaving only the swap's messages.
    sent.clear();

    a->swapCamera(*b);
    EXPECT_EQ(&a->getCamera(), cb);
    EXPECT_EQ(&b->getCamera(), ca);
    EXPECT_EQ(a->getCamera().getListener(), a.get()) << "each camera answers to its new holodeck";
    EXPECT_EQ(b->getCamera().getListener(), b.get());
    EXPECT_EQ(&a->getViewCamera().getCamera(), cb) << "the input follows the camera";
    EXPECT_EQ(a->getViewpointCamera(), rb) << "one view: the records go with the cameras";
    EXPECT_EQ(b->getViewpointCamera(), ra);
    // Tracking goes with the camera: the ids, the index and the current unit move to b, and a
    // stops tracking.
    EXPECT_FALSE(a->tracking);
    EXPECT_TRUE(b->tracking);
    EXPECT_EQ(b->trackedIds, (std::unordered_set<int32_t>{41, 42}));
    EXPECT_EQ(b->trackedIndex, 1u);
    EXPECT_EQ(b->trackedUnit, 42);
    // One message for each of the two holodecks, the caller's first, naming the kind of camera it
    // now has.
    EXPECT_EQ(typesSent(), (std::vector<std::string>{"camera_type:planet:1", "camera_type:space:2"}));

    b->swapCamera(*c);
    // A record belongs to its view, so the camera changes hands here and the records stay behind.
    EXPECT_EQ(b->getViewpointCamera(), ra) << "another view: each keeps its own record";
    EXPECT_EQ(c->getViewpointCamera(), rc);
    EXPECT_EQ(&c->getCamera(), ca);
    EXPECT_TRUE(c->tracking);

    // One that tracks while following another holodeck keeps its state.
    c->followHolodeck = 1;
    // Following makes the tracking state the holodeck's own, so it neither leaves with the camera
    // nor reaches a.
    c->swapCamera(*a);
    EXPECT_TRUE(c->tracking);
    EXPECT_EQ(c->followHolodeck, 1);
    EXPECT_FALSE(a->tracking);
    // Frames go on with the exchanged cameras.
    for (client::Holodeck* h : {a.get(), b.get(), c.get()})
        holodecktest::frame(*h, false);
    c->tracking = false;
}

TEST_F(HolodeckCameraOwner, ThePlanetCameraComesWithReadyPlanets)
{
    std::unique_ptr<client::Holodeck> h = make(view, 4);
    // With no planet ready the request stays pending and the space camera remains; the first frame
    // after one is ready fulfils it and clears the flag.
    h->planetCameraPending = true;
    holodecktest::frame(*h, true);
    EXPECT_EQ(h->getCamera().activeController()->getKind(), client::kCameraSpace) << "no planet yet";
    std::unique_ptr<client::ClientPlanet> planet = finishedPlanet(5);
    sent.clear();
    holodecktest::frame(*h, true);
    ASSERT_EQ(h->getCamera().activeController()->getKind(), client::kCameraPlanet);
    EXPECT_FALSE(h->planetCameraPending);
    // Guards the indexing below. The order is fixed: camera type, then focus, then zoom level.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0].get("camera_type").toString(), "planet");
    EXPECT_EQ(sent[1].get("message_type").toString(), "focus_planet_changed");
    // With one planet in the list, index 1 is one past the end and stands for no focus, matched by
    // the id of -1.
    EXPECT_EQ(sent[1].get("focus_planet").toNumber(-1), 1) << "one planet: the list's length";
    EXPECT_EQ(sent[1].get("focus_planet_id").toNumber(0), -1);
    EXPECT_EQ(sent[2].get("payload").get("zoom_level").toString(), "celestial");
    // The switch blends for 0.3 s (its frame took 0.01 of it).
    EXPECT_TRUE(h->getCamera().isBlending());
    holodecktest::frame(*h, true, 0.25);
    EXPECT_TRUE(h->getCamera().isBlending()) << "0.26 s in";
    holodecktest::frame(*h, true, 0.05);
    EXPECT_FALSE(h->getCamera().isBlending()) << "0.31 s in";
    // The camera goes to the planet: its index and id, and the
    // interface's focus follows.
    sent.clear();
    // The binding takes the index in the planet list, 0 here, while the interface keeps the
    // planet's id, 5.
    ASSERT_TRUE(h->getViewCamera().callBinding("camera.focusPlanet", ky::Json::parse("[0]")));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().get("focus_planet").toNumber(-1), 0);
    EXPECT_EQ(sent.back().get("focus_planet_id").toNumber(-1), 5);
    EXPECT_EQ(h->getFocusPlanet(), planet.get());
    EXPECT_EQ(interface.focusPlanetId, 5);
    EXPECT_EQ(view.getCurrentPlanet(), planet.get()) << "the view's current planet follows";
    // A dead planet is left for the system view.
    planet.reset();
    // The planet is destroyed between frames, and the next frame must let go of it: the
    // controller's planet id becomes -1 and the focus null.
    holodecktest::frame(*h, true);
    EXPECT_EQ(h->getCamera().activeController()->getPlanetId(), -1);
    EXPECT_EQ(h->getFocusPlanet(), nullptr);
}

}  // namespace
