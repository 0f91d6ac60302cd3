#include "sim/components/Damageable.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ky/Fatal.h"
#include "ky/Log.h"
#include "sim/world/SimWorld.h"

namespace {

// Sums of many large amounts must not reach infinity: inf - inf is a NaN,
// which the curve refuses fatally. Each queued amount is finite, so clamping
// every partial sum keeps all of them finite.
float clampFinite(float x) { return std::clamp(x, -FLT_MAX, FLT_MAX); }

struct TimedAmount {
    int32_t time;
    float amount;
};

// Amounts by time for one pass: on the stack for the handful of records a
// queue usually holds, on the heap beyond that. The phase visits thousands of
// components a tick and would otherwise allocate for each.
class TimedList {
public:
    // Field by field: a whole record built on the stack and read back in one
    // wider load would wait for the two narrower stores to drain.
    [[gnu::always_inline]] void push_back(int32_t time, float amount)
    {
        if (n < kInline) {
            inline_[n].time = time;
            inline_[n].amount = amount;
            ++n;
            return;
        }
        if (heap.empty())
            heap.assign(inline_, inline_ + n);
        heap.push_back({time, amount});
        ++n;
    }
    size_t size() const { return n; }
    bool empty() const { return n == 0; }
    TimedAmount* data() { return heap.empty() ? inline_ : heap.data(); }
    void shrink(size_t count) { n = count; }

private:
    static constexpr size_t kInline = 16;
    TimedAmount inline_[kInline];
    std::vector<TimedAmount> heap;
    size_t n = 0;
};

// Sorts by time keeping queue order among equal times, then merges equal
// times by summing in that order (so a heal and a hit at one instant cancel
// before the zero test).
[[gnu::always_inline]] inline void mergeByTime(TimedList& list)
{
    const size_t size = list.size();
    if (size < 2)
        return;  // one amount, or none: nothing to order or to merge
    TimedAmount* v = list.data();
    auto byTime = [](const TimedAmount& a, const TimedAmount& b) { return a.time < b.time; };
    if (size > 32) {
        std::stable_sort(v, v + size, byTime);
    } else {
        for (size_t i = 1; i < size; ++i) {  // stable, and no buffer to allocate
            TimedAmount x = v[i];
            size_t j = i;
            for (; j > 0 && v[j - 1].time > x.time; --j)
                v[j] = v[j - 1];
            v[j] = x;
        }
    }
    size_t out = 0;
    for (size_t i = 0; i < size; ++i) {
        if (out > 0 && v[out - 1].time == v[i].time)
            v[out - 1].amount = clampFinite(v[out - 1].amount + v[i].amount);
        else
            v[out++] = v[i];
    }
    list.shrink(out);
}

// Where a segment from t that moves by `rate` (> 0) per ms closes `gap`:
// t + ceil(gap / rate), kept within [t + 1, next]. A gap <= 0 gives t + 1.
int32_t crossingTime(int32_t t, int32_t next, float gap, float rate)
{
    float steps = std::ceil(gap / rate);
    if (!(steps < float(next - t)))
        return next;
    if (steps < 1)  // already past it: a wreck under a negative rate
        return t + 1;
    return t + int32_t(steps);
}

// The curve's value at t; past the last key that is the last value, which
// spares the search in the common case of a curve last written before the tick.
float valueAt(const LinearCurve<float>& curve, int32_t t)
{
    if (!curve.empty() && curve.back().time <= t)
        return curve.back().value;
    return curve.sample(t);
}

}  // namespace

Damageable::Damageable(SimWorld* world, Binding health, Binding maxHealth) : health(health), maxHealth(maxHealth)
{
    KY_CHECK(health.bound() && maxHealth.bound());
    if (!health.curve->empty()) {
        float h = health.curve->sample(world->now());
        dead = h <= 0;
        destroyed = h < 0;
    }
}

Damageable::~Damageable() { unlink(); }

void Damageable::setDead(int32_t) { dead = true; }

void Damageable::setDestroyed(int32_t)
{
    destroyed = true;
    queue_.clear();
}

void Damageable::onDamaged(float, int32_t) {}

void Damageable::initHealth(float maxHealthValue, int32_t time)
{
    if (maxHealth.curve->empty())
        maxHealth.curve->appendImpulse(maxHealth.history, maxHealth.mask, time, maxHealthValue);
    if (health.curve->empty())
        health.curve->appendImpulse(health.history, health.mask, time, 0.1f);
}

void Damageable::adjustHealth(SimWorld* world, float delta, int32_t time)
{
    if (!std::isfinite(delta)) {
        KY_LOG(Warn) << "Damageable::adjustHealth called with non-fininte delta [" << delta << "]";
        return;
    }
    enqueue(world, {HealthChangeKind::Instant, delta, time, time});
}

void Damageable::adjustHealth(SimWorld* world, float delta, int32_t startTime, int32_t duration)
{
    if (!std::isfinite(delta)) {
        KY_LOG(Warn) << "Damageable::adjustHealth called with non-fininte delta [" << delta << "]";
        return;
    }
    if (duration <= 0)
        return;
    enqueue(world, {HealthChangeKind::OverTime, delta, startTime, int32_t(int64_t(startTime) + duration)});
}

