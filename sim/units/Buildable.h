// Buildable: the build progress of a unit under construction or of a
// projectile a factory builds. The progress is never stepped tick by tick:
// BuildProgress::update turns the build rates of the builders working now
// into a predicted completion tick and reshapes the entity's "built_frac"
// curve into one straight ramp toward it, so steady building writes nothing.
// Without builders an unfinished entity may decay after a cool-down, again as
// one ramp toward 0.
//
// Threads: the sim thread (the unit's execute and the projectile's execute;
// builders link and unlink their contributions from the serial task phases).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "history/LinearCurve.h"
#include "ky/DListItem.h"
#include "sim/armies/ArmyEconomy.h"
#include "sim/world/CurveBinding.h"

// One builder's share of the work on one entity: the builder's consumer node
// in its army economy, whose `effective` metal (per second, what the economy
// delivered last tick) is the build rate. The build, repair, assist and
// factory build tasks own their contributions and link them into the
// entity's list; at completion the node is unlinked and freed while the
// contribution stays in the list without one.
struct BuildContribution : ky::DListItem<BuildContribution> {
    std::unique_ptr<ArmyEconomy::Node> node;

    float rate() const { return node ? node->effective.metal : 0.0f; }
};

class Buildable;

// A save between two ticks keeps a builder's contribution whole: whether
// there is one and whether it still has its node, and the node's start,
// flows and what the economy gave it in the last tick (the build rate the
// next tick's progress reads before the economy settles again). Each adds
// kContributionInts and kContributionFloats values at the back.
constexpr size_t kContributionInts = 2;
constexpr size_t kContributionFloats = 8;
void writeContributionResume(const BuildContribution* contribution, std::vector<int32_t>& ints,
                             std::vector<float>& floats);
// Whether the values at ints[i], floats[f] can be a contribution's.
bool contributionResumeFits(const std::vector<int32_t>& ints, size_t i, const std::vector<float>& floats, size_t f);
// The contribution the values describe, null for none; its node is linked
// into `economy` and the contribution into `into` (either may be null).
std::unique_ptr<BuildContribution> takeContributionResume(const std::vector<int32_t>& ints, size_t i,
                                                          const std::vector<float>& floats, size_t f,
                                                          ArmyEconomy* economy, Buildable* into);

class Buildable {
public:
    using Binding = CurveBinding<LinearCurve<float>>;

    // A new entity at `time`: appends built_frac 1 (complete) or 0 there.
    Buildable(int32_t time, Binding builtFrac, bool complete);
    // An entity rebuilt from its history: start at the first key, completion
    // at the last key when it holds at least 1 (else -1), last update at the
    // last key. Writes nothing. The curve must have keys.
    explicit Buildable(Binding builtFrac);
    // Unlinks the contributions still listed; their owners keep them.
    ~Buildable();
    Buildable(const Buildable&) = delete;
    Buildable& operator=(const Buildable&) = delete;

    void addContribution(BuildContribution& contribution);
    // Sum of the listed contributions' rates, metal per second.
    float buildRate() const;
    bool hasBuilders() const { return !builders.empty(); }
    // Complete at `time`: the completion time is known and `time` is at or after it.
    bool isCompleteAt(int32_t time) const { return completionTime != -1 && time >= completionTime; }
    // Whether the entity has lost everything it was given by the tick [t, n]:
    // built_frac reads 0 or less at n, after a decay ramp or after progress
    // at t. A site with no progress yet (placed, its builder not there or not
    // supplied yet) has lost nothing and waits; left alone, it withers once
    // its cool-down has passed, like any abandoned site.
    bool hasWithered(int32_t t, int32_t n) const;

    float cost = -1.0f;            // metal; the spec's build_metal_cost once set up
    int32_t startTime = 0;         // sim ms of the first built_frac key
    int32_t completionTime = -1;   // sim ms; -1 until predicted
    Binding builtFrac;
    ky::DListItem<BuildContribution> builders;  // not owned
    int32_t lastUpdate = 0;        // sim ms: end of the last update that had builders
    float decayCoolDown = 0;       // seconds without builders before decay starts
    float decayRate = 0;           // metal per second; 0 never decays
    bool decaying = false;         // a ramp toward 0 is in place
};

struct BuildProgress {
    // The tick [t, n]: ramps built_frac toward 1 at the predicted completion
    // (and sets the completion time when that is n), starts or keeps a decay
    // ramp, or holds the value from t on.
    static void update(Buildable& b, int32_t t, int32_t n);
};
