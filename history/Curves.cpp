// The curve algorithms, written once per kind over CurveValue<T>, and the
// explicit instantiations for every value type a history keeps.
#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

#include "history/CurveValue.h"
#include "history/EntityHistory.h"
#include "history/EventCurve.h"
#include "history/HistoryMaskSet.h"
#include "history/HistoryWorld.h"
#include "history/LinearCurve.h"
#include "history/StepCurve.h"
#include "ky/Fatal.h"
#include "ky/Log.h"

namespace {

using ByteArray = trelproto::ByteArray;
using Reader = trelproto::Reader;
constexpr int32_t kEndOfTime = kHistoryEndOfTime;

template <class T> using Keys = std::vector<CurveKey<T>>;

// First key whose time is greater than t.
template <class T> size_t upperIndex(const Keys<T>& k, int32_t t)
{
    // Binary search, so the keys must be in time order. With keys at 10, 20, 20, 30 and t = 20
    // this gives 3, behind both keys that share the time, while lowerIndex gives 1, in front of
    // them.
    return size_t(std::upper_bound(k.begin(), k.end(), t, [](int32_t v, const CurveKey<T>& e) { return v < e.time; }) -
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
    // With keys at 10, 20, 20, 30 a t of 20 gives index 2, the later of the pair. An index of 0
    // can also mean a first key later than t, so callers that care must look at its time.
    size_t u = upperIndex(k, t);
    return u == 0 ? 0 : u - 1;
}

template <class T> bool keyMatch(const CurveKey<T>& a, const CurveKey<T>& b)
{
    return a.time == b.time && CurveValue<T>::equal(a.value, b.value);
}

// Float time to whole milliseconds, saturating instead of overflowing.
int32_t clampTime(double t)
{
    // Written as a negated comparison so that NaN, which fails every comparison, also ends here
    // and never reaches the cast.
    if (!(t >= -2147483648.0))
        return std::numeric_limits<int32_t>::min();
    if (t >= 2147483647.0)
        return kEndOfTime;
    // In range by now, so the cast is defined. It truncates towards zero: -0.5 becomes 0, which is
    // why LinearCurve::sample floors first.
    return int32_t(t);
}

// The mutation note every changing operation ends with.
void noteChange(EntityHistory* history, uint64_t mask, int32_t start, int32_t end = kEndOfTime)
{
    // A curve may be edited without an owning history; the keys still change, there is just
    // nothing to notify.
    if (!history)
        return;
    history->markChanged();
    history->noteMutation(start, end, mask);
}

// Sim time starts at 0: a window reaching before it (the first second of a
// game) covers from 0, where the change set would refuse a negative start.
void mergeSpan(HistoryMaskSet* changes, uint64_t bit, int32_t start, int32_t end)
{
    start = std::max(start, 0);
    if (changes && start < end)
        changes->merge(start, end, bit);
}

// Maps 1 to 2, -1 to 1, 2 to 4 and -2 to 3, so small counts of either sign make small varints.
// Only 0 maps to 0, which leaves that value free as the end mark of a script.
uint32_t zigzag32(int32_t n) { return (uint32_t(n) << 1) ^ uint32_t(n >> 31); }

template <class T> void writeInsert(ByteArray& out, int32_t& keeps, int32_t& reference, const CurveKey<T>& key)
{
    // A positive count means insert and carries the kept keys before it: three keeps and an insert
    // give 4, written as 8. The added 1 keeps an insert with no keeps apart from the end mark.
    trelproto::writeVarUInt32(out, zigzag32(keeps + 1));
    // The time goes out relative to the key of the previous operation. Unsigned subtraction may
    // wrap, and the reader's unsigned addition undoes it.
    trelproto::writeVarUInt32(out, uint32_t(key.time) - uint32_t(reference));
    CurveValue<T>::write(out, key.value);
    reference = key.time;
    keeps = 0;
}

template <class T> void writeDelete(ByteArray& out, int32_t& keeps, int32_t& reference, const CurveKey<T>& key)
{
    // A negative count means delete: no keeps gives -1, written as 1. No time or value follows,
    // since the receiver already has the key; the reader takes the reference time from its own
    // copy, as is done here.
    trelproto::writeVarUInt32(out, zigzag32(-(keeps + 1)));
    reference = key.time;
    keeps = 0;
}

// The edit script turning receiver keys [r0, r1) into source keys [s0, s1).
template <class T>
bool writeEditScript(const Keys<T>& src, size_t s0, size_t s1, const Keys<T>& rcv, size_t r0, size_t r1, ByteArray& out)
{
    // Remembered so that a script without edits can be taken back out of the buffer, start time
    // included.
    size_t mark = out.size();
    // The reader finds its first key by searching for this time with lowerIndex, so r0 has to be
    // the first receiver key at its time. When r0 is past the end, one more than the last time
    // makes the search land at the end too; an empty receiver needs no particular start.
    uint32_t start = 0;
    if (r0 < rcv.size())
        start = uint32_t(rcv[r0].time);
    else if (!rcv.empty())
        start = uint32_t(rcv.back().time) + 1u;
    trelproto::writeVarUInt32(out, start);

    int32_t keeps = 0, reference = 0;
    bool wrote = false;
    size_t r = r0, s = s0;
    // Walks both ranges in time order like a merge. Testing r against r1 first also protects the
    // reads of rcv[r] in the later branches.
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
            // A shared key costs nothing by itself; the count travels with the next insert or
            // delete.
            ++keeps;
            ++r;
            ++s;
        } else {
            // Same time, different value. If the source value turns up further on among receiver
            // keys of this time, deleting up to it lets that key be kept: from (5,A),(5,B) to
            // (5,B) takes one delete. Otherwise the source key is inserted first and the
            // receiver's key is deleted once the source has moved on: (5,A) to (5,C) is insert C,
            // delete A.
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
    // The source range is used up, so what remains of the receiver range has no counterpart.
    for (; r < r1; ++r) {
        writeDelete(out, keeps, reference, rcv[r]);
        wrote = true;
    }
    // Nothing but keeps: the ranges agree. The start time is removed and the buffer is as the
    // caller passed it.
    if (!wrote) {
        out.resize(mark);
        return false;
    }
    // A zero byte is the varint 0 that ends the script. Keeps after the last edit are not written,
    // because the reader leaves the remaining keys alone anyway.
    trelproto::writeUInt8(out, 0);
    return true;
}

// Reads and checks the whole script before touching the curve, so that a bad
// script from a peer or a file leaves the keys as they were.
template <class T> void readDeltaInto(Keys<T>& keys, Reader& in)
{
    // skip counts the old keys kept before this operation; key is filled for inserts only.
    struct Op {
        int64_t skip;
        bool insert;
        CurveKey<T> key;
    };
    std::vector<Op> ops;
    int32_t start = int32_t(trelproto::readVarUInt32(in));
    size_t c0 = lowerIndex(keys, start);
    // pos walks the old keys, which stay untouched during this pass. last is the time of the
    // latest key in the resulting list so far, held in 64 bits so that its starting value lies
    // below any key time.
    uint64_t pos = c0, size = keys.size();
    int64_t last = c0 > 0 ? keys[c0 - 1].time : std::numeric_limits<int64_t>::min();
    int32_t reference = 0;
    auto keep = [&](int64_t k) {
        if (k > 0) {
            // Checking the first kept key is enough, as the old keys behind it are already in
            // order among themselves.
            if (keys[pos].time < last)
                throw net::MessageMalformed();
            last = keys[pos + k - 1].time;
            pos += k;
        }
    };
    for (;;) {
        uint32_t z = trelproto::readVarUInt32(in);
        // Undoes zigzag32: 8 becomes 4 (keep three, insert), 3 becomes -2 (keep one, delete).
        int32_t n = int32_t((z >> 1) ^ (0u - (z & 1u)));
        if (n == 0)
            break;
        Op op;
        if (n > 0) {
            op.skip = int64_t(n) - 1;
            // An insert may land right behind the last old key, so reaching size is allowed here;
            // a delete needs a key to remove and is held to one less.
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
            // An inserted key equal in time to the previous one passes, since linear jumps and
            // simultaneous events need that.
            last = reference = op.key.time;
        } else {
            // Widened before the negation, because the smallest int32_t has no positive
            // counterpart in 32 bits.
            op.skip = -int64_t(n) - 1;
            if (pos + op.skip >= size)
                throw net::MessageMalformed();
            keep(op.skip);
            op.insert = false;
            // The deleted key sets the reference for the next insert, matching writeDelete, but
            // not last, since it is no longer part of the result.
            reference = keys[pos].time;
            ++pos;
        }
        ops.push_back(std::move(op));
    }
    // The first key behind the last edit stays, so it too must not be earlier than the key now in
    // front of it.
    if (pos < size && keys[pos].time < last)
        throw net::MessageMalformed();

    // A few edits go in place. Many would each move the keys behind them, so
    // a long script from a peer could cost the square of its length: merge
    // those into a new array in one pass instead.
    if (ops.size() <= 8) {
        // Unlike pos above, c indexes the list as it changes: an insert steps over the new key,
        // while after a delete the next key has already slid into c.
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
    // An upper bound, as deletes are counted like inserts; it spares reallocations while merging.
    merged.reserve(keys.size() + ops.size());
    // Old keys are moved, not copied, so keys holds emptied values until the swap. That is
    // acceptable because the whole script has been checked by now.
    auto from = std::make_move_iterator(keys.begin());
    merged.insert(merged.end(), from, from + ptrdiff_t(c0));
    size_t c = c0;
    // Here c counts old keys only: an insert adds to merged without advancing it, a delete
    // advances it without adding.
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

template <class T> Keys<T> loadKeyLists(const std::vector<int32_t>& times, const std::vector<T>& values)
{
    Keys<T> k;
    // Pairs up to the shorter list: three times and two values give two keys.
    size_t n = std::min(times.size(), values.size());
    k.reserve(n);
    for (size_t i = 0; i < n; ++i)
        k.push_back(CurveKey<T>{times[i], values[i]});
    return k;
}

template <class T> void saveKeyLists(const Keys<T>& k, std::vector<int32_t>& times, std::vector<T>& values)
{
    // Replaces whatever the caller's lists held, so that both end up the same length and index i
    // means the same key in each.
    times.clear();
    values.clear();
    times.reserve(k.size());
    values.reserve(k.size());
    for (const CurveKey<T>& e : k) {
        times.push_back(e.time);
        values.push_back(e.value);
    }
}

// Step and linear trimming: keep the last key at or before t and what follows.
template <class T> void trimKeys(Keys<T>& k, int32_t t)
{
    // With keys at 10, 20, 30 and t = 25 the key at 10 goes. The one at 20 must stay: it still
    // gives the value at 25, or the start of the ramp through it. For a linear jump exactly at t
    // the leaving key is the one kept.
    size_t u = upperIndex(k, t);
    if (u <= 1)
        return;
    k.erase(k.begin(), k.begin() + ptrdiff_t(u - 1));
}

// Compares keys, not sampled values: two curves that sample alike but hold a redundant key in
// different places are unequal.
template <class T> bool keysEqual(const Keys<T>& a, const Keys<T>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!keyMatch(a[i], b[i]))
            return false;
    return true;
}

template <class T> void dumpKeys(const Keys<T>& keys, const EntityHistory* history, const ky::StringRange& name,
                                 HistoryTimeline& timeline)
{
    for (const CurveKey<T>& k : keys)
        CurveValue<T>::dumpKey(timeline.streamFor(history, k.time), 4, name, k.value);
}

} // namespace

// ---------------------------------------------------------------- StepCurve

template <class T> void StepCurve<T>::appendStep(EntityHistory* history, uint64_t mask, int32_t t, const T& v)
{
    // Appends come in time order almost always: skip the search then.
    size_t u = keys_.empty() || keys_.back().time <= t ? keys_.size() : upperIndex(keys_, t);
    // A late append rewrites the future: keys after t are dropped, one exactly at t stays and is
    // handled below as a replacement. With keys at 10, 20, 30 an append at 20 drops only 30.
    if (u < keys_.size()) {
        KY_LOG(Warn) << "Misuse of StepCurve::appendStep()!  Adding a key at time " << t
                     << " after we have already added a key at " << keys_[u].time << ".";
        keys_.erase(keys_.begin() + ptrdiff_t(u), keys_.end());
        // Marked at once, because the append may still return early on an equal value although
        // keys were removed.
        if (history)
            history->markChanged();
    }
    if (keys_.empty()) {
        keys_.push_back(Key{t, v});
    } else {
        Key& last = keys_.back();
        // The last value holds until the next key, so repeating it would add nothing.
        if (CurveValue<T>::equal(v, last.value))
            return;
        // At an equal time the last key is replaced, keeping times strictly rising. If the new
        // value is what the key before it already holds, the last key goes instead: (0,A),(10,B)
        // with A appended at 10 becomes (0,A).
        if (last.time < t)
            keys_.push_back(Key{t, v});
        else if (keys_.size() == 1 || !CurveValue<T>::equal(keys_[keys_.size() - 2].value, v))
            last.value = v;
        else
            keys_.pop_back();
    }
    noteChange(history, mask, t);
}

template <class T> const T& StepCurve<T>::sample(float t) const
{
    if (keys_.empty())
        ky::fatal("attempt to sample an empty curve");
    // Before the first key the curve has the first key's value. The returned reference points into
    // the key list and lasts only until the curve is next changed.
    size_t u = upperIndex(keys_, clampTime(t));
    return u > 0 ? keys_[u - 1].value : keys_[0].value;
}

template <class T> void StepCurve<T>::snip(EntityHistory* history, uint64_t mask, int32_t t)
{
    // Cuts off what comes after t. The key at or before t already holds the value there, so
    // nothing has to be added, unlike in a linear curve.
    size_t u = upperIndex(keys_, t);
    if (u == 0) {
        if (keys_.empty())
            ky::fatal("attempt to snip empty step curve");
        ky::fatalf("Attempt to snip step curve before it exists. StartTime: [%d], SnipTime: [%d]", keys_[0].time, t);
    }
    if (u == keys_.size())
        return;
    keys_.erase(keys_.begin() + ptrdiff_t(u), keys_.end());
    noteChange(history, mask, t);
}

template <class T> void StepCurve<T>::trimBefore(int32_t t) { trimKeys(keys_, t); }

template <class T> void StepCurve<T>::copyKeys(EntityHistory* history, uint64_t mask, const StepCurve& source)
{
    const Keys<T>& src = source.keys_;
    if (src.empty())
        ky::fatal("StepCurve::copyKeys called with empty");
    // From the source's first key on, this curve becomes the source; earlier keys stay. The
    // matching run is skipped so that the mutation is noted no earlier than needed:
    // (0,A),(10,B),(20,C) taking (10,B),(25,D) keeps two keys and notes the change from 20.
    size_t q = lowerIndex(keys_, src[0].time), s = 0;
    while (q < keys_.size() && s < src.size() && keyMatch(keys_[q], src[s])) {
        ++q;
        ++s;
    }
    int32_t start = kEndOfTime;
    bool changed = false;
    if (q < keys_.size()) {
        start = keys_[q].time;
        keys_.erase(keys_.begin() + ptrdiff_t(q), keys_.end());
        changed = true;
    }
    if (s < src.size()) {
        // The change begins at whichever comes first, the first key removed or the first key
        // added.
        start = std::min(start, src[s].time);
        keys_.insert(keys_.end(), src.begin() + ptrdiff_t(s), src.end());
        changed = true;
    }
    if (changed)
        noteChange(history, mask, start);
}

template <class T> bool StepCurve<T>::isValid() const
{
    // Starting at -1 lets one comparison reject negative times as well as repeated or falling
    // ones.
    int32_t prev = -1;
    for (const Key& k : keys_) {
        if (k.time <= prev)
            return false;
        prev = k.time;
    }
    return true;
}

template <class T> int32_t StepCurve<T>::earliestDifference(const StepCurve& other, int32_t from, int32_t to) const
{
    const Keys<T>& a = keys_;
    const Keys<T>& b = other.keys_;
    if (to < from || (a.empty() && b.empty()))
        return -1;
    // With keys on one side only, the curves differ over the whole window, so its first time is
    // the answer; latestDifference returns its last time.
    if (a.empty() || b.empty())
        return from;
    // Starts at the keys in force at from. They are compared by time too, so (0,A) against (5,A)
    // counts as different at from = 10 even though both sample as A.
    size_t p = atOrBeforeIndex(a, from), q = atOrBeforeIndex(b, from);
    if (!keyMatch(a[p], b[q]))
        return from;
    for (;;) {
        ++p;
        ++q;
        bool pe = p >= a.size(), qe = q >= b.size();
        if (pe && qe)
            return -1;
        if (pe || qe) {
            int32_t t = pe ? b[q].time : a[p].time;
            return t > to ? -1 : std::max(t, from);
        }
        // Both next keys lie behind the window, so whether they match does not matter here.
        if (a[p].time > to && b[q].time > to)
            return -1;
        if (!keyMatch(a[p], b[q]))
            return std::min(std::min(a[p].time, b[q].time), to);
    }
}

template <class T> int32_t StepCurve<T>::latestDifference(const StepCurve& other, int32_t from, int32_t to) const
{
    const Keys<T>& a = keys_;
    const Keys<T>& b = other.keys_;
    if (to < from || (a.empty() && b.empty()))
        return -1;
    if (a.empty() || b.empty())
        return to;
    size_t p = atOrBeforeIndex(a, to), q = atOrBeforeIndex(b, to);
    if (!keyMatch(a[p], b[q]))
        return to;
    // c is the time of the earliest key known to match on the way back. From c on the curves
    // agree, so a mismatch in front of it can last no later than c - 1. Example: keys at 0, 10, 20
    // against 0, 12, 20 with to = 30: 20 matches, 10 and 12 do not, and the answer is 19.
    int32_t c = a[p].time;
    if (c <= from)
        return -1;
    for (;;) {
        // One list ran out first: the other has extra keys in front of c, so the difference
        // reaches up to it.
        if (p == 0)
            return q == 0 ? -1 : std::min(to, c - 1);
        if (q == 0)
            return std::min(to, c - 1);
        --p;
        --q;
        if (!keyMatch(a[p], b[q]))
            return std::min(to, c - 1);
        c = a[p].time;
        if (c <= from)
            return -1;
    }
}

template <class T>
bool StepCurve<T>::writeDelta(const StepCurve& receiver, int32_t from, int32_t to, std::vector<uint8_t>& out,
                              HistoryMaskSet* changes, uint64_t bit) const
{
    const Keys<T>& s = keys_;
    const Keys<T>& r = receiver.keys_;
    // An empty source turns into a script that deletes every receiver key, whatever the window.
    if (s.empty()) {
        if (r.empty())
            return false;
        bool wrote = writeEditScript(s, 0, 0, r, 0, r.size(), out);
        if (wrote)
            mergeSpan(changes, bit, 0, kEndOfTime);
        return wrote;
    }
    int32_t d = earliestDifference(receiver, from, to);
    if (d == -1)
        return false;
    int32_t e = latestDifference(receiver, d, to);
    size_t s0, s1, r0, r1;
    // The difference begins before the source has any key, so both ranges start at the front and
    // early receiver keys get deleted.
    if (d < s[0].time) {
        s0 = 0;
        r0 = 0;
        if (e < s[0].time) {
            // The difference also ends before the first source key. That key is still covered,
            // together with the receiver keys up to just before the second source key, so the
            // receiver has it in force for as long as the source does.
            s1 = 1;
            r1 = s.size() >= 2 ? lowerIndex(r, s[1].time) : upperIndex(r, s[0].time);
        } else {
            s1 = upperIndex(s, e);
            r1 = upperIndex(r, e);
        }
    } else {
        // Starts at the source key in force at d and lines the receiver up at the same time. With
        // source keys at 0 and 10 and d = 15, the script compares from 10 on, so a stray receiver
        // key at 12 is deleted.
        s0 = atOrBeforeIndex(s, d);
        r0 = lowerIndex(r, s[s0].time);
        s1 = upperIndex(s, e);
        r1 = upperIndex(r, e);
    }
    bool wrote = writeEditScript(s, s0, s1, r, r0, r1, out);
    // The last key sent holds until the following source key, so the span ends there. The first
    // key also sets the value of the time before it, so a script from index 0 counts from 0.
    if (wrote)
        mergeSpan(changes, bit, s0 == 0 ? 0 : s[s0].time, s1 >= s.size() ? kEndOfTime : s[s1].time);
    return wrote;
}

template <class T> void StepCurve<T>::readDelta(trelproto::Reader& in) { readDeltaInto(keys_, in); }
template <class T> bool StepCurve<T>::operator==(const StepCurve& other) const { return keysEqual(keys_, other.keys_); }
template <class T>
void StepCurve<T>::dump(const EntityHistory* history, const ky::StringRange& name, HistoryTimeline& timeline) const
{
    dumpKeys(keys_, history, name, timeline);
}
template <class T> void StepCurve<T>::saveKeys(std::vector<int32_t>& times, std::vector<T>& values) const
{
    saveKeyLists(keys_, times, values);
}
template <class T> StepCurve<T> StepCurve<T>::loadKeys(const std::vector<int32_t>& times, const std::vector<T>& values)
{
    StepCurve c;
    c.keys_ = loadKeyLists(times, values);
    return c;
}

// -------------------------------------------------------------- LinearCurve

template <class T> void LinearCurve<T>::appendImpulse(EntityHistory* history, uint64_t mask, int32_t t, const T& v)
{
    using CV = CurveValue<T>;
    if (CV::hasNaN(v))
        ky::fatal("LinearCurve::appendImpulse attempting to add a NaN");
    if (keys_.empty()) {
        keys_.push_back(Key{t, v});
        noteChange(history, mask, t);
        return;
    }
    Key& last = keys_.back();
    if (t < last.time)
        ky::fatalf("Attempt to change the past. LastTime: [%d]  AppendTime: [%d]", last.time, t);
    // Behind its last key the curve stays at that value, so an equal one needs no key.
    if (CV::equal(v, last.value))
        return;
    if (last.time < t) {
        // A jump takes two keys at t: the arriving value, then the leaving one. (0,1) with 5
        // appended at 10 gives (0,1),(10,1),(10,5); without the middle key the curve would ramp
        // from 1 to 5. The value is copied first because push_back may reallocate and leave `last`
        // dangling.
        T held = last.value;
        keys_.push_back(Key{t, held});
        keys_.push_back(Key{t, v});
    } else if (keys_.size() == 1) {
        // A lone key has nothing arriving at it, so its value is simply replaced.
        last.value = v;
    } else if (keys_[keys_.size() - 2].time == t) {
        // Replacing the leaving value of a jump; when it would equal the
        // arriving value the jump is gone and the leaving key goes with it.
        if (CV::equal(keys_[keys_.size() - 2].value, v))
            keys_.pop_back();
        else
            last.value = v;
    } else {
        // The last key is the end of a ramp or hold and stays as the arriving value; the new key
        // becomes the leaving value.
        keys_.push_back(Key{t, v});
    }
    noteChange(history, mask, t);
}

template <class T>
void LinearCurve<T>::appendSegment(EntityHistory* history, uint64_t mask, int32_t t0, const T& y0, int32_t t1,
                                   const T& y1)
{
    using CV = CurveValue<T>;
    if (t0 >= t1)
        ky::fatalf("Start time must be strictly less than the end time in LinearCurve<>::appendSegment. [%d] [%d]", t0,
                   t1);
    if (!keys_.empty() && t0 < keys_.back().time) {
        if (history)
            ky::fatalf("LinearCurve::appendSegment attempt to change the past. Type: [%d]  id: [%d]  Spawn: [%d]  "
                       "Retire: [%d]  Last Time: [%d] t0: [%d]  t1: [%d]",
                       int32_t(history->type()), int32_t(history->id()), history->spawnTime(), history->retireTime(),
                       keys_.back().time, t0, t1);
        ky::fatalf("LinearCurve::appendSegment attempt to change the past.  LastTime [%d]  t0: [%d]  t1: [%d]",
                   keys_.back().time, t0, t1);
    }
    if (CV::hasNaN(y0) || CV::hasNaN(y1))
        ky::fatal("LinearCurve::appendSegment attempting to add a NaN!");
    // A flat segment gets no end key, since the curve holds its last value anyway.
    bool flat = CV::equal(y1, y0);
    if (keys_.empty()) {
        keys_.push_back(Key{t0, y0});
        if (!flat)
            keys_.push_back(Key{t1, y1});
        noteChange(history, mask, t0);
        return;
    }
    Key& last = keys_.back();
    bool same = CV::equal(y0, last.value);
    if (last.time == t0) {
        if (!same) {
            // The start value differs from the last key at the same time. The three cases are
            // those of appendImpulse: replace a lone key, adjust or drop an existing jump, or make
            // a new jump.
            if (keys_.size() == 1) {
                last.value = y0;
            } else if (keys_[keys_.size() - 2].time == t0) {
                if (CV::equal(keys_[keys_.size() - 2].value, y0))
                    keys_.pop_back();
                else
                    last.value = y0;
            } else {
                keys_.push_back(Key{t0, y0});
            }
            if (!flat)
                keys_.push_back(Key{t1, y1});
        } else if (flat) {
            return;
        } else {
            // The new segment continues from the last key. If that key lies on the straight line
            // from the one before it to the new end, it is dropped: with (0,0),(10,5) and a new
            // end (20,10), f is 10 / 20 = 0.5 and (10,5) is redundant. Differences are taken in 64
            // bits so they cannot overflow.
            if (keys_.size() >= 2) {
                const Key& p = keys_[keys_.size() - 2];
                float f = float(int64_t(t0) - p.time) / float(int64_t(t1) - p.time);
                if (CV::onLine(p.value, y1, f, y0))
                    keys_.pop_back();
            }
            keys_.push_back(Key{t1, y1});
        }
    } else {
        if (!same) {
            // The old value is held up to t0 and the curve jumps there. Copied before the
            // push_back for the same reason as in appendImpulse.
            T held = last.value;
            keys_.push_back(Key{t0, held});
            keys_.push_back(Key{t0, y0});
            if (!flat)
                keys_.push_back(Key{t1, y1});
        } else if (flat) {
            return;
        } else {
            // The value is unchanged but the ramp starts later than the last key, so a key must
            // mark its start: (0,3) with a segment from 3 at 10 to 8 at 20 gives
            // (0,3),(10,3),(20,8). Without (10,3) the ramp would begin at 0.
            keys_.push_back(Key{t0, y0});
            keys_.push_back(Key{t1, y1});
        }
    }
    noteChange(history, mask, t0);
}

template <class T> T LinearCurve<T>::sample(float t) const
{
    if (keys_.empty())
        ky::fatal("attempt to sample an empty curve");
    // Key times are whole, so the last key at or before floor(t) is also the last at or before t.
    // Exactly at a jump this passes both keys and gives the leaving value.
    size_t n = upperIndex(keys_, clampTime(std::floor(t)));
    if (n == 0)
        return keys_[0].value;
    if (n == keys_.size())
        return keys_.back().value;
    const Key& p = keys_[n - 1];
    const Key& nk = keys_[n];
    // The next key is strictly later than the one before it here, so the divisor is not 0. Between
    // keys at 10 and 20, t = 12.5 gives f = 0.25.
    float f = (t - float(p.time)) / float(nk.time - p.time);
    return CurveValue<T>::lerp(p.value, nk.value, f);
}

template <class T> void LinearCurve<T>::snip(EntityHistory* history, uint64_t mask, int32_t t)
{
    size_t u = upperIndex(keys_, t);
    if (u == 0) {
        if (keys_.empty())
            ky::fatal("attempt to snip empty linear curve");
        ky::fatalf("Attempt to snip linear curve before it exists. StartTime: [%d], SnipTime: [%d]", keys_[0].time, t);
    }
    // The curve already ends at t, so there is nothing behind it to cut.
    if (keys_.back().time == t)
        return;
    // The value at t, with f from whole milliseconds so that late times keep
    // their precision.
    T v = keys_[u - 1].value;
    // The value has to be worked out before the erase below removes the key at the ramp's far end.
    // Snipping a ramp from 0 to 10 at 4 uses f = 0.4.
    if (u < keys_.size()) {
        const Key& p = keys_[u - 1];
        const Key& n = keys_[u];
        float f = float(int64_t(t) - p.time) / float(int64_t(n.time) - p.time);
        v = CurveValue<T>::lerp(p.value, n.value, f);
    }
    bool changed = false;
    if (u < keys_.size()) {
        keys_.erase(keys_.begin() + ptrdiff_t(u), keys_.end());
        changed = true;
    }
    const Key& last = keys_.back();
    // Closes the cut ramp with a key at t. None is needed when a key already sits at t or the last
    // value equals v, because the curve then holds it by itself.
    if (last.time != t && !CurveValue<T>::equal(last.value, v)) {
        keys_.push_back(Key{t, v});
        changed = true;
    }
    if (changed)
        noteChange(history, mask, t);
}

template <class T> void LinearCurve<T>::trimBefore(int32_t t) { trimKeys(keys_, t); }

template <class T> void LinearCurve<T>::copyKeys(EntityHistory* history, uint64_t mask, const LinearCurve& source)
{
    const Keys<T>& src = source.keys_;
    if (src.empty())
        ky::fatal("LinearCurve::copyKeys called with empty curve");
    int32_t a = src[0].time;
    size_t q = lowerIndex(keys_, a), s = 0;
    // This curve jumps at a, while the source starts there with a single key. If that key is not
    // the arriving value, the arriving key is kept and the comparison starts at the leaving one:
    // (10,1),(10,5) taking (10,5),(20,9) keeps both keys and adds only the last.
    if (q + 1 < keys_.size() && keys_[q].time == a && keys_[q + 1].time == a &&
        (src.size() == 1 || src[1].time > a) && !CurveValue<T>::equal(keys_[q].value, src[0].value))
        ++q;
    while (q < keys_.size() && s < src.size() && keyMatch(keys_[q], src[s])) {
        ++q;
        ++s;
    }
    int32_t start = kEndOfTime;
    bool changed = false;
    if (q < keys_.size()) {
        // Removing a key also changes the ramp that led to it, so the change starts at the key
        // before.
        start = q > 0 ? keys_[q - 1].time : 0;
        keys_.erase(keys_.begin() + ptrdiff_t(q), keys_.end());
        changed = true;
    }
    if (s < src.size()) {
        // No source key matched, so the first one added is joined by a ramp to the last key left
        // here, and the change starts at that key. With no key left it reaches back to 0.
        if (s == 0)
            start = keys_.empty() ? 0 : keys_.back().time;
        else
            start = std::min(start, src[s - 1].time);
        keys_.insert(keys_.end(), src.begin() + ptrdiff_t(s), src.end());
        changed = true;
    }
    if (changed)
        noteChange(history, mask, start);
}

template <class T> bool LinearCurve<T>::isValid() const
{
    int32_t prev = -1;
    bool shared = false;
    for (size_t i = 0; i < keys_.size(); ++i) {
        const Key& k = keys_[i];
        if (k.time < prev || k.time < 0)
            return false;
        if (i > 0 && k.time == prev) {
            // Two keys may share a time only as a jump, so a third one, or a pair with equal
            // values, is invalid.
            if (shared || CurveValue<T>::equal(k.value, keys_[i - 1].value))
                return false;
            shared = true;
        } else {
            shared = false;
        }
        prev = k.time;
    }
    return true;
}

template <class T> int32_t LinearCurve<T>::earliestDifference(const LinearCurve& other, int32_t from, int32_t to) const
{
    const Keys<T>& a = keys_;
    const Keys<T>& b = other.keys_;
    if (to < from || (a.empty() && b.empty()))
        return -1;
    if (a.empty() || b.empty())
        return from;
    size_t p = atOrBeforeIndex(a, from), q = atOrBeforeIndex(b, from);
    if (!keyMatch(a[p], b[q]))
        return from;
    // c is the last key known to match. The ramp leaving it depends on the next key, so a mismatch
    // there counts from c, not from the next key's time: (0,0),(10,5) against (0,0),(10,6) differ
    // from 0, where a step curve would report 10.
    int32_t c = a[p].time;
    if (c > to)
        return -1;
    for (;;) {
        bool pe = p + 1 >= a.size(), qe = q + 1 >= b.size();
        if (pe && qe)
            return -1;
        if (pe || qe || !keyMatch(a[p + 1], b[q + 1]))
            return std::max(c, from);
        ++p;
        ++q;
        c = a[p].time;
        if (c > to)
            return -1;
    }
}

template <class T> int32_t LinearCurve<T>::latestDifference(const LinearCurve& other, int32_t from, int32_t to) const
{
    const Keys<T>& a = keys_;
    const Keys<T>& b = other.keys_;
    if (to < from)
        return -1;
    // Looks at the first key behind the window as well, since it shapes the ramp that crosses to.
    // If it is missing on one side or differs, the curves differ right up to to.
    size_t p = upperIndex(a, to), q = upperIndex(b, to);
    bool pe = p == a.size(), qe = q == b.size();
    if (pe != qe)
        return to;
    if (!pe && !keyMatch(a[p], b[q]))
        return to;
    // On each pass the keys from p and q onwards are known to match, and the pair in front of them
    // is tested next.
    for (;;) {
        bool pf = p == 0, qf = q == 0;
        if (pf && qf)
            return -1;
        if (pf != qf) {
            // No matching key lies behind this point, so nothing ends the difference before to.
            if (p == a.size())
                return to;
            int32_t t = a[p].time;
            return t <= from ? -1 : t > to ? to : t - 1;
        }
        // A mismatch lasts until just before the matching key behind it: with 20 matching and 10
        // not, the result is 19. Without such a key it lasts to the end of the window.
        int32_t d = p == a.size() ? to : a[p].time - 1;
        --p;
        --q;
        if (!keyMatch(a[p], b[q]))
            return std::min(to, d);
        if (a[p].time <= from)
            return -1;
    }
}

template <class T>
bool LinearCurve<T>::writeDelta(const LinearCurve& receiver, int32_t from, int32_t to, std::vector<uint8_t>& out,
                                HistoryMaskSet* changes, uint64_t bit) const
{
    const Keys<T>& s = keys_;
    const Keys<T>& r = receiver.keys_;
    int32_t d = earliestDifference(receiver, from, to);
    if (d == -1)
        return false;
    int32_t e = latestDifference(receiver, d, to);
    size_t s0 = 0, r0 = 0, s1, r1;
    if (!s.empty() && s[0].time <= d) {
        // Goes back to the first key sharing this time, so that both keys of a jump fall inside
        // the script, and lines the receiver up at the same time.
        int32_t t = s[atOrBeforeIndex(s, d)].time;
        s0 = lowerIndex(s, t);
        r0 = lowerIndex(r, t);
    }
    size_t n = upperIndex(s, e);
    if (n >= s.size()) {
        s1 = s.size();
        r1 = r.size();
    } else {
        // The first source key behind the difference ends the ramp that changed, so it is covered
        // too, with every key at its time on both sides.
        int32_t u = s[n].time;
        s1 = upperIndex(s, u);
        r1 = upperIndex(r, u);
    }
    bool wrote = writeEditScript(s, s0, s1, r, r0, r1, out);
    if (wrote && !s.empty()) {
        int32_t start, end;
        // The ramp into the first covered key changes as well. If the keys before the range match,
        // the change starts at that shared key. If not, the span starts at the first covered key
        // itself. The end is chosen the same way from the keys behind the range.
        if (s0 == 0)
            start = 0;
        else if (r0 == 0)
            start = s[s0].time;
        else
            start = keyMatch(s[s0 - 1], r[r0 - 1]) ? s[s0 - 1].time : s[s0].time;
        if (s1 >= s.size())
            end = kEndOfTime;
        else if (r1 >= r.size())
            end = s[s1 - 1].time;
        else
            end = keyMatch(s[s1], r[r1]) ? s[s1].time : s[s1 - 1].time;
        // A change set refuses empty spans; the script still covers its keys.
        if (end <= start)
            end = start == kEndOfTime ? kEndOfTime : start + 1;
        if (start < end)
            mergeSpan(changes, bit, start, end);
    }
    return wrote;
}

template <class T> void LinearCurve<T>::readDelta(trelproto::Reader& in) { readDeltaInto(keys_, in); }
template <class T> bool LinearCurve<T>::operator==(const LinearCurve& other) const { return keysEqual(keys_, other.keys_); }
template <class T>
void LinearCurve<T>::dump(const EntityHistory* history, const ky::StringRange& name, HistoryTimeline& timeline) const
{
    dumpKeys(keys_, history, name, timeline);
}
template <class T> void LinearCurve<T>::saveKeys(std::vector<int32_t>& times, std::vector<T>& values) const
{
    saveKeyLists(keys_, times, values);
}
template <class T>
LinearCurve<T> LinearCurve<T>::loadKeys(const std::vector<int32_t>& times, const std::vector<T>& values)
{
    LinearCurve c;
    c.keys_ = loadKeyLists(times, values);
    return c;
}

// --------------------------------------------------------------- EventCurve

template <class T> void EventCurve<T>::appendEvent(EntityHistory* history, uint64_t mask, int32_t t, const T& v)
{
    // Events at the same time are all kept, in the order they were added: upperIndex puts a late
    // one behind those already at t.
    if (keys_.empty() || t >= keys_.back().time)
        keys_.push_back(Key{t, v});
    else
        keys_.insert(keys_.begin() + ptrdiff_t(upperIndex(keys_, t)), Key{t, v});
    // An event matters only at its own millisecond, so the span is t up to t + 1 and not the open
    // end that step and linear curves note.
    noteChange(history, mask, t, int32_t(uint32_t(t) + 1u));
}

template <class T> void EventCurve<T>::snip(EntityHistory* history, uint64_t mask, int32_t t)
{
    size_t u = upperIndex(keys_, t);
    // An empty curve is fine here, as a curve without events has no value to lose. Events exactly
    // at t stay.
    if (u >= keys_.size())
        return;
    keys_.erase(keys_.begin() + ptrdiff_t(u), keys_.end());
    noteChange(history, mask, t);
}

template <class T> void EventCurve<T>::trimBefore(int32_t t)
{
    // No event carries on past its time, so every one before t goes, without the last-key
    // exception of trimKeys. Those at t stay.
    keys_.erase(keys_.begin(), keys_.begin() + ptrdiff_t(lowerIndex(keys_, t)));
}

template <class T> void EventCurve<T>::copyKeys(EntityHistory* history, uint64_t mask, const EventCurve& source)
{
    const Keys<T>& src = source.keys_;
    // An empty source gives no time from which to replace, so the existing events stay.
    if (src.empty())
        return;
    size_t q = lowerIndex(keys_, src[0].time), s = 0;
    while (q < keys_.size() && s < src.size() && keyMatch(keys_[q], src[s])) {
        ++q;
        ++s;
    }
    bool changed = false;
    if (q < keys_.size()) {
        // Each removed event is noted by itself, so the quiet time between events is not reported
        // as changed. This must run before the erase, which takes the times away.
        if (history)
            for (size_t i = q; i < keys_.size(); ++i)
                history->noteMutation(keys_[i].time, int32_t(uint32_t(keys_[i].time) + 1u), mask);
        keys_.erase(keys_.begin() + ptrdiff_t(q), keys_.end());
        changed = true;
    }
    if (s < src.size()) {
        if (history)
            for (size_t i = s; i < src.size(); ++i)
                history->noteMutation(src[i].time, int32_t(uint32_t(src[i].time) + 1u), mask);
        keys_.insert(keys_.end(), src.begin() + ptrdiff_t(s), src.end());
        changed = true;
    }
    // Marked once for the whole copy; noteChange is not used because it would mark again for every
    // event.
    if (changed && history)
        history->markChanged();
}

template <class T> bool EventCurve<T>::isValid() const
{
    // Starting at 0 rejects negative times; equal times are valid for events.
    int32_t prev = 0;
    for (const Key& k : keys_) {
        if (k.time < prev)
            return false;
        prev = k.time;
    }
    return true;
}

template <class T> int32_t EventCurve<T>::earliestDifference(const EventCurve& other, int32_t from, int32_t to) const
{
    const Keys<T>& a = keys_;
    const Keys<T>& b = other.keys_;
    if (to < from || (a.empty() && b.empty()))
        return -1;
    // Events before the window have no effect inside it, so the search starts at the first one at
    // or after from.
    size_t p = lowerIndex(a, from), q = lowerIndex(b, from);
    for (;;) {
        bool pin = p < a.size() && a[p].time <= to;
        bool qin = q < b.size() && b[q].time <= to;
        if (!pin && !qin)
            return -1;
        if (!pin)
            return b[q].time;
        if (!qin)
            return a[p].time;
        // Of two unequal events the earlier is the first that the other side lacks, or has with
        // another value.
        if (!keyMatch(a[p], b[q]))
            return std::min(a[p].time, b[q].time);
        ++p;
        ++q;
    }
}

template <class T> int32_t EventCurve<T>::latestDifference(const EventCurve& other, int32_t from, int32_t to) const
{
    const Keys<T>& a = keys_;
    const Keys<T>& b = other.keys_;
    if (to < from || (a.empty() && b.empty()))
        return -1;
    size_t p = atOrBeforeIndex(a, to), q = atOrBeforeIndex(b, to);
    // atOrBeforeIndex may give a first key later than to, or a last key earlier than from, so both
    // bounds are tested.
    auto inside = [&](const Keys<T>& k, size_t i) { return i < k.size() && k[i].time >= from && k[i].time <= to; };
    for (;;) {
        bool pin = inside(a, p), qin = inside(b, q);
        if (!pin && !qin)
            return -1;
        if (!pin)
            return b[q].time;
        if (!qin)
            return a[p].time;
        if (!keyMatch(a[p], b[q]))
            return std::max(a[p].time, b[q].time);
        // The pair matched and this side has no more events. An event left on the other side is
        // then the latest difference, provided it is still inside the window.
        if (p == 0)
            return q == 0 ? -1 : (b[q - 1].time >= from ? b[q - 1].time : -1);
        --p;
        if (q == 0)
            return a[p].time >= from ? a[p].time : -1;
        --q;
    }
}

template <class T>
bool EventCurve<T>::writeDelta(const EventCurve& receiver, int32_t from, int32_t to, std::vector<uint8_t>& out,
                               HistoryMaskSet* changes, uint64_t bit) const
{
    const Keys<T>& s = keys_;
    const Keys<T>& r = receiver.keys_;
    size_t before = lowerIndex(s, from);
    // The span is widened over the quiet time around the window, from just behind the previous
    // source event to the next one. With events at 5 and 40 and a window from 10 to 20 it runs
    // from 6 to 40.
    int32_t start = std::min(from, before > 0 ? int32_t(uint32_t(s[before - 1].time) + 1u) : 0);
    size_t after = upperIndex(s, to);
    int32_t end = std::max(to, after < s.size() ? s[after].time : kEndOfTime);
    int32_t d = earliestDifference(receiver, from, to);
    bool wrote = false;
    if (d != -1) {
        int32_t e = latestDifference(receiver, d, to);
        // Takes every event from d to e inclusive on both sides, so events sharing either time are
        // compared as a group.
        wrote = writeEditScript(s, lowerIndex(s, d), upperIndex(s, e), r, lowerIndex(r, d), upperIndex(r, e), out);
    }
    // Merged even when no script was written, unlike in the step and linear versions; the return
    // value alone tells whether there are bytes to read.
    mergeSpan(changes, bit, start, end);
    return wrote;
}

template <class T> void EventCurve<T>::readDelta(trelproto::Reader& in) { readDeltaInto(keys_, in); }
template <class T> bool EventCurve<T>::operator==(const EventCurve& other) const { return keysEqual(keys_, other.keys_); }
template <class T>
void EventCurve<T>::dump(const EntityHistory* history, const ky::StringRange& name, HistoryTimeline& timeline) const
{
    dumpKeys(keys_, history, name, timeline);
}
template <class T> void EventCurve<T>::saveKeys(std::vector<int32_t>& times, std::vector<T>& values) const
{
    saveKeyLists(keys_, times, values);
}
template <class T> EventCurve<T> EventCurve<T>::loadKeys(const std::vector<int32_t>& times, const std::vector<T>& values)
{
    EventCurve c;
    c.keys_ = loadKeyLists(times, values);
    return c;
}

// ------------------------------------------------------------ instantiations

#define QV_STEP_CURVE(T) template class StepCurve<T>;
// The member definitions are in this source file, so a value type without a line below compiles
// against the header but fails to link. Linear types also need hasNaN, lerp and onLine in their
// CurveValue<T>.
#define QV_LINEAR_CURVE(T) template class LinearCurve<T>;
#define QV_EVENT_CURVE(T) template class EventCurve<T>;

// Every type listed needs a CurveValue<T> with equal, read, write and dumpKey, because an explicit
// instantiation builds all members, used or not.
QV_STEP_CURVE(int32_t)
QV_STEP_CURVE(uint32_t)
QV_STEP_CURVE(ProjectileStage)
QV_STEP_CURVE(bool)
QV_STEP_CURVE(float)
QV_STEP_CURVE(MovementStance)
QV_STEP_CURVE(BuildStance)
QV_STEP_CURVE(WeaponStance)
QV_STEP_CURVE(EnergyStance)
QV_STEP_CURVE(ResourcesMessage)
QV_STEP_CURVE(TeleportableParameters)
QV_STEP_CURVE(PlanetWeaponInfo)
QV_STEP_CURVE(OrbitalParameters)
QV_STEP_CURVE(CelestialState)
QV_STEP_CURVE(TargetMessage)
QV_STEP_CURVE(std::string)
QV_STEP_CURVE(ky::BitVec)
QV_STEP_CURVE(std::set<uint32_t>)
QV_STEP_CURVE(std::vector<float>)
QV_STEP_CURVE(std::vector<uint32_t>)
QV_STEP_CURVE(std::vector<DiplomaticState>)
QV_STEP_CURVE(std::vector<BuildOrderMessage>)
QV_STEP_CURVE(std::vector<OrbitalParameters>)
QV_STEP_CURVE(std::vector<TargetMessage>)

QV_LINEAR_CURVE(float)
QV_LINEAR_CURVE(ResourcesMessage)
QV_LINEAR_CURVE(ky::Vec3<float>)
QV_LINEAR_CURVE(ky::Quat<float>)

QV_EVENT_CURVE(UnitEvent)
QV_EVENT_CURVE(AmmoEvent)
QV_EVENT_CURVE(AudioVisualEffectEvent)
QV_EVENT_CURVE(std::string)
QV_EVENT_CURVE(int32_t)  // counters and codes in tests and tools
