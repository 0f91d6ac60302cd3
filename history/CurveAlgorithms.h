// The curve kinds' shared algorithms: key search, the mutation note, the
// edit-script writer and reader, and the definitions of CurveBase<C, T>.
//
// Private to the curve kind files (the step, linear and event curves' .cpp
// files): heavy, as it brings every value type's CurveValue<T>.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

#include "history/CurveBase.h"
#include "history/CurveValue.h"
#include "history/EntityHistory.h"
#include "history/HistoryMaskSet.h"
#include "history/HistoryWorld.h"
#include "ky/Fatal.h"
#include "ky/Log.h"

namespace curves {

using ByteArray = trelproto::ByteArray;
using Reader = trelproto::Reader;
inline constexpr int32_t kEndOfTime = kHistoryEndOfTime;

template <class T> using Keys = std::vector<CurveKey<T>>;

// First key whose time is greater than t. Most questions are about the
// newest keys (now, or the start of the tick whose end the last key holds):
// the last two answer those without the search and its misses down a long
// curve's keys.
template <class T> size_t upperIndex(const Keys<T>& k, int32_t t)
{
    const size_t n = k.size();
    if (n == 0 || k[n - 1].time <= t)
        return n;
    if (n == 1)
        return 0;
    if (k[n - 2].time <= t)
        return n - 1;
    const auto end = k.begin() + ptrdiff_t(n - 2);
    return size_t(std::upper_bound(k.begin(), end, t, [](int32_t v, const CurveKey<T>& e) { return v < e.time; }) -
                  k.begin());
}

// First key whose time is at least t.
template <class T> size_t lowerIndex(const Keys<T>& k, int32_t t)
{
    return size_t(std::lower_bound(k.begin(), k.end(), t, [](const CurveKey<T>& e, int32_t v) { return e.time < v; }) -
                  k.begin());
}

// The last key at or before t; the first key when every key is later; the end when empty.
template <class T> size_t atOrBeforeIndex(const Keys<T>& k, int32_t t)
{
    size_t u = upperIndex(k, t);
    return u == 0 ? 0 : u - 1;
}

template <class T> bool keyMatch(const CurveKey<T>& a, const CurveKey<T>& b)
{
    return a.time == b.time && CurveValue<T>::equal(a.value, b.value);
}

// A delta's writer visits every field of the mask, and most fields of a live
// unit hold the one or two keys they were spawned with on both sides: when a
// curve this short matches its receiver key for key, no window holds a
// difference, and comparing the keys costs less than searching for one.
// Longer curves keep the search, which reads only the window's keys.
inline constexpr size_t kShortCurveKeys = 4;

template <class T> bool sameShortKeys(const Keys<T>& a, const Keys<T>& b)
{
    if (a.size() != b.size() || a.size() > kShortCurveKeys)
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!keyMatch(a[i], b[i]))
            return false;
    return true;
}

// Float time to whole milliseconds, saturating instead of overflowing.
inline int32_t clampTime(double t)
{
    if (!(t >= -2147483648.0))
        return std::numeric_limits<int32_t>::min();
    if (t >= 2147483647.0)
        return kEndOfTime;
    return int32_t(t);
}

// The mutation note every changing operation ends with.
inline void noteChange(EntityHistory* history, uint64_t mask, int32_t start, int32_t end = kEndOfTime)
{
    if (!history)
        return;
    history->markChanged();
    history->noteMutation(start, end, mask);
}

// Sim time starts at 0: a window reaching before it (the first second of a
// game) covers from 0, where the change set would refuse a negative start.
inline void mergeSpan(HistoryMaskSet* changes, uint64_t bit, int32_t start, int32_t end)
{
    start = std::max(start, 0);
    if (changes && start < end)
        changes->merge(start, end, bit);
}

inline uint32_t zigzag32(int32_t n) { return (uint32_t(n) << 1) ^ uint32_t(n >> 31); }

