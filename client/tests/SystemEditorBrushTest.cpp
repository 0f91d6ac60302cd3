// The system editor's CSG brushes over the null renderer, with a box brush
// spec written to a temporary folder: the description JSON both ways (and
// read back by the planet builder's own brush reader), the placement
// matrix, the preview colours, the planet's list with mirrored pairs, and
// the view's brush commands through the camera's cursor with the
// "planet_csg" messages the UI receives.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "SystemEditorBrushFiles.h"
#include "client/camera/Camera.h"
#include "client/camera/PlanetCameraController.h"
#include "client/editor/SystemEditorBrush.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorView.h"
#include "client/game/ClientContext.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "planet/PlanetBP.h"
#include "planet/csg/Brush.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/platform/UIEvent.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/NullResources.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/tests/SpecTestUtil.h"

namespace {

using client::BrushDescription;
using client::SystemEditorBrush;
using client::SystemEditorPlanet;
using client::SystemEditorView;
using V3 = ky::Vec3<float>;
using V4 = ky::Vec4<float>;

constexpr const char* kBox = "/qv/terrain/brushes/editor_box.json";
constexpr const char* kPathableBox = "/qv/terrain/brushes/editor_box_pathable.json";

class SystemEditorBrushTest : public ::testing::Test {
protected:
    SystemEditorBrushTest()
    {
        files.write("qv/terrain/brushes/editor_box.vexa", editor_test::boxBrushModel(20, 10, 30));
        files.write("qv/terrain/brushes/editor_box.json", editor_test::boxBrushSpec("/qv/terrain/brushes/editor_box.vexa"));
        files.write("qv/terrain/brushes/editor_box_pathable.json",
                    editor_test::boxBrushSpec("/qv/terrain/brushes/editor_box.vexa", true));
        const std::filesystem::path root(qvtest::sourceDir());
        disk = vorl::createNativeFilesystem(false);
        disk->mount(files.path(), "/", false);
        disk->mount((root / "server" / "media").string(), "/", false);
        disk->mount((root / "client" / "media").string(), "/", false);
        resources = std::make_unique<vorl::ResourceSystemImpl>(disk, pool);
        vexa = vorl::ResourceFormatRegistration(*resources, ".vexa", std::make_unique<vorl::VexaResourceFormat>(false));
        context.specLib =
            std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, &meshes, nullptr, pool, nullptr);
        view = std::make_unique<SystemEditorView>(
            context, renderer, [this](const ky::Json& m) { sent.push_back(m); }, nullptr, nullptr);
        view->setViewport(0, 0, 320, 240);
        view->addPlanet(ky::Json::parse(R"({"name": "A", "planet": {"biome": "earth", "radius": 500}})"));
        planet = view->world.planets.at(0);
    }
    ~SystemEditorBrushTest() override
    {
        view.reset();
        pool.run();
        context.specLib.reset();
        vexa = vorl::ResourceFormatRegistration();
        resources.reset();
        pool.run();
    }
    ky::Json last(const std::string& type) const
    {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->get("message_type").toString() == type)
                return *it;
        return ky::Json();
    }
    size_t count(const std::string& type) const
    {
        size_t n = 0;
        for (const ky::Json& m : sent)
            n += m.get("message_type").toString() == type;
        return n;
    }
    std::unique_ptr<SystemEditorBrush> brush(const std::string& json)
    {
        return std::make_unique<SystemEditorBrush>(*planet, ky::Json::parse(json));
    }
    BrushDescription box(const V3& at) const
    {
        BrushDescription d;
        d.spec = context.specLib->get<BrushSpec>(kBox);
        d.op = BO_Subtract;
        d.proj = BP_None;
        d.position = at;
        d.height = ky::length(at);
        return d;
    }
    // The planet camera on A with the cursor at the middle of the view
    // (on the placeholder's sphere, radius 500).
    void cameraOnPlanet()
    {
        view->update(0.1f, {});
        view->camera->setController(std::make_shared<client::PlanetCameraController>(&planet->cameraView), 0);
        for (int i = 0; i < 3; ++i)
            view->update(0.1f, {});
        vorl::UIEvent motion;
        motion.type = vorl::UIEvent::MouseMotion;
        motion.a = vorl::packMousePosition(160, 120);
        view->handleInputEvent(motion);
    }

    ClientLogCapture log;
    spec_test::TempDir files;
    ky::ThreadSafeTaskQueue pool;
    ky::Ref<vorl::Filesystem> disk;
    std::unique_ptr<vorl::ResourceSystemImpl> resources;
    vorl::ResourceFormatRegistration vexa;
    vorl::NullMeshFactory meshes;
    vorl::ren::NullRenderer renderer;
    client::ClientContext context;
    std::vector<ky::Json> sent;
    std::unique_ptr<SystemEditorView> view;
    SystemEditorPlanet* planet = nullptr;
};

