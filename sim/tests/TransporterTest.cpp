// The transporter and transportable facets on real units: capacity and the
// load refusals, where each kind of cargo is dropped (ground cargo on
// pathable ground, air cargo at the carrier's height, cargo without usable
// ground kept on board), the carrier's death taking its cargo along, and a
// cargo leaving the game on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SimTestSupport.h"
#include "TransportTestSupport.h"
#include "history/UnitHistory.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "sim/units/SimAttachable.h"
#include "sim/units/Transporter.h"
#include "specs/TransporterSpec.h"

namespace {

using namespace transporttest;
using unittest::ground;
using V3 = ky::Vec3<float>;

// Works with round numbers: the carrier has room for 4 and each tank takes 2, so two loads bring
// the room from 4 to 0 and one unload brings it back to 2. The cargo list keeps load order, which
// the index checks rely on.
TEST(TransporterTest, CapacityIsTakenByLoadsAndGivenBackByUnloads)
{
    TransportWorld w;
    SimUnit* t = w.spawn(kTransport, ground(0, 0));
    SimUnit* a = w.spawn(kTank, ground(5, 0));
    SimUnit* b = w.spawn(kTank, ground(-5, 0));
    SimUnit* c = w.spawn(kTank, ground(0, 5));
    w.h.tick();
    Transporter* tr = t->transporter();
    ASSERT_NE(tr, nullptr);
    ASSERT_NE(a->transportable(), nullptr);
    EXPECT_EQ(tr->capacityLeft(), 4);

    EXPECT_TRUE(tr->load(w.now(), a->transportable(), false));
    EXPECT_TRUE(tr->load(w.now(), b->transportable(), false));
    EXPECT_EQ(tr->capacityLeft(), 0);
    EXPECT_FALSE(tr->canLoad(c->transportable(), false)) << "a third cargo of size 2 does not fit";
    EXPECT_FALSE(tr->load(w.now(), c->transportable(), true)) << "force does not make room";
    ASSERT_EQ(tr->cargo().size(), 2u);
    EXPECT_EQ(tr->cargo()[0].get(), a);
    EXPECT_EQ(tr->cargo()[1].get(), b);
    EXPECT_EQ(a->transportable()->carrier(), t);
    EXPECT_EQ(w.parentOf(a), t->id());
    // The position sampled next is relative to the carrier, not to the planet: the units stand
    // about 120 from the planet's centre, yet the expected value is only 1.5 long.
    EXPECT_EQ(a->attachable()->boneName(), "bone_cargo");
    // The cargo's origin sits at minus its "carried" offset from the bone.
    EXPECT_EQ(a->unitHistory().pos.sample(float(w.now())), (V3{0, 0, -1.5f}));

    // Moves the clock on, so the unload carries a later time than the loads.
    w.h.tick();
    EXPECT_TRUE(tr->unload(w.now(), w.dropAt(ground(20, 0)), a->transportable()));
    EXPECT_EQ(tr->capacityLeft(), 2);
    ASSERT_EQ(tr->cargo().size(), 1u);
    EXPECT_EQ(tr->cargo()[0].get(), b);
    EXPECT_FALSE(a->transportable()->isCarried());
    EXPECT_EQ(w.parentOf(a), SimUnit::kNoEntity);
    EXPECT_FALSE(a->unitHistory().meshHidden.sample(float(w.now())));
    EXPECT_TRUE(tr->canLoad(c->transportable(), false)) << "the freed room takes the third";

    // Unloading a unit it does not carry is refused and changes nothing.
    simtest::LogCapture log;
    // The third tank was never loaded, so the call has to fail, log exactly once and leave the
    // room at 2.
    EXPECT_FALSE(tr->unload(w.now(), w.dropAt(ground(20, 0)), c->transportable()));
    EXPECT_EQ(log.count("tried to unload a unit it wasn't carrying"), 1);
    EXPECT_EQ(tr->capacityLeft(), 2);
}

TEST(TransporterTest, LoadRefusals)
{
    // One row of the table. The flags say how the cargo is prepared before the attempt; force is
    // passed on to the carrier, and loads is the answer expected from both canLoad and load.
    struct Case {
        const char* name;
        const char* carrier;
        const char* cargo;
        bool built;
        bool otherArmy;
        bool kill;
        bool carried;
        bool force;
        bool loads;
    };
    // Force overrides one refusal here, that of unbuilt cargo. The rows for another army and for
    // dead cargo set force as well, to show that it does not help there.
    const Case kCases[] = {
        {"built cargo", kTransport, kTank, true, false, false, false, false, true},
        {"unbuilt cargo", kTransport, kTank, false, false, false, false, false, false},
        {"unbuilt cargo with force", kTransport, kTank, false, false, false, false, true, true},
        {"cargo of another army", kTransport, kTank, true, true, false, false, true, false},
        {"dead cargo", kTransport, kTank, true, false, true, false, true, false},
        {"cargo carried already", kTransport, kTank, true, false, false, true, false, false},
        {"cargo on a layer the carrier does not take", kSeaTransport, kTank, true, false, false, false, false, false},
    };
    // Each row gets a world of its own, so a load or a death in one row cannot change the room or
    // the units of the next.
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        TransportWorld w;
        SimUnit* t = w.spawn(k.carrier, ground(0, 0));
        SimUnit* other = w.spawn(kTransport, ground(-10, 0));
        w.h.tick();
        // Spawned after the tick: an unbuilt unit that no one builds dies at its first.
        SimUnit* c = w.spawn(k.cargo, ground(5, 0), k.built, k.otherArmy ? w.blue : nullptr);
        // The cargo goes onto the second carrier, so the tested one still has its full room of 4
        // and the refusal cannot come from lack of space.
        if (k.carried) {
            ASSERT_TRUE(other->transporter()->load(w.now(), c->transportable(), false));
        }
        // The kill has to come before the facet is fetched below, because a dead unit gives null
        // there.
        if (k.kill)
            c->setDead(w.now());
        Transportable* cargo = c->transportable();
        // Only the dead row is expected to end here. There is no facet to hand to the carrier, so
        // the remaining checks are skipped.
        if (!cargo) {
            EXPECT_FALSE(k.loads) << "a dead unit keeps no transportable facet";
            continue;
        }
        // Set by hand so that the check after the load can tell a cleared mark from one that was
        // never set, for accepted and refused loads alike.
        cargo->reserved = true;
        // Has to be asked before load: once the cargo is on board, canLoad would see a unit that
        // is carried already.
        EXPECT_EQ(t->transporter()->canLoad(cargo, k.force), k.loads);
        EXPECT_EQ(t->transporter()->load(w.now(), cargo, k.force), k.loads);
        EXPECT_FALSE(cargo->reserved) << "every load clears the reserved mark";
        EXPECT_EQ(t->transporter()->capacityLeft(), k.loads ? 2 : 4);
        // In the row with cargo carried already, the carrier is the second transport, so the
        // comparison is false as expected.
        EXPECT_EQ(cargo->carrier() == t, k.loads);
    }
}

