// The two structure placement checks on the test sphere's real navigation
// and physics worlds: overlaps with wreckage and live structures, the order
// in which overlaps and bad ground decide each check, the layer masks that
// skip or fail the ground test, and the predicate calls of each check.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "SphereNavWorld.h"
#include "physics/WorldLayer.h"
#include "planet/StructurePlacement.h"

namespace {

using planet_fixture::acceptsWreckage;
using planet_fixture::Owner;
using planet_fixture::SphereNavWorld;
using V3 = ky::Vec3<float>;

// Stands box-shaped structures on a small planet and runs both placement checks against them,
// comparing the result, the list of overlapping structures and the calls made to the owner
// predicate. Each test builds its own planet, so structures from one case cannot overlap those of
// the next. A body carries a pointer to an Owner on the test's stack; that pointer is what the
// predicate receives and what owner() hands back. The list argument carries results out, and
// several tests fill it beforehand to show whether a check replaced it or left it alone.
struct PlacementWorld : SphereNavWorld {
    PlacementWorld() : SphereNavWorld({.radius = 100, .cells = 16}) {}
    // Member initialisers run after the base constructor, so the navigation world that ground()
    // snaps against already exists here.
    V3 pole = ground({0, 0, 1});
    // The direction leans atan(0.4), about 22 degrees, from the pole. A default structure at the
    // pole reaches 8 units to each side and boxOn 2 units, so a box here stays clear of it.
    V3 beside = ground({0.4f, 0, 1});  // about 37 units from the pole
};

// Keeps the order of the list, so an index into the result is also an index into the list. Entries
// must not be null, since each is dereferenced.
std::vector<void*> ownersOf(const std::vector<DynamicObj*>& list)
{
    std::vector<void*> owners;
    for (DynamicObj* d : list)
        owners.push_back(d->owner());
    return owners;
}

// One live owner is enough to reject, whatever else stands there; wrecks alone give
// OverlapAccepted rather than Valid, so a caller can tell cleared ground from wreckage.
TEST(StructurePlacementTest, OverlapsWithWreckageAndLiveStructures)
{
    struct Case {
        const char* name;
        std::vector<bool> standing;  // dead flag of each structure at the pole
        qvent::StructurePlacementResult plain;
        qvent::StructurePlacementResult buffered;
    };
    const Case cases[] = {
        {"nothing", {}, qvent::Valid, qvent::Valid},
        {"one live", {false}, qvent::OverlapRejected, qvent::OverlapRejected},
        {"two wrecks", {true, true}, qvent::OverlapAccepted, qvent::OverlapAccepted},
        {"wreck and live", {true, false}, qvent::OverlapRejected, qvent::OverlapRejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlacementWorld w;
        // Sized once before any address is taken: the bodies keep &owners[i], which a growing
        // vector would invalidate.
        std::vector<Owner> owners(c.standing.size());
        std::vector<DynamicObj*> bodies;
        for (size_t i = 0; i < owners.size(); ++i) {
            owners[i].dead = c.standing[i];
            bodies.push_back(w.stand(w.pole, &owners[i]));
        }
        // Sorted by address because the order in which the physics query reports bodies is not
        // part of what is tested.
        std::sort(bodies.begin(), bodies.end());
        ky::OBB box = SphereNavWorld::boxOn(w.pole);
        for (bool full : {true, false}) {
            SCOPED_TRACE(full ? "full test" : "overlaps only");
            // The null entry must be gone afterwards. In the "nothing" case the expected list is
            // empty, so a check that appended, or returned without clearing, would fail here.
            std::vector<DynamicObj*> list{nullptr};
            EXPECT_EQ(qvent::verifyStructurePlacement(*w.world, box, WL_LandHorizontal, acceptsWreckage, list, full,
                                                      false),
                      c.plain);
            // The plain check lists every overlapping structure.
            std::sort(list.begin(), list.end());
            EXPECT_EQ(list, bodies);
        }
        // The buffered check: a small box beside the structures whose
        // buffered box reaches over them.
        ky::OBB small = SphereNavWorld::boxOn(w.ground({0.25f, 0, 1}));
        // The small box sits atan(0.25), about 0.24 rad or 24 units, from the pole. Its own reach
        // of 2 plus the structure's 8 leaves a gap; widened by 20 it reaches 22, and 22 + 8 spans
        // the distance.
        ky::OBB buffered = small;
        buffered.halfExtents.x += 20;
        buffered.halfExtents.y += 20;
        std::vector<DynamicObj*> list{nullptr};
        int calls = 0;
        auto counting = [&calls](void* owner) {
            ++calls;
            return acceptsWreckage(owner);
        };
        EXPECT_EQ(qvent::verifyStructurePlacement(*w.world, small, WL_LandHorizontal, acceptsWreckage, list, true,
                                                  false),
                  qvent::Valid)
            << "the structure's own box stands clear";
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(qvent::verifyStructurePlacementWithBuffer(*w.world, small, buffered, WL_LandHorizontal, counting,
                                                            list, true),
                  c.buffered);
        // Asked once during the query, once when mapped; the list ends with
        // the first rejected owner.
        EXPECT_EQ(calls, int(2 * list.size()));
        // The list depends on the query order. For "wreck and live" it is either the live body
        // alone, with 2 calls, or the wreck and then the live one, with 4, so only the last entry
        // is required to be a rejected one.
        if (c.buffered == qvent::OverlapRejected) {
            ASSERT_FALSE(list.empty());
            EXPECT_FALSE(acceptsWreckage(list.back()->owner()));
            for (size_t i = 0; i + 1 < list.size(); ++i)
                EXPECT_TRUE(acceptsWreckage(list[i]->owner()));
        } else {
            std::sort(list.begin(), list.end());
            EXPECT_EQ(list, bodies);
        }
    }
}

// The listing and the asking differ in length: the plain check lists both bodies even when the
// first owner asked already rejects.
TEST(StructurePlacementTest, PlainCheckAsksEachOwnerOnceUpToTheFirstRejection)
{
    PlacementWorld w;
    Owner wreck{true}, live{false};
    w.stand(w.pole, &wreck);
    w.stand(w.pole, &live);
    std::vector<void*> asked;
    auto recording = [&asked](void* owner) {
        asked.push_back(owner);
        return acceptsWreckage(owner);
    };
    std::vector<DynamicObj*> list;
    EXPECT_EQ(qvent::verifyStructurePlacement(*w.world, SphereNavWorld::boxOn(w.pole), WL_LandHorizontal, recording,
                                              list, true, false),
              qvent::OverlapRejected);
    ASSERT_EQ(list.size(), 2u);
    std::vector<void*> listed = ownersOf(list);
    // Position of the live owner in the reported order. With {wreck, live} it is 1 and both owners
    // were asked; with {live, wreck} it is 0 and only the live one was.
    size_t rejected = size_t(std::find(listed.begin(), listed.end(), &live) - listed.begin());
    EXPECT_EQ(asked, std::vector<void*>(listed.begin(), listed.begin() + long(rejected) + 1));
}

TEST(StructurePlacementTest, OverlapBeatsBadGroundInThePlainCheckAndGroundComesFirstWithTheBuffer)
{
    // Sea structures over open land: the ground offers none of the mask's
    // layers.
    PlacementWorld w;
    Owner live{false};
    DynamicObj* standing = w.stand(w.pole, &live);
    ky::OBB box = SphereNavWorld::boxOn(w.pole);
    std::vector<DynamicObj*> list;
    // Shows first that this mask fails on open land where nothing overlaps. Without it, the
    // OverlapRejected that follows would not prove that the overlap took precedence over the
    // ground.
    EXPECT_EQ(qvent::verifyStructurePlacement(*w.world, SphereNavWorld::boxOn(w.beside), WL_DeepWater,
                                              acceptsWreckage, list, true, false),
              qvent::GroundInvalid)
        << "the same ground beside it is bad";
    EXPECT_EQ(qvent::verifyStructurePlacement(*w.world, box, WL_DeepWater, acceptsWreckage, list, true, false),
              qvent::OverlapRejected);
    EXPECT_EQ(list, std::vector<DynamicObj*>{standing});

    // Ground first: the list is left as it was.
    Owner marker;
    // Stands about 27 degrees from the pole on the other side, clear of the box, so the query
    // could not have put it in the list; finding it there later means the list was not touched.
    DynamicObj* sentinel = w.stand(w.ground({-0.5f, 0, 1}), &marker);
    list = {sentinel};
    int calls = 0;
    // Rejects whatever the owner is; the comma expression counts the call and then yields false.
    auto counting = [&calls](void*) { return ++calls, false; };
    EXPECT_EQ(qvent::verifyStructurePlacementWithBuffer(*w.world, box, box, WL_DeepWater, counting, list, true),
              qvent::GroundInvalid);
    EXPECT_EQ(list, std::vector<DynamicObj*>{sentinel});
    EXPECT_EQ(calls, 0);
    // Without the ground test the overlap decides.
    EXPECT_EQ(qvent::verifyStructurePlacementWithBuffer(*w.world, box, box, WL_DeepWater, counting, list, false),
              qvent::OverlapRejected);
    // The sentinel is gone, so once the overlap query runs, the old contents are replaced and not
    // extended.
    EXPECT_EQ(list, std::vector<DynamicObj*>{standing});
    // Air and Orbital never look at the ground.
    for (int32_t mask : {int32_t(WL_Air), int32_t(WL_Orbital)})
        EXPECT_EQ(qvent::verifyStructurePlacementWithBuffer(*w.world, box, box, mask, counting, list, true),
                  qvent::OverlapRejected)
            << mask;
}

// The ignore flag exists only on the plain check. For WL_DeepWater it turns GroundInvalid into
// Valid there, while the buffered check keeps reporting GroundInvalid.
TEST(StructurePlacementTest, LayerMasksOnOpenLand)
{
    struct Case {
        int32_t mask;
        bool ignore;
        qvent::StructurePlacementResult full, overlapsOnly, buffered;
    };
    // Air alone skips the ground test, but Air combined with DeepWater is tested again and fails
    // on land: one layer that needs the ground is enough.
    const Case cases[] = {
        {WL_LandHorizontal, false, qvent::Valid, qvent::Valid, qvent::Valid},
        {WL_DeepWater, false, qvent::GroundInvalid, qvent::Valid, qvent::GroundInvalid},
        {WL_DeepWater, true, qvent::Valid, qvent::Valid, qvent::GroundInvalid},
        {WL_Air, false, qvent::Valid, qvent::Valid, qvent::Valid},
        {WL_Orbital, false, qvent::Valid, qvent::Valid, qvent::Valid},
        {WL_Air | WL_DeepWater, false, qvent::GroundInvalid, qvent::Valid, qvent::GroundInvalid},
        {WL_Air | WL_DeepWater, true, qvent::Valid, qvent::Valid, qvent::GroundInvalid},
    };
    PlacementWorld w;
    Owner live{false};
    w.stand(w.pole, &live);  // stands apart
    ky::OBB box = SphereNavWorld::boxOn(w.beside);
    for (const Case& c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.mask) + (c.ignore ? " ignoring mismatches" : ""));
        std::vector<DynamicObj*> list;
        EXPECT_EQ(qvent::verifyStructurePlacement(*w.world, box, c.mask, acceptsWreckage, list, true, c.ignore),
                  c.full);
        EXPECT_EQ(qvent::verifyStructurePlacement(*w.world, box, c.mask, acceptsWreckage, list, false, c.ignore),
                  c.overlapsOnly);
        EXPECT_EQ(qvent::verifyStructurePlacementWithBuffer(*w.world, box, box, c.mask, acceptsWreckage, list, true),
                  c.buffered);
        // Holds for the GroundInvalid rows too: a failed ground test adds nothing to the list.
        EXPECT_TRUE(list.empty());
    }
}

