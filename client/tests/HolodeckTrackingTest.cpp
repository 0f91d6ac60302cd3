// A holodeck's tracking requests without a game: a request with nothing to
// track plays the error cue (heard in the real mixer's output) and reports
// tracking off; clicks end tracking by button and camera kind; a zoom to
// another level ends layer following but not tracking; tracking a unit
// that is gone reports the end.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "AudioTestSupport.h"
#include "client/audio/FmodAudioWrapper.h"
#include "client/camera/PlanetCameraController.h"
#include "client/camera/PlanetSpecialCameraControllers.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/Holodeck.h"
#include "client/tests/CameraTestSupport.h"
#include "client/ui/UIBridge.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/profiler/Profiler.h"

namespace {

using namespace audiotest;

// Builds a holodeck on a real audio wrapper, a view and a UI bridge, then drives it by calling its
// methods or setting its public fields directly, with no frame step. Results are read in three
// places: the holodeck's own flags, the mixer output pulled by hand, and the messages the bridge
// passes to a recording callback. Those messages pile up for the length of a test, so checks
// compare counts or take the newest one.
constexpr const char* kProject = R"({
  "qv_audio_project": 1,
  "categories": [{"path": "master"}, {"path": "SFX"}],
  "events": [{"path": "/SE/UI/UI_Error", "sound": "error.wav", "category": "SFX"}]
})";

struct HolodeckTracking : ::testing::Test {
    HolodeckTracking()
    {
        folder.write("QV.fev", kProject);
        // The name has to match the event's "sound" entry in the project text, or the cue would
        // have no sample to play.
        folder.write("error.wav", wav(square(200, 0.5f, 0.5f), 48000, 1));
        // The wrapper owns the output object, while the fixture keeps the shared state behind it,
        // which is what the tests pull samples from.
        audio = std::make_unique<vorl::FmodAudioWrapper>(folder.mediaPath(), "QV.fev", "Quorvant", false, false, false,
                                                         std::make_unique<PulledOutput>(output));
        services.uiQueue = &queue;
        services.clock = [] { return 100.0; };
        // The callback writes into a fixture member, so `sent` is declared before the bridge and
        // outlives it.
        services.messageRecord = [this](const ky::Json& m) { sent.push_back(m); };
        bridge = std::make_unique<client::UIBridge>(services);
        view = std::make_unique<client::ClientView>(0, &interface, nullptr, profiler, nullptr, audio.get());
        // The 3 comes back as "holodeck_id" in the messages checked below.
        holodeck = std::make_unique<client::Holodeck>(nullptr, 3, *view, bridge.get());
    }
    ~HolodeckTracking() override
    {
        // The holodeck was built on the view and the bridge, so it goes first, then the view,
        // while the audio and interface given to the view still exist.
        holodeck.reset();
        view.reset();
    }
    std::vector<ky::Json> sentOfType(const std::string& type) const
    {
        // Copies keep the order of arrival, so back() is the latest message of that type.
        std::vector<ky::Json> out;
        for (const ky::Json& m : sent)
            if (m.get("message_type").toString() == type)
                out.push_back(m);
        return out;
    }

    camera_test::TuningReset tuning;
    ProjectFolder folder;
    std::shared_ptr<PulledOutput::Shared> output = std::make_shared<PulledOutput::Shared>();
    std::unique_ptr<vorl::FmodAudioWrapper> audio;
    ky::ThreadSafeTaskQueue queue;
    client::UIBridge::Services services;
    std::vector<ky::Json> sent;
    std::unique_ptr<client::UIBridge> bridge;
    vorl::Profiler profiler;
    client::ClientInterface interface;
    std::unique_ptr<client::ClientView> view;
    std::unique_ptr<client::Holodeck> holodeck;
};

TEST_F(HolodeckTracking, NothingToTrackPlaysTheErrorCueAndReportsTrackingOff)
{
    ASSERT_TRUE(audio->isInitialised());
    // The first block is thrown away; only the second is measured as the silent baseline.
    pull(*output, 4800);
    EXPECT_EQ(levels(pull(*output, 4800)).peak, 0.0f) << "silent before";
    holodeck->setTracking(true, -1, false, true);
    EXPECT_FALSE(holodeck->tracking);
    EXPECT_GT(levels(pull(*output, 4800)).peak, 0.1f) << "the error cue plays";
    const std::vector<ky::Json> tracking = sentOfType("camera_tracking");
    ASSERT_EQ(tracking.size(), 1u);
    ky::Json m = tracking[0];
    // The location is overwritten with a fixed value because the text comparison covers the whole
    // message, including key order.
    m.set("location", ky::Json("L"));
    EXPECT_EQ(m.toString(), R"({"message_type":"camera_tracking","camera_type":"space","holodeck_id":3,)"
                            R"("location":"L","tracking":false,"tracked_unit":-1,"tracked_units":[],)"
                            R"("tracked_unit_index":0})");
    // A control group that does not exist is nothing to track either.
    holodeck->setTracking(true, 4, false, false);
    EXPECT_FALSE(holodeck->tracking);
    // The total is cumulative: one message from the first request plus one from this one.
    EXPECT_EQ(sentOfType("camera_tracking").size(), 2u);
    // Off while off: nothing to say.
    holodeck->setTracking(false, -1, false, false);
    EXPECT_EQ(sentOfType("camera_tracking").size(), 2u);
}

