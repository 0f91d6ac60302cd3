// vorl::vexaFromJson: builds Vexa records from a JSON description, so that
// content tools and tests can pack assets (with vorl::writeVexa):
//
//   {"textures": [{"name": "skin", "png": "skin.png"}, {"name": "/qv/base.vexa"}],
//    "vertexBuffers": [{"format": 5, "count": 3, "floats": [...]}],   // or "bytes": [0-255, ...]
//    "indexBuffers": [{"format": 0, "indices": [0, 1, 2]}],
//    "materials": [{"shader": "unit", "vectors": {"color": [1, 0, 0, 1]}, "textures": {"Diffuse": 0},
//                   "matrices": {"m": [16 numbers]}}],
//    "meshes": [{"vertexBuffer": 0, "indexBuffer": 0,
//                "groups": [{"name": "hull", "material": 0, "first": 0, "count": 1, "type": 2}]}],
//    "skeletons": [{"bones": [{"name": "root", "parent": -1, "translation": [3], "rotation": [4],
//                              "matrix3": [9], "matrix4": [16]}]}],
//    "models": [{"name": "tank", "skeleton": 0, "transform": [16],
//                "bindings": [{"name": "body", "mesh": 0, "transform": [16], "boneMap": [0, 1]}]}],
//    "animations": [{"name": "walk", "bones": ["root"], "frames": 2, "rate": [30, 1],
//                    "transforms": [[tx, ty, tz, qx, qy, qz, qw], ...]}]}
//
// A texture with "png" is that file, decoded and imported by its ".settings"
// as the engine imports PNG textures; one without is a reference by name
// (format Invalid) to another asset. References are indices into the earlier
// lists; a missing or null one is none. Every missing key takes its zero.
// Malformed descriptions throw std::invalid_argument naming the field.
#pragma once

#include "ky/Ref.h"
#include "ky/StringRange.h"

namespace ky {
class Json;
}

namespace vorl {

class Filesystem;
class SettingsCache;
class VexaResource;

// PNG paths are relative to `baseDir` (a virtual directory, "/" ended or
// not); `settings` may be null (no import: one RGBA level).
ky::Ref<VexaResource> vexaFromJson(const ky::Json& spec, Filesystem& filesystem, SettingsCache* settings,
                                   ky::StringRange baseDir);

}  // namespace vorl
