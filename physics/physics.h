// physics: bodies on planets and the solar system's orbits.
// One line per header this library offers; include only what you use.
#pragma once

#include "physics/PhysicsSpec.h"                // the JSON block that configures a body: type, size, shape, collision layers, motion
#include "physics/WorldLayer.h"                 // where a body lives, what kind of body it is and how it collides, with their text forms
#include "physics/collision/CollisionGeometry.h"  // a planet's collision surfaces: its meshes under a tree, with segment, ray, nearest-point and surface-tracking queries
#include "physics/collision/CollisionMesh.h"      // one triangle surface with its own tree: a terrain piece, a placed structure or a structure template
#include "physics/collision/ContactTests.h"       // the narrow phase's contacts: a sphere against a box column, and a box against a box
#include "physics/world/DynamicObj.h"            // the physical body of one entity on a planet: position, box, layer, velocities, pushes, placement and history bindings
#include "physics/world/PhysicsMoveCallbacks.h"  // what the navigation agent steering a body is told at each of its post-updates
#include "physics/world/PhysicsPairRecord.h"     // two bodies of a candidate pair as the narrow phase tests them
#include "physics/world/PhysicsWorld.h"          // the bodies of one planet and the tick that moves, pushes apart, places and records them
#include "physics/celestial/CelestialBody.h"    // one body of the solar system on its orbit about a gravity well, and the events it is told
#include "physics/celestial/CelestialSystem.h"  // the solar system's bodies, their wells, the per-tick advance and the restore after a load
