// CurveBase<C, T>: the key storage and the members the three curve kinds
// (StepCurve, LinearCurve, EventCurve) share, written once. C is the kind
// itself: loadKeys gives one and equality compares only curves of one kind.
//
// The definitions live in history/CurveAlgorithms.h and are instantiated with
// each kind's own, in the kind's .cpp files.
#pragma once

#include "history/CurveKey.h"

template <class C, class T> class CurveBase {
public:
    using Key = CurveKey<T>;
    using value_type = T;

    bool empty() const { return keys_.empty(); }
    size_t size() const { return keys_.size(); }
    const Key& operator[](size_t i) const { return keys_[i]; }
    const Key* begin() const { return keys_.data(); }
    const Key* end() const { return keys_.data() + keys_.size(); }
    const Key& front() const { return keys_.front(); }
    const Key& back() const { return keys_.back(); }
    const std::vector<Key>& keys() const { return keys_; }
    // Same times and equal values key by key (a NaN never equals itself).
    friend bool operator==(const C& a, const C& b) { return a.sameKeys(b); }

    // Removes every key and what the values own; the storage stays for reuse.
    void clear() { keys_.clear(); }
    // Keys the storage holds before it grows.
    size_t capacity() const { return keys_.capacity(); }
    // The key times and copies of the values, one entry per key, in key order.
    void saveKeys(std::vector<int32_t>& times, std::vector<T>& values) const;
    // Key i is (times[i], values[i]) below the shorter length, taken as they
    // come: no sorting, no checks (isValid tells).
    static C loadKeys(const std::vector<int32_t>& times, const std::vector<T>& values);

    // Applies one edit script and leaves the reader after it. A script that
    // keeps or deletes past the end, puts keys out of time order or is cut
    // short throws net::MessageMalformed or net::MessageShort, and the curve
    // is left exactly as it was. Notes nothing.
    void readDelta(trelproto::Reader& in);

    // One dump line (or block) per key, four spaces deep, into the timeline
    // entry of the key's time.
    void dump(const EntityHistory* history, const ky::StringRange& name, HistoryTimeline& timeline) const;

protected:
    bool sameKeys(const CurveBase& other) const;

    std::vector<Key> keys_;
};
