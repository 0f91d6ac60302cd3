/*
 * Builds a float or double rotation matrix from an axis and an angle by Rodrigues' formula.
 */
#include "ky/Mat3.h"

namespace ky {

template <class T> Mat3T<T> Mat3T<T>::rotation(const Vec3<T>& axis, T angle) {
    Vec3<T> a = normalize(axis);
    T c = std::cos(angle), s = std::sin(angle), k = 1 - c;
    Mat3T r;
    r(0, 0) = a.x * a.x * k + c;
    r(0, 1) = a.x * a.y * k - a.z * s;
    r(0, 2) = a.x * a.z * k + a.y * s;
    r(1, 0) = a.x * a.y * k + a.z * s;
    r(1, 1) = a.y * a.y * k + c;
    r(1, 2) = a.y * a.z * k - a.x * s;
    r(2, 0) = a.x * a.z * k - a.y * s;
    r(2, 1) = a.y * a.z * k + a.x * s;
    r(2, 2) = a.z * a.z * k + c;
    return r;
}

// rotation() has its body here alone, so without these instantiations its callers would not link.
template struct Mat3T<float>;
template struct Mat3T<double>;

}  // namespace ky