TEST(TransporterTest, TransportableWithoutAttachFacetGetsNoFacet)
{
    // Capturing starts before the spawn, since the error is logged while the unit is being made.
    simtest::LogCapture log;
    TransportWorld w;
    SimUnit* loose = w.spawn(kLoose, ground(5, 0));
    EXPECT_EQ(loose->transportable(), nullptr);
    EXPECT_EQ(log.count("Transportable error for [" + std::string(kLoose) +
                        "]. Entity must have SimAttachable component."),
              1);
    w.h.tick(3);  // nothing reaches for the missing facet
    EXPECT_FALSE(loose->isDead());
}

TEST(TransporterTest, DropPointsByMover)
{
    TransportWorld w;
    SimUnit* t = w.spawn(kTransport, ground(0, 0));
    SimUnit* tank = w.spawn(kTank, ground(5, 0));
    SimUnit* flyer = w.spawn(kFlyer, ground(-5, 0));
    w.h.tick();
    Transporter* tr = t->transporter();
    ASSERT_TRUE(tr->load(w.now(), tank->transportable(), false));
    ASSERT_TRUE(tr->load(w.now(), flyer->transportable(), false));
    w.h.tick();

    const V3 target = ground(20, 0);
    // Positions are relative to the planet's centre, so the length of one is a height. It is read
    // before the unload as the reference for the flyer.
    const float carrierHeight = ky::length(t->dynamicObj()->pos);
    tr->unloadAll(w.now(), w.dropAt(target));
    EXPECT_TRUE(tr->cargo().empty());
    EXPECT_EQ(tr->capacityLeft(), 4);

    // The ground unit stands on pathable ground near the target, upright on it.
    ASSERT_NE(tank->dynamicObj(), nullptr);
    // WL_AnyGround is a mask, so any ground layer passes; the flyer further down must be on
    // exactly one layer.
    EXPECT_NE(tank->dynamicObj()->worldLayer & WL_AnyGround, 0);
    EXPECT_LT(ky::length(tank->getCurrentPosition() - target), 50.0f);
    // The air unit is released at the carrier's height above the target, on the Air layer.
    ASSERT_NE(flyer->dynamicObj(), nullptr);
    EXPECT_EQ(flyer->dynamicObj()->worldLayer, WL_Air);
    const V3 p = flyer->unitHistory().pos.sample(float(w.now()));
    EXPECT_NEAR(ky::length(p), carrierHeight, 1e-3f);
    // A dot product of 1 between unit vectors means the same direction from the planet's centre.
    // With the height check this fixes the point: the target (20, 0, 120) is about 121.7 long, so
    // a carrier at height 150 would release the flyer near (24.7, 0, 148).
    EXPECT_NEAR(ky::dot(p / ky::length(p), target / ky::length(target)), 1.0f, 1e-5f);
}

