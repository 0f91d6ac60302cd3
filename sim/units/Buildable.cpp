/*
 * Turns the build rates of linked contributions into ramps on an entity's progress curve, and
 * carries contributions through a save. Each tick, BuildProgress::update sums the rates through
 * buildRate, then reshapes the curve toward 1, starts a decay ramp or leaves one running, or cuts
 * the curve at the tick's start. The curve, the contribution list and the decay fields on
 * Buildable are the shared state. Saved values must pass contributionResumeFits before
 * takeContributionResume reads them, since the latter checks no sizes.
 */
#include "sim/units/Buildable.h"

#include <cmath>
#include <cstdint>

namespace {

// The largest float below 2^31: remaining times beyond it do not fit a sim time.
constexpr double kMaxRemainingMs = 2147483520.0;

// t + ms as a sim time, when ms is a usable (finite, in range) count of
// milliseconds and the sum fits.
bool addMs(int32_t t, double ms, int64_t& out)
{
    // The range is tested before the cast, because converting a NaN or an oversized double to an
    // integer is undefined.
    if (!std::isfinite(ms) || ms > kMaxRemainingMs || ms < -kMaxRemainingMs)
        return false;
    int64_t sum = int64_t(t) + int64_t(ms);
    if (sum > INT32_MAX || sum < INT32_MIN)
        return false;
    out = sum;
    return true;
}

}  // namespace

void writeContributionResume(const BuildContribution* c, std::vector<int32_t>& ints, std::vector<float>& floats)
{
    const ArmyEconomy::Node* n = c ? c->node.get() : nullptr;
    // The tag is 0 for no contribution, 1 for one without a node, 2 for one with its node.
    ints.push_back(!c ? 0 : n ? 2 : 1);
    ints.push_back(n ? n->startTime : 0);
    // Without a node, a default node's flows fill the slots, so each record has the same length
    // and a reader can step by the fixed counts.
    const ArmyEconomy::Node none;
    const ArmyEconomy::Node& v = n ? *n : none;
    floats.insert(floats.end(), {v.demand.energy, v.demand.metal, v.production.energy, v.production.metal,
                                 v.effective.energy, v.effective.metal, v.efficiency.energy, v.efficiency.metal});
}

bool contributionResumeFits(const std::vector<int32_t>& ints, size_t i, const std::vector<float>& floats, size_t f)
{
    if (ints.size() < i + kContributionInts || floats.size() < f + kContributionFloats)
        return false;
    if (ints[i] < 0 || ints[i] > 2)
        return false;
    for (size_t k = f; k < f + kContributionFloats; ++k)
        if (!std::isfinite(floats[k]))
            return false;
    return true;
}

std::unique_ptr<BuildContribution> takeContributionResume(const std::vector<int32_t>& ints, size_t i,
                                                          const std::vector<float>& floats, size_t f,
                                                          ArmyEconomy* economy, Buildable* into)
{
    if (ints[i] == 0)
        return nullptr;
    auto c = std::make_unique<BuildContribution>();
    if (ints[i] == 2) {
        c->node = std::make_unique<ArmyEconomy::Node>();
        ArmyEconomy::Node& n = *c->node;
        const float* v = floats.data() + f;
        n.startTime = ints[i + 1];
        n.demand = {v[0], v[1]};
        n.production = {v[2], v[3]};
        n.effective = {v[4], v[5]};
        n.efficiency = {v[6], v[7]};
        if (economy)
            economy->link(n);
    }
    if (into)
        into->addContribution(*c);
    return c;
}

Buildable::Buildable(int32_t time, Binding builtFrac, bool complete)
    : startTime(time), completionTime(complete ? time : -1), builtFrac(builtFrac), lastUpdate(time)
{
    builtFrac.curve->appendImpulse(builtFrac.history, builtFrac.mask, time, complete ? 1.0f : 0.0f);
}

Buildable::Buildable(Binding builtFrac) : builtFrac(builtFrac)
{
    const LinearCurve<float>& c = *builtFrac.curve;
    startTime = c.front().time;
    completionTime = c.back().value >= 1.0f ? c.back().time : -1;
    lastUpdate = c.back().time;
}

Buildable::~Buildable()
{
    while (!builders.empty())
        builders.nextItem()->unlink();
}

void Buildable::addContribution(BuildContribution& contribution)
{
    // A contribution already in a list is moved, not listed twice.
    if (contribution.isLinked())
        contribution.unlink();
    contribution.insertBefore(&builders);
}

float Buildable::buildRate() const
{
    float s = 0;
    // The list head is no contribution, so the walk stops there before calling item().
    for (const ky::DListItem<BuildContribution>* i = builders.nextItem(); i != &builders; i = i->nextItem())
        s += i->item()->rate();
    return s;
}

bool Buildable::hasWithered(int32_t t, int32_t n) const
{
    const LinearCurve<float>& curve = *builtFrac.curve;
    // Negated so that a NaN sample counts as not withered.
    if (!(curve.sample(n) <= 0))
        return false;
    return decaying || curve.sample(t) > 0;
}

void BuildProgress::update(Buildable& b, int32_t t, int32_t n)
{
    LinearCurve<float>& curve = *b.builtFrac.curve;
    EntityHistory* history = b.builtFrac.history;
    const uint64_t mask = b.builtFrac.mask;
    const float s = b.buildRate();
    if (s != 0) {  // a NaN rate counts as building
        b.decaying = false;
        const float f = curve.sample(t);
        // Milliseconds of work left: cost 100, half built, at rate 40 gives 50 / 40 * 1000 = 1250.
        const double m = std::ceil(double((b.cost - b.cost * f) / s * 1000.0f));
        int64_t end = 0;
        if (addMs(t, m, end)) {
            // Rounds to the nearest 100 ms: 1250 becomes 1300. The offset follows the sign of m
            // because integer division truncates toward zero.
            const int64_t rounded = m >= 0 ? int64_t(m) + 50 : int64_t(m) - 50;
            int64_t g = int64_t(t) + rounded / 100 * 100;
            // The end is never before n, so g == n below means the work finishes within this tick.
            if (g < n)
                g = n;
            // Rounding can add up to 50 ms after addMs checked the sum, so the range is tested
            // again.
            if (g <= INT32_MAX) {
                if (g == n) {
                    // With the nodes gone buildRate drops to 0, while hasBuilders still answers
                    // true.
                    for (ky::DListItem<BuildContribution>* i = b.builders.nextItem(); i != &b.builders;
                         i = i->nextItem())
                        i->item()->node.reset();  // unlinks from its economy
                    b.completionTime = int32_t(g);
                }
                curve.reshape(history, mask, t, int32_t(g), 1.0f);
                b.lastUpdate = n;
                return;
            }
        }
    } else if (b.decaying) {
        return;
    } else {
        const float f = curve.sample(t);
        // The difference is taken in 64 bits so it can't overflow.
        const float idleSec = float(int64_t(n) - b.lastUpdate) * 0.001f;
        if (b.decayRate != 0 && f < 1 && idleSec > b.decayCoolDown) {
            // A rate that is negative or so small that the end leaves the
            // sim's time range would ramp backwards or overflow: hold instead.
            const double d = std::ceil(double(f * b.cost / b.decayRate * 1000.0f));
            int64_t end = 0;
            if (d >= 0 && addMs(t, d, end)) {
                b.decaying = true;
                curve.reshape(history, mask, t, int32_t(end), 0.0f);
                return;
            }
        }
    }
    // Reached during the cool-down, for a finished or never decaying entity, and when no usable
    // end was found. lastUpdate stays as it was, so idle time keeps growing.
    curve.snip(history, mask, t);
}