// The {} argument becomes an empty std::function, and calling one throws std::bad_function_call.
// The checks let that exception through to the caller instead of treating a missing predicate as a
// yes or a no.
TEST(StructurePlacementTest, AnEmptyPredicateAskedForAnOwnerThrows)
{
    PlacementWorld w;
    // A dead owner, which acceptsWreckage would have accepted, so the throw comes from the empty
    // predicate and not from a rejection.
    Owner wreck{true};
    w.stand(w.pole, &wreck);
    std::vector<DynamicObj*> list;
    ky::OBB box = SphereNavWorld::boxOn(w.pole);
    EXPECT_THROW(qvent::verifyStructurePlacement(*w.world, box, WL_LandHorizontal, {}, list, true, false),
                 std::bad_function_call);
    EXPECT_THROW(qvent::verifyStructurePlacementWithBuffer(*w.world, box, box, WL_LandHorizontal, {}, list, true),
                 std::bad_function_call);
    // Nothing to ask about: no call, no throw.
    EXPECT_EQ(qvent::verifyStructurePlacementWithBuffer(*w.world, SphereNavWorld::boxOn(w.beside),
                                                        SphereNavWorld::boxOn(w.beside), WL_LandHorizontal, {}, list,
                                                        true),
              qvent::Valid);
}

}  // namespace
