// StepCurve<T>: a value that holds from one key's time until the next key's.
// Key times are at least 0 and strictly increasing; appends never leave two
// neighbouring keys with equal values.
#pragma once

#include "history/CurveKey.h"

// The projectile flight stage as a step value: an int32 that is usually small
// and may be negative, so curve deltas carry it as a zigzag varint.
enum class ProjectileStage : int32_t {};

template <class T> class StepCurve {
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
    bool operator==(const StepCurve& other) const;

    // Appends v from t on. An append before the last key is misuse: it logs a
    // warning and drops the later keys first.
    void appendStep(EntityHistory* history, uint64_t mask, int32_t t, const T& v);

    // The value in force at t (truncated to whole milliseconds); before the
    // first key, the first value. Valid until the curve next changes. Fatal
    // on an empty curve.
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
    // Removes every key and what the values own; the storage stays for reuse.
    void clear() { keys_.clear(); }
    // Keys the storage holds before it grows.
    size_t capacity() const { return keys_.capacity(); }
    // The key times and copies of the values, one entry per key, in key order.
    void saveKeys(std::vector<int32_t>& times, std::vector<T>& values) const;
    // Key i is (times[i], values[i]) below the shorter length, taken as they
    // come: no sorting, no checks (isValid tells).
    static StepCurve loadKeys(const std::vector<int32_t>& times, const std::vector<T>& values);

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
    // Applies one edit script and leaves the reader after it. A script that
    // keeps or deletes past the end, puts keys out of time order or is cut
    // short throws net::MessageMalformed or net::MessageShort, and the curve
    // is left exactly as it was. Notes nothing.
    void readDelta(trelproto::Reader& in);

    // One dump line (or block) per key, four spaces deep, into the timeline
    // entry of the key's time.
    void dump(const EntityHistory* history, const ky::StringRange& name, HistoryTimeline& timeline) const;

private:
    std::vector<Key> keys_;
};
