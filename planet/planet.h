// planet: generation of a planet's ground from its description: the surface of
// surfels, the terrain and water meshes, brushes cut in by CSG, decals, features,
// metal spots, the navigation geometry, and the placement checks and surface
// sampling the sim and the AI ask of a built planet.
// One line per header this library offers; include only what you use.
#pragma once

#include "planet/specs/BiomeLayerSpec.h"     // the placement rules every brush, feature and decal layer of a biome begins with, and their reader
#include "planet/specs/NoiseSpec.h"          // one noise function of a biome's placement layer, its reader and its value at a surface point
#include "planet/specs/TerrainBiomeLayer.h"  // one placement layer of a terrain biome: its noise list, its weight at a surface point and its switches
