/*
 * Settles the energy and metal of a list of armies for one tick and records the outcome on curves.
 * updateEconomies drives it: every economy gathers demand, production and stock, then energy is
 * balanced, shared and settled across all of them, and metal follows with its demand cut by the
 * energy efficiency. The efficiencies outlive the tick, because the next gather limits converters
 * by them. recordTick then writes rates to nodes and curves, and the resume listeners are called
 * last, when both stocks are final.
 */
#include "sim/armies/ArmyEconomy.h"

#include <algorithm>

#include "ky/CloseGaps.h"
#include "sim/armies/SimArmy.h"
#include "sim/world/SimWorld.h"

namespace {

using Resource = float ResourcesMessage::*;

// Walks a member list with the next element read first, so a callback may
// unlink the member it was called for.
template <class T, class F> void forEach(ky::DListItem<T>& head, F&& f)
{
    for (ky::DListItem<T>* it = head.nextItem(); it != &head;) {
        // Only the member being called for may go: if the callback unlinked the following one,
        // this saved pointer would lead out of the list.
        ky::DListItem<T>* next = it->nextItem();
        f(*it->item());
        it = next;
    }
}

ResourcesMessage scaled(const ResourcesMessage& r, float f) { return {r.energy * f, r.metal * f}; }

// Balance: net before sharing, and what would overflow the storage.
void balance(ArmyEconomy& e, Resource r)
{
    e.net.*r = e.production.*r - e.demand.*r;
    // With 98 stored, capacity 100, production 5 and demand 2, net is 3 and x is 101, so the
    // excess is 1.
    float x = e.net.*r + e.stored.*r;
    e.excess.*r = x > e.capacity.*r ? x - e.capacity.*r : 0;
}

// Each giver with excess splits it over its needy partners in order, each
// taking at most its shortfall and at most an even share of what is left.
void share(const std::vector<ArmyEconomy*>& economies, const ArmyEconomy::SharingMap& sharing, Resource r)
{
    for (ArmyEconomy* g : economies) {
        auto it = sharing.find(g);
        if (it == sharing.end() || it->second.empty() || g->excess.*r == 0)
            continue;
        int k = 0;
        // A partner counts as needy when its net is negative, even if its own stock could cover
        // the shortfall.
        for (const ArmyEconomy* rcv : it->second)
            k += rcv->net.*r < 0;
        for (ArmyEconomy* rcv : it->second) {
            if (!(rcv->net.*r < 0))
                continue;
            // With an excess of 10 and shortfalls of 2 and 20, the first takes min(2, 10/2) = 2; k
            // drops to 1 and the second takes min(20, 8/1) = 8. What a small need leaves over thus
            // passes to later partners.
            float u = std::min(-(rcv->net.*r), g->excess.*r / float(k));
            rcv->shared.*r += u;
            rcv->net.*r += u;
            g->excess.*r -= u;
            g->shared.*r -= u;
            // The giver hands out no more than its excess, so net plus stored stays at or above
            // capacity and it still settles with a full stock. Its shared goes down by what the
            // receiver's goes up.
            g->net.*r -= u;
            --k;
        }
    }
}

// Settlement: the stock after the tick within [0, capacity], and the share
// of demand that was met (1 unless the stock ran dry under demand).
float settle(ArmyEconomy& e, Resource r)
{
    float x = e.net.*r + e.stored.*r;
    e.stored.*r = x < 0 ? 0 : std::min(x, e.capacity.*r);
    // Production 3, demand 10 and stock 2 give x = -5: the stock ends at 0 and the result is 0.3.
    // The clamp matters without storage, where the stock is 0 even in surplus: production 20 over
    // demand 10 would give 2, not 1.
    if (e.demand.*r > 0 && e.stored.*r <= 0)
        return std::clamp(e.production.*r / e.demand.*r, 0.0f, 1.0f);
    return 1;
}

}  // namespace

