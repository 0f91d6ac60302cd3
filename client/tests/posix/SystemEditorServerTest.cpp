// A system the editor wrote, built by the real `server` (a child process on
// loopback): the editor (over the null renderer) gives a starting planet a
// stock box brush, metal spots and landing zones by hand and writes its
// system; a script of the test's hands that system to the server's sim as
// the lobby would, and logs where the built planet's landing zones are.
// They are exactly the editor's, and the brush and the spots build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "../SystemEditorSystemScript.h"
#include "ServerProcess.h"
#include "client/editor/SystemEditorBrush.h"
#include "client/editor/SystemEditorJson.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorView.h"
#include "client/game/ClientContext.h"
#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "planet/PlanetBP.h"
#include "planet/specs/BrushSpec.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/NullResources.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/VexaResource.h"

namespace {

namespace fs = std::filesystem;
using servertest::ServerProcess;

// The sim's planets from the editor's system as the lobby hands them on
// (editorEntries). Once built, each planet's zones for two armies are
// logged.
constexpr const char kScript[] = R"(
var system = SYSTEM;  // the editor's JSON, as a literal
sim.planets = editorEntries(system);
sim.onReady = function () {
    for (var i = 0; i < sim.planets.length; ++i) {
        var z = sim.planets[i].genMetalAndLandingSpots(2, 40, 120, 1, false);
        console.log('editor planet ' + i + ' zones ' + JSON.stringify(z ? z.positions : null) + ' end');
    }
};
sim.create();
)";

class SystemEditorServerTest : public ::testing::Test {
protected:
    SystemEditorServerTest()
    {
        const fs::path root(qvtest::sourceDir());
        disk = vorl::createNativeFilesystem(false);
        disk->mount((root / "server" / "media").string(), "/", false);
        disk->mount((root / "client" / "media").string(), "/", false);
        resources = std::make_unique<vorl::ResourceSystemImpl>(disk, pool);
        vexa = vorl::ResourceFormatRegistration(*resources, ".vexa", std::make_unique<vorl::VexaResourceFormat>(false));
        context.specLib =
            std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, &meshes, nullptr, pool, nullptr);
        view = std::make_unique<client::SystemEditorView>(context, renderer, [](const ky::Json&) {}, nullptr, nullptr);
        home = fs::temp_directory_path() / ("qveditor-server-" + std::to_string(std::random_device()()));
        fs::create_directories(home / "scripts");
    }
    ~SystemEditorServerTest() override
    {
        server.reset();
        view.reset();
        pool.run();
        context.specLib.reset();
        vexa = vorl::ResourceFormatRegistration();
        resources.reset();
        pool.run();
        std::error_code ec;
        fs::remove_all(home, ec);
    }

    ClientLogCapture log;
    ky::ThreadSafeTaskQueue pool;
    ky::Ref<vorl::Filesystem> disk;
    std::unique_ptr<vorl::ResourceSystemImpl> resources;
    vorl::ResourceFormatRegistration vexa;
    vorl::NullMeshFactory meshes;
    vorl::ren::NullRenderer renderer;
    client::ClientContext context;
    std::unique_ptr<client::SystemEditorView> view;
    fs::path home;
    std::unique_ptr<ServerProcess> server;
};

TEST_F(SystemEditorServerTest, TheServerBuildsTheEditorsSystemWithItsZones)
{
    view->addPlanet(ky::Json::parse(
        R"({"name": "Edited", "position_x": 20000, "planet": {"biome": "earth", "radius": 200, "seed": 9}})"));
    client::SystemEditorPlanet& p = *view->world.planets.at(0);
    p.config->starting_planet = true;
    // A box cut into the north pole, two spots and a mirrored pair of
    // zones, as the editor's hands leave them.
    p.csgEditing = true;
    client::BrushDescription box;
    box.spec = context.specLib->get<BrushSpec>("/qv/terrain/brushes/editor/box.json");
    ASSERT_TRUE(box.spec);
    box.op = 1;  // subtract
    box.position = {0, 0, 200};
    box.height = 200;
    p.addBrush(box, false);
    p.metalSpots = {{200, 0, 0}, {0, 200, 0}};
    p.metalSpotsFixed = true;
    p.landingZones = {{0, 120, 160}, {0, 120, -160}};
    p.landingZoneRules = client::SystemEditorPlanet::defaultLandingZoneRules(2);
    p.landingZonesFixed = true;
    p.setSourceJson(p.editsToJson());
    const ky::Json system = client::systemToJson(view->world);
    const ky::Json source = system.get("planet_specs").at(0).get("source");
    ASSERT_EQ(source.get("brushes").size(), 1u);
    ASSERT_EQ(source.get("metal_spots").size(), 2u);
    ASSERT_EQ(source.get("landing_zones").get("list").size(), 2u);

    std::string script = std::string(editor_test::kEditorEntriesScript) + kScript;
    script.replace(script.find("SYSTEM"), 6, system.toString());
    std::ofstream(home / "scripts/main.js") << script;
    const uint16_t port = servertest::freePort();
    server = std::make_unique<ServerProcess>(
        fs::path(qvtest::clientProgram()).parent_path() / "server",
        std::vector<std::string>{"--headless", "--port=" + std::to_string(port),
                                 "--scripturl=" + (home / "scripts").string(), "--output-dir=" + (home / "out").string(),
                                 "--seed=7"},
        home);
    ASSERT_TRUE(server->started);
    ASSERT_TRUE(server->waitFor(" end")) << server->text();
    const std::string out = server->text();
    const size_t at = out.find("editor planet 0 zones ");
    ASSERT_NE(at, std::string::npos) << out;
    const size_t from = at + std::string("editor planet 0 zones ").size();
    const ky::Json zones = ky::Json::parse(out.substr(from, out.find(" end", from) - from));
    ASSERT_EQ(zones.size(), 2u) << out;
    for (uint64_t i = 0; i < 2; ++i)
        for (uint64_t k = 0; k < 3; ++k)
            EXPECT_NEAR(zones.at(i).at(k).toNumber(), (&p.landingZones[i].x)[k], 1e-3) << i << " " << k;
    // The brush's spec and the planet built without a complaint.
    EXPECT_EQ(out.find("could not load"), std::string::npos) << out;
    EXPECT_EQ(out.find("No landing zones"), std::string::npos) << out;
}

}  // namespace
