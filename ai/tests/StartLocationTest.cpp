// Where an AI army lands: rating candidates by the metal spots around them,
// the fallback by planet metal density, the first base near a group of
// spots, and the candidates no base can take.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>

#include "AIBaseWorld.h"
#include "ai/AIBrain.h"
#include "ai/BaseManager.h"
#include "ai/PlanetManager.h"
#include "planet/tests/PlanetTestContent.h"
#include "sim/planets/SimPlanet.h"
#include "sim/world/SimWorld.h"
#include "specs/tests/LogCapture.h"
#include "trelproto/records/PlanetConfig.h"

namespace {

using aitest::FlagOn;
using basetest::baseWorld;
using basetest::BaseWorldOptions;
using unittest::ground;

// The base world with one planet per density (the first keeps the test
// planet's place); the spots go on the first planet.
AIHarnessOptions startWorld(std::vector<float> densities, std::vector<ky::Vec3<float>> spots = {})
{
    BaseWorldOptions b;
    b.spots = std::move(spots);
    AIHarnessOptions o = baseWorld(b);
    planet_test::PlanetTestContent content;
    std::string config = content.configJson(100, 8, 42);
    config.pop_back();  // the closing brace
    const PlanetConfig first = o.sim.planets[0];
    o.sim.planets.clear();
    for (size_t i = 0; i < densities.size(); ++i) {
        PlanetConfig c = first;
        if (i > 0) {
            c.name = "second planet";
            c.position = ky::Vec3<float>{-20000.0f * float(i), 0.0f, 0.0f};
        }
        c.builder_data = PlanetBuilderEncodedConfig::encode(config + ", \"metal_density\": " +
                                                            std::to_string(densities[i]) + "}");
        o.sim.planets.push_back(c);
    }
    return o;
}

AIStartLocation candidate(uint32_t planet, const ky::Vec3<float>& at, float radius = 10)
{
    AIStartLocation c;
    c.planetIndex = planet;
    c.position = at;
    c.radius = radius;
    return c;
}

TEST(StartLocation, WithoutTheAITheFirstCandidateComesBackUnchanged)
{
    FlagOn noAI("--no-ai");
    AIHarness h(startWorld({0.5f}));
    const AIStartLocation first = candidate(7, {1, 2, 3});
    const std::optional<AIStartLocation> got = h.brains()[0]->chooseStartLocation({first, candidate(0, ground())});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->planetIndex, 7u);
    EXPECT_TRUE(got->position == first.position);
    EXPECT_EQ(got->metalSpotCount, 0xFFFFFFFFu);
    EXPECT_TRUE(h.brains()[0]->planetManagers().empty());
}

// Every candidate with a positive score replaces the earlier choice: scores
// are not compared, so of three the last is kept.
TEST(StartLocation, TheLastCandidateWithAScoreIsChosenAndFoundsTheStartBase)
{
    FlagOn aiLog("--ai-log");
    spectest::LogCapture log;
    AIHarness h(startWorld({0.5f}, {ground(0, 0), ground(10, 0), ground(-60, 40), ky::Vec3<float>{0, 10, -120}}));
    h.tick();
    AIBrain& brain = *h.brains()[0];
    PlanetManager& pm = *brain.planetManagers()[0];
    const std::optional<AIStartLocation> got = brain.chooseStartLocation(
        {candidate(0, ground(0, 5)), candidate(0, ky::Vec3<float>{0, 0, -120}), candidate(0, ground(-60, 35))});
    ASSERT_TRUE(got);
    EXPECT_TRUE(log.contains("3 locations to evaluate"));
    EXPECT_EQ(got->planetIndex, 0u);
    EXPECT_GT(got->score, 0);
    EXPECT_EQ(got->metalSpotCount, 1u);  // the third candidate's box holds one spot
    EXPECT_FLOAT_EQ(got->evaluationRadius, 40);
    EXPECT_EQ(pm.startCandidates.size(), 3u);
    ASSERT_EQ(pm.bases().size(), 1u);
    EXPECT_EQ(pm.startBase(), pm.bases()[0].get());
    EXPECT_EQ(pm.mainBase(), pm.startBase());
    EXPECT_TRUE(pm.startBase()->center() == got->position);
    EXPECT_LT(ky::length(got->position - ground(-60, 40)), 60.0f);
}

TEST(StartLocation, WithoutSpotsTheDensestPlanetIsTakenAndTheBaseGoesAtItsCentre)
{
    for (uint32_t seed : {1u, 2u}) {
        AIHarnessOptions o = startWorld({0.4f, 0.7f});
        o.sim.seed = seed;
        AIHarness h(o);
        h.tick();
        AIBrain& brain = *h.brains()[0];
        const std::vector<AIStartLocation> candidates = {candidate(0, ground()), candidate(1, ground(10, 0)),
                                                         candidate(1, ground(-10, 0)), candidate(0, ground(0, 20))};
        const std::optional<AIStartLocation> got = brain.chooseStartLocation(candidates);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->planetIndex, 1u) << seed;
        EXPECT_TRUE(got->position == ground(10, 0) || got->position == ground(-10, 0));
        PlanetManager* pm = brain.planetManagerFor(h.sim().world().planets[1].get());
        ASSERT_TRUE(pm);
        ASSERT_EQ(pm->bases().size(), 1u);
        EXPECT_TRUE(pm->bases()[0]->center() == got->position);
        EXPECT_TRUE(brain.planetManagerFor(h.sim().world().planets[0].get())->bases().empty());

        // The same game makes the same choice.
        AIHarness again(o);
        again.tick();
        EXPECT_TRUE(again.brains()[0]->chooseStartLocation(candidates)->position == got->position);
    }
}

