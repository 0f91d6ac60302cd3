// Where a unit's recon stands after its execute: the observable record and
// every sensor sphere at the unit's position of the tick's end, for a unit
// that drives itself and for one that rides a carrier, whose position comes
// through the attach chain.
#include <gtest/gtest.h>

#include <string>

#include "TransportTestSupport.h"
#include "UnitTestSupport.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/ReconObserverSet.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimUnit.h"
#include "sim/units/Transporter.h"
#include "sim/world/SimWorld.h"

namespace {

using unittest::ground;
using V3 = ky::Vec3<float>;

constexpr const char* kScout = "/qv/units/recon_place_scout.json";  // cargo with a sight sphere

SimHarnessOptions scoutWorld()
{
    SimHarnessOptions o = transporttest::transportOptions(1);
    o.files.emplace_back(kScout, transporttest::cargoSpec(
                                     "land-small", R"(, "recon": {"observer": {"items": [{"radius": 30}]}})"));
    return o;
}

TEST(UnitReconPlace, RecordAndSensorsStandWhereTheUnitIs)
{
    struct Case {
        const char* name;
        bool carried;
    };
    for (const Case& c : {Case{"driving itself", false}, Case{"riding a carrier", true}}) {
        SCOPED_TRACE(c.name);
        ordertest::OrderWorld w(scoutWorld());
        SimUnit* scout = w.spawn(kScout, ground(5, 0));
        SimUnit* mover = scout;
        w.h.tick(5);
        if (c.carried) {
            mover = w.spawn(transporttest::kTransport, ground(0, 0));
            w.h.tick(5);
            ASSERT_TRUE(mover->transporter()->load(w.world().now(), scout->transportable(), false));
        }
        const V3 start = scout->getCurrentPosition();
        w.world().issueMove({mover}, ordertest::OrderWorld::spotOn(w.world().planets[0]->id(), 70), false, false);
        w.h.tick(40);
        const V3 at = scout->getCurrentPosition();
        ASSERT_GT(ky::length(at - start), 20.0f) << "moved away";
        ASSERT_NE(scout->reconRecord(), nullptr);
        EXPECT_EQ(scout->reconRecord()->segmentStart(), at);
        ASSERT_NE(scout->observerSet(), nullptr);
        ASSERT_EQ(scout->observerSet()->items().size(), 1u);
        const ReconObserverItemState* sight =
            scout->observerSet()->database()->findItem(scout->observerSet()->items()[0].itemId);
        ASSERT_NE(sight, nullptr);
        EXPECT_EQ(sight->p0, at);
    }
}

}  // namespace