ArmyEconomy::ArmyEconomy(SimWorld* world, SimArmy* army, const Bindings& bindings, bool fresh)
    : world(world), army(army), bindings(bindings)
{
    // Inserting before the list head appends, so updateEconomies visits economies in the order
    // they were made.
    insertBefore(&world->economies);
    if (!fresh)
        return;
    // A fresh economy starts its bound curves at zero from the current time; otherwise the curves
    // are left as they are.
    const int32_t now = world->now();
    const ResourcesMessage zero;
    for (const auto* b : {&bindings.totalProduction, &bindings.totalDemand, &bindings.netProduction,
                          &bindings.totalStorage, &bindings.sharedResources}) {
        if (b->bound())
            b->curve->appendStep(b->history, b->mask, now, zero);
    }
    if (bindings.currentResources.bound())
        bindings.currentResources.curve->appendImpulse(bindings.currentResources.history,
                                                       bindings.currentResources.mask, now, zero);
}

ArmyEconomy::~ArmyEconomy()
{
    // Members can outlive the economy, so each is unlinked and loses its back pointer before the
    // lists go.
    forget(efficiencyListeners);
    forget(resumeListeners);
    forget(nodes);
    forget(storageNodes);
    // Qualified because the class's own unlink, which takes a member, hides the one of its list
    // base.
    ky::DListItem<ArmyEconomy>::unlink();
}

template <class T> void ArmyEconomy::forget(ky::DListItem<T>& head)
{
    std::lock_guard<std::mutex> hold(mutex);
    while (!head.empty()) {
        ArmyEconomyMember<T>* m = head.nextItem()->item();
        static_cast<ky::DListItem<T>*>(m)->unlink();
        m->economy_ = nullptr;
    }
    if constexpr (kWalkedEconomyMember<T>) {
        walkOf<T>().slots.clear();
        walkOf<T>().gaps = 0;
    }
}

template <class T> void ArmyEconomy::linkInto(ky::DListItem<T>& head, ArmyEconomyMember<T>& member)
{
    // A member is in one economy at a time: it leaves its former one, possibly this same one,
    // before it joins.
    if (member.economy_)
        member.economy_->unlink(member);
    std::lock_guard<std::mutex> hold(mutex);
    member.insertBefore(&head);
    member.economy_ = this;
    if constexpr (kWalkedEconomyMember<T>) {
        T& node = static_cast<T&>(member);
        Walk<T>& walk = walkOf<T>();
        // walkSlot must equal the node's index in slots; closeWalkGaps renumbers it when nodes
        // move.
        node.walkSlot = walk.slots.size();
        walk.slots.push_back(&node);
    }
}

template <class T> void ArmyEconomy::closeWalkGaps()
{
    std::lock_guard<std::mutex> hold(mutex);
    Walk<T>& walk = walkOf<T>();
    ky::closeGaps(walk.slots, [](T& n, size_t slot) { n.walkSlot = slot; });
    walk.gaps = 0;
}

template <class T, class F> void ArmyEconomy::forEachInWalk(F&& f)
{
    // Slots may be null, and are compacted once more than half are: 6 gaps in 10 slots trigger it,
    // 5 do not. Compaction locks the mutex, which is not recursive, so a caller must not hold it
    // already.
    Walk<T>& walk = walkOf<T>();
    if (walk.gaps * 2 > walk.slots.size())
        closeWalkGaps<T>();
    // Some nodes ahead are fetched while this one is summed: the nodes lie
    // in their units, one cache miss each.
    constexpr size_t kAhead = 8;
    const size_t n = walk.slots.size();
    for (size_t i = 0; i < n; ++i) {
        if (i + kAhead < n)
            if (const T* ahead = walk.slots[i + kAhead])
                __builtin_prefetch(ahead);
        if (T* node = walk.slots[i])
            f(*node);
    }
}

