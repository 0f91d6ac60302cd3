// vorl::CurveSpec: a value that changes over time, read from spec JSON.
//
// Forms: a number (constant), an array of keys, or an object
// {"keys": [...], "stepped": bool, "quadratic": bool}. A key is [time, value],
// or a bare number: an instant change at the time reached so far. Keys stay in
// file order and are not validated. "quadratic" with exactly three keys fits
// f(t) = a*t^2 + b*t + c through them; sampling is left to the curve's users,
// who must cope with quadratic set and no fitted function.
#pragma once

#include <memory>
#include <vector>

#include "ky/Ref.h"
#include "ky/StringRange.h"

namespace ky {
class Json;
}

namespace vorl {

class ChangeWatcher;
class SpecLib;

struct QuadraticFunctionSpec {
    float a = 1, b = 0, c = 0;

    // Exactly three keys; a degenerate set is logged and keeps (1, 0, 0).
    void fitToPoints(const std::vector<float>& times, const std::vector<float>& values);
};

struct CurveSpec {
    std::vector<float> times;
    std::vector<float> values;
    bool stepped = false;
    bool quadratic = false;
    std::unique_ptr<QuadraticFunctionSpec> quadraticFunction;

    // Throws std::runtime_error for a malformed value.
    void parse(ky::StringRange contextPath, const ky::Json& json);
    // The form SpecLib's typed get and getFromJson call; a curve reads no
    // sub-specs, so the library and the watcher go unused.
    void parse(ky::StringRange contextPath, const ky::Json& json, SpecLib& lib, ky::RefNoCount<ChangeWatcher> watcher);
    static void parseKeys(const ky::Json& json, std::vector<float>& times, std::vector<float>& values);

    // The value at x: a fitted quadratic when there is one; else the first
    // key's value before the first key, the last key's from the last key on,
    // and between keys the step's or the straight line's. 0 without keys.
    float evaluate(float x) const;
    // The largest key value (the first value when there is one key); 0
    // without keys.
    float maxValue() const;
    // Every key value equals v; true for a curve without keys.
    bool allValuesEqual(float v) const;
};

}  // namespace vorl
