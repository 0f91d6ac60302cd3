// The system editor's pointer over the null renderer: first-button presses
// pick planets and velocity handles in the space view while the clock
// stands still, a held button drags the planet (snapped to 100) or its
// velocity, and the release sends the new system to the UI. The events go
// through the view's handling of the client game's pointer events, the
// camera's rays included.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "client/camera/Camera.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorView.h"
#include "client/game/ClientContext.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "physics/celestial/CelestialBody.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/platform/UIEvent.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/NullResources.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"

namespace {

using client::SystemEditorPlanet;
using client::SystemEditorView;
using V3 = ky::Vec3<float>;

// The button number sits in `b` from bit 8 upward and the release flag in bit 16, so a number must
// stay below 256 to leave the flag alone. Button 2 would give 0x200 on the press and 0x10200 on
// the release.
vorl::UIEvent button(int32_t x, int32_t y, bool released, int32_t which = vorl::MouseLeft)
{
    vorl::UIEvent e;
    e.type = vorl::UIEvent::MouseButton;
    e.a = vorl::packMousePosition(x, y);
    e.b = (which << 8) | (released ? 1 << 16 : 0);
    return e;
}

// Carries a position and no button state; whether the motion drags anything depends on the view's
// own `buttonHeld`, set by an earlier press.
vorl::UIEvent motion(int32_t x, int32_t y)
{
    vorl::UIEvent e;
    e.type = vorl::UIEvent::MouseMotion;
    e.a = vorl::packMousePosition(x, y);
    return e;
}

// Each test gets a fresh view with planets A and B. Tests feed it events, run frames by hand, then
// read the view's public state and the messages collected in `sent`.
class SystemEditorInputTest : public ::testing::Test {
protected:
    SystemEditorInputTest()
    {
        // Both media trees are mounted at the same root, so a spec path resolves without naming
        // the server or client side.
        const std::filesystem::path root(qvtest::sourceDir());
        disk = vorl::createNativeFilesystem(false);
        disk->mount((root / "server" / "media").string(), "/", false);
        disk->mount((root / "client" / "media").string(), "/", false);
        resources = std::make_unique<vorl::ResourceSystemImpl>(disk, pool);
        context.specLib =
            std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, &meshes, nullptr, pool, nullptr);
        // The callback captures `this`, so the fixture must stay in place and `sent` must outlive
        // the view.
        view = std::make_unique<SystemEditorView>(
            context, renderer, [this](const ky::Json& m) { sent.push_back(m); }, nullptr, nullptr);
        view->setViewport(0, 0, 320, 240);
        // Two planets in orbit about the sun; the first frame makes the
        // space camera.
        view->addPlanet(ky::Json::parse(R"({"name": "A", "mass": 60000, "position_x": 30000})"));
        view->addPlanet(ky::Json::parse(R"({"name": "B", "mass": 60000, "position_x": -40000})"));
        // `a` and `b` are borrowed from the view's list in the order of the addPlanet calls, so A
        // has index 0 and B index 1 in the messages.
        view->update(0.1f, {});
        a = view->world.planets.at(0);
        b = view->world.planets.at(1);
    }
    ~SystemEditorInputTest() override
    {
        // The view goes first because it refers to the context and the renderer. The queue is run
        // while the spec library and resources still exist, and again after they are gone, so that
        // nothing queued by either step is left over.
        view.reset();
        pool.run();
        context.specLib.reset();
        resources.reset();
        pool.run();
    }
    // Counts over the whole life of the fixture, setup included. Tests therefore compare with a
    // count taken earlier instead of an absolute number.
    size_t count(const std::string& type) const
    {
        size_t n = 0;
        for (const ky::Json& m : sent)
            n += m.get("message_type").toString() == type;
        return n;
    }
    // Searches from the newest message back. Without a match it returns a default Json, so assert
    // the count first where a missing message would confuse.
    ky::Json last(const std::string& type) const
    {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->get("message_type").toString() == type)
                return *it;
        return ky::Json();
    }
    // The pointer to a pixel; the frame puts it on the system plane.
    V3 pointTo(int32_t x, int32_t y)
    {
        // The motion alone does not refresh the plane position; the frame does. Its step is zero,
        // so no time passes, but a drag in progress is applied before this returns.
        view->handleInputEvent(motion(x, y));
        view->update(0.0f, {});
        return view->cursorPlanePosition;
    }
    static V3 handleOf(const CelestialBody& body)
    {
        // Velocity is taken relative to the gravity well, so a planet moving exactly with its sun
        // has its handle on its own centre. The body must have a well.
        return body.mPosition + (body.mVelocity - body.mGravWell->mVelocity) * SystemEditorView::kHandleScale;
    }

    // Members are destroyed in reverse order, so the log outlasts everything that may write to it,
    // and the queue outlasts the resources built on it.
    ClientLogCapture log;
    ky::ThreadSafeTaskQueue pool;
    ky::Ref<vorl::Filesystem> disk;
    std::unique_ptr<vorl::ResourceSystemImpl> resources;
    vorl::NullMeshFactory meshes;
    vorl::ren::NullRenderer renderer;
    client::ClientContext context;
    std::vector<ky::Json> sent;
    std::unique_ptr<SystemEditorView> view;
    SystemEditorPlanet* a = nullptr;
    SystemEditorPlanet* b = nullptr;
};

