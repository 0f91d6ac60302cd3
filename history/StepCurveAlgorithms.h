// The step curve's algorithms, for the files that instantiate them
// (StepCurve.cpp, StepCurveRecords.cpp, StepCurveLists.cpp): the value types
// are spread over three files so that no one of them holds up the build.
//
// Private to those files: heavy, as it brings every value type's CurveValue<T>.
#pragma once

#include "history/CurveAlgorithms.h"
#include "history/StepCurve.h"

// Works on one key list sorted by time, in which a key's value holds until the next key.
// Appending, snipping and copying edit the tail of that list and note the earliest time affected
// under the caller's mask, while an edit that changes nothing notes nothing. The two difference
// searches walk a pair of curves key by key, forwards or backwards, and writeDelta uses them to
// narrow a time window to the index ranges its edit script has to cover. The searches rely on
// strictly increasing times, which isValid checks.
template <class T> void StepCurve<T>::appendStep(EntityHistory* history, uint64_t mask, int32_t t, const T& v)
{
    // Appends come in time order almost always: skip the search then.
    size_t u = keys_.empty() || keys_.back().time <= t ? keys_.size() : curves::upperIndex(keys_, t);
    if (u < keys_.size()) {
        KY_LOG(Warn) << "Misuse of StepCurve::appendStep()!  Adding a key at time " << t
                     << " after we have already added a key at " << keys_[u].time << ".";
        keys_.erase(keys_.begin() + ptrdiff_t(u), keys_.end());
        // Marked here because the equal-value return below would otherwise leave the dropped keys
        // unrecorded.
        if (history)
            history->markChanged();
    }
    if (keys_.empty()) {
        keys_.push_back(Key{t, v});
    } else {
        Key& last = keys_.back();
        if (CurveValue<T>::equal(v, last.value))
            return;
        // At an equal time the last key is rewritten, or removed if that would repeat its
        // predecessor: with A at 10 and B at 20, appending A at 20 leaves only A at 10.
        if (last.time < t)
            keys_.push_back(Key{t, v});
        else if (keys_.size() == 1 || !CurveValue<T>::equal(keys_[keys_.size() - 2].value, v))
            last.value = v;
        else
            keys_.pop_back();
    }
    curves::noteChange(history, mask, t);
}

template <class T> const T& StepCurve<T>::sample(int32_t t) const
{
    if (keys_.empty())
        ky::fatal("attempt to sample an empty curve");
    size_t u = curves::upperIndex(keys_, t);
    return u > 0 ? keys_[u - 1].value : keys_[0].value;
}

template <class T> const T& StepCurve<T>::sample(float t) const { return sample(curves::clampTime(t)); }

template <class T> void StepCurve<T>::snip(EntityHistory* history, uint64_t mask, int32_t t)
{
    size_t u = curves::upperIndex(keys_, t);
    if (u == 0) {
        if (keys_.empty())
            ky::fatal("attempt to snip empty step curve");
        ky::fatalf("Attempt to snip step curve before it exists. StartTime: [%d], SnipTime: [%d]", keys_[0].time, t);
    }
    if (u == keys_.size())
        return;
    keys_.erase(keys_.begin() + ptrdiff_t(u), keys_.end());
    // Notes t itself, not the first dropped key: keys at 10 and 20 snipped at 15 note 15.
    curves::noteChange(history, mask, t);
}

template <class T> void StepCurve<T>::trimBefore(int32_t t) { curves::trimKeys(keys_, t); }

template <class T> void StepCurve<T>::copyKeys(EntityHistory* history, uint64_t mask, const StepCurve& source)
{
    const curves::Keys<T>& src = source.keys_;
    if (src.empty())
        ky::fatal("StepCurve::copyKeys called with empty");
    // Own keys before the source's first time stay, and the matching run after them is skipped.
    // With own keys 5, 10, 20 and source keys 10, 30, where the 10s match, 20 is replaced by 30
    // and the change is noted from 20.
    size_t q = curves::lowerIndex(keys_, src[0].time), s = 0;
    while (q < keys_.size() && s < src.size() && curves::keyMatch(keys_[q], src[s])) {
        ++q;
        ++s;
    }
    int32_t start = curves::kEndOfTime;
    bool changed = false;
    if (q < keys_.size()) {
        start = keys_[q].time;
        keys_.erase(keys_.begin() + ptrdiff_t(q), keys_.end());
        changed = true;
    }
    if (s < src.size()) {
        start = std::min(start, src[s].time);
        keys_.insert(keys_.end(), src.begin() + ptrdiff_t(s), src.end());
        changed = true;
    }
    if (changed)
        curves::noteChange(history, mask, start);
}