void ArmyEconomy::link(Node& node) { linkInto<Node>(nodes, node); }
void ArmyEconomy::link(StorageNode& node) { linkInto<StorageNode>(storageNodes, node); }
void ArmyEconomy::addEfficiencyListener(Listener& listener) { linkInto<Listener>(efficiencyListeners, listener); }
void ArmyEconomy::addResumeListener(Listener& listener) { linkInto<Listener>(resumeListeners, listener); }

void ArmyEconomy::addToStorage(const ResourcesMessage& amount)
{
    // Adds at once, outside the tick; a negative amount withdraws. The result is kept within zero
    // and the capacity last recorded on the curve: 90 plus 20 with a capacity of 100 gives 100,
    // and 10 minus 30 gives 0. Both curves must be bound.
    const int32_t now = world->now();
    const auto& cur = bindings.currentResources;
    ResourcesMessage s = cur.curve->sample(now);
    ResourcesMessage c = bindings.totalStorage.curve->sample(now);
    for (Resource r : {&ResourcesMessage::energy, &ResourcesMessage::metal})
        s.*r = s.*r + amount.*r < 0 ? 0 : std::min(c.*r, s.*r + amount.*r);
    cur.curve->appendImpulse(cur.history, cur.mask, now, s);
}

ResourcesMessage ArmyEconomy::storageCapacity()
{
    // Sums the nodes as they are now, where the capacity field holds what the last gather found.
    std::lock_guard<std::mutex> hold(mutex);
    ResourcesMessage sum;
    forEach(storageNodes, [&](StorageNode& n) {
        sum.energy += n.capacity.energy;
        sum.metal += n.capacity.metal;
    });
    return sum;
}

// Scales production only, never demand; an economy without an army gets 1.
float ArmyEconomy::handicap() const { return army ? army->econHandicap : 1.0f; }

void ArmyEconomy::gather(float dt, int32_t from)
{
    capacity = {};
    forEachInWalk<StorageNode>([&](StorageNode& n) {
        capacity.energy += std::max(n.capacity.energy, 0.0f);
        capacity.metal += std::max(n.capacity.metal, 0.0f);
    });
    demand = {};
    production = {};
    const float h = handicap();
    forEachInWalk<Node>([&](Node& n) {
        // A node counts from the first tick that begins at or after its start: one starting at
        // 1050 is left out of the tick from 1000 to 1100.
        if (n.startTime > from)
            return;
        demand.energy += dt * n.demand.energy;
        demand.metal += dt * n.demand.metal;
        // Converters make what last tick's efficiencies allow.
        if (!n.hasActiveFlow()) {
            production.energy += dt * n.production.energy * h;
            production.metal += dt * n.production.metal * h;
        } else if (n.demand.energy > 0) {
            // An energy consumer making metal is held back by both efficiencies: 10 per second
            // over 0.1 s at 0.5 and 0.8, with handicap 1, yields 0.4. One making energy is held
            // back by the energy efficiency alone.
            production.metal += dt * n.production.metal * h * efficiency.energy * efficiency.metal;
        } else {
            production.energy += dt * n.production.energy * h * efficiency.energy;
        }
    });
    stored = bindings.currentResources.curve->sample(from);
    shared = {};
}

void ArmyEconomy::recordTick(float dt, int32_t from, int32_t to)
{
    // Needs both efficiencies of this tick settled. Metal use is scaled by e as well as m,
    // matching the cut updateEconomies made to metal demand before balancing it.
    const float e = efficiency.energy;
    const float m = efficiency.metal;
    forEachInWalk<Node>([&](Node& n) {
        if (n.startTime > from)
            return;
        if (!n.hasActiveFlow())
            n.effective = {n.demand.energy * e, n.demand.metal * e * m};
        else if (n.demand.energy > 0)
            n.effective = {n.demand.energy * e, n.production.metal * e * m};
        else
            n.effective = {n.production.energy * e, n.demand.metal * e * m};
        n.efficiency = {e, m};
    });
    // The totals are amounts per tick, so they are divided by dt to become rates, which requires
    // to to be later than from. Capacity is an amount and is recorded unscaled.
    const float perSecond = 1.0f / dt;
    auto step = [to](const CurveBinding<StepCurve<ResourcesMessage>>& b, const ResourcesMessage& v) {
        if (b.bound())
            b.curve->appendStep(b.history, b.mask, to, v);
    };
    step(bindings.totalProduction, scaled(production, perSecond));
    step(bindings.totalDemand, scaled(demand, perSecond));
    step(bindings.netProduction, scaled(net, perSecond));
    step(bindings.totalStorage, capacity);
    step(bindings.sharedResources, scaled(shared, perSecond));
    const auto& cur = bindings.currentResources;
    // The starting stock is sampled again because settle has overwritten stored with the closing
    // one.
    cur.curve->appendSegment(cur.history, cur.mask, from, cur.curve->sample(from), to, stored);
}