TEST_F(HolodeckTracking, UnitsThatAreNotInTheWorldEndTracking)
{
    // Ids of a set with no client world behind them: no unit, no tracking.
    interface.selection = std::vector<int32_t>{7, 8};
    // With -1 as the group, the request goes by the selection set above; ids 7 and 8 resolve to no
    // unit, so neither stays in trackedIds.
    holodeck->setTracking(true, -1, false, false);
    EXPECT_FALSE(holodeck->tracking);
    EXPECT_TRUE(holodeck->trackedIds.empty());
    EXPECT_EQ(holodeck->currentTrackedUnit(), nullptr);
    EXPECT_EQ(holodeck->trackedUnit, -1);
}

TEST_F(HolodeckTracking, ClicksEndTrackingByButtonAndCameraKind)
{
    // In these rows tracking ends when secondButton equals (treatAsPov || povCamera). For example,
    // false/true/false gives true against false, so tracking goes on, while true/true/false
    // matches and ends it.
    const struct {
        bool treatAsPov;
        bool secondButton;
        bool povCamera;
        bool ends;
    } kCases[] = {
        {false, false, false, true},  // a first-button click in a normal camera
        {false, true, false, false},  // the second button there issues an order
        {true, true, false, true},    // a spectator's second button
        {true, false, false, false},
        {false, true, true, true},    // the point-of-view camera's second button
        {false, false, true, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.treatAsPov << c.secondButton << c.povCamera);
        // The cast gives both branches of the conditional a common type, since shared pointers to
        // two different controllers have none.
        holodeck->getCamera().setController(
            c.povCamera ? std::shared_ptr<client::CameraController>(
                              std::make_shared<client::PlanetPovCameraController>(nullptr, nullptr))
                        : std::make_shared<client::PlanetCameraController>(nullptr),
            0);
        // An earlier row may have cleared both flags, so each row sets them again.
        holodeck->tracking = true;
        holodeck->layerFollow = true;
        // Counted after the controller change, so that only messages caused by the click make the
        // difference.
        const size_t before = sentOfType("camera_tracking").size();
        holodeck->endTrackingOnClick(c.treatAsPov, c.secondButton);
        EXPECT_EQ(holodeck->tracking, !c.ends);
        EXPECT_EQ(holodeck->layerFollow, !c.ends);
        EXPECT_EQ(sentOfType("camera_tracking").size(), before + (c.ends ? 1 : 0));
    }
    // Not tracking: a click does nothing.
    holodeck->tracking = false;
    // Layer following is switched on without tracking to show that the click leaves it alone when
    // tracking is off.
    holodeck->layerFollow = true;
    holodeck->endTrackingOnClick(false, false);
    EXPECT_TRUE(holodeck->layerFollow);
}

TEST_F(HolodeckTracking, AZoomToAnotherLevelEndsLayerFollowingOnly)
{
    // In these rows layer 2 goes with "air" and "surface", 0 with "orbital" and 1 with
    // "celestial"; any other pairing listed stops following.
    const struct {
        int32_t layer;
        const char* level;
        bool follows;
    } kCases[] = {
        {2, "air", true}, {2, "surface", true}, {2, "orbital", false}, {0, "orbital", true},
        {0, "celestial", false}, {1, "celestial", true}, {1, "air", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.level);
        holodeck->tracking = true;
        holodeck->layerFollow = true;
        holodeck->trackingLayer = c.layer;
        holodeck->onZoomLevelChanged(c.level);
        EXPECT_EQ(holodeck->layerFollow, c.follows);
        EXPECT_TRUE(holodeck->tracking);
        // The zoom message is sent whether or not following ends, and its fields sit inside a
        // payload, unlike the flat tracking message.
        const ky::Json zoom = sentOfType("zoom_level").back();
        EXPECT_EQ(zoom.toString(), std::string(R"({"message_type":"zoom_level","payload":{"zoom_level":")") +
                                       c.level + R"(","holodeck_id":3}})");
    }
    // The manual camera input's stop: off, reported once.
    const size_t before = sentOfType("camera_tracking").size();
    // The last row leaves tracking on, so the first stop sends one message and the second, finding
    // it off, sends none.
    holodeck->stopTracking();
    holodeck->stopTracking();
    EXPECT_FALSE(holodeck->tracking);
    EXPECT_FALSE(holodeck->layerFollow);
    EXPECT_EQ(sentOfType("camera_tracking").size(), before + 1);
}

}  // namespace
