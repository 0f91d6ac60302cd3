// A unit's strategic icon as the player sees it in a real game: a `server`
// child on loopback (the stock rules with --test-config, one planet of
// radius 250) and the client game on Mesa at 320 x 240 joined to it, the
// camera far above the player's commander looking straight down, so that
// the model is a speck and the icon shows. The icon atlas is the game's own,
// drawn by its page in the real browser: the commander's cell is a diamond.
//   - The icon's square is the atlas's cell size on the unit's pixel: inside
//     the glyph (the commander's diamond, a skirmisher's triangle) the
//     army's colours, outside it (the square's corners) the frame as it was
//     with the icons hidden.
//   - The unit stages into its planet's strategic-icon group, made with the
//     atlas's texture.
//   - The planet's highlight circle shows around it in its states' colours.
//   - The resolution scale option draws the view at fewer pixels.
//
// One server and one client game for the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "cmake/TestPaths.h"
#include "gl/TopDownGame.h"
#include "client/game/CircleOverlay.h"
#include "client/holodeck/HolodeckCoherentBinder.h"
#include "client/ui/ClientIconAtlas.h"
#include "client/ui/UIBridge.h"

namespace {

constexpr const char kIconTestCommander[] = "/qv/units/commander/commander.json";
constexpr const char kIconTestSkirmisher[] = "/qv/units/skirmisher/skirmisher.json";

class ClientUnitIconGameTest : public clienttest::TopDownGame {
protected:
    static void SetUpTestSuite()
    {
        startTopDown("qvicon-game-", clienttest::commanderTestScript(qvtest::sourceDir()), 23);
    }
    static void TearDownTestSuite() { stopGame(); }