TEST_F(SystemEditorBrushTest, DescriptionsReadWithTheirDefaultsAndWriteInTheBuildersOrder)
{
    const struct {
        const char* name;
        const char* json;
        const char* check;  // members of the written form that must read so
    } cases[] = {
        {"no height: the length of the position", R"({"spec": "%B", "position": [3, 4, 0]})",
         R"("position":[3,4,0],"rotation":0,"height":5,)"},
        {"no position: both 0", R"({"spec": "%B"})", R"("position":[0,0,0],"rotation":0,"height":0,)"},
        {"no twin, no hard weight", R"({"spec": "%B"})",
         R"("weightHard":false,"weightScale":[1,1,1],"mirrored":false,"twinId":0,)"},
        {"unknown op and projection", R"({"spec": "%B", "op": "BO_Carve", "proj": "sideways"})",
         R"("proj":"BP_Terrain","op":"BO_Add",)"},
        {"flags from the spec, a key overrides", R"({"spec": "%P", "mergeable": true, "no_features": true})",
         R"("pathable":true,"mergeable":true,"no_features":true})"},
        {"no scale: the floor of 0.01", R"({"spec": "%B", "scale": [0, -3, 2]})",
         R"("scale":[0.0099999997764825821,0.0099999997764825821,2],)"},
        {"numbers past float are defaults", R"({"spec": "%B", "position": [0, 0, 1e39], "rotation": -1e300})",
         R"("position":[0,0,0],"rotation":0,"height":0,)"},
    };
    for (const auto& c : cases) {
        std::string json = c.json;
        for (auto [key, path] : {std::pair{"%B", kBox}, std::pair{"%P", kPathableBox}})
            if (const size_t at = json.find(key); at != std::string::npos)
                json.replace(at, 2, path);
        const auto b = brush(json);
        ASSERT_FALSE(b->isInert()) << c.name;
        const std::string written = b->toJson().toString();
        EXPECT_NE(written.find(c.check), std::string::npos) << c.name << ": " << written;
    }

    // The keys in the builder's order, the matrix as three rows of four.
    const auto b = brush(std::string(R"({"spec": ")") + kBox +
                         R"(", "op": "BO_Subtract", "proj": "BP_None", "position": [0, 0, 480], "height": 500,
                            "rotation": 1.5707963, "scale": [2, 1, 1], "twinId": 4, "weight": [1, 0, 0, 0]})");
    const ky::Json out = b->toJson();
    std::vector<std::string> keys;
    for (auto it = out.object_begin(); it != out.object_end(); ++it)
        keys.push_back(it->first);
    EXPECT_EQ(keys, (std::vector<std::string>{"spec", "proj", "op", "transform", "scale", "position", "rotation",
                                              "height", "weight", "weightHard", "weightScale", "mirrored", "twinId",
                                              "flooded", "pathable", "mergeable", "no_features"}));
    EXPECT_EQ(out.get("transform").size(), 12u);
    EXPECT_EQ(out.get("spec").toString(), kBox);

    // The planet builder reads what the editor wrote: the same matrix and
    // placement, and the same solid.
    Brush read(nullptr, out, *context.specLib);
    ASSERT_TRUE(read.spec);
    EXPECT_EQ(read.op, BO_Subtract);
    EXPECT_EQ(read.twinId, 4);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(read.transform.m[i], b->transform.m[i], 1e-4f) << i;
    EXPECT_EQ(read.geometry.triangles.size(), 12u);
}