TEST_F(SystemEditorInputTest, APressPicksTheFirstPlanetOrHandleUnderTheCursor)
{
    // handleOf dereferences the well without a check, so this has to hold before the next line.
    ASSERT_TRUE(a->body && a->body->mGravWell && b->body && b->body->mGravWell);
    const V3 handleA = handleOf(*a->body);
    // With the two targets well apart, a hit on one in the table below cannot be mistaken for a
    // hit on the other.
    ASSERT_GT(ky::length(handleA - a->body->mPosition), 2000.0f) << "the handle lies apart from the planet";
    // The cursor is set by hand (the pointer stays unknown to the camera,
    // so frames keep it); each press starts from `selected`.
    const struct {
        const char* name;
        // The handle is hit per axis, not by distance: an offset of (700, -700) is about 990 away
        // and hits, while (760, 0) is nearer and misses.
        V3 cursor;
        SystemEditorPlanet* selected;
        bool paused;
        SystemEditorPlanet* expected;
        bool velocity;
    } cases[] = {
        {"on A", a->body->mPosition + V3{150, 0, 0}, nullptr, true, a, false},
        {"within A's radius", a->body->mPosition + V3{0, a->body->mRadius * 0.9f, 0}, b, true, a, false},
        {"on A's handle", handleA + V3{700, -700, 0}, nullptr, true, a, true},
        {"beside A's handle", handleA + V3{760, 0, 0}, nullptr, true, nullptr, false},
        {"empty space deselects", {0, 90000, 0}, b, true, nullptr, false},
        {"the clock runs: no picking", a->body->mPosition, b, false, b, false},
    };
    for (const auto& c : cases) {
        view->selectedPlanet = c.selected;
        view->paused = c.paused;
        // Starts from the opposite of the expected value, so the press has to write the flag
        // itself, also when it deselects.
        view->draggingVelocity = !c.velocity;
        view->cursorPlanePosition = c.cursor;
        const size_t indices = count("selected_planet_index");
        view->handleInputEvent(button(10, 10, false));
        EXPECT_TRUE(view->buttonHeld) << c.name;
        EXPECT_EQ(view->selectedPlanet, c.expected) << c.name;
        if (c.paused) {
            EXPECT_EQ(view->draggingVelocity, c.velocity) << c.name;
        }
        // The comparison adds 0 or 1: a message goes out only when the selection really changes.
        EXPECT_EQ(count("selected_planet_index"), indices + (c.expected != c.selected)) << c.name;
        if (c.expected != c.selected) {
            EXPECT_EQ(last("selected_planet_index").get("index").toNumber(), c.expected == a ? 0 : -1) << c.name;
        }
        // The button counts as held even while the clock runs, so each case releases it before the
        // next begins.
        view->handleInputEvent(button(10, 10, true));
        EXPECT_FALSE(view->buttonHeld) << c.name;
    }

    // Two planets under the cursor: the first in the list wins.
    b->body->mPosition = a->body->mPosition;
    // The last case left B selected and the clock running; both are reset, or this press would
    // pick nothing.
    view->selectedPlanet = nullptr;
    view->paused = true;
    view->cursorPlanePosition = a->body->mPosition;
    view->handleInputEvent(button(10, 10, false));
    EXPECT_EQ(view->selectedPlanet, a);
    // Other buttons pick nothing.
    view->handleInputEvent(button(10, 10, true));
    // The cursor still lies on A, so a first-button press here would select it again.
    view->selectedPlanet = nullptr;
    view->handleInputEvent(button(10, 10, false, vorl::MouseRight));
    EXPECT_EQ(view->selectedPlanet, nullptr);
    EXPECT_FALSE(view->buttonHeld);
}