template <class T> void writeInsert(ByteArray& out, int32_t& keeps, int32_t& reference, const CurveKey<T>& key)
{
    trelproto::writeVarUInt32(out, zigzag32(keeps + 1));
    trelproto::writeVarUInt32(out, uint32_t(key.time) - uint32_t(reference));
    CurveValue<T>::write(out, key.value);
    reference = key.time;
    keeps = 0;
}

template <class T> void writeDelete(ByteArray& out, int32_t& keeps, int32_t& reference, const CurveKey<T>& key)
{
    trelproto::writeVarUInt32(out, zigzag32(-(keeps + 1)));
    reference = key.time;
    keeps = 0;
}

// The edit script turning receiver keys [r0, r1) into source keys [s0, s1).
template <class T>
bool writeEditScript(const Keys<T>& src, size_t s0, size_t s1, const Keys<T>& rcv, size_t r0, size_t r1, ByteArray& out)
{
    size_t mark = out.size();
    uint32_t start = 0;
    if (r0 < rcv.size())
        start = uint32_t(rcv[r0].time);
    else if (!rcv.empty())
        start = uint32_t(rcv.back().time) + 1u;
    trelproto::writeVarUInt32(out, start);

    int32_t keeps = 0, reference = 0;
    bool wrote = false;
    size_t r = r0, s = s0;
    while (s < s1) {
        const CurveKey<T>& sk = src[s];
        if (r >= r1 || sk.time < rcv[r].time) {
            writeInsert(out, keeps, reference, sk);
            wrote = true;
            ++s;
        } else if (rcv[r].time < sk.time) {
            writeDelete(out, keeps, reference, rcv[r]);
            wrote = true;
            ++r;
        } else if (CurveValue<T>::equal(sk.value, rcv[r].value)) {
            ++keeps;
            ++r;
            ++s;
        } else {
            bool later = false;
            for (size_t j = r + 1; j < r1 && rcv[j].time == sk.time; ++j)
                if (CurveValue<T>::equal(rcv[j].value, sk.value)) {
                    later = true;
                    break;
                }
            if (later) {
                writeDelete(out, keeps, reference, rcv[r]);
                ++r;
            } else {
                writeInsert(out, keeps, reference, sk);
                ++s;
            }
            wrote = true;
        }
    }
    for (; r < r1; ++r) {
        writeDelete(out, keeps, reference, rcv[r]);
        wrote = true;
    }
    if (!wrote) {
        out.resize(mark);
        return false;
    }
    trelproto::writeUInt8(out, 0);
    return true;
}

