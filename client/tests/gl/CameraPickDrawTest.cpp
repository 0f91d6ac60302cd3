// The camera's picks against what Mesa draws: coloured markers placed in
// the world are drawn through the camera's view and projection (320 × 240,
// an oblique pose), read back, and the ray through each marker's drawn
// pixels meets it; a drag rectangle's frustum holds exactly the markers
// drawn inside the rectangle.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/tests/CameraTestSupport.h"
#include "render/scene/RasRen.h"
#include "render/tests/gl/GLTestUtil.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using client::CameraPose;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Depth reading and writing are off and the compare is always, so no marker can hide another by
// lying nearer, whatever their depths from 90 to 400. With culling off, a square draws whichever
// way its triangles wind.
const char kUnlitEffects[] = R"({"effects": [
  {"name": "unlit", "techniques": [
     {"name": "Default", "vertex": "mesh.vs", "pixel": "color.ps", "depth": {"read": false, "write": false, "compare": "always"},
      "rast": {"cullmode": "none"}}]}
]})";

struct NoPresent : vorl::Presenter {
    void present() override {}
};

class HeldPose : public client::CameraController {
public:
    explicit HeldPose(CameraPose pose) : CameraController(client::kCameraPlanet), pose(pose) {}
    // The pose is written anew on each update instead of being moved towards, so the camera has no
    // motion of its own to settle.
    void update(float) override { camera->targetPose() = pose; }
    CameraPose pose;
};

struct Marker {
    client::CameraPixel aim;  // where it is placed: on the ray through this pixel
    float depth;
    std::array<float, 3> color;
    // The answer expected from the drag frustum; centre and size below stay zero until the test
    // derives them from aim and depth.
    bool insideDrag;
    ky::Vec3<float> centre{};
    float size = 0;
};

class CameraPickDraw : public vorl::gltest::GLFixture {
protected:
    CameraPickDraw()
    {
        // The window, the viewport and the camera's rectangle all take these two constants. If
        // they differed, a pixel read back would no longer be the pixel the camera is asked about.
        windowWidth = kWidth;
        windowHeight = kHeight;
    }
    void SetUp() override
    {
        GLFixture::SetUp();
        // A skip here leaves the renderer, scene and viewport null, yet TearDown still runs, so
        // whatever it does has to work on empty members.
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        files.place("mesh.vs", vorl::gltest::kMeshVs);
        files.place("color.ps", vorl::gltest::kColorPs);
        files.place("test.json", kUnlitEffects);
        renderer = std::make_unique<vorl::RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        renderer->loadEffects("/shaders/test.json");
        scene = renderer->createScene();
        viewport = renderer->createSceneViewport(0, 0, kWidth, kHeight, scene.get());
        viewport->setColor({0, 0, 0, 1});
        renderer->addViewport(viewport.get());
    }
    void TearDown() override
    {
        // Users go before what they use: instances, then viewport and scene, then meshes, then the
        // renderer that made them. The base fixture comes last, once nothing created through the
        // renderer is left.
        instances.clear();
        viewport = nullptr;
        scene = nullptr;
        meshes.clear();
        renderer.reset();
        GLFixture::TearDown();
    }

