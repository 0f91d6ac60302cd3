// AttachableSpec: a unit spec's "attachable" sub-spec: where the unit is
// held when another unit carries it on a bone.
#pragma once

#include <string>
#include <unordered_map>

#include "ky/Vec.h"

namespace ky {
class Json;
}

struct AttachableSpec {
    std::string default_attach_bone = "bone_root";
    std::unordered_map<std::string, ky::Vec3<float>> offsets;  // bone name -> offset, model units

    // Throws std::runtime_error for anything but an object.
    static void parse(AttachableSpec& spec, const ky::Json& json);
};