// Reads and checks the whole script before touching the curve, so that a bad
// script from a peer or a file leaves the keys as they were.
template <class T> void readDeltaInto(Keys<T>& keys, Reader& in)
{
    struct Op {
        int64_t skip;
        bool insert;
        CurveKey<T> key;
    };
    // Every send's delta comes through here for each field it holds: the
    // script's list keeps its room between calls instead of allocating.
    static thread_local std::vector<Op> ops;
    ops.clear();
    int32_t start = int32_t(trelproto::readVarUInt32(in));
    size_t c0 = lowerIndex(keys, start);
    uint64_t pos = c0, size = keys.size();
    int64_t last = c0 > 0 ? keys[c0 - 1].time : std::numeric_limits<int64_t>::min();
    int32_t reference = 0;
    auto keep = [&](int64_t k) {
        if (k > 0) {
            if (keys[pos].time < last)
                throw net::MessageMalformed();
            last = keys[pos + k - 1].time;
            pos += k;
        }
    };
    for (;;) {
        uint32_t z = trelproto::readVarUInt32(in);
        int32_t n = int32_t((z >> 1) ^ (0u - (z & 1u)));
        if (n == 0)
            break;
        Op op;
        if (n > 0) {
            op.skip = int64_t(n) - 1;
            if (pos + op.skip > size)
                throw net::MessageMalformed();
            keep(op.skip);
            op.insert = true;
            op.key.time = int32_t(uint32_t(reference) + trelproto::readVarUInt32(in));
            CurveValue<T>::read(in, op.key.value);
            // Keys live in [0, end of time): a key outside would make a later
            // mutation note of this curve fatal.
            if (op.key.time < 0 || op.key.time == kEndOfTime || op.key.time < last)
                throw net::MessageMalformed();
            last = reference = op.key.time;
        } else {
            op.skip = -int64_t(n) - 1;
            if (pos + op.skip >= size)
                throw net::MessageMalformed();
            keep(op.skip);
            op.insert = false;
            reference = keys[pos].time;
            ++pos;
        }
        ops.push_back(std::move(op));
    }
    if (pos < size && keys[pos].time < last)
        throw net::MessageMalformed();

    // A few edits go in place. Many would each move the keys behind them, so
    // a long script from a peer could cost the square of its length: merge
    // those into a new array in one pass instead.
    if (ops.size() <= 8) {
        size_t c = c0;
        for (Op& op : ops) {
            c += size_t(op.skip);
            if (op.insert) {
                keys.insert(keys.begin() + ptrdiff_t(c), std::move(op.key));
                ++c;
            } else {
                keys.erase(keys.begin() + ptrdiff_t(c));
            }
        }
        return;
    }
    Keys<T> merged;
    merged.reserve(keys.size() + ops.size());
    auto from = std::make_move_iterator(keys.begin());
    merged.insert(merged.end(), from, from + ptrdiff_t(c0));
    size_t c = c0;
    for (Op& op : ops) {
        merged.insert(merged.end(), from + ptrdiff_t(c), from + ptrdiff_t(c + size_t(op.skip)));
        c += size_t(op.skip);
        if (op.insert)
            merged.push_back(std::move(op.key));
        else
            ++c;
    }
    merged.insert(merged.end(), from + ptrdiff_t(c), std::make_move_iterator(keys.end()));
    keys.swap(merged);
}

// Step and linear trimming: keep the last key at or before t and what follows.
template <class T> void trimKeys(Keys<T>& k, int32_t t)
{
    size_t u = upperIndex(k, t);
    if (u <= 1)
        return;
    k.erase(k.begin(), k.begin() + ptrdiff_t(u - 1));
}

} // namespace curves

// ---------------------------------------------------------------- CurveBase

template <class C, class T> bool CurveBase<C, T>::sameKeys(const CurveBase& other) const
{
    if (keys_.size() != other.keys_.size())
        return false;
    for (size_t i = 0; i < keys_.size(); ++i)
        if (!curves::keyMatch(keys_[i], other.keys_[i]))
            return false;
    return true;
}

template <class C, class T> void CurveBase<C, T>::saveKeys(std::vector<int32_t>& times, std::vector<T>& values) const
{
    times.clear();
    values.clear();
    times.reserve(keys_.size());
    values.reserve(keys_.size());
    for (const Key& e : keys_) {
        times.push_back(e.time);
        values.push_back(e.value);
    }
}

template <class C, class T> C CurveBase<C, T>::loadKeys(const std::vector<int32_t>& times, const std::vector<T>& values)
{
    C c;
    std::vector<Key>& k = static_cast<CurveBase&>(c).keys_;
    size_t n = std::min(times.size(), values.size());
    k.reserve(n);
    for (size_t i = 0; i < n; ++i)
        k.push_back(Key{times[i], values[i]});
    return c;
}

template <class C, class T> void CurveBase<C, T>::readDelta(trelproto::Reader& in) { curves::readDeltaInto(keys_, in); }

template <class C, class T>
void CurveBase<C, T>::dump(const EntityHistory* history, const ky::StringRange& name, HistoryTimeline& timeline) const
{
    for (const Key& k : keys_)
        CurveValue<T>::dumpKey(timeline.streamFor(history, k.time), 4, name, k.value);
}

// One value type of one kind: the kind's own members and the shared ones.
#define QV_CURVE(Kind, T)                   \
    template class CurveBase<Kind<T>, T>; \
    template class Kind<T>;