void Damageable::adjustHealthPerSecond(SimWorld* world, float ratePerSecond, int32_t startTime, int32_t duration)
{
    if (!std::isfinite(ratePerSecond)) {
        KY_LOG(Warn) << "Damageable::adjustHealthPerSecond called with non-fininte delta [" << ratePerSecond << "]";
        return;
    }
    if (duration <= 0)
        return;
    // kForever - startTime ends exactly at kForever; a longer duration would
    // wrap, so it is held there too.
    int64_t end = std::min<int64_t>(int64_t(startTime) + duration, kForever);
    enqueue(world, {HealthChangeKind::PerSecond, ratePerSecond, startTime, int32_t(end)});
}

void Damageable::enqueue(SimWorld* world, const HealthChange& change)
{
    if (destroyed)
        return;
    if (change.amount > 0 && health.curve->sample(change.startTime) < 0)
        return;
    queue_.push_back(change);
    if (!isLinked())
        insertBefore(world->damageables.nextItem());
}

float Damageable::getHealthFraction(int32_t time) const
{
    return health.curve->sample(time) / maxHealth.curve->sample(time);
}

float Damageable::getWeightedHealthFraction(int32_t time) const
{
    float w = wreckageHealthFrac;
    float max = maxHealth.curve->sample(time);
    return (w * max + health.curve->sample(time)) / ((w + 1) * max);
}

ky::DListItem<Damageable>* Damageable::applyHealthChanges(int32_t from, int32_t to)
{
    auto finish = [this]() {
        ky::DListItem<Damageable>* next = prevItem();
        if (queue_.empty())
            unlink();
        return next;
    };
    if (destroyed || queue_.empty()) {
        ky::DListItem<Damageable>* next = prevItem();
        unlink();
        return next;
    }

    // Integration starts at the tick start, or at the health curve's last key
    // when something (a build ramp) already wrote past it. A change timed
    // before that start acts at the start (an instant there, the part of a
    // timed one before it as one amount there): integrating from before the
    // last key would have to append a segment that ends before it begins.
    int32_t start = from;
    if (!health.curve->empty() && health.curve->back().time > from)
        start = std::min(health.curve->back().time, to);

    const float h0 = valueAt(*health.curve, start);
    const float threshold = -valueAt(*maxHealth.curve, to) * wreckageHealthFrac;
    const bool wasDead = isDead();

    TimedList impulses;
    TimedList rates;  // change of the health rate, per ms
    size_t kept = 0;
    for (size_t i = 0; i < queue_.size(); ++i) {
        const HealthChange c = queue_[i];
        if (c.startTime > to) {
            queue_[kept++] = c;
            continue;
        }
        const int32_t begin = std::max(c.startTime, start);
        if (c.kind == HealthChangeKind::Instant) {
            impulses.push_back(begin, c.amount);
        } else {
            float rate = 0;
            bool acts = true;
            if (c.kind == HealthChangeKind::OverTime) {
                rate = c.amount / float(int64_t(c.endTime) - c.startTime);
            } else {
                // A record starting at the tick's end overlaps it by nothing:
                // it takes its whole tick's worth in the next tick instead.
                int32_t overlap = std::min(c.endTime, to) - std::max(c.startTime, from);
                acts = overlap > 0;
                if (acts)
                    rate = c.amount * 0.001f * float(to - from) / float(overlap);
            }
            if (acts) {
                const int32_t lo = std::max(c.startTime, from);
                int32_t end = c.endTime < from ? from : std::min(c.endTime, to);
                // What falls before the pass's start arrives at once at the start.
                const int32_t early = std::min(end, start) - lo;
                if (early > 0)
                    impulses.push_back(start, clampFinite(rate * float(early)));
                end = std::max(end, begin);
                rates.push_back(begin, rate);
                rates.push_back(end, -rate);
            }
        }
        if (c.endTime > to)
            queue_[kept++] = c;
    }
    queue_.resize(kept);
    if (impulses.empty() && rates.empty())
        return finish();
    mergeByTime(impulses);
    mergeByTime(rates);

    float h = h0;
    const float v = valueAt(*maxHealth.curve, from);  // the clamp uses max health at the tick start
    int32_t t = start;
    float rate = 0;
    const TimedAmount* impulse = impulses.data();
    const TimedAmount* const impulsesEnd = impulse + impulses.size();
    const TimedAmount* change = rates.data();
    const TimedAmount* const changesEnd = change + rates.size();
    for (;;) {
        if (impulse != impulsesEnd && impulse->time == t)
            h = clampFinite(h + (impulse++)->amount);
        if (!wasDead && h <= 0)
            break;
        h = std::min(h, v);
        if (t == to)
            break;
        if (change != changesEnd && change->time == t)
            rate = clampFinite(rate + (change++)->amount);
        int32_t next = impulse != impulsesEnd ? impulse->time : to;
        if (change != changesEnd)
            next = std::min(next, change->time);
        // The segment ends where it reaches full health or crosses zero.
        const float reach = clampFinite(h + rate * float(next - t));
        if (rate > 0 && v > h && reach > v)
            next = crossingTime(t, next, v - h, rate);
        else if (rate < 0 && reach < 0)
            next = crossingTime(t, next, h, -rate);
        const float h1 = std::min(clampFinite(h + rate * float(next - t)), v);
        health.curve->appendSegment(health.history, health.mask, t, h, next, h1);
        h = h1;
        t = next;
        if (wasDead ? h <= threshold : h <= 0)
            break;
    }
    health.curve->appendImpulse(health.history, health.mask, t, h);

    if (h - h0 < 0)
        onDamaged(std::fabs(h - h0), t);
    if (!wasDead && h <= 0)
        setDead(t);
    if (h <= threshold)
        setDestroyed(t);
    return finish();
}
