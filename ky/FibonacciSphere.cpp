#include "ky/FibonacciSphere.h"

#include <cmath>

namespace ky {

namespace {

// (3 - sqrt 5) * pi, worked in double with pi rounded to float first, then
// stored as float: 2.39996337890625. Kept to those roundings so point sets
// stay identical to ones generated before.
float goldenAngle() {
    static const float angle = float((3.0 - std::sqrt(5.0)) * double(3.14159265358979323846f));
    return angle;
}

}  // namespace

Vec3<float> fibonacciSpherePoint(int i, float step) {
    float y = (float(i) * step - 1) + step * 0.5f;
    float r = std::sqrt(1 - y * y);
    float theta = float(i) * goldenAngle();
    return normalize(Vec3<float>{std::cos(theta) * r, y, std::sin(theta) * r});
}

}  // namespace ky