    // A unit square centred on the origin in the xy plane.
    vorl::Mesh* square(const std::array<float, 3>& c)
    {
        float v[] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0.5f, 0.5f, 0, -0.5f, 0.5f, 0};
        // Two triangles share the diagonal from corner 0 to corner 2: six indices over four
        // vertices, which is the primitive count of 2 set on the group.
        uint16_t idx[] = {0, 1, 2, 0, 2, 3};
        vorl::MeshFactory& f = *renderer->getMeshFactory();
        auto vb = f.createVertexBuffer(vorl::Position3, 4, 0, 0);
        vb->setData(v, sizeof v);
        auto ib = f.createIndexBuffer(vorl::IF_UInt16, 6, 0, 0);
        ib->setData(idx, sizeof idx);
        vorl::MeshMaterialGroup group;
        group.name = "Body";
        group.material = vorl::Material(vorl::MaterialData::create("unlit"));
        group.material.setVector("Color", {c[0], c[1], c[2], 1});
        group.primitiveCount = 2;
        // The vector keeps the reference that owns the mesh. The raw pointer returned stays good
        // until TearDown clears the vector, even when later pushes make it grow.
        meshes.push_back(f.createMesh(vb.get(), ib.get(), &group, 1));
        return meshes.back().get();
    }

    // The frame read back, rows from the top as the window counts them.
    std::vector<std::array<uint8_t, 4>> readFrame()
    {
        renderer->beginFrame();
        renderer->present();
        // A row is 320 × 4 = 1280 bytes, a multiple of four, so OpenGL's default pack alignment
        // adds no padding and the pixels land tightly in this array.
        std::vector<std::array<uint8_t, 4>> bottomUp(size_t(kWidth) * kHeight);
        gl().glFinish();
        gl().glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
        std::vector<std::array<uint8_t, 4>> rows(bottomUp.size());
        // OpenGL hands back the bottom row first, while camera pixels count from the top. Row 0 of
        // the result is therefore read row 239, and row 40 is read row 199.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                rows[size_t(y) * kWidth + x] = bottomUp[size_t(kHeight - 1 - y) * kWidth + x];
        return rows;
    }

    NoPresent presenter;
    vorl::gltest::ShaderFiles files;
    vorl::AsyncParallelForDriver driver{2};
    std::unique_ptr<vorl::RasRen> renderer;
    ky::Ref<vorl::ren::Scene> scene;
    ky::Ref<vorl::ren::SceneViewport> viewport;
    std::vector<ky::Ref<vorl::Mesh>> meshes;
    std::vector<ky::Ref<vorl::ren::MeshInstance>> instances;
};

