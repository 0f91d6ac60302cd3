// StepCurve<T>: a value that holds from one key's time until the next key's.
// Key times are at least 0 and strictly increasing; appends never leave two
// neighbouring keys with equal values.
#pragma once

#include "history/CurveBase.h"

// The projectile flight stage as a step value: an int32 that is usually small
// and may be negative, so curve deltas carry it as a zigzag varint.
enum class ProjectileStage : int32_t {};

template <class T> class StepCurve : public CurveBase<StepCurve<T>, T> {
public:
    using Key = CurveKey<T>;

    // Appends v from t on. An append before the last key is misuse: it logs a
    // warning and drops the later keys first.
    void appendStep(EntityHistory* history, uint64_t mask, int32_t t, const T& v);

    // The value in force at t (truncated to whole milliseconds); before the
    // first key, the first value. Valid until the curve next changes. Fatal
    // on an empty curve. Sim times (whole ms) take the int32_t form: a float
    // holds every millisecond only up to 2^24 (about 4 h 40 min).
    const T& sample(int32_t t) const;
    const T& sample(float t) const;

    // Cuts the curve at t: no key later than t stays, values up to t keep.
    // Fatal on an empty curve or before its first key.
    void snip(EntityHistory* history, uint64_t mask, int32_t t);
    // Drops keys no time from t on needs; notes nothing.
    void trimBefore(int32_t t);
    // Makes the keys from the source's first time on equal to the source's
    // (fatal for an empty source); notes from the first key that changed.
    void copyKeys(EntityHistory* history, uint64_t mask, const StepCurve& source);
    // Whether the keys keep this kind's order rules.
    bool isValid() const;

    // The earliest / latest time in [from, to] at which this curve's keys and
    // the other's differ, or -1.
    int32_t earliestDifference(const StepCurve& other, int32_t from, int32_t to) const;
    int32_t latestDifference(const StepCurve& other, int32_t from, int32_t to) const;

    // Appends an edit script that turns `receiver` into this curve over the
    // keys that differ within [from, to]; false (and out unchanged) when there
    // is nothing to send. The span the script covers is merged into
    // `changes` (may be null) with `bit`.
    bool writeDelta(const StepCurve& receiver, int32_t from, int32_t to, std::vector<uint8_t>& out,
                    HistoryMaskSet* changes, uint64_t bit) const;

private:
    using CurveBase<StepCurve<T>, T>::keys_;
};
