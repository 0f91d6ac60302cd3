/*
 * Reads a curve from JSON into parallel arrays of times and values and samples it. Parsing clears
 * the old state, collects the keys and, for a quadratic curve of three keys, fits a parabola that
 * evaluate then prefers over the keys. Otherwise evaluate walks the keys in file order, which
 * takes ascending times for granted.
 */
#include "vorl/resources/CurveSpec.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "ky/Fatal.h"
#include "ky/Json.h"
#include "ky/Log.h"

namespace vorl {

namespace {

std::string typeNumber(const ky::Json& j) { return std::to_string(static_cast<int>(j.type())); }

// A double beyond float's range would be undefined behaviour to convert;
// content may hold any number, so such values become infinities, as the FPU
// would round them.
float narrow(double x) {
    // NaN fails both comparisons and passes through the cast as NaN.
    if (x > std::numeric_limits<float>::max())
        return std::numeric_limits<float>::infinity();
    if (x < -std::numeric_limits<float>::max())
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(x);
}

}  // namespace

void QuadraticFunctionSpec::fitToPoints(const std::vector<float>& times, const std::vector<float>& values) {
    if (times.size() != 3 || values.size() != 3) {
        ky::fatal("quadratic functions must be fit to exactly 3 points");
    }
    float t0 = times[0], t1 = times[1], t2 = times[2];
    float y0 = values[0], y1 = values[1], y2 = values[2];
    // Subtracting the first key's equation from the other two removes c, and eliminating b then
    // leaves a alone over q. In exact arithmetic q is (t1 - t0)(t2 - t0)(t2 - t1), so it is zero
    // when two keys share a time. Keys (0, 0), (1, 3), (2, 10) give d = 1, s1 = 1, q = 2, then a =
    // 2, b = 1, c = 0.
    float d = t1 - t0;
    float s1 = t1 * t1 - t0 * t0;
    float q = (t2 * t2 - t0 * t0) * d + (t0 - t2) * s1;
    if (q == 0 || d == 0) {
        KY_LOG(Error) << "vorl::QuadraticFunctionSpec::fitToPoints" << " : curve is invalid... using default values.";
        return;
    }
    a = ((y2 - y0) * d + (y1 - y0) * (t0 - t2)) / q;
    b = (y1 - y0 - a * s1) / d;
    c = y0 - a * t0 * t0 - t0 * b;
}

void CurveSpec::parseKeys(const ky::Json& json, std::vector<float>& times, std::vector<float>& values) {
    times.clear();
    values.clear();
    // Anything but a filled array yields a single key of value 0 at time 0, so the arrays are
    // never empty after a successful call.
    if (json.type() != ky::Json::TYPE_Array || json.size() == 0) {
        times.push_back(0);
        values.push_back(0);
        return;
    }
    for (uint64_t i = 0; i < json.size(); ++i) {
        ky::Json key = json.at(i);
        std::string index = std::to_string(i);
        if (key.type() == ky::Json::TYPE_Number) {
            // Repeating the previous time makes a jump: [[0, 1], [2, 1], 5] becomes times 0, 2, 2
            // and values 1, 1, 5. A bare number in first place gets time 0.
            times.push_back(times.empty() ? 0.0f : times.back());
            values.push_back(narrow(key.toNumber()));
            continue;
        }
        if (key.type() != ky::Json::TYPE_Array)
            throw std::runtime_error("Invalid object type " + typeNumber(key) + " for key " + index +
                                     ", should be array");
        if (key.size() != 2)
            throw std::runtime_error("Invalid array length (" + std::to_string(key.size()) + ") for key " + index +
                                     " in CurveSpec, should be 2");
        ky::Json t = key.at(0), v = key.at(1);
        if (t.type() != ky::Json::TYPE_Number)
            throw std::runtime_error("Invalid object type " + typeNumber(t) + " for key " + index +
                                     "'s time, should be number");
        if (v.type() != ky::Json::TYPE_Number)
            throw std::runtime_error("Invalid object type " + typeNumber(v) + " for key " + index +
                                     "'s value, should be number");
        times.push_back(narrow(t.toNumber()));
        values.push_back(narrow(v.toNumber()));
    }
}

// All fields are reset first, so one object can be parsed again. A throw over a bad key leaves the
// keys before it in the arrays.
void CurveSpec::parse(ky::StringRange contextPath, const ky::Json& json) {
    times.clear();
    values.clear();
    stepped = false;
    quadratic = false;
    quadraticFunction.reset();
    switch (json.type()) {
    case ky::Json::TYPE_Null:
        // Null is accepted and leaves no keys, which evaluates to 0.
        return;
    case ky::Json::TYPE_Number:
        times.push_back(0);
        values.push_back(narrow(json.toNumber()));
        return;
    case ky::Json::TYPE_Array:
        parseKeys(json, times, values);
        return;
    case ky::Json::TYPE_Object: {
        parseKeys(json.get("keys"), times, values);
        stepped = json.get("stepped").toBool();
        quadratic = json.get("quadratic").toBool();
        // The two modes exclude each other; stepped wins and the curve stays usable.
        if (stepped && quadratic) {
            quadratic = false;
            KY_LOG(Error) << "malformed CurveSpec: " << contextPath;
        } else if (quadratic && times.size() == 3 && values.size() == 3) {
            // With any other number of keys quadratic stays set but no function exists, and
            // evaluate falls back to the keys.
            quadraticFunction = std::make_unique<QuadraticFunctionSpec>();
            quadraticFunction->fitToPoints(times, values);
        }
        return;
    }
    default:
        throw std::runtime_error("Invalid object type " + typeNumber(json) + " for CurveSpec");
    }
}

void CurveSpec::parse(ky::StringRange contextPath, const ky::Json& json, SpecLib&, ky::RefNoCount<ChangeWatcher>) {
    parse(contextPath, json);
}

float CurveSpec::evaluate(float x) const {
    if (quadraticFunction) {
        const QuadraticFunctionSpec& q = *quadraticFunction;
        return x * q.a * x + x * q.b + q.c;
    }
    // The arrays are public and could differ in length, so only complete pairs count.
    const size_t n = std::min(times.size(), values.size());
    if (n == 0)
        return 0;
    if (x < times[0])
        return values[0];
    for (size_t i = 0; i + 1 < n; ++i) {
        // Where ascending keys share a time, the earlier one answers at exactly that time and the
        // later one just after it.
        if (x == times[i])
            return values[i];
        // Both comparisons are strict, so the two times differ and the division below cannot be by
        // zero.
        if (x > times[i] && x < times[i + 1]) {
            if (stepped)
                return values[i];
            // Between keys (0, 10) and (4, 20), x = 1 gives f = 0.25 and 0.75 * 10 + 0.25 * 20 =
            // 12.5.
            const float f = (x - times[i]) / (times[i + 1] - times[i]);
            return (1 - f) * values[i] + f * values[i + 1];
        }
    }
    // Reached past the last key, with a single key, or for a NaN x, which fails every comparison
    // above.
    return values[n - 1];
}

// Looks at key values only; a fitted parabola can rise above them between keys.
float CurveSpec::maxValue() const {
    if (values.empty())
        return 0;
    float m = values[0];
    for (float v : values)
        m = std::max(m, v);
    return m;
}

bool CurveSpec::allValuesEqual(float v) const {
    // The comparison is exact, without a tolerance, so a NaN on either side counts as different.
    for (float x : values)
        if (x != v)
            return false;
    return true;
}

}  // namespace vorl