// No planet can take a base: the first candidate goes back as it came,
// logged, and no base is founded (the choice would otherwise look for the
// planet manager of a planet that has none).
TEST(StartLocation, NoValidLocationReturnsTheFirstCandidateWithoutABase)
{
    FlagOn aiLog("--ai-log");
    struct Case {
        const char* what;
        std::vector<float> densities;
        std::vector<AIStartLocation> candidates;
    } cases[] = {
        {"no metal anywhere", {0.0f}, {candidate(0, ground(5, 0)), candidate(0, ground())}},
        {"no such planet", {0.5f}, {candidate(9, ground(5, 0)), candidate(4, ground())}},
    };
    for (const Case& c : cases) {
        spectest::LogCapture log;
        AIHarness h(startWorld(c.densities));
        h.tick();
        AIBrain& brain = *h.brains()[0];
        const std::optional<AIStartLocation> got = brain.chooseStartLocation(c.candidates);
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(got->planetIndex, c.candidates[0].planetIndex) << c.what;
        EXPECT_TRUE(got->position == c.candidates[0].position) << c.what;
        EXPECT_TRUE(log.contains("No valid location")) << c.what;
        for (const ky::Ref<PlanetManager>& pm : brain.planetManagers())
            EXPECT_TRUE(pm->bases().empty()) << c.what;
    }
}

// Script values: no candidates, values that are not finite numbers, and a
// landing radius far beyond the planet.
TEST(StartLocation, ScriptCandidatesAreCheckedBeforeAnySearch)
{
    FlagOn aiLog("--ai-log");
    spectest::LogCapture log;
    AIHarness h(startWorld({0.5f}, {ground()}));
    h.tick();
    AIBrain& brain = *h.brains()[0];
    EXPECT_FALSE(brain.chooseStartLocation({}));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(brain.chooseStartLocation({candidate(0, {nan, 0, 120}), candidate(0, ground(), inf)}));
    EXPECT_TRUE(log.contains("Skipping location with a value that is not a finite number"));
    EXPECT_TRUE(brain.planetManagers()[0]->bases().empty());

    const std::optional<AIStartLocation> got =
        brain.chooseStartLocation({candidate(0, {nan, nan, nan}), candidate(0, ground(), 1e30f)});
    ASSERT_TRUE(got);
    EXPECT_FLOAT_EQ(got->radius, 100);  // the planet's radius
    EXPECT_FLOAT_EQ(got->evaluationRadius, 100);
    // Its spot lies right under it: the best score there is, and finite.
    EXPECT_TRUE(std::isfinite(got->score));
    EXPECT_GT(got->score, 0);
    EXPECT_EQ(brain.planetManagers()[0]->bases().size(), 1u);
}

// With --ai-debug every spot of the chosen candidate says how it compares:
// the texts as the lines have always read ("lass"), and a spot that wins on
// distance names its own distance.
TEST(StartLocation, DebugLinesTellHowEachSpotCompares)
{
    FlagOn aiLog("--ai-log");
    FlagOn aiDebug("--ai-debug");
    spectest::LogCapture log;
    AIHarness h(startWorld({0.5f}, {ground(0, 0), ground(20, 0), ground(24, 0), ground(-20, 0), ground(0, 90)}));
    h.tick();
    AIBrain& brain = *h.brains()[0];
    ASSERT_TRUE(brain.debug());
    ASSERT_TRUE(brain.chooseStartLocation({candidate(0, ground(), 30)}));
    EXPECT_TRUE(log.contains("has more metal spots than 0"));
    EXPECT_TRUE(log.contains(" has lass metal spots than ") || log.contains(" has equal spots and is "));
    EXPECT_TRUE(log.contains("final position Vec3<float>("));
    bool ownDistance = false;
    for (const std::string& line : log.all()) {
        const size_t at = line.find(" has equal spots and is closer than ");
        if (at == std::string::npos)
            continue;
        const size_t d = line.find(" distance ");
        const std::string distance = line.substr(d + 10, line.find(' ', d + 10) - d - 10);
        std::string tail = line.substr(at + 36);
        while (!tail.empty() && std::isspace(static_cast<unsigned char>(tail.back())))
            tail.pop_back();
        ownDistance = ownDistance || tail == distance;
    }
    std::string lines;
    for (const std::string& line : log.all())
        lines += line + "\n";
    EXPECT_TRUE(ownDistance) << lines;
}

}  // namespace