    // The window a few frames on with the camera `distance` above planet
    // 0's centre, looking down the world's z axis (the planet's orbital
    // plane below it).
    static std::vector<uint8_t> captureFromAbove(float distance)
    {
        beforeFrame = [distance] {
            client::CameraPose& pose = camera().targetPose();
            pose.position = planet()->getPosition() + ky::Vec3<float>{0, 0, distance};
            pose.forward = {0, 0, -1};
            pose.up = {0, 1, 0};
        };
        std::vector<uint8_t> pixels = capture();
        beforeFrame = nullptr;
        return pixels;
    }
};

// What an icon's cell draws: per pixel offset from the icon's centre (y
// down the screen), whether it lies well inside the glyph, well outside it
// (1) or near its edge (2, not judged). The page draws each glyph 0.4 of the
// 32-pixel cell from its centre (12.8 pixels).
using Shape = int (*)(int dx, int dy);
int diamond(int dx, int dy)
{
    const int d = std::abs(dx) + std::abs(dy);
    return d <= 8 ? 0 : d >= 17 ? 1 : 2;
}
// Its apex up, its base down: half as wide as the distance below the apex.
int triangle(int dx, int dy)
{
    const float half = (float(dy) + 12.8f) / 2;
    if (dy >= -4 && dy <= 10 && float(std::abs(dx)) <= half - 3)
        return 0;
    return float(std::abs(dx)) >= half + 3 || dy <= -16 ? 1 : 2;
}

TEST_F(ClientUnitIconGameTest, ZoomedOutUnitsShowTheirAtlasCellsInTheirArmyColour)
{
    client::ClientPlanet& p = *planet();
    const client::ClientIconAtlas& atlas = game->getIconAtlas();
    // The commander with its spec, and the atlas's page drawn into its
    // texture (the planet's groups take it in their frame update).
    auto seen = [&](int32_t id) {
        client::ClientUnit* u = id >= 0 ? world()->getWorld().findUnit(id) : nullptr;
        return u && u->getSpec() && u->iconVisible ? u : nullptr;
    };
    ASSERT_TRUE(runUntil([&] {
        return seen(unitOf(0, kIconTestCommander)) && atlas.getTexture() && atlas.getIconCount() > 0;
    })) << server->text();
    const int32_t commanderId = unitOf(0, kIconTestCommander);
    // A skirmisher 60 units to the commander's side: its own cell, a triangle.
    const ky::Vec3<float> at = seen(commanderId)->unitState().pos;
    const ky::Vec3<float> up = ky::normalize(at);
    const ky::Vec3<float> side = ky::normalize(ky::cross(up, std::fabs(up.z) < 0.9f ? ky::Vec3<float>{0, 0, 1}
                                                                                      : ky::Vec3<float>{1, 0, 0}));
    const ky::Vec3<float> place = p.snapToSurface(at + side * 60.0f, 0);
    call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
    // The army's AI builds skirmishers too: the test's is the first new one
    // after the message.
    auto skirmishers = [] {
        std::vector<int32_t> ids;
        for (const auto& [id, entity] : world()->getWorld().entities)
            if (client::ClientUnit* u = entity->asUnit(); u && u->unitState().specid == kIconTestSkirmisher)
                ids.push_back(id);
        return ids;
    };
    const std::vector<int32_t> before = skirmishers();
    std::ostringstream give;
    give << R"({"message_type": "test_give_unit", "payload": {"position": [)" << place.x << ", " << place.y << ", "
         << place.z << "]}}";
    call("conn_send_message", {give.str()});
    int32_t skirmisherId = -1;
    ASSERT_TRUE(runUntil([&] {
        for (int32_t id : skirmishers())
            if (std::find(before.begin(), before.end(), id) == before.end() && seen(id))
                skirmisherId = skirmisherId < 0 ? id : std::min(skirmisherId, id);
        return skirmisherId >= 0;
    })) << server->text();

    camera().setController(std::make_shared<clienttest::PlanetStillController>(p.id()), 0);
    target = (at + place) * 0.5f;
    client::InterfaceDisplayState& display = game->getClientInterface().displayState;
    display.strategicIconsHidden = true;
    const std::vector<uint8_t> hidden = capture();
    display.strategicIconsHidden = false;
    const std::vector<uint8_t> shown = capture();
    // Where that frame drew the icons: the pixels of its staged records, and
    // of the two units (the army's AI moves its units, the commander too).
    std::vector<std::pair<int32_t, int32_t>> drawnIcons;
    for (const vorl::ParticleDirect::ScreenIcon& r : p.iconGroups().strategic->stagedRecords())
        drawnIcons.push_back(pixelOf({r.position[0], r.position[1], r.position[2]}));
    std::map<int32_t, std::pair<int32_t, int32_t>> unitPixels;
    for (int32_t id : {commanderId, skirmisherId})
        if (client::ClientUnit* unit = seen(id))
            unitPixels[id] = pixelOf(unit->worldPosition());
    // Hidden again: what changed by itself meanwhile (the interface page
    // over the view, the units the AI moves) is not judged.
    display.strategicIconsHidden = true;
    const std::vector<uint8_t> hiddenAgain = capture();
    display.strategicIconsHidden = false;
    ASSERT_TRUE(p.iconGroups().strategic && p.iconGroups().strategic->rendererGroup());

    struct Case {
        int32_t id;
        const char* icon;
        Shape shape;
        float bright;  // the glyph's fill, its brightest channel
    };
    const Case cases[] = {{commanderId, "commander", diamond, 240}, {skirmisherId, "skirmisher", triangle, 220}};
    const int32_t size = atlas.getIconSize();
    ASSERT_EQ(size, 32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.icon);
        client::ClientUnit* unit = seen(c.id);
        ASSERT_NE(unit, nullptr);
        // The record: the atlas's cell size and the unit's cell.
        const vorl::ParticleDirect::ScreenIcon record = unit->iconRecord();
        EXPECT_EQ(record.sizePx, float(size));
        const auto [u, v] = atlas.getIconUV(atlas.findIcon(c.icon));
        EXPECT_FLOAT_EQ(record.uv[0], u);
        EXPECT_FLOAT_EQ(record.uv[1], v);

        // Inside the glyph the fill's brightness of the way from the
        // army's secondary colour to its primary one, mixed in linear light
        // and shown sRGB-encoded; outside it (the square's corners) the
        // frame without icons.
        int want[3];
        for (int i = 0; i < 3; ++i)
            want[i] = encodeSrgb(record.secondary[i] + (record.primary[i] - record.secondary[i]) * (c.bright / 255));
        ASSERT_EQ(unitPixels.count(c.id), 1u);
        // Plain names: the lambdas below take them (a structured binding they could not).
        const int32_t cx = unitPixels[c.id].first, cy = unitPixels[c.id].second;
        ASSERT_TRUE(cx >= 20 && cx < 300 && cy >= 20 && cy < 220) << cx << ", " << cy;
        // Other units' icons (the army's AI builds units too) are left out
        // where their squares reach; an icon within a pixel of the unit's
        // is its own.
        std::vector<std::pair<int32_t, int32_t>> others;
        for (const auto& o : drawnIcons)
            if (std::abs(o.first - cx) > 1 || std::abs(o.second - cy) > 1)
                others.push_back(o);
        auto covered = [&](int32_t x, int32_t y) {
            return std::any_of(others.begin(), others.end(), [&](const std::pair<int32_t, int32_t>& o) {
                return std::abs(o.first - x) <= 17 && std::abs(o.second - y) <= 17;
            });
        };
        struct Counts {
            int inside = 0, insideArmy = 0, outside = 0, outsideKept = 0;
        };
        // The glyph's counts about (cx, cy) moved by (ox, oy).
        auto judge = [&](int32_t ox, int32_t oy) {
            Counts n;
            auto& [inside, insideArmy, outside, outsideKept] = n;
            for (int32_t dy = -14; dy <= 14; ++dy)
                for (int32_t dx = -14; dx <= 14; ++dx) {
                    if (covered(cx + ox + dx, cy + oy + dy))
                        continue;
                    const auto a = rgb(shown, cx + ox + dx, cy + oy + dy), b = rgb(hidden, cx + ox + dx, cy + oy + dy);
                    const auto b2 = rgb(hiddenAgain, cx + ox + dx, cy + oy + dy);
                    auto near = [](const std::array<int, 3>& x, const int* y, int by) {
                        return std::abs(x[0] - y[0]) <= by && std::abs(x[1] - y[1]) <= by && std::abs(x[2] - y[2]) <= by;
                    };
                    switch (c.shape(dx, dy)) {
                    case 0:
                        ++inside;
                        insideArmy += near(a, want, 24);
                        break;
                    case 1:
                        if (!near(b2, b.data(), 8))
                            break;
                        ++outside;
                        outsideKept += near(a, b.data(), 8);
                        break;
                    default: break;
                    }
                }
            return n;
        };
        // Judged where the frame drew it: a loaded machine can step the unit
        // on by a few pixels between the frame and the read of its place, so
        // the glyph is looked for within 4 pixels of it.
        Counts best = judge(0, 0);
        for (int32_t oy = -4; oy <= 4; ++oy)
            for (int32_t ox = -4; ox <= 4; ++ox) {
                const Counts n = judge(ox, oy);
                if (n.insideArmy + n.outsideKept > best.insideArmy + best.outsideKept)
                    best = n;
            }
        const auto [inside, insideArmy, outside, outsideKept] = best;
        const auto centre = rgb(shown, cx, cy);
        ASSERT_GT(inside, 40) << others.size() << " other icons cover it";
        EXPECT_GT(insideArmy, inside * 9 / 10) << insideArmy << " of " << inside << " in the army colour ("
                                               << want[0] << ", " << want[1] << ", " << want[2]
                                               << "); the centre is (" << centre[0] << ", " << centre[1] << ", "
                                               << centre[2] << ")";
        EXPECT_GT(outsideKept, outside * 9 / 10) << outsideKept << " of " << outside << " outside pixels kept";
    }
}

