// LinearCurve<T>: a value that moves in a straight line from key to key. Key
// times never decrease; two keys at one time are a jump (arriving value, then
// leaving value). Segments that continue the previous one in a straight line
// replace the middle key instead of adding one.
#pragma once

#include "history/CurveBase.h"

template <class T> class LinearCurve : public CurveBase<LinearCurve<T>, T> {
public:
    using Key = CurveKey<T>;

    // Jumps to v at t (no earlier than the last key). A NaN is fatal.
    void appendImpulse(EntityHistory* history, uint64_t mask, int32_t t, const T& v);
    // A straight segment from y0 at t0 to y1 at t1 (t0 < t1, t0 no earlier
    // than the last key; both fatal otherwise, as is a NaN).
    void appendSegment(EntityHistory* history, uint64_t mask, int32_t t0, const T& y0, int32_t t1, const T& y1);

    // The value at t: before the first key the first value, after the last the
    // last; at a jump the leaving value. Fatal on an empty curve.
    //
    // Sim times are whole milliseconds: sample them with the int32_t form. A
    // float holds every millisecond only up to 2^24 (about 4 h 40 min), so
    // the float form, for times between milliseconds (a frame's), rounds late
    // integer times to the wrong key and the wrong fraction.
    T sample(int32_t t) const;
    T sample(float t) const;

    // Cuts the curve at t: no key later than t stays, values up to t keep.
    // Fatal on an empty curve or before its first key.
    void snip(EntityHistory* history, uint64_t mask, int32_t t);
    // Replaces everything after t by one straight segment from the value at t
    // to v at e (e == t: a jump). A curve that already runs from t straight
    // to (e, v) is left alone and nothing is noted. Fatal when e < t, on an
    // empty curve or before its first key.
    void reshape(EntityHistory* history, uint64_t mask, int32_t t, int32_t e, const T& v);
    // Drops keys no time from t on needs; notes nothing.
    void trimBefore(int32_t t);
    // Makes the keys from the source's first time on equal to the source's
    // (fatal for an empty source); notes from the last key both still share.
    void copyKeys(EntityHistory* history, uint64_t mask, const LinearCurve& source);
    // Whether the keys keep this kind's order rules.
    bool isValid() const;

    // The earliest / latest time in [from, to] at which this curve's keys and
    // the other's differ, or -1.
    int32_t earliestDifference(const LinearCurve& other, int32_t from, int32_t to) const;
    int32_t latestDifference(const LinearCurve& other, int32_t from, int32_t to) const;

    // Appends an edit script that turns `receiver` into this curve over the
    // keys that differ within [from, to]; false (and out unchanged) when there
    // is nothing to send. The span the script covers is merged into
    // `changes` (may be null) with `bit`.
    bool writeDelta(const LinearCurve& receiver, int32_t from, int32_t to, std::vector<uint8_t>& out,
                    HistoryMaskSet* changes, uint64_t bit) const;

private:
    using CurveBase<LinearCurve<T>, T>::keys_;

    // The value at the key segment that holds millisecond `at`, moved along
    // it by fraction(leaving key, next key); the end values outside the keys.
    template <class Fraction> T sampleAt(int32_t at, Fraction fraction) const;
};