TEST_F(SystemEditorBrushTest, ThePlacementTurnsScalesLiftsAndStandsOnThePosition)
{
    const auto b = brush(std::string(R"({"spec": ")") + kBox +
                         R"(", "position": [0, 480, 0], "height": 500, "rotation": 1.5707964, "scale": [2, 3, 1]})");
    const struct {
        V3 local, straight;
    } points[] = {
        // Turned a quarter about local z, then scaled: local x goes to local
        // y × 3; lifted 500, then local z stood onto +y (the turn about -x
        // that does it takes local y to -z).
        {{0, 0, 0}, {0, 500, 0}},
        {{0, 0, 10}, {0, 510, 0}},
        {{1, 0, 0}, {0, 500, -3}},
        {{0, 1, 0}, {-2, 500, 0}},
    };
    for (const auto& p : points) {
        const V3 at = b->transform.transformPoint(p.local);
        EXPECT_NEAR(ky::length(at - p.straight), 0, 1e-3f) << at.x << " " << at.y << " " << at.z;
    }
    // Mirrored: through the equatorial plane, after the placement.
    b->position = {0, 300, 400};
    b->updateTransform();
    const V3 up = b->transform.transformPoint({0, 0, 0});
    b->mirrored = true;
    b->updateTransform();
    const V3 down = b->transform.transformPoint({0, 0, 0});
    EXPECT_NEAR(ky::length(up - V3{0, 300, 400}), 0, 1e-2f);
    EXPECT_NEAR(ky::length(down - V3{0, 300, -400}), 0, 1e-2f);
}

TEST_F(SystemEditorBrushTest, PreviewColoursFollowTheBrushsState)
{
    const struct {
        bool selected;
        int32_t op;
        bool pathable, mirrored;
        V4 fill, wire;
        const char* fillShader;
    } cases[] = {
        {false, BO_Add, false, false, {0, 0, 1, 0.8f}, {0, 0, 1, 0.35f}, "csg_add_fill"},
        {false, BO_Subtract, false, false, {1, 0, 0, 0.5f}, {1, 0, 0, 0.2f}, "csg_subtract_fill"},
        {true, BO_Add, false, false, {0, 0.7019608f, 1, 1}, {0, 0.7019608f, 1, 0.5f}, "csg_add_fill"},
        {false, BO_Add, true, true, {0, 0.5f, 0.25f, 0.4f}, {0, 0.5f, 0.4f, 0.175f}, "csg_add_fill"},
        {true, BO_Subtract, true, true, {0, 0.5f, 0.25f, 0.5f}, {0, 0.5f, 0.4f, 0.25f}, "csg_subtract_fill"},
    };
    for (const auto& c : cases) {
        const SystemEditorBrush::Look look = SystemEditorBrush::lookOf(c.selected, c.op, c.pathable, c.mirrored);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR((&look.fill.x)[i], (&c.fill.x)[i], 1e-6f) << c.fillShader << " fill " << i;
            EXPECT_NEAR((&look.wire.x)[i], (&c.wire.x)[i], 1e-6f) << c.fillShader << " wire " << i;
        }
        EXPECT_STREQ(look.fillShader, c.fillShader);
        EXPECT_STREQ(look.wireShader, c.op == BO_Subtract ? "csg_subtract_wireframe" : "csg_add_wireframe");
    }
}