// The unit on a planet stages into the planet's groups: its icon into the
// strategic-icon group, a ring into the selection group while selected and
// into the hover group while hovered (the records stay staged until the next
// frame's post-update clears them).
TEST_F(ClientUnitIconGameTest, APlanetsUnitsStageTheirIconsAndRingsIntoThePlanetsGroups)
{
    client::ClientPlanet& p = *planet();
    ASSERT_TRUE(runUntil([&] {
        client::ClientUnit* u = world()->getWorld().findUnit(unitOf(0, kIconTestCommander));
        return u && u->getSpec() && u->iconVisible;
    })) << server->text();
    client::ClientUnit* commander = world()->getWorld().findUnit(unitOf(0, kIconTestCommander));
    const client::ClientPlanet::IconGroups& groups = p.iconGroups();
    // Records within half a unit of the point (the army's AI may move the
    // commander a little between frames).
    auto stagedAt = [&](const auto& group, const ky::Vec3<float>& at) {
        int n = 0;
        for (const auto& r : group->stagedRecords()) {
            const float* f = reinterpret_cast<const float*>(&r);
            const float dx = f[0] - at.x, dy = f[1] - at.y, dz = f[2] - at.z;
            n += dx * dx + dy * dy + dz * dz < 0.25f;
        }
        return n;
    };
    const int32_t id = commander->id();
    // The commander's place as the last frame staged it.
    auto here = [&] {
        client::ClientUnit* u = world()->getWorld().findUnit(id);
        return u ? u->worldPosition() : ky::Vec3<float>{0, 0, 0};
    };
    ASSERT_TRUE(call("select.byIds", {"[" + std::to_string(id) + "]"}).toBool(false));
    EXPECT_TRUE(runUntil([&] { return stagedAt(groups.selection, here()) == 1; }, std::chrono::seconds(20)))
        << "selected: its ring";
    EXPECT_EQ(stagedAt(groups.strategic, here()), 1);
    EXPECT_EQ(stagedAt(groups.hover, here()), 0);
    call("select.empty");
    commander->hovered = true;
    EXPECT_TRUE(runUntil([&] { return stagedAt(groups.selection, here()) == 0; }, std::chrono::seconds(20)))
        << "no longer selected";
    EXPECT_EQ(stagedAt(groups.hover, here()), 1) << "hovered";
    for (const auto& r : groups.hover->stagedRecords()) {
        EXPECT_FLOAT_EQ(r.f[3], commander->getSpec()->selectionIcon.diameter);
        EXPECT_FLOAT_EQ(r.f[10], commander->getSpec()->selectionIcon.verticalOffset + 0.1f) << "lifted";
    }
    commander->hovered = false;
    frame();
    EXPECT_EQ(stagedAt(groups.hover, here()), 0);
    EXPECT_EQ(stagedAt(groups.strategic, here()), 1);
}

