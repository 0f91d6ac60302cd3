// physics: bodies on planets and the solar system's orbits.
// One line per header this library offers; include only what you use.
#pragma once

#include "physics/PhysicsSpec.h"                // the JSON block that configures a body: type, size, shape, collision layers, motion
#include "physics/WorldLayer.h"                 // where a body lives, what kind of body it is and how it collides, with their text forms
#include "physics/celestial/CelestialBody.h"    // one body of the solar system on its orbit about a gravity well, and the events it is told
#include "physics/celestial/CelestialSystem.h"  // the solar system's bodies, their wells, the per-tick advance and the restore after a load
