// planet: generation of a planet's ground from its description: the surface of
// surfels, the terrain and water meshes, brushes cut in by CSG, decals, features,
// metal spots, the navigation geometry, and the placement checks and surface
// sampling the sim and the AI ask of a built planet.
// One line per header this library offers; include only what you use.
#pragma once