// A selected unit keeps its ring while the player scrubs the view back and
// after "Live" takes it to the newest time again: the selection outlives
// the view's jumps, and the ring follows it wherever the view shows the unit.
TEST_F(ClientUnitIconGameTest, ASelectedUnitKeepsItsRingThroughAScrubBackAndLive)
{
    ASSERT_TRUE(runUntil([&] {
        client::ClientUnit* u = world()->getWorld().findUnit(unitOf(0, kIconTestCommander));
        return u && u->getSpec() && u->iconVisible && latest() > 4;
    })) << server->text();
    const int32_t id = unitOf(0, kIconTestCommander);
    // The rings staged at the commander's place as this frame shows it
    // (within half a unit: the army's AI may move it between frames).
    auto ringsStaged = [&] {
        client::ClientPlanet* p = planet();
        client::ClientUnit* u = world()->getWorld().findUnit(id);
        if (!p || !u || !p->iconGroups().selection)
            return -1;
        const ky::Vec3<float> at = u->worldPosition();
        int n = 0;
        for (const auto& r : p->iconGroups().selection->stagedRecords()) {
            const float dx = r.f[0] - at.x, dy = r.f[1] - at.y, dz = r.f[2] - at.z;
            n += dx * dx + dy * dy + dz * dz < 0.25f;
        }
        return n;
    };
    ASSERT_TRUE(call("select.byIds", {"[" + std::to_string(id) + "]"}).toBool(false));
    ASSERT_TRUE(runUntil([&] { return ringsStaged() == 1; }, std::chrono::seconds(20))) << "selected: its ring";

    // Back to the first second (the time bar's drag: a pause, then the
    // time), then "Live" (the time bar's resume).
    call("time.pause", {ky::Json(0.0)});
    call("time.set", {ky::Json(1.0), ky::Json(0.0)});
    ASSERT_TRUE(runUntil([&] { return settled() && std::fabs(timescope().getTimescope().time - 1.0f) < 0.01f; }))
        << server->text();
    EXPECT_TRUE(runUntil([&] { return ringsStaged() == 1; }, std::chrono::seconds(20))) << "scrubbed back: its ring";
    call("time.resume", {ky::Json(0.0)});
    ASSERT_TRUE(runUntil([&] { return settled() && timescope().live && timescope().getTimescope().time > 4; }))
        << server->text();
    EXPECT_EQ(game->getClientInterface().selection.size(), 1u);
    EXPECT_TRUE(runUntil([&] { return ringsStaged() == 1; }, std::chrono::seconds(20))) << "live again: its ring";
    call("select.empty");
}

}  // namespace

