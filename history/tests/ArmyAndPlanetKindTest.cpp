// The kind suites over the army and planet families: armies, players, decals,
// planets and brushes. The kinds are spread over three files (with
// UnitAndProjectileKindTest.cpp and EntityHistoryFactoryKindTest.cpp) so that
// no one file holds up the test build.
#include "FactoryKindSuite.h"
#include "KindRoundTripSuite.h"

namespace kindtest {

using ArmyAndPlanetKinds = ::testing::Types<ArmyHistory, PlayerHistory, DynamicDecalHistory, PlanetHistory,
                                            DynamicBrushHistory>;
INSTANTIATE_TYPED_TEST_SUITE_P(ArmyAndPlanet, KindRoundTrip, ArmyAndPlanetKinds);
INSTANTIATE_TYPED_TEST_SUITE_P(ArmyAndPlanet, FactoryKinds, ArmyAndPlanetKinds);

} // namespace kindtest
