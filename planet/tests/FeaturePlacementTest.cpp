// Structures that stand on features, on the test sphere's real navigation and
// physics worlds: which features let a footprint stand, the look straight
// down from the water to the sea floor, the owners of overlapping
// structures, and the sites an area build finds on the features inside it
// (raised out of deep water, turned to the ground, within a line's reach).

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SphereNavWorld.h"
#include "nav/path/Voxel.h"
#include "physics/WorldLayer.h"
#include "planet/FeaturePlacement.h"
#include "specs/FeatureSpec.h"
#include "specs/UnitSpec.h"
#include "vorl/geometry/SwizzleTree.h"

namespace {

using planet_fixture::SphereNavWorld;
using Q = ky::Quat<float>;
using V3 = ky::Vec3<float>;

constexpr uint32_t kMetal = FEATURETYPE_Metal_Spot;
constexpr uint32_t kRock = FEATURETYPE_Reclaimable;

struct Feature {
    V3 at;
    Q turn;
    V3 position() const { return at; }
    Q orientation() const { return turn; }
};

// The owner of a structure standing in the way, and what the callbacks say of it.
struct Owner {
    bool ignorable = false;
    bool blocks = false;
};

bool ignorableOwner(void* owner) { return static_cast<Owner*>(owner)->ignorable; }
bool blockingOwner(void* owner, uint32_t, const UnitSpec&) { return static_cast<Owner*>(owner)->blocks; }

// A structure of the given spawn layers that must stand on metal spots.
UnitSpec extractor(int32_t spawnLayers = WL_LandHorizontal, uint32_t requirements = kMetal)
{
    UnitSpec s;
    s.spawn_layers = spawnLayers;
    s.feature_requirements = int32_t(requirements);
    return s;
}

struct FeatureWorld : SphereNavWorld {
    explicit FeatureWorld(const nav_sphere::SphereOptions& options = {.radius = 100, .cells = 16})
        : SphereNavWorld(options)
    {
        features.reserve(64);  // the tree keeps pointers into the list
    }
    ~FeatureWorld() { tree.clear(); }

    Feature* add(const V3& at, uint32_t types, const Q& turn = {})
    {
        features.push_back({at, turn});
        Feature* f = &features.back();
        // A box of some size, as the sim's features have: a segment along the
        // radius must be able to meet it.
        tree.insert(ky::AABB{at - V3{0.5f, 0.5f, 0.5f}, at + V3{0.5f, 0.5f, 0.5f}}, f, types);
        return f;
    }

    // A structure body standing at p, owned by `owner`.
    DynamicObj* standing(const V3& p, Owner* owner)
    {
        DynamicObj* d = physics->createDynamicObj(body, nextId++, p, {}, owner, false, true);
        d->setExtents({16, 16, 8});
        return d;
    }

    qvent::StructurePlacementResult verify(const ky::OBB& box, const UnitSpec& spec, bool fullTest = true)
    {
        return qvent::verifyStructurePlacementWithFeature(*world, box, spec, tree.core(), sphere.minGroundRadius(),
                                                          sphere.options().waterRadius, 7, ignorableOwner,
                                                          blockingOwner, overlaps, fullTest);
    }

    std::vector<TargetMessage> collect(const TargetMessage& area, const UnitSpec& spec)
    {
        std::vector<TargetMessage> out;
        qvent::collectFeaturePlacements(*world, area, kHalf, spec, tree, sphere.options().waterRadius,
                                        sphere.maxGroundRadius(), sphere.minGroundRadius(), 7, 42, ignorableOwner,
                                        blockingOwner, out);
        return out;
    }

