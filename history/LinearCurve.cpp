// The linear curve algorithms and their instantiations for every value type a
// history keeps.
#include "history/LinearCurve.h"

#include "history/CurveAlgorithms.h"

using namespace curves;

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
    // The curve already holds its last value from the last key on, so an equal value needs no key.
    if (CV::equal(v, last.value))
        return;
    if (last.time < t) {
        // Copied because the first push_back may move the keys and leave `last` dangling. The held
        // value is keyed at t so that the curve stays level until the jump: (0,5) with 9 at 10
        // becomes (0,5), (10,5), (10,9). Without the middle key it would slope from 5 to 9.
        T held = last.value;
        keys_.push_back(Key{t, held});
        keys_.push_back(Key{t, v});
    } else if (keys_.size() == 1) {
        // The only key sits at t itself, so there is no earlier course to arrive from and the
        // value is simply replaced.
        last.value = v;
    } else if (keys_[keys_.size() - 2].time == t) {
        // Replacing the leaving value of a jump; when it would equal the
        // arriving value the jump is gone and the leaving key goes with it.
        if (CV::equal(keys_[keys_.size() - 2].value, v))
            keys_.pop_back();
        else
            last.value = v;
    } else {
        // The one key at t is the end of a segment; it stays as the arriving value and v becomes
        // the leaving value.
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
    // A flat segment gets no end key, because the value after the last key holds anyway.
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
            // A different value at the last key's own time follows the rules of appendImpulse: a
            // lone key is overwritten, an existing jump gets a new leaving value or collapses, and
            // a plain key gains a second one.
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
            if (keys_.size() >= 2) {
                const Key& p = keys_[keys_.size() - 2];
                // Where t0 lies between the previous key and t1, as a fraction. With keys (0,0),
                // (10,10) and a new segment from 10 to 20 at t1 = 20, f is 10/20 = 0.5; the line
                // from 0 to 20 passes through 10 there, so the middle key goes. The divisor is
                // positive since p.time <= t0 < t1.
                float f = float(int64_t(t0) - p.time) / float(int64_t(t1) - p.time);
                if (CV::onLine(p.value, y1, f, y0))
                    keys_.pop_back();
            }
            keys_.push_back(Key{t1, y1});
        }
    } else {
        if (!same) {
            T held = last.value;
            // The gap since the last key is held level up to t0, and the second key at t0 makes
            // the jump to y0.
            keys_.push_back(Key{t0, held});
            keys_.push_back(Key{t0, y0});
            if (!flat)
                keys_.push_back(Key{t1, y1});
        } else if (flat) {
            return;
        } else {
            // The value is unchanged but the slope starts only at t0. For (0,5) and a segment from
            // 5 at 10 to 8 at 20, leaving out (10,5) would make the curve climb from time 0.
            keys_.push_back(Key{t0, y0});
            keys_.push_back(Key{t1, y1});
        }
    }
    noteChange(history, mask, t0);
}

template <class T> template <class Fraction> T LinearCurve<T>::sampleAt(int32_t at, Fraction fraction) const
{
    if (keys_.empty())
        ky::fatal("attempt to sample an empty curve");
    // n is the first key later than `at`, so keys n - 1 and n have different times and the
    // fraction never divides by zero. At a jump, n - 1 is the second key of the pair, which gives
    // the leaving value.
    size_t n = upperIndex(keys_, at);
    if (n == 0)
        return keys_[0].value;
    if (n == keys_.size())
        return keys_.back().value;
    return CurveValue<T>::lerp(keys_[n - 1].value, keys_[n].value, fraction(keys_[n - 1], keys_[n]));
}

template <class T> T LinearCurve<T>::sample(int32_t t) const
{
    // The offsets are exact in int64; a float holds them exactly below 2^24
    // ms, where this is the float form's fraction bit for bit.
    return sampleAt(t, [t](const Key& p, const Key& n) {
        return float(int64_t(t) - p.time) / float(int64_t(n.time) - p.time);
    });
}

