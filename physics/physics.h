// physics: bodies on planets and the solar system's orbits.
// One line per header this library offers; include only what you use.
#pragma once

#include "physics/celestial/CelestialBody.h"    // one body of the solar system on its orbit about a gravity well, and the events it is told
#include "physics/celestial/CelestialSystem.h"  // the solar system's bodies, their wells, the per-tick advance and the restore after a load
