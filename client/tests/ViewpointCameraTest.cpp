// The viewpoint's cameras over the test's stream: what reaches the server's
// evaluator (the bytes of the three payloads), which changes count, how
// often one camera goes, lowest free ids, and records that outlive their
// camera or their viewpoint.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ClientLogCapture.h"
#include "ViewpointSupport.h"

namespace {

using namespace viewpointtest;
using Bytes = std::vector<uint8_t>;

// The evaluator payloads the client sent since the last look (its pipe
// flushes them in the next frame's step).
std::vector<Bytes> payloads(ViewpointHarness& h)
{
    std::vector<Bytes> out;
    for (const streamtest::Request& q : h.f.requests())
        if (q.op == 2)
            out.push_back(q.payload);
    return out;
}

// Sends the camera updates, then lets the resend interval pass.
std::vector<Bytes> sendAndWait(ViewpointHarness& h)
{
    h.viewpoint->sendCameraUpdates();
    h.f.frame(0);
    std::vector<Bytes> out = payloads(h);
    h.f.frame(0.25f);
    return out;
}

struct Camera {
    int32_t planet = 7;
    ky::Vec3<float> pos{1, 2, 3};
    ky::Quat<float> orient{0, 0, 0, 1};
    float tan[4] = {-0.5f, -0.25f, 0.5f, 0.25f};
    float nearD = 1, farD = 1000;
    void apply(client::ClientViewpointCamera& c) const
    {
        c.set(planet, pos, orient, tan[0], tan[1], tan[2], tan[3], nearD, farD);
    }
};

Bytes closedPayload(uint32_t id)
{
    Bytes b{2};
    trelproto::writeVarUInt32(b, id);
    return b;
}

TEST(ViewpointCamera, PayloadsCarryEveryValueAndIdsAreTheLowestFree)
{
    ViewpointHarness h;
    auto first = h.viewpoint->createCamera();
    auto second = h.viewpoint->createCamera();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->getId(), 0);
    EXPECT_EQ(second->getId(), 1);

    Camera c;
    c.planet = -1;
    c.apply(*first);
    std::vector<Bytes> sent = sendAndWait(h);
    ASSERT_EQ(sent.size(), 1u) << "the second camera was never set";
    Bytes want{2};
    trelproto::writeVarUInt32(want, 0);
    trelproto::writeVarUInt32(want, 4294967295u);
    for (float v : {1.0f, 2.0f, 3.0f, 0.0f, 0.0f, 0.0f, 1.0f, -0.5f, -0.25f, 0.5f, 0.25f, 1.0f, 1000.0f})
        trelproto::writeFloat32(want, v);
    EXPECT_EQ(sent[0], want);

    // The first view goes: its close message, then its id is free again.
    first.reset();
    EXPECT_EQ(h.viewpoint->cameraRecordCount(), 2u) << "kept until the close message goes";
    EXPECT_EQ(sendAndWait(h), std::vector<Bytes>{closedPayload(0)});
    EXPECT_EQ(h.viewpoint->cameraRecordCount(), 1u);
    auto third = h.viewpoint->createCamera();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->getId(), 0);

    // Culling off: one byte 0, once; cameras wait until it is on again.
    h.viewpoint->setServerCulling(false);
    c.apply(*third);
    EXPECT_EQ(sendAndWait(h), std::vector<Bytes>{Bytes{0}});
    EXPECT_TRUE(sendAndWait(h).empty());
    h.viewpoint->setServerCulling(true);
    EXPECT_EQ(sendAndWait(h).size(), 1u);
}