    static constexpr V3 kHalf{2, 2, 1};  // the footprint's bounding radius is 3
    std::vector<Feature> features;
    ky::SwizzleTree<Feature> tree;
    std::vector<DynamicObj*> overlaps;
};

// A footprint of half extents (2, 2, 1) centred at p, up along the radius.
ky::OBB footprintAt(const V3& p)
{
    ky::OBB b = SphereNavWorld::boxOn(p);
    b.center = p;
    return b;
}

TargetMessage sphereArea(const V3& centre, float radius)
{
    TargetMessage t;
    t.planetId = 42;
    t.position = centre;
    t.data.setSphere(radius);
    return t;
}

TEST(FeaturePlacement, OnlyAFeatureOfTheRequiredKindUnderTheFootprintLetsItStand)
{
    FeatureWorld w;
    const V3 pole = w.ground({0, 0, 1});
    const V3 east = w.ground({0.5f, 0, 1});
    Owner standing{false, true};
    w.standing(w.ground({-0.5f, 0, 1}), &standing);
    EXPECT_EQ(w.verify(footprintAt(pole), extractor()), qvent::GroundInvalid) << "an empty tree holds no feature";
    EXPECT_EQ(w.verify(footprintAt(w.ground({-0.5f, 0, 1})), extractor()), qvent::GroundInvalid)
        << "whatever stands there";

    w.add(pole, kMetal);
    w.add(east, kRock);
    const V3 side = footprintAt(pole).axes[0];
    struct Case {
        const char* name;
        V3 at;
        UnitSpec spec;
        qvent::StructurePlacementResult expected;
    } cases[] = {
        {"on the spot", pole, extractor(), qvent::Valid},
        {"the spot inside the bounding sphere", pole + side * 3.2f, extractor(), qvent::Valid},
        {"the spot outside it", pole + side * 4.0f, extractor(), qvent::GroundInvalid},
        {"on a feature of another kind", east, extractor(), qvent::GroundInvalid},
        {"either kind will do", east, extractor(WL_LandHorizontal, kMetal | kRock), qvent::Valid},
        {"no requirements", pole, extractor(WL_LandHorizontal, 0), qvent::GroundInvalid},
        {"ground it cannot stand on", pole, extractor(WL_DeepWater), qvent::GroundInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(w.verify(footprintAt(c.at), c.spec), c.expected);
    }
    // Without the full test the ground is not looked at: only the feature
    // and the structures decide.
    EXPECT_EQ(w.verify(footprintAt(pole), extractor(WL_DeepWater), false), qvent::Valid);
}

TEST(FeaturePlacement, OwnersOfOverlappingStructures)
{
    struct Case {
        const char* name;
        std::vector<Owner> owners;
        qvent::StructurePlacementResult expected;
    } cases[] = {
        {"nothing", {}, qvent::Valid},
        {"ignorable ones", {{true, false}, {true, false}}, qvent::OverlapAccepted},
        {"one blocks after an ignorable one", {{true, false}, {false, true}}, qvent::OverlapRejected},
        {"one blocks before an ignorable one", {{false, true}, {true, false}}, qvent::OverlapRejected},
        {"ignorable wins over blocking for one owner", {{true, true}}, qvent::OverlapAccepted},
        {"false to both", {{false, false}, {false, false}}, qvent::Valid},
        {"false to both and an ignorable one", {{false, false}, {true, false}}, qvent::OverlapAccepted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeatureWorld w;
        const V3 pole = w.ground({0, 0, 1});
        w.add(pole, kMetal);
        std::vector<Owner> owners = c.owners;
        for (Owner& o : owners)
            w.standing(pole, &o);
        for (bool full : {true, false}) {
            SCOPED_TRACE(full ? "full test" : "overlaps only");
            EXPECT_EQ(w.verify(footprintAt(pole), extractor(), full), c.expected);
            EXPECT_EQ(w.overlaps.size(), owners.size()) << "every overlapping structure is listed";
        }
    }
    // The blocking test hears the army and the spec being placed.
    FeatureWorld w;
    const V3 pole = w.ground({0, 0, 1});
    w.add(pole, kMetal);
    Owner o;
    w.standing(pole, &o);
    const UnitSpec spec = extractor();
    uint32_t army = 0;
    const UnitSpec* asked = nullptr;
    qvent::verifyStructurePlacementWithFeature(
        *w.world, footprintAt(pole), spec, w.tree.core(), 100, 0, 7, ignorableOwner,
        [&](void*, uint32_t a, const UnitSpec& s) { return army = a, asked = &s, false; }, w.overlaps, true);
    EXPECT_EQ(army, 7u);
    EXPECT_EQ(asked, &spec);
}

// Half flooded: the ground tilts from 88 to 112 against water at 100.
struct WaterWorld : FeatureWorld {
    WaterWorld() : FeatureWorld({.radius = 100, .tilt = 12, .cells = 16, .waterRadius = 100}) {}
    const V3 down = V3{-1, 0, 0.2f}.normalized();  // the deep side: ground about 88
    V3 seafloor() const { return down * sphere.groundRadius(down); }
    V3 surface() const { return down * 100.0f; }
};

TEST(FeaturePlacement, ANavalStructureFindsTheFeatureOnTheSeaFloorBelowIt)
{
    WaterWorld w;
    const nav::Voxel* voxel = w.world->findVoxel(w.surface());
    ASSERT_TRUE(voxel && (voxel->getWorldLayerMask() & WL_WaterSurface)) << "the footprint floats on the water";
    w.add(w.seafloor(), kMetal);
    ASSERT_GT(ky::length(w.surface() - w.seafloor()), 10.0f) << "far below the footprint's bounding sphere";
    EXPECT_EQ(w.verify(footprintAt(w.surface()), extractor(WL_WaterSurface)), qvent::Valid);
    EXPECT_EQ(w.verify(footprintAt(w.surface()), extractor(WL_WaterSurface), false), qvent::Valid);
    EXPECT_EQ(w.verify(footprintAt(w.surface()), extractor(WL_DeepWater)), qvent::GroundInvalid)
        << "only a structure of the water surface looks below";
    EXPECT_EQ(w.verify(footprintAt(w.surface()), extractor(WL_WaterSurface, kRock)), qvent::GroundInvalid)
        << "the feature below must still be of the required kind";
}

TEST(FeaturePlacement, AreaSitesOnTheFeaturesInside)
{
    WaterWorld w;
    const V3 high = V3{1, 0, 0.2f}.normalized();  // the dry side: ground about 112
    const V3 land = w.ground(high);
    const V3 side = footprintAt(land).axes[1];
    const Feature* inside = w.add(land, kMetal);
    const Feature* near = w.add(w.ground(land + side * 8), kMetal);
    w.add(w.ground(land + side * 14), kMetal);  // outside the circle
    w.add(w.ground(land - side * 8), kRock);    // inside, of another kind
    const std::vector<TargetMessage> sites = w.collect(sphereArea(land, 12), extractor());
    ASSERT_EQ(sites.size(), 2u);
    std::vector<V3> at;
    for (const TargetMessage& t : sites) {
        EXPECT_EQ(t.planetId, 42u);
        EXPECT_EQ(t.data.kind(), TargetType::Spot);
        at.push_back(t.position);
    }
    EXPECT_TRUE((at == std::vector<V3>{inside->at, near->at}) || (at == std::vector<V3>{near->at, inside->at}))
        << "each site stands where its feature does";

    // A spot on the sea floor, 12 down: a naval extractor goes up on the
    // water above it. (The circle is looked through as its bounding box,
    // which must reach down to the spot.)
    const Feature* deep = w.add(w.seafloor(), kMetal);
    const std::vector<TargetMessage> naval = w.collect(sphereArea(w.surface(), 15), extractor(WL_WaterSurface));
    ASSERT_EQ(naval.size(), 1u);
    EXPECT_NEAR(ky::length(naval[0].position), 100.0f, 1e-3f) << "raised to the water";
    EXPECT_GT(ky::dot(naval[0].position.normalized(), deep->at.normalized()), 0.99999f) << "straight above it";
    EXPECT_TRUE(w.collect(sphereArea(w.seafloor(), 5), extractor(WL_WaterSurface)).empty())
        << "a circle around the sea floor no longer holds the raised site";
}

TEST(FeaturePlacement, SitesTurnTheFeaturesUpToTheGround)
{
    FeatureWorld w;
    const V3 pole = w.ground({0.1f, 0.2f, 1});
    const V3 up = pole.normalized();
    // Tipped 30 degrees off the radius and turned about its own axis.
    const Q turn = Q::fromAxisAngle(V3{1, 0, 0}, 0.5236f) * Q::fromTo(V3{0, 0, 1}, up) *
                   Q::fromAxisAngle(V3{0, 0, 1}, 0.7f);
    const Feature* f = w.add(pole, kMetal, turn);
    ASSERT_LT(ky::dot(Q::rotate(turn, V3{0, 0, 1}), up), 0.9f);
    const std::vector<TargetMessage> sites = w.collect(sphereArea(pole, 4), extractor());
    ASSERT_EQ(sites.size(), 1u);
    const SegmentHitResult hit = w.physics->collisionGeometry->segmentHitTest(
        {up * (w.sphere.maxGroundRadius() + 5), up * (w.sphere.minGroundRadius() - 5)}, WL_LandHorizontal, false,
        false);
    ASSERT_TRUE(hit.triangle);
    const Q o = sites[0].orientation;
    EXPECT_NEAR(o.x * o.x + o.y * o.y + o.z * o.z + o.w * o.w, 1.0f, 1e-5f);
    EXPECT_GT(ky::dot(Q::rotate(o, V3{0, 0, 1}), hit.triangle->normal), 0.9999f) << "its up is the ground's";
    EXPECT_EQ(sites[0].position, f->at);
    // Only tipped, not spun: the shortest turn keeps the feature's own axis
    // across the tilt where it was.
    const V3 axis = ky::cross(Q::rotate(turn, V3{0, 0, 1}), hit.triangle->normal).normalized();
    EXPECT_NEAR(ky::dot(Q::rotate(o, Q::rotate(turn.conjugate(), axis)), axis), 1.0f, 1e-4f);
}

TEST(FeaturePlacement, ALineReachesTheFootprintsBoundingRadiusAroundIt)
{
    FeatureWorld w;
    const V3 a = w.ground({-0.1f, 0, 1});
    const V3 b = w.ground({0.1f, 0, 1});
    const V3 mid = w.ground(a + b);
    const V3 across = ky::cross(mid.normalized(), (b - a).normalized()).normalized();
    struct Case {
        const char* name;
        V3 towards;
        bool kept;
    } cases[] = {
        {"on the line", mid, true},
        {"2.4 beside it", mid + across * 2.4f, true},
        {"3.6 beside it", mid - across * 3.6f, false},
        {"2.4 past its end", b + (b - a).normalized() * 2.4f, true},
        {"3.6 past its start", a - (b - a).normalized() * 3.6f, false},
    };
    TargetMessage line;
    line.planetId = 42;
    line.position = a;
    line.data.setLine(b);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeatureWorld one;
        one.add(one.ground(c.towards), kMetal);
        EXPECT_EQ(one.collect(line, extractor()).size(), c.kept ? 1u : 0u);
    }
    // The other kinds: a box, and a plain point reached within the radius.
    w.add(mid, kMetal);
    TargetMessage rect;
    rect.planetId = 42;
    rect.position = mid;
    rect.orientation = Q::fromTo(V3{0, 0, 1}, mid.normalized());
    rect.data.setRect({3, 3, 3});
    EXPECT_EQ(w.collect(rect, extractor()).size(), 1u);
    rect.position = mid + across * 5;
    EXPECT_TRUE(w.collect(rect, extractor()).empty());
    TargetMessage point;
    point.planetId = 42;
    point.position = mid + across * 2.5f;
    EXPECT_EQ(w.collect(point, extractor()).size(), 1u);
    point.position = mid + across * 3.5f;
    EXPECT_TRUE(w.collect(point, extractor()).empty());
}

}  // namespace