TEST_F(CameraPickDraw, RaysMeetTheDrawnMarkersAndTheDragFrustumHoldsThoseInside)
{
    camera_test::TestOwner owner;
    client::Camera camera(nullptr, &owner, {0, 0, kWidth, kHeight}, client::Camera::kDefaultFieldOfView);
    const CameraPose pose{{30, -40, 20}, ky::normalize(ky::Vec3<float>{1, 2, -0.5f}), {0, 0, 1}};
    camera.setController(std::make_shared<HeldPose>(pose), 0);
    // The held pose reaches the camera through an update, so one must run before the pose, the
    // rays and the matrices are asked for.
    camera.update(0.01f);

    // The drag rectangle (60, 40) - (200, 150); every marker well inside or
    // well outside it.
    std::vector<Marker> markers = {
        {{100, 80}, 120, {1, 0, 0}, true},    {{180, 140}, 300, {0, 1, 0}, true},
        {{30, 60}, 90, {0, 0, 1}, false},     {{250, 100}, 200, {1, 1, 0}, false},
        {{120, 200}, 150, {1, 0, 1}, false},  {{290, 20}, 400, {0, 1, 1}, false},
    };
    // The height one pixel covers at distance 1 near the middle of the view. Multiplied by a
    // marker's depth and by 6 it gives a square about six pixels wide; away from the middle it
    // comes out slightly larger, because depth is measured along the slanted ray and not along the
    // view axis.
    const float pixelAngle = 2 * std::tan(camera.fieldOfView / 2) / kHeight;  // the field of view is vertical here
    const client::CameraPose& eye = camera.getCurrentPose();
    const ky::Vec3<float> forward = ky::normalize(eye.forward);
    // The pose's up is the world's z and not perpendicular to forward, so the true axes are
    // rebuilt. Forward along (1, 2, -0.5) crossed with (0, 0, 1) gives (2, -1, 0), normalized to
    // about (0.894, -0.447, 0). The second cross product takes two perpendicular unit vectors and
    // needs no normalizing.
    const ky::Vec3<float> right = ky::normalize(ky::cross(forward, eye.up));
    const ky::Vec3<float> up = ky::cross(right, forward);
    for (Marker& m : markers) {
        const ky::Ray ray = camera.screenPointToRay(m.aim);
        m.centre = ray.origin + ray.direction * m.depth;
        m.size = m.depth * pixelAngle * 6;  // about six pixels across
        // The square faces the camera.
        ky::Mat4 at;
        // The columns are the square's x axis, y axis, normal and position. Only the first two
        // carry the size, since the square's own z is 0 throughout. Right crossed with up is
        // -forward, which keeps the basis right-handed and turns the normal towards the eye.
        for (int r = 0; r < 3; ++r) {
            at(r, 0) = right[r] * m.size;
            at(r, 1) = up[r] * m.size;
            at(r, 2) = -forward[r];
            at(r, 3) = m.centre[r];
        }
        instances.push_back(scene->createMeshInstance(square(m.color), nullptr, &at, 0));
    }
    // Drawing uses the camera's own matrices, so a disagreement between them and the camera's rays
    // shows up as a marker away from its aim.
    viewport->setProjection(camera.getProjection());
    viewport->setView(camera.getViewMatrix());
    const auto frame = readFrame();

    // The corners are given lower right first, as in a drag towards the upper left. The marker at
    // (120, 200) is within the x range but below the rectangle, and the one at (30, 60) within the
    // y range but left of it, so both axes have to bound the frustum.
    const ky::Frustum drag = camera.screenRectToFrustum({200, 150}, {60, 40});
    for (const Marker& m : markers) {
        SCOPED_TRACE(testing::Message() << "marker at " << m.aim.x << ", " << m.aim.y);
        // The centre of the marker's drawn pixels.
        double sx = 0, sy = 0;
        int count = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const auto& p = frame[size_t(y) * kWidth + x];
                // Each channel must be on the same side of half as the marker's. The six colours
                // differ in at least one channel, so yellow, for example, does not count red's
                // pixels, and the black background matches none.
                if ((p[0] > 128) == (m.color[0] > 0.5f) && (p[1] > 128) == (m.color[1] > 0.5f) &&
                    (p[2] > 128) == (m.color[2] > 0.5f) && (p[0] > 128 || p[1] > 128 || p[2] > 128)) {
                    sx += x;
                    sy += y;
                    ++count;
                }
            }
        // About 36 pixels are expected, so 16 leaves room for the edges. Being an assertion it
        // also ends the test before the division by count when nothing was drawn.
        ASSERT_GE(count, 16) << "drawn";
        // An even width puts the mean between two pixels: columns 97 to 102 average 99.5 and round
        // to 100. The checks below allow one pixel for this.
        const client::CameraPixel drawn{int32_t(std::lround(sx / count)), int32_t(std::lround(sy / count))};
        EXPECT_LE(std::abs(drawn.x - m.aim.x), 1);
        EXPECT_LE(std::abs(drawn.y - m.aim.y), 1);
        // The ray through the drawn pixel passes through the marker.
        const ky::Ray ray = camera.screenPointToRay(drawn);
        const ky::Vec3<float> toCentre = m.centre - ray.origin;
        // Taking away the part of toCentre that runs along the ray leaves the perpendicular
        // offset, whose length is the ray's closest distance to the centre. This holds for a
        // direction of unit length. Half the size is about three pixels, so a one-pixel rounding
        // still passes.
        const ky::Vec3<float> miss = toCentre - ray.direction * ky::dot(toCentre, ray.direction);
        EXPECT_LT(ky::length(miss), m.size / 2) << "the ray meets the marker";
        // The tiny radius makes this a test of the marker's centre and not of its whole extent.
        EXPECT_EQ(drag.intersectsSphere({m.centre, 0.001f}), m.insideDrag);
    }
}

}  // namespace
