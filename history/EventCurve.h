// EventCurve<T>: instantaneous events; several may share a time, kept in the
// order they were added. Events may be added in the past.
#pragma once

#include "history/CurveBase.h"

template <class T> class EventCurve : public CurveBase<EventCurve<T>, T> {
public:
    using Key = CurveKey<T>;

    // Adds one event at t, behind any already at t; any order is accepted.
    void appendEvent(EntityHistory* history, uint64_t mask, int32_t t, const T& v);

    // Cuts the curve at t: no key later than t stays, values up to t keep.
    void snip(EntityHistory* history, uint64_t mask, int32_t t);
    // Drops keys no time from t on needs; notes nothing.
    void trimBefore(int32_t t);
    // Makes the events from the source's first time on equal to the source's
    // (nothing for an empty source); notes one millisecond per event removed
    // or added, then marks the history changed once.
    void copyKeys(EntityHistory* history, uint64_t mask, const EventCurve& source);
    // Whether the keys keep this kind's order rules.
    bool isValid() const;

    // The earliest / latest time in [from, to] at which this curve's keys and
    // the other's differ, or -1.
    int32_t earliestDifference(const EventCurve& other, int32_t from, int32_t to) const;
    int32_t latestDifference(const EventCurve& other, int32_t from, int32_t to) const;

    // Appends an edit script that turns `receiver` into this curve over the
    // keys that differ within [from, to]; false (and out unchanged) when there
    // is nothing to send. The span the script covers is merged into
    // `changes` (may be null) with `bit`.
    bool writeDelta(const EventCurve& receiver, int32_t from, int32_t to, std::vector<uint8_t>& out,
                    HistoryMaskSet* changes, uint64_t bit) const;

private:
    using CurveBase<EventCurve<T>, T>::keys_;
};
