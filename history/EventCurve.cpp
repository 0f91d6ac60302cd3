// The event curve algorithms and their instantiations for every value type a
// history keeps.
#include "history/EventCurve.h"

#include "history/CurveAlgorithms.h"

using namespace curves;

template <class T> void EventCurve<T>::appendEvent(EntityHistory* history, uint64_t mask, int32_t t, const T& v)
{
    // Events that arrive in time order take the cheap append. A late one goes in before the first
    // later key: with keys at 10, 20, 20, 30, a new event at 20 lands at index 3, behind both
    // others.
    if (keys_.empty() || t >= keys_.back().time)
        keys_.push_back(Key{t, v});
    else
        keys_.insert(keys_.begin() + ptrdiff_t(upperIndex(keys_, t)), Key{t, v});
    // An event affects only its own millisecond, so the span ends at t + 1. The sum is done
    // unsigned because signed overflow at the largest t would be undefined.
    noteChange(history, mask, t, int32_t(uint32_t(t) + 1u));
}

template <class T> void EventCurve<T>::snip(EntityHistory* history, uint64_t mask, int32_t t)
{
    // Finds the first key later than t, so keys at t itself stay: 10, 20, 20, 30 cut at 20 keeps
    // three. With nothing to cut, no change is noted.
    size_t u = upperIndex(keys_, t);
    if (u >= keys_.size())
        return;
    keys_.erase(keys_.begin() + ptrdiff_t(u), keys_.end());
    noteChange(history, mask, t);
}

template <class T> void EventCurve<T>::trimBefore(int32_t t)
{
    // An event holds no value past its own time, so no earlier key has to stay as a starting
    // value; keys at t are kept.
    keys_.erase(keys_.begin(), keys_.begin() + ptrdiff_t(lowerIndex(keys_, t)));
}

template <class T> void EventCurve<T>::copyKeys(EntityHistory* history, uint64_t mask, const EventCurve& source)
{
    const Keys<T>& src = source.keys_;
    if (src.empty())
        return;
    // Own keys before the source's first time are left alone, then the matching run is skipped so
    // that only real differences are noted. Own 5, 10, 25 against source 10, 20, 30 ends with q =
    // 2 and s = 1: 25 goes, 20 and 30 come.
    size_t q = lowerIndex(keys_, src[0].time), s = 0;
    while (q < keys_.size() && s < src.size() && keyMatch(keys_[q], src[s])) {
        ++q;
        ++s;
    }
    bool changed = false;
    if (q < keys_.size()) {
        // The notes read their times from keys_, so they must come before the erase.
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
        // Appending keeps the order: what is left in keys_ is either earlier than the source's
        // first key or matches the source keys before s.
        keys_.insert(keys_.end(), src.begin() + ptrdiff_t(s), src.end());
        changed = true;
    }
    if (changed && history)
        history->markChanged();
}

template <class T> bool EventCurve<T>::isValid() const
{
    // Starting at 0 rejects a negative first time; equal neighbours pass, since events may share a
    // time.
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
    // Walks both curves forward in pairs. The first pair that does not match, or a key with no
    // partner in range, gives the answer: 10, 20 against 10, 15, 20 stops at the pair 20 and 15
    // and returns 15.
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
    // Tests the index as well as both bounds, so a position without a key and a key outside the
    // range both count as nothing left on that side.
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
        // The indexes are unsigned and must not step below 0. When one curve runs out after a
        // match, the other's next older key is the difference if still in range: 20 against 10, 20
        // gives 10 for from = 0 and -1 for from = 15.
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
    // Widens the reported span over the gaps around the range, where this curve has no events.
    // Keys 10, 20, 30 with range 15 to 25 give start 11, just after the key at 10, and end 30, the
    // next key.
    size_t before = lowerIndex(s, from);
    int32_t start = std::min(from, before > 0 ? int32_t(uint32_t(s[before - 1].time) + 1u) : 0);
    size_t after = upperIndex(s, to);
    int32_t end = std::max(to, after < s.size() ? s[after].time : kEndOfTime);
    int32_t d = earliestDifference(receiver, from, to);
    bool wrote = false;
    // Narrows the script to the stretch between the first and last difference, taking the same
    // time window from both curves.
    if (d != -1) {
        int32_t e = latestDifference(receiver, d, to);
        wrote = writeEditScript(s, lowerIndex(s, d), upperIndex(s, e), r, lowerIndex(r, d), upperIndex(r, e), out);
    }
    // Merged even when no script was written, because the receiver then already agrees over the
    // span.
    mergeSpan(changes, bit, start, end);
    return wrote;
}

// ------------------------------------------------------------ instantiations

QV_CURVE(EventCurve, UnitEvent)
QV_CURVE(EventCurve, AmmoEvent)
QV_CURVE(EventCurve, AudioVisualEffectEvent)
QV_CURVE(EventCurve, std::string)
QV_CURVE(EventCurve, int32_t)  // counters and codes in tests and tools