namespace {

// A planet's highlight circle as the player sees it: the holodeck binder's
// "planet.changeSelectionState" on the focused holodeck shows the planet's
// ring in the world's main scene, green for "selected", red for a
// potential target and its hover look cyan; "none" takes it away. The
// camera looks straight down on the planet from 6000 units, so the ring
// (brightest at 0.8 of the quad's half-size, 1300 units from the centre for
// radius 250) lies well inside the 320 x 240 frame.
TEST_F(ClientUnitIconGameTest, APlanetsHighlightCircleDrawsAroundItInItsStatesColours)
{
    client::ClientPlanet& p = *planet();
    ASSERT_NE(p.getCircleOverlay(), nullptr);
    camera().setController(std::make_shared<clienttest::PlanetStillController>(p.id()), 0);
    const float ring = 0.8f * (2.5f * p.getCircleOverlay()->getRadius() + 1000);
    // From 6000 units above the planet's centre, looking down its z axis.
    auto grab = [] { return captureFromAbove(6000); };
    // Eight points of the ring, in the window, for this frame's camera.
    auto ringPixels = [&] {
        std::vector<std::pair<int32_t, int32_t>> at;
        client::Camera& c = camera();
        const ky::Mat4& proj = c.getProjection();
        const client::CameraViewport& vp = c.getViewport();
        for (int k = 0; k < 8; ++k) {
            const float a = float(k) * 0.7853982f;
            const ky::Vec3<float> w = p.getPosition() + ky::Vec3<float>{ring * std::cos(a), ring * std::sin(a), 0};
            const ky::Vec3<float> v = toView(w);
            const float x = proj.m[0] * v.x / -v.z, y = proj.m[5] * v.y / -v.z;
            at.push_back({vp.left + int32_t((x + 1) / 2 * float(vp.width())),
                          vp.top + int32_t((1 - (y + 1) / 2) * float(vp.height()))});
        }
        return at;
    };
    // How many of the eight ring points gained more than 40 of a channel
    // (0 red, 1 green, 2 blue) over `before`, each point's brightest within
    // 2 pixels.
    auto gained = [&](const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, int channel) {
        int n = 0;
        for (const auto& [x, y] : ringPixels()) {
            int was = 0, is = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    was = std::max(was, rgb(before, x + dx, y + dy)[size_t(channel)]);
                    is = std::max(is, rgb(after, x + dx, y + dy)[size_t(channel)]);
                }
            n += is > was + 40;
        }
        return n;
    };
    // How many of the eight ring points show the hue: their brightest
    // pixel within 2 pixels takes it.
    using Hue = bool (*)(const std::array<int, 3>&);
    auto shows = [&](const std::vector<uint8_t>& after, Hue hue) {
        int n = 0;
        for (const auto& [x, y] : ringPixels()) {
            std::array<int, 3> best{0, 0, 0};
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const std::array<int, 3> c = rgb(after, x + dx, y + dy);
                    if (c[0] + c[1] + c[2] > best[0] + best[1] + best[2])
                        best = c;
                }
            n += hue(best);
        }
        return n;
    };
    const Hue green = [](const std::array<int, 3>& c) { return c[1] > c[0] + 30 && c[1] > c[2] + 30; };
    const Hue red = [](const std::array<int, 3>& c) { return c[0] > c[1] + 30 && c[0] > c[2] + 30; };
    const Hue cyan = [](const std::array<int, 3>& c) { return c[1] > c[0] + 30 && c[2] > c[0] + 30; };
    // The holodeck binder's calls, as a page makes them on the focused
    // holodeck.
    client::HolodeckCoherentBinder* binder = game->getUIBridge()->getHolodeckBinder();
    ASSERT_NE(binder, nullptr);
    auto state = [&](int32_t planetIndex, const char* name) { binder->planetChangeSelectionState(planetIndex, name); };
    // The planet's slot in the world's list, as the binding takes it.
    int32_t index = -1;
    const std::vector<client::ClientPlanet*>& slots = world()->getWorld().planets;
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i] == &p)
            index = int32_t(i);
    ASSERT_GE(index, 0);
    ASSERT_EQ(game->getFocusedHolodeck(), &holodeck());
    // The interface's pages off the view: the ring is judged where it runs.
    call("game.hideUI");
    state(index, "none");
    const std::vector<uint8_t> none = grab();
    for (const auto& [x, y] : ringPixels())
        ASSERT_TRUE(x >= 4 && x < 316 && y >= 4 && y < 236) << x << ", " << y << ": the ring is off the frame";
    state(index, "selected");
    const std::vector<uint8_t> selected = grab();
    EXPECT_GE(gained(none, selected, 1), 6) << "where the ring runs";
    EXPECT_GE(shows(selected, green), 6);
    state(index, "potential_target");
    const std::vector<uint8_t> target = grab();
    EXPECT_GE(gained(none, target, 0), 6);
    EXPECT_GE(shows(target, red), 6);
    p.getCircleOverlay()->setHovered(true);
    const std::vector<uint8_t> hovered = grab();
    EXPECT_GE(gained(none, hovered, 2), 6) << "its hover look";
    EXPECT_GE(shows(hovered, cyan), 6);
    p.getCircleOverlay()->setHovered(false);
    EXPECT_GE(shows(grab(), red), 6) << "the hover ended";
    state(index, "none");
    EXPECT_LT(gained(none, grab(), 0), 3) << "none: gone";
    call("game.showUI");
}

}  // namespace