template <class T> T LinearCurve<T>::sample(float t) const
{
    // The floored time only selects the segment; the fraction keeps the part below a millisecond.
    // For t = 12.5 between keys at 10 and 20 it is 0.25.
    return sampleAt(clampTime(std::floor(t)), [t](const Key& p, const Key& n) {
        return (t - float(p.time)) / float(n.time - p.time);
    });
}

template <class T> void LinearCurve<T>::snip(EntityHistory* history, uint64_t mask, int32_t t)
{
    size_t u = upperIndex(keys_, t);
    if (u == 0) {
        if (keys_.empty())
            ky::fatal("attempt to snip empty linear curve");
        ky::fatalf("Attempt to snip linear curve before it exists. StartTime: [%d], SnipTime: [%d]", keys_[0].time, t);
    }
    if (keys_.back().time == t)
        return;
    // The value at t, with f from whole milliseconds so that late times keep
    // their precision.
    T v = keys_[u - 1].value;
    // Read before the erase below, since it needs the key after t. For (0,0), (10,10) cut at 4, f
    // is 0.4 and v is 4, which leaves (0,0), (4,4).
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
    // No key is added when the last remaining one already sits at t or holds v, as after cutting a
    // level stretch.
    if (last.time != t && !CurveValue<T>::equal(last.value, v)) {
        keys_.push_back(Key{t, v});
        changed = true;
    }
    if (changed)
        noteChange(history, mask, t);
}

template <class T>
void LinearCurve<T>::reshape(EntityHistory* history, uint64_t mask, int32_t t, int32_t e, const T& v)
{
    if (e < t)
        ky::fatalf("Attempt to reshape a curve with bad data.  end_time: [%d]  reshape_time: [%d]", e, t);
    if (keys_.empty())
        ky::fatal("attempt to reshape empty curve");
    size_t u = upperIndex(keys_, t);
    if (u == 0)
        ky::fatalf("Attempt to reshape a curve before the first key.  FirstKey: [%d]  ReshapeTime: [%d]", keys_[0].time,
                   t);
    using CV = CurveValue<T>;
    if (CV::hasNaN(v))
        ky::fatal("LinearCurve::reshape attempting to add a NaN");
    // Exactly one key after t, equal to (e, v), means the curve already runs there in one segment.
    // With e == t this cannot match, since key u is later than t.
    if (keys_.size() - u == 1 && keys_[u].time == e && CV::equal(keys_[u].value, v))
        return;
    // The value at t has to be worked out while the later keys still exist. Reshaping (0,0),
    // (10,10) at 4 towards 0 at 8 gives w = 4 and the keys (0,0), (4,4), (8,0).
    T w = keys_[u - 1].value;
    if (u < keys_.size()) {
        const Key& p = keys_[u - 1];
        const Key& n = keys_[u];
        float f = float(int64_t(t) - p.time) / float(int64_t(n.time) - p.time);
        w = CV::lerp(p.value, n.value, f);
    }
    keys_.erase(keys_.begin() + ptrdiff_t(u), keys_.end());
    // A key at t pins the old course up to t, so the new segment cannot bend what came before it.
    if (keys_.back().time == t)
        keys_.back().value = w;
    else
        keys_.push_back(Key{t, w});
    // Skipped when the key at t already is (e, v), which happens for e == t with an unchanged
    // value.
    if (!(keys_.back().time == e && CV::equal(keys_.back().value, v)))
        keys_.push_back(Key{e, v});
    noteChange(history, mask, t);
}

template <class T> void LinearCurve<T>::trimBefore(int32_t t) { trimKeys(keys_, t); }