template <class T> bool StepCurve<T>::isValid() const
{
    // Starting at -1 lets the strict comparison also reject a negative first time.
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
    const curves::Keys<T>& a = keys_;
    const curves::Keys<T>& b = other.keys_;
    if (to < from || (a.empty() && b.empty()))
        return -1;
    if (a.empty() || b.empty())
        return from;
    size_t p = curves::atOrBeforeIndex(a, from), q = curves::atOrBeforeIndex(b, from);
    if (!curves::keyMatch(a[p], b[q]))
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
        if (a[p].time > to && b[q].time > to)
            return -1;
        if (!curves::keyMatch(a[p], b[q]))
            return std::min(std::min(a[p].time, b[q].time), to);
    }
}

template <class T> int32_t StepCurve<T>::latestDifference(const StepCurve& other, int32_t from, int32_t to) const
{
    const curves::Keys<T>& a = keys_;
    const curves::Keys<T>& b = other.keys_;
    if (to < from || (a.empty() && b.empty()))
        return -1;
    if (a.empty() || b.empty())
        return to;
    size_t p = curves::atOrBeforeIndex(a, to), q = curves::atOrBeforeIndex(b, to);
    if (!curves::keyMatch(a[p], b[q]))
        return to;
    // From c on both curves agree up to the window's end, so a mismatch one key earlier last shows
    // at c - 1.
    int32_t c = a[p].time;
    if (c <= from)
        return -1;
    for (;;) {
        if (p == 0)
            return q == 0 ? -1 : std::min(to, c - 1);
        if (q == 0)
            return std::min(to, c - 1);
        --p;
        --q;
        if (!curves::keyMatch(a[p], b[q]))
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
    const curves::Keys<T>& s = keys_;
    const curves::Keys<T>& r = receiver.keys_;
    if (curves::sameShortKeys(s, r))
        return false;
    if (s.empty()) {
        bool wrote = curves::writeEditScript(s, 0, 0, r, 0, r.size(), out);
        if (wrote)
            curves::mergeSpan(changes, bit, 0, curves::kEndOfTime);
        return wrote;
    }
    int32_t d = earliestDifference(receiver, from, to);
    if (d == -1)
        return false;
    int32_t e = latestDifference(receiver, d, to);
    size_t s0, s1, r0, r1;
    if (d < s[0].time) {
        s0 = 0;
        r0 = 0;
        // The first key is sent even when the difference ends before it, and it replaces all
        // receiver keys ahead of the sender's second key.
        if (e < s[0].time) {
            s1 = 1;
            r1 = s.size() >= 2 ? curves::lowerIndex(r, s[1].time) : curves::upperIndex(r, s[0].time);
        } else {
            s1 = curves::upperIndex(s, e);
            r1 = curves::upperIndex(r, e);
        }
    } else {
        // Sender keys 10, 20, 30 against receiver keys 10, 25, 30 with equal values at 10 and 30
        // give d = 20 and e = 29, so both ranges are [1, 2) and the script puts 20 in place of 25.
        s0 = curves::atOrBeforeIndex(s, d);
        r0 = curves::lowerIndex(r, s[s0].time);
        s1 = curves::upperIndex(s, e);
        r1 = curves::upperIndex(r, e);
    }
    bool wrote = curves::writeEditScript(s, s0, s1, r, r0, r1, out);
    // The first value also holds before its key and the last one has no end, hence 0 and
    // kEndOfTime at the edges.
    if (wrote)
        curves::mergeSpan(changes, bit, s0 == 0 ? 0 : s[s0].time,
                          s1 >= s.size() ? curves::kEndOfTime : s[s1].time);
    return wrote;
}