namespace {

// The graphics option "set_resolution_scaling" as the player sees it: the
// holodeck's 3D view drawn at half its pixels (level -2, scale 0.5) differs
// from the full-resolution frame (level 0) along every edge, far more than
// two full-resolution frames differ from each other (the army's units move
// between them). The camera looks down on the planet from 1500 units, the
// interface's pages hidden.
TEST_F(ClientUnitIconGameTest, TheResolutionScaleSetsHowFineTheViewIsDrawn)
{
    camera().setController(std::make_shared<clienttest::PlanetStillController>(planet()->id()), 0);
    call("game.hideUI");
    auto grab = [] { return captureFromAbove(1500); };
    auto difference = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        double sum = 0;
        for (int32_t y = 0; y < 240; ++y)
            for (int32_t x = 0; x < 320; ++x)
                for (int c = 0; c < 3; ++c)
                    sum += std::abs(rgb(a, x, y)[size_t(c)] - rgb(b, x, y)[size_t(c)]);
        return sum;
    };
    call("set_resolution_scaling", {0.0});
    const std::vector<uint8_t> full = grab();
    call("set_resolution_scaling", {-2.0});
    const std::vector<uint8_t> half = grab();
    call("set_resolution_scaling", {0.0});
    const std::vector<uint8_t> again = grab();
    call("game.showUI");
    const double scaled = difference(full, half), same = difference(full, again);
    EXPECT_GT(scaled, 10 * same) << scaled << " against " << same << " between two full frames";
}

}  // namespace
