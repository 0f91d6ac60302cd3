// The kind suites over the unit and projectile families: features, units,
// projectiles, orders and beams.
#include "FactoryKindSuite.h"
#include "KindRoundTripSuite.h"

namespace kindtest {

using UnitAndProjectileKinds =
    ::testing::Types<FeatureHistory, UnitHistory, ProjectileHistory, OrderHistory, BeamHistory>;
INSTANTIATE_TYPED_TEST_SUITE_P(UnitAndProjectile, KindRoundTrip, UnitAndProjectileKinds);
INSTANTIATE_TYPED_TEST_SUITE_P(UnitAndProjectile, FactoryKinds, UnitAndProjectileKinds);

} // namespace kindtest