TEST_F(SystemEditorBrushTest, DescriptionsFromTheUiAreCompletedBeforeTheyCount)
{
    const struct {
        const char* in;
        const char* out;
        bool complete;
    } cases[] = {
        {R"({"brush_spec": "/b.json", "spec": "/a.json", "proj": "BP_None", "op": "BO_Add", "rotation": "abc"})",
         R"({"brush_spec":"/b.json","spec":"/b.json","proj":"BP_None","op":"BO_Add","rotation":0,)"
         R"("scale":{"x":1,"y":1,"z":1},"position":{"x":0,"y":0,"z":0},"height":0,"mirrored":false,"twinId":0})",
         true},
        {R"({"spec": "/a.json", "op": "BO_Add"})", nullptr, false},  // no projection
        {R"([1, 2])", R"([1,2])", false},
    };
    for (const auto& c : cases) {
        const ky::Json out = client::normalizeBrushDescription(ky::Json::parse(c.in));
        if (c.out) {
            EXPECT_EQ(out.toString(), c.out) << c.in;
        }
        EXPECT_EQ(client::isCompleteBrushDescription(out), c.complete) << c.in;
    }
}

TEST_F(SystemEditorBrushTest, TheEditorsStockBoxLoadsAsTheTestsBox)
{
    const BrushSpec* stock = context.specLib->get<BrushSpec>("/qv/terrain/brushes/editor/box.json");
    const BrushSpec* test = context.specLib->get<BrushSpec>(kBox);
    ASSERT_TRUE(stock && test);
    ASSERT_EQ(stock->geometry.triangles.size(), 12u);
    ASSERT_EQ(stock->geometry.vertices.size(), test->geometry.vertices.size());
    for (size_t i = 0; i < stock->geometry.vertices.size(); ++i)
        EXPECT_EQ(stock->geometry.vertices[i].position, test->geometry.vertices[i].position) << i;
}

TEST_F(SystemEditorBrushTest, ABrushWhoseSpecDoesNotLoadIsInertAndWrittenBackUnchanged)
{
    const std::string json = R"({"spec": "/qv/terrain/brushes/none.json", "position": [0, 0, 500], "odd": 1})";
    auto b = brush(json);
    EXPECT_TRUE(b->isInert());
    b->rebuild();
    EXPECT_TRUE(b->previewInstances.empty());
    EXPECT_EQ(b->toJson().toString(), ky::Json::parse(json).toString());
    // Kept in the planet's list and its source as it was.
    planet->brushes.push_back(std::move(b));
    EXPECT_EQ(planet->editsToJson().toString(), "{\"brushes\":[" + ky::Json::parse(json).toString() + "]}");
    // A new brush from the page whose spec does not load is refused.
    planet->csgEditing = true;
    view->selectedPlanet = planet;
    view->setTargetBrushDescription(R"({"spec": "/qv/terrain/brushes/none.json", "proj": "BP_None", "op": "BO_Add"})");
    EXPECT_EQ(planet->brushes.size(), 1u);
    EXPECT_FALSE(view->grabbingBrush);
    EXPECT_TRUE(log.contains("no brush spec loads from \"/qv/terrain/brushes/none.json\""));
}

TEST_F(SystemEditorBrushTest, ThePlanetKeepsMirroredPairsUnderOneTwinId)
{
    // No brushes, no builder, nothing fixed: no edits at all.
    planet->loadBrushesFromSource();
    EXPECT_EQ(planet->nextTwinId, 1u);
    EXPECT_EQ(planet->editsToJson().toString(), "{}");

    planet->nextTwinId = 5;
    planet->addBrush(box({0, 0, 500}), true);
    ASSERT_EQ(planet->brushes.size(), 2u);
    EXPECT_EQ(planet->nextTwinId, 6u);
    const SystemEditorBrush& first = *planet->brushes[0];
    const SystemEditorBrush& second = *planet->brushes[1];
    EXPECT_EQ(first.twinId, 5);
    EXPECT_EQ(second.twinId, 5);
    EXPECT_FALSE(first.mirrored);
    EXPECT_TRUE(second.mirrored);
    EXPECT_TRUE(first.selected);
    EXPECT_FALSE(second.selected) << "mirrored brushes never take the selection";
    EXPECT_EQ(planet->twinOf(first), &second);
    // Drawn: a fill and a wireframe instance per mesh.
    EXPECT_EQ(first.previewInstances.size(), 2 * first.previewMeshes.size());
    EXPECT_FALSE(first.geometry.triangles.empty());

    // A single brush takes the selection; deleting it leaves the pair.
    planet->addBrush(box({500, 0, 0}), false);
    EXPECT_FALSE(planet->brushes[0]->selected);
    EXPECT_TRUE(planet->brushes[2]->selected);
    planet->deleteSelectedBrushes();
    EXPECT_EQ(planet->brushes.size(), 2u);
    // The selected half of the pair takes its twin with it.
    planet->brushes[0]->selected = true;
    planet->deleteSelectedBrushes();
    EXPECT_TRUE(planet->brushes.empty());

    // A held brush is left out of the list the source takes; with every
    // brush held the list is empty.
    planet->addBrush(box({0, 500, 0}), false);
    planet->addBrush(box({0, -500, 0}), false);
    planet->brushes[0]->held = true;
    EXPECT_EQ(planet->brushesToJson().size(), 1u);
    planet->brushes[1]->held = true;
    EXPECT_EQ(planet->brushesToJson().toString(), "[]");
    EXPECT_EQ(planet->editsToJson().toString(), R"({"brushes":[]})");
}

