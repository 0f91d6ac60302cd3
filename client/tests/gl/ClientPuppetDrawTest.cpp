// Puppets on Mesa: a puppet's unit model stands where its "location" puts
// it on the planet, drawn with the material the page gave it (the
// translucent ghost effect with a "GhostColor" constant), read back at the
// centre of a view straight down on the planet's main aspect; a constant
// removed by null and a cleared list give the model its own look back, and
// a puppet moved to space leaves the planet's view. Around it: the
// description's keys as toJson writes them, "snap" alone moving nothing,
// the unknown animation's WARN, and one view's set of puppets made,
// changed key by key, dropped with their description, and dropped when
// their planet goes; a puppet's effects on their bones.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cmake/TestPaths.h"
#include "gl/ModelSceneFixture.h"
#include "client/effects/ParticleWorld.h"
#include "client/entities/ClientPuppet.h"
#include "client/world/RenderDomain.h"

namespace {

using modelscene::Px;
using modelscene::text;

std::string written(const ky::Json& value)
{
    std::ostringstream out;
    value.write(out);
    return out.str();
}

class ClientPuppetDraw : public modelscene::ModelScene {
protected:
    ClientPuppetDraw() : ModelScene(qvtest::sourceDir()) {}

    ky::Json json(const std::string& text) { return ky::Json::parse(text); }
    std::unique_ptr<client::ClientPuppet> puppet(const std::string& description)
    {
        auto p = std::make_unique<client::ClientPuppet>(*world, texturePool.get());
        p->update(json(description));
        return p;
    }
};

constexpr const char kModel[] = R"("model": {"filename": "/qv/units/tower/tower.vexa"})";

TEST_F(ClientPuppetDraw, TheModelStandsWhereItIsPutInTheMaterialItIsGiven)
{
    auto p = puppet(std::string("{") + kModel + R"(, "location": {"planet": 0, "pos": [0, 0, 5]},
        "material": {"shader": "qv_unit_ghost", "constants": {"GhostColor": [0, 1, 0, 0.5], "Other": [1, 1, 1, 1]}}})");
    ASSERT_NE(p->getComponent(), nullptr);
    EXPECT_EQ(p->getPlanet(), planet.get());
    enum class Seen { Green, OwnLook, Nothing };
    struct Step {
        const char* change;
        Seen seen;
        const char* why;
    };
    const Step steps[] = {
        {"{}", Seen::Green, "green at alpha 0.5"},
        {R"({"material": {"constants": {"Other": null}}})", Seen::Green, "one constant removed, the colour stays"},
        {R"({"material": {"constants": {}, "shader": ""}})", Seen::OwnLook, "cleared: the model's own look"},
        {R"({"material": {"shader": "qv_unit_ghost", "constants": {"GhostColor": [0, 1, 0, 0.5]}}})", Seen::Green,
         "again"},
        {R"({"location": {"planet": -1}})", Seen::Nothing, "in space: not in the planet's view"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.why);
        p->update(json(s.change));
        const Px px = draw();
        switch (s.seen) {
        case Seen::Green:
            EXPECT_TRUE(px[1] > 40 && px[0] == 0 && px[2] == 0) << text(px);
            break;
        case Seen::OwnLook:
            // The stock model's own textured look: no green tint of the ghost.
            EXPECT_LE(px[1], px[0] + 2) << text(px);
            break;
        case Seen::Nothing:
            EXPECT_EQ(px[1], 0) << text(px);
            break;
        }
    }
    EXPECT_EQ(p->getPlanetId(), -1);
    const ky::Json material = p->toJson().get("material");
    EXPECT_EQ(written(material.get("constants")), written(json(R"({"GhostColor": [0, 1, 0, 0.5]})")));
}

TEST_F(ClientPuppetDraw, ItsDescriptionAsWrittenBack)
{
    ClientLogCapture warnings;
    auto p = puppet(std::string("{") + kModel + R"(, "location": {"planet": 0, "pos": [0, 0, 5], "scale": 2},
        "animate": {"anim_name": "walk"}, "decal": "", "fx_offsets": [{"filename": "/qv/fx/a.json"}]})");
    EXPECT_TRUE(warnings.contains("ClientPuppet - Could not find [walk] animation."));
    ky::Json out = p->toJson();
    EXPECT_TRUE(out.get("animate").isNull()) << "an animation that is not there is dropped";
    EXPECT_EQ(written(out.get("location").get("scale")), "[2,2,2]");
    EXPECT_EQ(written(out.get("model")), written(json(std::string("{") + kModel + "}").get("model")));
    EXPECT_FALSE(out.has("decal")) << "an empty decal path is none";
    EXPECT_TRUE(out.has("fx_offsets"));
    // "snap" alone changes the settings, not the place; a model entry
    // without a model takes the model away.
    p->update(json(R"({"location": {"snap": 5, "scale": [1, 1, 1]}, "model": {"walk_speed": 3}})"));
    out = p->toJson();
    EXPECT_EQ(p->getPosition(), (ky::Vec3<float>{0, 0, 5}));
    EXPECT_EQ(out.get("location").get("snap").toNumber(0), 5);
    EXPECT_FALSE(out.get("location").has("scale")) << "a scale of 1, 1, 1 is not written";
    EXPECT_FALSE(out.has("model"));
    EXPECT_EQ(p->getComponent(), nullptr);
    // Orientation relative on a planet: +z turned onto the position.
    p->update(json(R"({"location": {"pos": [5, 0, 0], "orient": [0, 0, 0, 1]}})"));
    const ky::Vec3<float> up = p->worldMatrix().transformDir({0, 0, 1});
    EXPECT_NEAR(up.x, 1, 1e-5);
    EXPECT_NEAR(up.z, 0, 1e-5);
}

