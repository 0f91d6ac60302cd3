// One small planet built by a real planet builder on a "BGTaskQueue" pool,
// for the client planet tests. Apart from the tests' own files: the
// builder's archetype headers and the client's state records do not meet in
// one translation unit.
#pragma once

class PlanetBuilder;

namespace planettest {

// Radius 100, a terrain archetype; built on first use, kept until
// releaseSmallPlanet.
PlanetBuilder* smallBuiltPlanet();
void releaseSmallPlanet();
// The name of the built planet's archetype ("" at first).
void setArchetypeName(const char* name);

}  // namespace planettest