TEST_F(SystemEditorBrushTest, TheViewsCommandsEditTheSelectedBrushAndItsTwin)
{
    cameraOnPlanet();
    ASSERT_EQ(view->selectedPlanet, planet);
    const std::string description = std::string(R"({"brush_spec": ")") + kBox + R"(", "proj": "BP_None", "op": "BO_Add"})";
    // Nothing before brush editing is on, and no message.
    const size_t before = sent.size();
    view->setTargetBrushDescription(description);
    view->rotateSelectedCsg(1);
    view->pasteCsg();
    EXPECT_TRUE(planet->brushes.empty());
    EXPECT_EQ(sent.size(), before);

    // The mode's builds need the editor's queues, which this view has not:
    // brush editing is switched on by hand.
    planet->csgEditing = true;
    // A description that is no JSON is refused whole.
    view->setTargetBrushDescription("{brush");
    EXPECT_TRUE(planet->brushes.empty());
    EXPECT_TRUE(log.contains("systemEditor.set_target_brush_description: the description is not JSON"));

    // A carried target: held (not drawn, not written), grabbed at (0, 0, 0).
    view->setTargetBrushDescription(description);
    ASSERT_EQ(planet->brushes.size(), 1u);
    SystemEditorBrush* target = planet->brushes[0].get();
    EXPECT_TRUE(target->held);
    EXPECT_TRUE(target->previewInstances.empty());
    EXPECT_TRUE(view->grabbingBrush);
    ky::Json csg = last("planet_csg").get("payload");
    EXPECT_EQ(csg.get("index").toNumber(), 0);
    EXPECT_EQ(csg.get("csgs").get("brushes").toString(), "[]");
    EXPECT_EQ(csg.get("selected").get("spec").toString(), kBox);
    // A second description replaces the carried brush.
    view->setTargetBrushDescription(description);
    ASSERT_EQ(planet->brushes.size(), 1u);
    // The frame follows the cursor to the surface; the click drops it there.
    view->update(0.1f, {});
    target = planet->brushes[0].get();
    EXPECT_FALSE(target->held);
    EXPECT_NEAR(target->height, 500, 1);
    EXPECT_FALSE(target->previewInstances.empty());
    vorl::UIEvent press;
    press.type = vorl::UIEvent::MouseButton;
    press.b = int32_t(uint32_t(vorl::MouseLeft) << 8);
    view->handleInputEvent(press);
    EXPECT_FALSE(view->grabbingBrush);
    ASSERT_EQ(planet->params->source.get("brushes").size(), 1u);
    const V3 dropped = target->position;

    // Turned twice, scaled below the floor, lifted: each reaches the source.
    view->rotateSelectedCsg(0.5f);
    view->rotateSelectedCsg(0.25f);
    view->scaleSelectedCsg(-5, 1, 0);
    view->moveVerticallySelectedCsg(20);
    const ky::Json stored = planet->params->source.get("brushes").at(0);
    EXPECT_NEAR(stored.get("rotation").toNumber(), 0.75, 1e-6);
    EXPECT_EQ(stored.get("scale").toString(), "[0.0099999997764825821,2,1]");
    EXPECT_NEAR(stored.get("height").toNumber(), target->height, 1e-3);
    EXPECT_NEAR(target->height, ky::length(dropped) + 20, 1e-2);

    // Copy and paste: an unturned brush at the cursor, as high above the
    // ground as the copied one; a second paste measures from the first.
    view->copySelectedCsg();
    ASSERT_TRUE(view->brushClipboard);
    EXPECT_EQ(view->brushClipboard->rotation, 0);
    view->pasteCsg();
    view->pasteCsg();
    ASSERT_EQ(planet->brushes.size(), 3u);
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(planet->brushes[i]->rotation, 0);
        EXPECT_NEAR(planet->brushes[i]->height - ky::length(planet->brushes[i]->position), 20, 1e-2) << i;
    }
    EXPECT_TRUE(planet->brushes[2]->selected);
    EXPECT_FALSE(planet->brushes[0]->selected);

    // Grab, then release: back where it was grabbed.
    view->grabSelectedCsg();
    planet->brushes[2]->setPosition({0, 0, 600});
    view->releaseCsg();
    EXPECT_EQ(planet->brushes[2]->position, dropped);
    EXPECT_FALSE(view->grabbingBrush);

    // Flags: flooded shows in the next message without a rebuild.
    const void* mesh = planet->brushes[2]->previewMeshes.empty() ? nullptr : planet->brushes[2]->previewMeshes[0].get();
    view->setFloodedCsg(true);
    EXPECT_TRUE(last("planet_csg").get("payload").get("selected").get("flooded").toBool());
    EXPECT_EQ(planet->brushes[2]->previewMeshes.empty() ? nullptr : planet->brushes[2]->previewMeshes[0].get(), mesh);
    view->setPathableCsg(true);
    EXPECT_TRUE(planet->brushes[2]->pathable);

    // Delete takes the selected brush alone.
    view->deleteSelectedCsg();
    EXPECT_EQ(planet->brushes.size(), 2u);
    EXPECT_EQ(planet->params->source.get("brushes").size(), 2u);
}

