// The pool attack conditions: the units the item's template would take
// from the pool, asked where they could attack (with the type's network
// when it is usable, else the plain search) or whom they could support.
#include <gtest/gtest.h>

#include "AITestSupport.h"
#include "AttackTestWorld.h"
#include "ai/BuildCondition.h"
#include "ai/BuildItem.h"
#include "specs/tests/LogCapture.h"

namespace {

using attacktest::World;

attacktest::Options withTemplate()
{
    attacktest::Options o;
    o.files.emplace_back("/qv/ai/platoon_templates/raid.json",
                         R"({"platoon_templates": {"Raid": {"units": [{"unit_types": "Tank", "max_count": 2}]}}})");
    return o;
}

struct Pool : World {
    Pool() : World(withTemplate())
    {
        const ky::Vec3<float> rally = manager().landRallyPoint();
        spawn(own(), attacktest::kWalker, rally);
        spawn(own(), attacktest::kWalker, rally + ky::Vec3<float>{3, 0, 0});
        h->tick(2);
    }
    bool ask(const char* type, const char* templateName, const char* s0 = "", const char* s1 = "",
             const char* s2 = "")
    {
        AIBuildSpec item;
        item.name = "raid";
        item.to_build = templateName;
        ky::Ref<BuildItem> built(new BuildItem(&brain(), item));
        BuildConditionSpec s;
        s.test_type = type;
        s.string0 = s0;
        s.string1 = s1;
        s.string2 = s2;
        BuildConditionList list;
        last = list.acquire(&brain(), s);
        return last->performConditionCheck(nullptr, &manager(), nullptr, built.get());
    }
    ky::Ref<BuildCondition> last;
};

TEST(PoolAttackConditions, ThePoolsTemplateUnitsAskWhereTheyCouldAttack)
{
    aitest::FlagOn aiLog("--ai-log");
    spectest::LogCapture log;
    Pool w;
    ASSERT_EQ(w.platoons().unassignedPool()->numUnits(), 2u);
    EXPECT_TRUE(w.ask("CanAttackWithPoolUnits", "Raid", "WL_LandHorizontal"));
    EXPECT_TRUE(w.last->valid());
    // Nothing to attack on the layer, a template the pool cannot form.
    EXPECT_FALSE(w.ask("CanAttackWithPoolUnits", "Raid", "WL_Orbital"));
    EXPECT_FALSE(w.ask("CanAttackWithPoolUnits", "Missing", "WL_LandHorizontal"));
    EXPECT_TRUE(w.last->valid());
    EXPECT_FALSE(log.contains("world layer")) << "no message for a template that cannot be formed";
    // No land_attack network: the plain search answers, and the second
    // layer is never read.
    EXPECT_TRUE(w.ask("CanAttackWithPoolUnitsLand", "Raid", "WL_LandHorizontal", "not a layer"));
    EXPECT_TRUE(w.last->valid());
    // A first layer naming none: reported, and the condition is invalid for good.
    EXPECT_FALSE(w.ask("CanAttackWithPoolUnits", "Raid", "not a layer"));
    EXPECT_FALSE(w.last->valid());
    EXPECT_TRUE(log.contains("BuildCondition: world layer not a layer"));
    // Air support needs a usable network named by the first string.
    EXPECT_FALSE(w.ask("CanProvideAirSupportWithPoolUnits", "Raid", "", "WL_Air", "WL_Air"));
    EXPECT_TRUE(w.last->valid());
}

}  // namespace
