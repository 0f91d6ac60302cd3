#include "ky/Random.h"

#include <cmath>

namespace ky {

float Random::gaussian() {
    float result;
    if (hasSpare == 0) {
        float u, v, s;
        do {
            u = 2 * uniform() - 1;
            v = 2 * uniform() - 1;
            s = u * u + v * v;
        } while (!(s > 0 && s < 1));
        spareV = v;
        spareS = s;
        result = u * std::sqrt(-2 * std::log(s) / s);
    } else {
        result = spareV * std::sqrt(-2 * std::log(spareS) / spareS);
    }
    hasSpare = 1 - hasSpare;
    return result;
}

}  // namespace ky
