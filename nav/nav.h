// nav: movement on planet surfaces, in the air and in orbit.
// One line per header this library offers; include only what you use.
#pragma once

#include "nav/Agent.h"          // the navigation agent of a mobile unit: moves to positions and agents with one finished call per listener, the ground and air state machines that drive its physics body, parking and range tests
#include "nav/AgentContacts.h"  // how agents in sensing range of each other dodge sideways and arrive by contact at an occupied goal, with the per-slot buffers of a parallel physics step
#include "nav/AgentQueries.h"   // queries for one agent: a spot for a builder just outside the box it builds, and whether the agent can reach a point
#include "nav/AgentSpec.h"      // the mover spec of a unit (its "navigation" block): movement type, speeds, turn rates, air behaviour, park stamp
#include "nav/AgentWatch.h"     // weak handles on agents, which report a destroyed agent as gone
#include "nav/CostModification.h"  // one record of a voxel's modification list: its owner, movement types, kind (block, edge) and cost
#include "nav/CostStampSet.h"  // cost stamp sets and the world operations that stamp spheres and boxes, add permanent records and remove an owner's records
#include "nav/CostStampSpec.h"  // the spec of a cost stamp: its shape, its cost and the movement types it affects, with the spec library callbacks
#include "nav/CostStampStencil.h"  // the geometry of one stamping call: the stamp's volume grown per movement type, and the records each voxel box receives
#include "nav/Formation.h"      // formation groups: sub-groups of agents that share a path, the movement-type vote, planning, anchor motion and the slots that members steer to
#include "nav/FormationGrid.h"  // the slot grid of a formation sub-group: standard and drawn-shape layouts, growth by whole rows, and slot assignment by preference, row and side
#include "nav/debug/NavDebugDraw.h"   // the navigation debug view of a windowed server: binding to a world, keys, modes, picks, droplet tests and the overlays it draws into the scene
#include "nav/debug/NavDebugShapes.h" // the debug view's shapes: colour materials, cubes, boxes, wire spheres, lines, arrows, outlines, voxel boxes, flow arrows and the named-colour palette
#include "nav/MoveType.h"       // movement types with their layer, collision-layer and push-rank tables, and the small enumerations of movement data with their text readers
#include "nav/NavGeom.h"        // a planet's navigation geometry: land, water and seafloor collision meshes made from the planet builder's navigation pass, and the planet's collision geometry made from them
#include "nav/NavLanding.h"     // landing tests: whether a mover of a movement type may stand where a ray or a short radial segment meets the planet, for teleport exits, mass teleports and roll-off points
#include "nav/NavLog.h"         // nav::logf, the navigation trace line, written only while the navigation spec's "logging" switch is on
#include "nav/NavSpec.h"        // the navigation spec "/qv/specs/nav.json" and the process-wide values it sets: voxel size, slope threshold, logging switch
#include "nav/NavWorld.h"        // one planet's navigation world: its voxels in octree order with their coordinate lookup, the path graph, the cost records, and the planet's set-up of its world
#include "nav/NavWorldQueries.h"  // the world's queries that need no agent: snapping to the ground, pathable ray tests, goal fix-ups, nearest pathable voxels, reachability
#include "nav/Steering.h"       // turning on a sphere: a direction rotated toward another along the great circle, and the rate-limited, banking steering of a heading about a reference up
#include "nav/StructureSpec.h"  // the navigation side of a structure unit (its "structure" block): the cost stamp it lays down
#include "nav/VoxelOctree.h"     // the build-once octree over a world's voxels and the depth-first walk with sphere, segment, box and oriented-box shapes that every voxel query runs
#include "nav/VoxelTable.h"      // the compact lookup from voxel coordinates to a voxel's index in the world's voxel array
#include "nav/path/AgentGoal.h"  // an agent's goal: a fixed position or another agent, with its arrival radius and angle and the flight position of air and orbital goals
#include "nav/path/CostIntegrator.h"  // the cost integrator of a search space: the budgeted eikonal wavefront that fills its flow cells with the cost to the goal, with parked border seeds and the repair pass after cost changes
#include "nav/path/DirtyVoxels.h"  // the dirty-voxel pass: records folded into voxel costs and flags, and the rebuild of sectors whose blocking changed
#include "nav/path/Droplets.h"  // debug droplets of an inspected search space: seeded on every connected voxel, stepped along the flow field, failures logged and respawned
#include "nav/path/FloodRunner.h"  // the flood runner of a search space: whole frontiers over the open borders of the path graph within a border budget, path results per location and the marking of the sectors on a route
#include "nav/path/FlowCell.h"  // the flow cell of one voxel (integrated cost, flow direction, neighbour links) and the path result of one location (border, waypoint, cost)
#include "nav/path/Location.h"  // locations (one small island of one sector) and border keys, with their hashes
#include "nav/path/LocationIndex.h"  // the flat map from a location to the number of the large island that holds it
#include "nav/path/NavStructure.h"  // a structure unit as an obstacle: its body fixed in place, its collision mesh and its cost stamp
#include "nav/path/Path.h"  // a mover's path: it requests the search space of its goal, asks for the route from its location and turns the flow field into a desired direction each tick
#include "nav/path/PathGraph.h"  // the path graph: sectors, borders between their small islands, large islands and the connectivity queries, with the rebuild of changed sectors
#include "nav/path/SearchSpace.h"  // the search space: the shared, incremental route to one goal for one ground movement type, with its flood runner, integrator, cells and flow directions
#include "nav/path/SearchSpaceRegistry.h"  // the world's search spaces: sharing by goal voxel, release, invalidation and re-integration after stamps, and the budgeted tick phase with its pressure and cell pool
#include "nav/path/StructurePlacement.h"  // structure placement tests: the footprint, the terrain verdict under it and the combined code
#include "nav/path/StructureQueries.h"  // standing structures among a planet's bodies: overlap with a box, the first in a box, the first near a point
#include "nav/path/Voxel.h"     // the voxel record with its terrain bits, movement entries and neighbours, the small voxel tests and the shared cost clamp
#include "nav/path/VoxelClassification.h"  // the first step of the path graph build: the navigation geometry classified into voxels of land, water, deep water, seafloor, lava or blocked, through the build's voxel sink
#include "nav/path/VoxelPos.h"  // voxel coordinates and sector cells of the navigation grid, with their hashes
#include "nav/path/VoxelsNear.h"  // the voxels whose boxes meet a sphere round a voxel, found from its neighbour links and the lookup: what the octree walk finds, in its order, for radii of a few voxels
