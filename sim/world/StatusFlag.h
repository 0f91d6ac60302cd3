// StatusFlag: one bit of an integer step curve of an entity's history, set
// and cleared at sim times. The other bits keep the value the curve holds at
// that time.
#pragma once

#include <cstdint>

#include "history/StepCurve.h"
#include "sim/world/CurveBinding.h"

template <class T>
class StatusFlagOf {
public:
    StatusFlagOf() = default;
    StatusFlagOf(CurveBinding<StepCurve<T>> binding, T bit) : binding(binding), bit(bit) {}

    // Appends the curve's value at `time` with the bit set (cleared). The curve
    // must not be empty; an unbound flag does nothing.
    void set(int32_t time)
    {
        if (binding.bound())
            write(time, T(sampleAt(time) | bit));
    }
    void clear(int32_t time)
    {
        if (binding.bound())
            write(time, T(sampleAt(time) & ~bit));
    }

    bool isSet(int32_t time) const { return binding.bound() && (sampleAt(time) & bit) != 0; }
    bool bound() const { return binding.bound(); }

    CurveBinding<StepCurve<T>> binding;
    T bit = 0;  // the one bit this flag owns

private:
    T sampleAt(int32_t time) const { return binding.curve->sample(time); }
    void write(int32_t time, T value) { binding.curve->appendStep(binding.history, binding.mask, time, value); }
};

// The flag words of units (int) and features (uint32).
using StatusFlag = StatusFlagOf<int32_t>;