TEST(TransporterTest, CargoWithoutUsableGroundStaysOnBoard)
{
    TransportWorld w;
    SimUnit* t = w.spawn(kTransport, ground(0, 0));
    SimUnit* sailor = w.spawn(kSailor, ground(5, 0));
    SimUnit* tank = w.spawn(kTank, ground(-5, 0));
    w.h.tick();
    Transporter* tr = t->transporter();
    // The sailor is loaded first on purpose: unloadAll meets the cargo it cannot drop before the
    // tank and has to carry on past it.
    ASSERT_TRUE(tr->load(w.now(), sailor->transportable(), false));
    ASSERT_TRUE(tr->load(w.now(), tank->transportable(), false));
    w.h.tick();

    // Dry land under the drop point: no deep water within 50 for the sailor.
    simtest::LogCapture log;
    EXPECT_FALSE(tr->unload(w.now(), w.dropAt(ground(0, 0)), sailor->transportable()));
    EXPECT_EQ(log.count("Transporter::unload"), 0) << "a drop with no ground is refused quietly";
    tr->unloadAll(w.now(), w.dropAt(ground(0, 0)));
    ASSERT_EQ(tr->cargo().size(), 1u) << "the sailor stays on board, the tank behind it goes";
    EXPECT_EQ(tr->cargo()[0].get(), sailor);
    EXPECT_EQ(tr->capacityLeft(), 2);
    EXPECT_EQ(w.parentOf(sailor), t->id());
    EXPECT_EQ(w.parentOf(tank), SimUnit::kNoEntity);
}

TEST(TransporterTest, CarrierDeathRemovesAllCargoAtOnceAfterTheirDeathCallbacks)
{
    TransportWorld w;
    SimUnit* t = w.spawn(kTransport, ground(0, 0));
    // The references keep both units alive after they leave the game, because they are still
    // inspected after the carrier's death.
    ky::Ref<SimUnit> bomb(w.spawn(kBomb, ground(5, 0)));
    ky::Ref<SimUnit> tank(w.spawn(kTank, ground(-5, 0)));
    w.h.tick();
    ASSERT_TRUE(bomb->transportable()->carrierDeathCallback) << "a death weapon sets the callback";
    EXPECT_FALSE(tank->transportable()->carrierDeathCallback);
    ASSERT_TRUE(t->transporter()->load(w.now(), bomb->transportable(), false));
    ASSERT_TRUE(t->transporter()->load(w.now(), tank->transportable(), false));
    w.h.tick();

    // The callback runs while the cargo is still in the game.
    std::vector<bool> deadAtCallback;
    // Replaces the callback that came from the spec with one that records whether the bomb is dead
    // at that moment. It captures locals by reference, which holds because setDead runs it within
    // this scope.
    bomb->transportable()->carrierDeathCallback = [&](int32_t) { deadAtCallback.push_back(bomb->isDead()); };
    const int32_t death = w.now();
    t->setDead(death);
    // A single false entry proves two things: the callback ran exactly once, and it ran before the
    // cargo was marked dead.
    EXPECT_EQ(deadAtCallback, std::vector<bool>{false});
    // No tick lies between the carrier's death and these checks, so setDead alone must have
    // removed the cargo, with the same time as its retire time.
    for (SimUnit* u : {bomb.get(), tank.get()}) {
        EXPECT_TRUE(u->isDead());
        EXPECT_TRUE(u->isDestroyed());
        EXPECT_EQ(u->history()->retireTime(), death);
        EXPECT_EQ(u->transportable(), nullptr);
    }
    EXPECT_EQ(t->transporter(), nullptr);
    w.h.tick(2);
}

TEST(TransporterTest, CargoLeavingTheGameIsReleasedFromItsCarrier)
{
    TransportWorld w;
    SimUnit* t = w.spawn(kTransport, ground(0, 0));
    ky::Ref<SimUnit> a(w.spawn(kTank, ground(5, 0)));
    SimUnit* b = w.spawn(kTank, ground(-5, 0));
    w.h.tick();
    Transporter* tr = t->transporter();
    ASSERT_TRUE(tr->load(w.now(), a->transportable(), false));
    ASSERT_TRUE(tr->load(w.now(), b->transportable(), false));
    w.h.tick();

    // Nobody calls unload here. Leaving the game must itself take the tank off the cargo list and
    // give back its 2 of room.
    a->removeFromGame(w.now(), -1);
    ASSERT_EQ(tr->cargo().size(), 1u);
    EXPECT_EQ(tr->cargo()[0].get(), b);
    EXPECT_EQ(tr->capacityLeft(), 2);
    w.h.tick(3);
    EXPECT_FALSE(t->isDead());
    // The remaining tank must still unload normally, which shows that the list was left usable.
    tr->unloadAll(w.now(), w.dropAt(ground(20, 0)));
    EXPECT_TRUE(tr->cargo().empty());
}

}  // namespace
