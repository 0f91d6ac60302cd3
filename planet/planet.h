// planet: generation of a planet's ground from its description: the surface of
// surfels, the terrain and water meshes, brushes cut in by CSG, decals, features,
// metal spots, the navigation geometry, and the placement checks and surface
// sampling the sim and the AI ask of a built planet.
// One line per header this library offers; include only what you use.
#pragma once

#include "planet/DecalDef.h"       // one decal laid onto the terrain, the generator of a surfel quad's decals, and the JSON form of decal lists
#include "planet/PlanetBP.h"       // the decoded description of one planet, the only input of its build, and its validation
#include "planet/PlanetBuildTurns.h"  // when each planet build of a solar system may start: largest first, at once, in turn or beside a navigation
#include "planet/PlanetBuilder.h"  // turns one planet description into a planet on its own thread: phases, seeds, surfel jobs, placement, dynamic brushes, export, cancel and done event
#include "planet/PlanetOps.h"      // operations the generation phases share: spec textures, random directions, cube-face frames, the nearest surfel, quad centres, snapping and the placement matrix
#include "planet/PlanetSource.h"    // the planet source's sections, their accessors, the section move of decoding and the landing-zone rules
#include "planet/PlanetSurface.h"  // the planet's ground as a cube-sphere grid of surfels, with the surfel record and its placement on the sphere
#include "planet/csg/BoxWalk.h"               // the walk of a bounding-volume tree's primitives whose boxes meet a query box
#include "planet/csg/Brush.h"                 // one placed brush: a brush spec laid onto the planet, its JSON form and its CSG state
#include "planet/csg/BrushSurfelCollector.h"  // the surfels a projected brush touches, for the water collection of flooded brushes
#include "planet/csg/Csg.h"                   // the planet's constructive solid geometry: brushes in CSG order, full and preview results, result brushes, meshes and navigation pieces
#include "planet/csg/ProjectBrushGeometry.h"  // a brush model placed, bent or draped onto the sphere and the terrain by its projection
#include "planet/csg/ResultTriangles.h"       // vertices interpolated on a source triangle or cut at a radius, for the CSG's results and navigation pieces
#include "planet/csg/SolidsAhead.h"           // the solids of the terrain chunks placed brushes meet, built on a driver thread while the build places them
#include "planet/specs/BiomeLayerSpec.h"     // the placement rules every brush, feature and decal layer of a biome begins with, and their reader
#include "planet/specs/BrushBiomeSpec.h"     // a biome's brush layer: the brush to place, its projection, operation, snapping and edge and base decals
#include "planet/specs/BrushSpec.h"          // one kind of CSG brush with its model geometry and children, and the brush projection and operation enumerations
#include "planet/specs/DecalMaterialSpec.h"  // the three texture paths of a decal and the decal material made from them
#include "planet/specs/DecalSpec.h"          // a biome's decal layer: placement rules, material, decals per surfel cell and run-time lifetime
#include "planet/specs/FeatureBiomeSpec.h"   // a biome's feature layer: the feature to scatter, its clusters and distribution, and its decal
#include "planet/specs/NoiseSpec.h"          // one noise function of a biome's placement layer, its reader and its value at a surface point
#include "planet/specs/PlanetArchetypeSpec.h"  // a kind of planet: its biomes and their climate, fixed brushes, water, lava, terrain and feature switches, materials and lighting, and its loader
#include "planet/specs/TerrainBiomeLayer.h"  // one placement layer of a terrain biome: its noise list, its weight at a surface point and its switches
#include "planet/specs/TerrainBiomeSpec.h"     // one kind of ground: placement layers, sorted brush and decal layers, feature layers, colour and terrain material
#include "planet/StructurePlacement.h"  // the sim's and the AI's checks whether a structure's box may stand on the ground where it is meant to and what it would overlap
#include "planet/FeaturePlacement.h"    // the placement check of structures that must stand on a feature of their kind, and the sites of their area builds, one per feature
#include "planet/SurfaceLayouts.h"      // even spreads of patrol points and launcher aim points over a planet or inside an area
#include "planet/SurfaceSampling.h"     // the seven samplers that spread ground points or spot targets over a planet or a round patch of it along a turned Fibonacci spiral
#include "planet/LandingZoneRules.h"  // whether a planet source's landing-zone rule allows a zone for a game of so many players
#include "planet/ScatterSurfaceTargets.h"  // spot targets scattered over a round patch of the surface around a centre, for orders and weapons that act over an area
#include "planet/AreaTargetPositions.h"  // the positions of structures laid out along a circle, rectangle, line or point-set build target, each checked for placement
#include "planet/MetalSpots.h"           // a planet's metal spots: listed ones dropped onto the ground, or random clusters around sample points, mirrored under symmetry
#include "planet/StockPlanetNames.h"    // the 4,841 built-in planet names that the server's scripts and the client's random names draw from
#include "planet/PageAtlas.h"            // the layout of a planet's brushes in its virtual texture: rectangles sized from brush area, packed within the limits, and the remapping of their coordinates
#include "planet/PlanetPageMapper.h"     // what to draw into one page of a planet's virtual texture: atoms and static decals set up once, the page gather, its batches in the paged buffer, and dynamic decals
#include "planet/GroundBox.h"            // the oriented box of a structure or metal spot standing on the ground, from its centre, half extents and orientation
