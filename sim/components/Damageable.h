// Damageable: the health of a unit, feature, projectile or beam. Health never
// changes directly: every change is queued as a HealthChange and the queue is
// integrated once per tick in the "damageables" phase, which writes the
// "health" curve as exact linear segments, stops at the millisecond where
// health crosses zero (death) or the destruction threshold, and then calls
// the damage, death and destruction hooks. What a client sees of health is
// therefore only the health curve.
//
// A component with queued work sits in its world's damageable list; the
// phase visits only those, and a component leaves the list once its queue is
// empty (or it is destroyed).
//
// Threads: the sim thread only. Damage is queued from the serial phases (task
// and entity execute, the planets' damage volumes and fires) and the phase
// runs serially after them, so neither the queue nor the list has a lock.
#pragma once

#include <cstdint>
#include <vector>

#include "history/LinearCurve.h"
#include "ky/DListItem.h"
#include "sim/world/CurveBinding.h"

class SimWorld;

enum class HealthChangeKind : int32_t {
    Instant = 0,    // amount at startTime; endTime = startTime
    OverTime = 1,   // amount spread evenly over [startTime, endTime]
    PerSecond = 2,  // amount per second over [startTime, endTime]; endTime kForever has no end
};

// Times are sim milliseconds.
struct HealthChange {
    HealthChangeKind kind = HealthChangeKind::Instant;
    float amount = 0;
    int32_t startTime = 0;
    int32_t endTime = 0;
};

class Damageable : public ky::DListItem<Damageable> {
public:
    using Binding = CurveBinding<LinearCurve<float>>;
    static constexpr int32_t kForever = 2147483647;

    // Both bindings must be bound. A health curve that already has keys (an
    // entity rebuilt from its history) decides `dead` (health now <= 0) and
    // `destroyed` (health now < 0).
    Damageable(SimWorld* world, Binding health, Binding maxHealth);
    // Unlinks from the world's list; the queue goes with the component.
    virtual ~Damageable();
    Damageable(const Damageable&) = delete;
    Damageable& operator=(const Damageable&) = delete;

    // Overrides perform the base effect too.
    virtual void setDead(int32_t time);
    virtual bool isDead() const { return dead; }
    // Drops every queued change: nothing acts on a destroyed entity.
    virtual void setDestroyed(int32_t time);
    virtual bool isDestroyed() const { return destroyed; }
    // After a pass that lowered health, with the loss (> 0) and the time the pass ended.
    virtual void onDamaged(float amount, int32_t time);

    // First keys of empty curves only: max health at `time`, and health 0.1,
    // which builders raise as they build. Existing keys are never changed.
    void initHealth(float maxHealth, int32_t time);

    // Queue a change. A non-finite amount is refused with a warning; a
    // duration <= 0, anything after destruction and healing of a wreck
    // (health below 0 at the start time; exactly 0 may heal) are refused
    // silently. Times lie in the current tick.
    void adjustHealth(SimWorld* world, float delta, int32_t time);
    void adjustHealth(SimWorld* world, float delta, int32_t startTime, int32_t duration);
    // `ratePerSecond` for `duration` ms; passive regeneration passes
    // kForever - startTime. Every tick the record touches gets a whole tick's
    // worth, however short the overlap.
    void adjustHealthPerSecond(SimWorld* world, float ratePerSecond, int32_t startTime, int32_t duration);

    float getHealthFraction(int32_t time) const;
    // 1 at full health, 0 at the destruction threshold (-max * wreckageHealthFrac).
    float getWeightedHealthFraction(int32_t time) const;

    // The damageables phase's work on this component for the tick
    // [from, to]; returns the list element the phase visits next, read after
    // the hooks have run. Only the phase calls it.
    ky::DListItem<Damageable>* applyHealthChanges(int32_t from, int32_t to);

    const std::vector<HealthChange>& queue() const { return queue_; }

    // Hints for the phase's walk, which reaches its elements one link at a
    // time while each element's pass reads a few scattered lines. The first
    // asks for what this component's pointers lead to (its queue, the two
    // curves and the history); the second, once those have arrived, for the
    // curves' last keys. Both only read what the pass reads anyway.
    void prefetchIndirect() const
    {
        __builtin_prefetch(queue_.data());
        __builtin_prefetch(health.curve);
        __builtin_prefetch(maxHealth.curve);
        __builtin_prefetch(health.history);
        __builtin_prefetch(reinterpret_cast<const char*>(health.history) + 64);
    }
    void prefetchKeys() const
    {
        if (!health.curve->empty())
            __builtin_prefetch(&health.curve->back());
        if (!maxHealth.curve->empty())
            __builtin_prefetch(&maxHealth.curve->back());
    }

    Binding health;
    Binding maxHealth;
    int32_t lastDamageArmy = -1;  // credited with the latest damage; -1 none. Set by damage sources before they queue.
    int32_t lastDamageTime = -1;  // sim ms; -1 none
    // How far below zero a dead entity may fall before it is destroyed, as a
    // fraction of max health; >= 0. Units take their spec's
    // "wreckage_health_frac"; features keep 0 and die and go in one pass.
    float wreckageHealthFrac = 0;

protected:
    bool destroyed = false;
    bool dead = false;

private:
    void enqueue(SimWorld* world, const HealthChange& change);

    std::vector<HealthChange> queue_;  // in queueing order
};
