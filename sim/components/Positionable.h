// Positionable: something with a position, an orientation and maybe bones at
// any sim time. Units answer everything (bones through their model); features
// answer their fixed spawn placement and keep the bone defaults, which report
// that no bone exists.
#pragma once

#include <cstdint>
#include <string>

#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Vec.h"

class Positionable {
public:
    virtual ~Positionable() = default;

    // Times are sim milliseconds.
    virtual ky::Vec3<float> getPosition(int32_t time) = 0;
    virtual ky::Quat<float> getOrientation(int32_t time) = 0;
    // At the world's current time.
    virtual ky::Vec3<float> getCurrentPosition() = 0;
    virtual ky::Quat<float> getCurrentOrientation() = 0;
    // Rotation from the orientation, translation from the position.
    virtual ky::Mat4 evalTransform(int32_t time) = 0;

    // False (and `out` untouched) when there is no bone of that name.
    virtual bool hasBone(const std::string&) { return false; }
    virtual bool getBoneObjectTransform(const std::string&, ky::Mat4&) { return false; }
    virtual bool getBoneWorldTransform(int32_t, const std::string&, ky::Mat4&) { return false; }
    virtual bool getBoneObjectPosition(const std::string&, ky::Vec3<float>&) { return false; }
    virtual bool getBoneWorldPosition(int32_t, const std::string&, ky::Vec3<float>&) { return false; }
};