TEST_F(SystemEditorBrushTest, PairsTurnTogetherAndSplitApart)
{
    cameraOnPlanet();
    planet->csgEditing = true;
    planet->addBrush(box({0, 300, 400}), true);
    ASSERT_EQ(planet->brushes.size(), 2u);
    view->rotateSelectedCsg(0.5f);
    EXPECT_FLOAT_EQ(planet->brushes[0]->rotation, 0.5f);
    EXPECT_FLOAT_EQ(planet->brushes[1]->rotation, 0.5f);
    // The twin moves with a carried brush, to the mirror of its point.
    view->grabSelectedCsg();
    view->update(0.1f, {});
    const V3 a = planet->brushes[0]->transform.translation(), b = planet->brushes[1]->transform.translation();
    EXPECT_NEAR(a.x, b.x, 1e-2f);
    EXPECT_NEAR(a.y, b.y, 1e-2f);
    EXPECT_NEAR(a.z, -b.z, 1e-2f);
    view->placeSelectedCsg();
    // Split: the mirrored half goes, the selected one keeps no twin; a
    // later delete takes it alone.
    view->disconnectCsgTwin();
    ASSERT_EQ(planet->brushes.size(), 1u);
    EXPECT_EQ(planet->brushes[0]->twinId, 0);
    view->deleteSelectedCsg();
    EXPECT_TRUE(planet->brushes.empty());
    // Release puts a carried brush back, keeping the selection.
    planet->addBrush(box({0, 0, 500}), false);
    view->grabSelectedCsg();
    planet->brushes[0]->setPosition({0, 500, 0});
    view->releaseCsg();
    EXPECT_EQ(planet->brushes[0]->position, (V3{0, 0, 500}));
    EXPECT_EQ(view->selectedPlanet, planet);
}

}  // namespace