void ArmyEconomy::callResumeListeners()
{
    // Detached before the calls: a listener may free itself or register
    // again for the next time from its callback.
    std::vector<Listener*> due;
    {
        std::lock_guard<std::mutex> hold(mutex);
        while (!resumeListeners.empty()) {
            Listener* l = resumeListeners.nextItem()->item();
            static_cast<ky::DListItem<Listener>*>(l)->unlink();
            l->economy_ = nullptr;
            due.push_back(l);
        }
    }
    // Called without the mutex, since registering again takes it. A listener that does so joins
    // the emptied list and waits for a later round.
    for (Listener* l : due)
        if (l->callback)
            l->callback();
}

void ArmyEconomy::updateEconomies(int32_t from, int32_t to, ky::DListItem<ArmyEconomy>& list,
                                  const SharingMap& sharing)
{
    // Times are in milliseconds, so 1000 to 1100 gives a dt of 0.1 seconds.
    const float dt = float(to - from) * 0.001f;
    std::vector<ArmyEconomy*> all;
    for (ky::DListItem<ArmyEconomy>* it = list.nextItem(); it != &list; it = it->nextItem())
        all.push_back(it->item());

    // Every stage finishes for all economies before the next begins, because share reads and
    // changes the nets of partners as well as givers.
    for (ArmyEconomy* e : all)
        e->gather(dt, from);
    for (ArmyEconomy* e : all)
        balance(*e, &ResourcesMessage::energy);
    share(all, sharing, &ResourcesMessage::energy);
    for (ArmyEconomy* e : all) {
        float eff = settle(*e, &ResourcesMessage::energy);
        bool changed = eff != e->efficiency.energy;
        e->efficiency.energy = eff;
        // Listeners run in mid-tick, when metal is not yet settled: efficiency.metal still holds
        // the previous tick's value. A change of metal efficiency alone does not call them.
        if (changed)
            forEach(e->efficiencyListeners, [](Listener& l) {
                if (l.callback)
                    l.callback();
            });
    }
    for (ArmyEconomy* e : all) {
        // Metal consumers slow down with the energy shortage.
        e->demand.metal *= e->efficiency.energy;
        // Balanced only after the cut: a metal demand of 4 at energy efficiency 0.5 counts as 2,
        // which leaves more metal to store or share.
        balance(*e, &ResourcesMessage::metal);
    }
    share(all, sharing, &ResourcesMessage::metal);
    for (ArmyEconomy* e : all) {
        e->efficiency.metal = settle(*e, &ResourcesMessage::metal);
        e->recordTick(dt, from, to);
    }
    for (ArmyEconomy* e : all) {
        const ResourcesMessage need{e->waitingDemand.energy + e->demand.energy,
                                    e->waitingDemand.metal + e->demand.metal};
        // Waiting work may resume when both stocks are full, or when production covers the waiting
        // and the current demand together in both resources.
        e->canResume = (e->stored.energy >= e->capacity.energy && e->stored.metal >= e->capacity.metal) ||
                       (e->production.energy >= need.energy && e->production.metal >= need.metal);
        e->stalled = e->stored.energy <= 0 || e->stored.metal <= 0;
        if (e->canResume)
            e->callResumeListeners();
    }
}
