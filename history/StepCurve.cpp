// The step curve algorithms and their instantiations for every value type a
// history keeps.
#include "history/StepCurve.h"

#include "history/CurveAlgorithms.h"

using namespace curves;

template <class T> void StepCurve<T>::appendStep(EntityHistory* history, uint64_t mask, int32_t t, const T& v)
{
    // Appends come in time order almost always: skip the search then.
    size_t u = keys_.empty() || keys_.back().time <= t ? keys_.size() : upperIndex(keys_, t);
    if (u < keys_.size()) {
        KY_LOG(Warn) << "Misuse of StepCurve::appendStep()!  Adding a key at time " << t
                     << " after we have already added a key at " << keys_[u].time << ".";
        keys_.erase(keys_.begin() + ptrdiff_t(u), keys_.end());
        if (history)
            history->markChanged();
    }
    if (keys_.empty()) {
        keys_.push_back(Key{t, v});
    } else {
        Key& last = keys_.back();
        if (CurveValue<T>::equal(v, last.value))
            return;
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
    size_t u = upperIndex(keys_, clampTime(t));
    return u > 0 ? keys_[u - 1].value : keys_[0].value;
}

template <class T> void StepCurve<T>::snip(EntityHistory* history, uint64_t mask, int32_t t)
{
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
        start = std::min(start, src[s].time);
        keys_.insert(keys_.end(), src.begin() + ptrdiff_t(s), src.end());
        changed = true;
    }
    if (changed)
        noteChange(history, mask, start);
}

template <class T> bool StepCurve<T>::isValid() const
{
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
    if (a.empty() || b.empty())
        return from;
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
    if (d < s[0].time) {
        s0 = 0;
        r0 = 0;
        if (e < s[0].time) {
            s1 = 1;
            r1 = s.size() >= 2 ? lowerIndex(r, s[1].time) : upperIndex(r, s[0].time);
        } else {
            s1 = upperIndex(s, e);
            r1 = upperIndex(r, e);
        }
    } else {
        s0 = atOrBeforeIndex(s, d);
        r0 = lowerIndex(r, s[s0].time);
        s1 = upperIndex(s, e);
        r1 = upperIndex(r, e);
    }
    bool wrote = writeEditScript(s, s0, s1, r, r0, r1, out);
    if (wrote)
        mergeSpan(changes, bit, s0 == 0 ? 0 : s[s0].time, s1 >= s.size() ? kEndOfTime : s[s1].time);
    return wrote;
}

// ------------------------------------------------------------ instantiations

QV_CURVE(StepCurve, int32_t)
QV_CURVE(StepCurve, uint32_t)
QV_CURVE(StepCurve, ProjectileStage)
QV_CURVE(StepCurve, bool)
QV_CURVE(StepCurve, float)
QV_CURVE(StepCurve, MovementStance)
QV_CURVE(StepCurve, BuildStance)
QV_CURVE(StepCurve, WeaponStance)
QV_CURVE(StepCurve, EnergyStance)
QV_CURVE(StepCurve, ResourcesMessage)
QV_CURVE(StepCurve, TeleportableParameters)
QV_CURVE(StepCurve, PlanetWeaponInfo)
QV_CURVE(StepCurve, OrbitalParameters)
QV_CURVE(StepCurve, CelestialState)
QV_CURVE(StepCurve, TargetMessage)
QV_CURVE(StepCurve, std::string)
QV_CURVE(StepCurve, ky::BitVec)
QV_CURVE(StepCurve, std::set<uint32_t>)
QV_CURVE(StepCurve, std::vector<float>)
QV_CURVE(StepCurve, std::vector<uint32_t>)
QV_CURVE(StepCurve, std::vector<DiplomaticState>)
QV_CURVE(StepCurve, std::vector<BuildOrderMessage>)
QV_CURVE(StepCurve, std::vector<OrbitalParameters>)
QV_CURVE(StepCurve, std::vector<TargetMessage>)