TEST(ViewpointCamera, OnlyChangesAtTheThresholdsAreSent)
{
    struct Case {
        const char* what;
        void (*change)(Camera&);
        bool sent;
    };
    const Case cases[] = {
        {"same camera", [](Camera&) {}, false},
        {"another planet", [](Camera& c) { c.planet = 8; }, true},
        {"moved 0.999 mm", [](Camera& c) { c.pos.x += 0.000999f; }, false},
        {"moved 1.1 mm", [](Camera& c) { c.pos.x += 0.0011f; }, true},
        {"turned 0.5 degrees", [](Camera& c) { c.orient = {0, 0, std::sin(0.25f * 0.0174533f), std::cos(0.25f * 0.0174533f)}; }, false},
        {"turned 1 degree", [](Camera& c) { c.orient = {0, 0, std::sin(0.5f * 0.0174533f), std::cos(0.5f * 0.0174533f)}; }, true},
        {"min corner 0.9e-3", [](Camera& c) { c.tan[0] += 0.0009f; }, false},
        {"max corner 1.1e-3", [](Camera& c) { c.tan[3] += 0.0011f; }, true},
        {"near 0.0009", [](Camera& c) { c.nearD += 0.0009f; }, false},
        {"near 0.002", [](Camera& c) { c.nearD += 0.002f; }, true},
        {"far 0.0005", [](Camera& c) { c.farD += 0.0005f; }, false},
        {"far 0.0625", [](Camera& c) { c.farD += 0.0625f; }, true},
    };
    for (const Case& k : cases) {
        ViewpointHarness h;
        auto cam = h.viewpoint->createCamera();
        Camera c;
        c.apply(*cam);
        ASSERT_EQ(sendAndWait(h).size(), 1u) << k.what;
        k.change(c);
        c.apply(*cam);
        EXPECT_EQ(sendAndWait(h).size(), k.sent ? 1u : 0u) << k.what;
    }
}

TEST(ViewpointCamera, ACameraChangingEveryFrameGoesAtMostEveryFifthOfASecond)
{
    ViewpointHarness h;
    auto cam = h.viewpoint->createCamera();
    Camera c;
    std::vector<int> framesSent;
    for (int frame = 0; frame < 12; ++frame) {
        c.pos.x += 1;
        c.apply(*cam);
        h.viewpoint->sendCameraUpdates();
        h.f.frame(0.0625f);
        if (!payloads(h).empty())
            framesSent.push_back(frame);
    }
    // Sent in frame 0; the timer (0.2 s) runs out in the fourth 1/16 s step.
    EXPECT_EQ(framesSent, (std::vector<int>{0, 4, 8}));
}

TEST(ViewpointCamera, RecordsOutliveTheirCameraOrTheirViewpoint)
{
    ViewpointHarness h;
    auto kept = h.viewpoint->createCamera();
    auto dropped = h.viewpoint->createCamera();
    Camera c;
    c.apply(*kept);
    // Culling off: a destroyed camera's record waits for culling to be on.
    h.viewpoint->setServerCulling(false);
    dropped.reset();
    EXPECT_EQ(sendAndWait(h), std::vector<Bytes>{Bytes{0}});
    EXPECT_EQ(h.viewpoint->cameraRecordCount(), 2u);
    // The viewpoint goes first: the closed record with it, the other one
    // with its camera, which stays usable until then.
    h.viewpoint.reset();
    c.pos.x = 50;
    c.apply(*kept);
    EXPECT_EQ(kept->getId(), 0);
    kept.reset();
}

TEST(ViewpointCamera, NonFiniteValuesAndCamerasPastTheServersLimitAreRefused)
{
    ViewpointHarness h;
    ClientLogCapture log;
    std::vector<std::unique_ptr<client::ClientViewpointCamera>> cams;
    for (int i = 0; i < client::ClientViewpoint::kMaxCameras; ++i)
        cams.push_back(h.viewpoint->createCamera());
    EXPECT_EQ(cams.back()->getId(), client::ClientViewpoint::kMaxCameras - 1);
    EXPECT_EQ(h.viewpoint->createCamera(), nullptr);
    EXPECT_TRUE(log.contains("ClientViewpoint::createCamera: refused"));
    cams.resize(1);
    Camera c;
    c.apply(*cams[0]);
    sendAndWait(h);  // the first set and the close messages
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    for (float v : bad) {
        Camera b = c;
        b.pos.y = v;
        b.apply(*cams[0]);
        Camera f = c;
        f.farD = v;
        f.apply(*cams[0]);
        EXPECT_TRUE(sendAndWait(h).empty()) << v;
    }
    EXPECT_TRUE(log.contains("ClientViewpointCamera::set: camera 0 refused: a value is not finite"));
    // A later finite camera goes as usual.
    c.pos.y = 9;
    c.apply(*cams[0]);
    EXPECT_EQ(sendAndWait(h).size(), 1u);
}

}  // namespace