TEST_F(ClientPuppetDraw, AViewsPuppetsFollowTheirDescriptionsAndGoWithTheirPlanet)
{
    client::ClientPuppets set;
    std::vector<std::pair<uint64_t, ky::Json>> described = {
        {1, json(std::string("{") + kModel + R"(, "location": {"planet": 0, "pos": [0, 0, 5]}})")},
        {2, json(R"({"location": {"planet": -1, "pos": [1, 2, 3]}})")},
    };
    EXPECT_TRUE(set.sync(*world, described, texturePool.get()).empty());
    ASSERT_EQ(set.size(), 2u);
    client::ClientPuppet* first = set.find(1);
    ASSERT_NE(first, nullptr);
    vorl::AnimationComponent* model = first->getComponent();
    ASSERT_NE(model, nullptr);
    // A move rewrites "location" only: the model is not made again.
    described[0].second.set("location", json(R"({"planet": 0, "pos": [0, 0, 7]})"));
    set.sync(*world, described, texturePool.get());
    EXPECT_EQ(set.find(1), first);
    EXPECT_EQ(first->getComponent(), model);
    EXPECT_EQ(first->getPosition().z, 7);
    // A description that went takes its puppet.
    described.pop_back();
    set.sync(*world, described, texturePool.get());
    EXPECT_EQ(set.find(2), nullptr);
    // Its planet gone, the puppet is dropped and named for the view.
    planet.reset();
    const std::vector<uint64_t> gone = set.sync(*world, described, texturePool.get());
    EXPECT_EQ(gone, std::vector<uint64_t>{1});
    EXPECT_EQ(set.size(), 0u);
}

// A puppet's "fx_offsets" start their effects in its planet's main particle
// world, each at its bone of the model's last pose with its offset on top;
// an entry whose spec does not load starts none, and an effect whose bone
// the model lacks keeps where it started when the puppet moves. Moved to
// space, the effects start again in the space aspect's world; a new list
// ends the old effects.
TEST_F(ClientPuppetDraw, APuppetsEffectsFollowTheirBonesOrKeepWhereTheyWere)
{
    write("/qv/fx/glow.pfx", std::string(R"({"emitters": [{"spec": {"shader": "particle_add", "size": 1,
        "baseTexture": "/qv/white.vexa"}, "velocity": 0, "lifetime": 100, "emissionBursts": 1,
        "emitterLifetime": 100}]})"));
    client::ClientPuppets set;
    std::vector<std::pair<uint64_t, ky::Json>> described = {
        {1, json(std::string("{") + kModel + R"(, "location": {"planet": 0, "pos": [0, 0, 5]}, "fx_offsets": [
            {"filename": "/qv/fx/glow.pfx", "bone": "root", "offset": [0, 0, 2]},
            {"filename": "/qv/fx/glow.pfx", "bone": "no_such_bone"},
            {"filename": "/qv/fx/missing.pfx", "bone": "root"}]})")},
    };
    client::RenderDomain::Aspect& aspect = *planet->getDefaultAspect();
    // The frame's order: the puppets' step, then the animation pass that
    // poses the models for the next step.
    auto step = [&] {
        set.sync(*world, described, texturePool.get());
        aspect.getAnimationWorld().update();
        aspect.getAnimationWorld().commit();
        set.sync(*world, described, texturePool.get());
    };
    step();
    client::ClientPuppet* p = set.find(1);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->effectCount(), 2u) << "the spec that does not load starts none";
    const vorl::ParticleSystem* onBone = p->effectSystem(0);
    const vorl::ParticleSystem* boneless = p->effectSystem(1);
    ASSERT_NE(onBone, nullptr);
    ASSERT_NE(boneless, nullptr);
    EXPECT_EQ(onBone->getWorld(), &aspect.getParticleWorld());
    auto at = [](const vorl::ParticleSystem* s) { return s->getWorldTransform().translation(); };
    EXPECT_NEAR(ky::length(at(onBone) - ky::Vec3<float>{0, 0, 7}), 0, 1e-4f);
    EXPECT_NEAR(ky::length(at(boneless) - ky::Vec3<float>{0, 0, 5}), 0, 1e-4f);

    described[0].second.set("location", json(R"({"planet": 0, "pos": [0, 0, 9]})"));
    step();
    EXPECT_EQ(p->effectSystem(0), onBone) << "a move keeps the effects";
    EXPECT_NEAR(ky::length(at(onBone) - ky::Vec3<float>{0, 0, 11}), 0, 1e-4f) << "it follows its bone";
    EXPECT_NEAR(ky::length(at(boneless) - ky::Vec3<float>{0, 0, 5}), 0, 1e-4f) << "it keeps its place";

    described[0].second.set("location", json(R"({"planet": -1, "pos": [1, 2, 3]})"));
    set.sync(*world, described, texturePool.get());
    ASSERT_EQ(p->effectCount(), 2u);
    EXPECT_TRUE(onBone->isKilled()) << "ended in the planet's world";
    EXPECT_EQ(p->effectSystem(0)->getWorld(), &world->getRenderDomain()->getAspect().getParticleWorld());

    const vorl::ParticleSystem* inSpace = p->effectSystem(0);
    described[0].second.set("fx_offsets", json("[]"));
    set.sync(*world, described, texturePool.get());
    EXPECT_EQ(p->effectCount(), 0u);
    EXPECT_TRUE(inSpace->isKilled());
}

}  // namespace