template <class T> void LinearCurve<T>::copyKeys(EntityHistory* history, uint64_t mask, const LinearCurve& source)
{
    const Keys<T>& src = source.keys_;
    if (src.empty())
        ky::fatal("LinearCurve::copyKeys called with empty curve");
    int32_t a = src[0].time;
    // Keys before the source's first time are outside the copy and stay. If this curve jumps at
    // that time while the source has a single key there with another value than the arriving one,
    // the arriving key counts as earlier history too. With (10,1), (10,4) here and (10,4), (20,6)
    // in the source, (10,1) is passed over and (10,4) matches.
    size_t q = lowerIndex(keys_, a), s = 0;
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
        // Dropping a key changes the segment that led to it, so the change starts at the last kept
        // key, or at 0 when none is left.
        start = q > 0 ? keys_[q - 1].time : 0;
        keys_.erase(keys_.begin() + ptrdiff_t(q), keys_.end());
        changed = true;
    }
    if (s < src.size()) {
        // With no key in common, the segment from the last kept key to the source's first key is
        // new; otherwise the change starts no later than the last shared key.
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
            // At most two keys may share a time, and they must differ in value, or there would be
            // no jump.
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
    // Keys are compared, not sampled values, so two curves of the same shape with different keys
    // count as different.
    if (!keyMatch(a[p], b[q]))
        return from;
    int32_t c = a[p].time;
    if (c > to)
        return -1;
    for (;;) {
        bool pe = p + 1 >= a.size(), qe = q + 1 >= b.size();
        if (pe && qe)
            return -1;
        // c is the time of the last matching key. The segment leaving it depends on the next key,
        // so the curves part from c on, not from that next key. If they share keys at 0 and 10 but
        // not at 20, a search from 4 returns 10.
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
    // The walk runs backwards from the first keys after `to`, because those still shape the
    // segment that holds `to`.
    size_t p = upperIndex(a, to), q = upperIndex(b, to);
    bool pe = p == a.size(), qe = q == b.size();
    if (pe != qe)
        return to;
    if (!pe && !keyMatch(a[p], b[q]))
        return to;
    for (;;) {
        bool pf = p == 0, qf = q == 0;
        if (pf && qf)
            return -1;
        // One curve has run out of keys while the other has earlier ones, so they differ up to
        // just before the last matched key, or up to `to` if none was matched.
        if (pf != qf) {
            if (p == a.size())
                return to;
            int32_t t = a[p].time;
            return t <= from ? -1 : t > to ? to : t - 1;
        }
        // A mismatch in the keys before p shows until the millisecond before the matching key p.
        // With (10,5) against (10,7) and equal keys at 20, the result is 19.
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
    if (sameShortKeys(s, r))
        return false;
    int32_t d = earliestDifference(receiver, from, to);
    if (d == -1)
        return false;
    int32_t e = latestDifference(receiver, d, to);
    size_t s0 = 0, r0 = 0, s1, r1;
    if (!s.empty() && s[0].time <= d) {
        // The script starts at the source key in force at d. Searching again by its time steps
        // back to the first key of a jump, so both keys of the pair are covered on either side.
        int32_t t = s[atOrBeforeIndex(s, d)].time;
        s0 = lowerIndex(s, t);
        r0 = lowerIndex(r, t);
    }
    size_t n = upperIndex(s, e);
    if (n >= s.size()) {
        s1 = s.size();
        r1 = r.size();
    } else {
        // The first source key after e closes the last differing segment, so it belongs to the
        // script, together with the second key of a jump at that time.
        int32_t u = s[n].time;
        s1 = upperIndex(s, u);
        // With no key of the source after u the script runs to the end, as
        // its span below says: a receiver's key after u is one the source
        // dropped (a projected end that came earlier) and goes too. Left
        // there, it would read as held for ever: from past u on, a flat
        // segment into it compares equal to the source's flat end.
        r1 = s1 >= s.size() ? r.size() : upperIndex(r, u);
    }
    bool wrote = writeEditScript(s, s0, s1, r, r0, r1, out);
    if (wrote && !s.empty()) {
        int32_t start, end;
        // The span is wider than the scripted keys where a neighbour is shared: a matching key
        // just before or after the script bounds a segment whose other end changes. A script from
        // the first key starts at 0, since the first value also holds before it, and one that
        // reaches the last key runs to the end of time.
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
        // False only when start is kEndOfTime, where no later end exists.
        if (start < end)
            mergeSpan(changes, bit, start, end);
    }
    return wrote;
}

// ------------------------------------------------------------ instantiations

QV_CURVE(LinearCurve, float)
QV_CURVE(LinearCurve, ResourcesMessage)
QV_CURVE(LinearCurve, ky::Vec3<float>)
QV_CURVE(LinearCurve, ky::Quat<float>)