TEST_F(SystemEditorInputTest, ADragMovesThePlanetOnTheSnappedGridAndTheReleaseSendsTheSystem)
{
    // A under the pixel (200, 100).
    const V3 start = pointTo(200, 100);
    // A's centre sits exactly on the cursor, so the press has no offset and the dragged planet
    // should land on the cursor itself.
    a->body->mPosition = start;
    const V3 before = b->body->mPosition;
    view->handleInputEvent(button(200, 100, false));
    ASSERT_EQ(view->selectedPlanet, a);
    EXPECT_EQ(view->pressPosition, start);

    // A press and release without moving: nothing moves, the system is
    // sent all the same.
    const size_t blueprints = count("system_blueprint");
    // A frame with the button held but the pointer still runs the drag with zero movement.
    view->update(0.0f, {});
    view->handleInputEvent(button(200, 100, true));
    EXPECT_EQ(a->body->mPosition, start);
    EXPECT_EQ(count("system_blueprint"), blueprints + 1);

    view->handleInputEvent(button(200, 100, false));
    const V3 to = pointTo(231, 77);
    // Guards the checks below: had the cursor hardly moved, a planet that stayed put could pass
    // them.
    ASSERT_GT(ky::length(to - start), 1000.0f);
    EXPECT_EQ(a->body->mPosition.x, to.x);
    EXPECT_EQ(a->body->mPosition.y, to.y);
    // For 12300 the remainder is 0, for 12345 it would be 45. Negative multiples give -0, which
    // compares equal to 0.
    EXPECT_EQ(std::fmod(a->body->mPosition.x, 100.0f), 0.0f);
    EXPECT_EQ(std::fmod(a->body->mPosition.y, 100.0f), 0.0f);
    EXPECT_NEAR(ky::length(b->body->mPosition - before), 0.0f, 1.0f) << "B orbits the sun, not A";
    view->handleInputEvent(button(231, 77, true));
    // One message from the click and one from the drag; the frames in between send none.
    ASSERT_EQ(count("system_blueprint"), blueprints + 2);
    const ky::Json spec = last("system_blueprint").get("system").get("planet_specs").at(0);
    EXPECT_EQ(spec.get("position_x").toNumber(), a->body->mPosition.x);
    EXPECT_EQ(spec.get("position_y").toNumber(), a->body->mPosition.y);

    // With the clock running the button drags nothing.
    const V3 kept = a->body->mPosition;
    view->paused = false;
    // The cursor is put on A, so only the running clock keeps the press from starting a drag.
    view->cursorPlanePosition = kept;
    view->handleInputEvent(button(231, 77, false));
    pointTo(120, 160);
    view->handleInputEvent(button(120, 160, true));
    EXPECT_EQ(count("system_blueprint"), blueprints + 2);
    EXPECT_NE(a->body->mPosition.x, view->cursorPlanePosition.x);
}

TEST_F(SystemEditorInputTest, DraggingTheHandleSetsTheVelocityRelativeToTheWell)
{
    const V3 start = pointTo(200, 100);
    // A's handle under the cursor: a velocity pointing there.
    a->body->mPosition = start + V3{-20000, 0, 0};
    // Inverts handleOf: 20000 divided by the handle scale, then multiplied by it again, spans the
    // 20000 between planet and cursor, so the handle lands on `start`.
    a->body->mVelocity = V3{20000, 0, 0} * (1 / SystemEditorView::kHandleScale) + a->body->mGravWell->mVelocity;
    view->handleInputEvent(button(200, 100, false));
    ASSERT_EQ(view->selectedPlanet, a);
    ASSERT_TRUE(view->draggingVelocity);
    const V3 position = a->body->mPosition;
    const V3 to = pointTo(180, 140);
    EXPECT_EQ(a->body->mPosition, position) << "the planet stays";
    // The drag has its own scale, applied to the vector from planet to cursor; the well's velocity
    // is added because the handle shows relative motion.
    const V3 expected = (to - position) * SystemEditorView::kVelocityDragScale + a->body->mGravWell->mVelocity;
    EXPECT_NEAR(a->body->mVelocity.x, expected.x, 1e-3f);
    EXPECT_NEAR(a->body->mVelocity.y, expected.y, 1e-3f);
    view->handleInputEvent(button(180, 140, true));
    EXPECT_FALSE(view->buttonHeld);
}

}  // namespace
