// World layers, physics types and shapes: where a body lives (bits of one
// 32-bit value, with named masks of several), what kind of body it is (bits,
// so that sets of types are masks too), and how it collides. Physics,
// navigation, placement checks and the specs of units, tools, ammunition and
// wreckage read and print them.
#pragma once

#include <cstdint>
#include <string_view>

enum WorldLayer : int32_t {
    WL_AnyLayer = -1,
    WL_Invalid = 0,
    WL_LandHorizontal = 1,
    WL_LandVertical = 2,
    WL_AnyLand = 3,
    WL_Structure = 4,
    WL_Seafloor = 8,
    WL_AnyHorizontalGround = 13,
    WL_AnyGround = 15,
    WL_Underwater = 16,
    WL_DeepWater = 32,
    WL_AnyUnderWater = 56,
    WL_WaterSurface = 64,
    WL_AnySurface = 71,
    WL_AnyHorizontalGroundOrWaterSurface = 77,
    WL_AnyWater = 112,
    WL_AnyWaterOrSeaFloor = 120,
    WL_AnyGroundOrWater = 127,
    WL_Air = 128,
    WL_Orbital = 256,
    WL_AirOrOrbital = 384,
    // Terrain classifications for navigation, never a body's layer.
    WL_Lava = 512,
    WL_Unpathable = 1 << 30,
};

enum PhysicsType : int32_t { PT_None = 0, PT_Mobile = 1, PT_Projectile = 2, PT_Structure = 4 };

enum PhysicsShape : int32_t { PS_Sphere = 0, PS_Box = 1 };

// Spec text to a layer or mask, with an optional "WL_" prefix, in any letter
// case. An empty text or one beginning with "null" gives `def` and false; a
// text naming nothing gives WL_Invalid and false.
bool worldLayerFromString(int32_t& out, std::string_view text, int32_t def);
// The printed name; combinations without one of their own, and every value
// the table lacks, print as "Unknown!".
const char* worldLayerName(int32_t layer);
// The lowest single layer from LandHorizontal to Orbital set in both masks;
// WL_Invalid when they share none (Lava and higher bits never count).
int32_t firstCommonWorldLayer(int32_t a, int32_t b);

// The same shape of reader for physics types ("PT_") and shapes ("PS_"); a
// text naming nothing leaves `out` unchanged.
bool physicsTypeFromString(int32_t& out, std::string_view text, int32_t def);
bool physicsShapeFromString(int32_t& out, std::string_view text);
