/*
 * Lights, spreads and burns out the fires of registered entities. Constructing a BurningEntity
 * puts it in the box tree and, unless it is burnt, in either the unlit set or the burning list;
 * ignite wears its resistance down and moves it from the first to the second. update steps a copy
 * of the burning list, and finishBurn ends a burn by queueing damage, or by taking an entity
 * without health out of the game. List order and the number of random draws decide which fires
 * spread, so both must stay repeatable.
 */
#include "sim/components/FireManager.h"

#include <algorithm>

#include "ky/AABB.h"
#include "ky/Fatal.h"
#include "sim/components/Damageable.h"
#include "sim/units/ReconRecord.h"
#include "sim/world/SimEntity.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/BurnableSpec.h"
#include "vorl/profiler/Profiler.h"

namespace {

ky::AABB boxAround(const ky::Vec3<float>& p)
{
    // A position of (10, 0, 20) gives the box (5, -5, 15) to (15, 5, 25), so a sphere can reach an
    // entity without touching its position.
    const float h = FireManager::kBoxHalfExtent;
    return ky::AABB{p - ky::Vec3<float>{h, h, h}, p + ky::Vec3<float>{h, h, h}};
}

}  // namespace

// --- BurningEntity ----------------------------------------------------------

BurningEntity::BurningEntity(SimEntity* entity, const BurnableSpec& spec, FireManager* manager,
                             const ky::Vec3<float>& position, FlagBit burningFlag, FlagBit burntFlag, Callback onIgnite,
                             Callback onBurntOut, RecordOf record)
    : entity_(entity),
      spec_(&spec),
      manager_(manager),
      position_(position),
      burningFlag(burningFlag),
      burntFlag(burntFlag),
      onIgnite(std::move(onIgnite)),
      onBurntOut(std::move(onBurntOut)),
      record(std::move(record))
{
    KY_CHECK(manager_ != nullptr);
    const int32_t now = manager_->world()->now();
    // Zero resistance is what ignite and the spread test skip, so an entity already burning has to
    // start there.
    resistanceRemaining = isBurning(now) ? 0.0f : spec.resistance;
    // In seconds: a burn_duration of 10 and a draw of 0.5 give 12. The draw is made for unlit
    // entities too, so the order of construction affects replay.
    burnTimeRemaining = spec.burn_duration + 4.0f * manager_->world()->random.uniform();
    manager_->add(*this, now);
}

BurningEntity::~BurningEntity()
{
    if (manager_)
        manager_->forget(*this);
}

void BurningEntity::finishBurn(int32_t time)
{
    Damageable* health = entity_->damageable();
    if (health) {
        const float maxHealth = health->maxHealth.curve->sample(time);
        // Enough to take even full health to the destruction threshold: with a maximum of 100 and
        // a fraction of 0.5 it queues -150, and 100 - 150 = -50. Health itself falls only when the
        // damageables phase runs.
        health->adjustHealth(entity_->world(), -(maxHealth * health->wreckageHealthFrac + maxHealth), time);
    }
    resistanceRemaining = 0;
    burningFlag.clear(time);
    burntFlag.set(time);
    if (onBurntOut)
        onBurntOut(time);
    // Burnt out and still standing for ever would keep its fire and its
    // place: without health to lose it leaves the game instead.
    if (!health && manager_)
        manager_->removeFromGame(time, *this);
}

// --- FireManager ------------------------------------------------------------

FireManager::FireManager(SimWorld* world) : world_(world) {}

FireManager::~FireManager()
{
    for (BurningEntity* e : unlit)
        e->manager_ = nullptr, e->leaf = nullptr;
    for (BurningEntity* e : burning_)
        e->manager_ = nullptr, e->leaf = nullptr;
    tree.clear();
}

void FireManager::add(BurningEntity& entity, int32_t now)
{
    entity.leaf = tree.insert(boxAround(entity.position_), &entity, 1);
    if (entity.isBurnt(now))
        return;
    if (entity.isBurning(now))
        burning_.push_back(&entity);
    else
        unlit.insert(&entity);
}

void FireManager::forget(BurningEntity& entity)
{
    // Erasing from burning_ shifts the rest down instead of swapping in the last one, because
    // update draws random numbers in that order.
    if (!unlit.erase(&entity)) {
        auto it = std::find(burning_.begin(), burning_.end(), &entity);
        if (it != burning_.end())
            burning_.erase(it);
    }
    if (entity.leaf) {
        tree.remove(entity.leaf);
        entity.leaf = nullptr;
    }
}

void FireManager::remove(int32_t time, BurningEntity& entity)
{
    if (entity.manager_ != this)
        return;
    forget(entity);
    // With no manager the entity can't be lit again, and its destructor won't call forget.
    entity.manager_ = nullptr;
    if (entity.isBurning(time))
        entity.burningFlag.clear(time);
}

void FireManager::ignite(int32_t time, BurningEntity& entity, float amount)
{
    // Burning entities stop here, as their resistance is 0; so does an entity whose spec gave it
    // none.
    if (entity.resistanceRemaining <= 0 || entity.manager_ != this)
        return;
    // Attempts add up over time: a resistance of 2.5 under attempts of 1 goes 1.5, 0.5, 0 and
    // lights on the third.
    entity.resistanceRemaining = std::max(entity.resistanceRemaining - amount, 0.0f);
    if (entity.resistanceRemaining > 0)
        return;
    // The lists and the burning bit change before onIgnite, so the callback finds the entity
    // already burning.
    unlit.erase(&entity);
    burning_.push_back(&entity);
    entity.burningFlag.set(time);
    if (entity.onIgnite)
        entity.onIgnite(time);
    joinCluster(time, entity);
}

void FireManager::ignite(int32_t time, const ky::Vec3<float>& position, float radius, float amount, float factor)
{
    // Written as negated comparisons so that NaN is turned away too.
    if (!(radius > 0) || !(amount > 0))
        return;
    // Gathered first: lighting an entity must not meet the walk.
    std::vector<BurningEntity*> reached;
    tree.querySphere(
        ky::Sphere{position, radius},
        [&](BurningEntity* e) {
            reached.push_back(e);
            return true;
        },
        ~0u);
    for (BurningEntity* e : reached)
        ignite(time, *e, amount * factor);
}

void FireManager::joinCluster(int32_t time, BurningEntity& entity)
{
    ReconRecord* own = entity.record ? entity.record() : nullptr;
    if (!own)
        return;
    const ky::Vec3<float>& p = entity.position_;
    ReconRecord* best = nullptr;
    // The comparison below is strict: a fire exactly 30 units away starts its own cluster, and of
    // two equally near clusters the older one wins.
    float bestDistance = kClusterRadiusSquared;
    for (const ky::Ref<ReconRecord>& cluster : fireClusters_) {
        float d = ky::lengthSquared(cluster->segmentStart() - p);
        if (d < bestDistance) {
            bestDistance = d;
            best = cluster.get();
        }
    }
    if (!best) {
        // The new cluster copies its place, army and planet from the record of the fire that
        // starts it, but names no entity.
        ky::Ref<ReconRecord> cluster(new ReconRecord(own->database(), own->armyIndex(), kReconNoEntity,
                                                     own->planetId(), own->defaultCode(), {},
                                                     ReconRecord::State::Complete, own->segmentStart(),
                                                     own->segmentEnd(), own->radius()));
        ReconObservableSpec observable;
        observable.layer = own->layer();
        observable.sphere_radius = kClusterSphereRadius;
        cluster->update(observable, time, true);
        // Taken before the move empties the local Ref; the list then keeps the record alive.
        best = cluster.get();
        fireClusters_.push_back(std::move(cluster));
    }
    best->addChild(own);
}

void FireManager::removeFromGame(int32_t time, BurningEntity& entity)
{
    // update is walking raw pointers, so removal waits until the step ends, and the Ref keeps the
    // entity alive until then.
    if (updating) {
        deferredRemovals.emplace_back(time, ky::Ref<SimEntity>(entity.entity_));
        return;
    }
    ky::Ref<SimEntity> hold(entity.entity_);
    hold->removeFromGame(time, -1);
}

void FireManager::update(int32_t from, int32_t to)
{
    if (burning_.empty())
        return;
    vorl::ProfileScope zone(*world_->services->profiler, "FireManager::update");
    // Seconds: a 100 ms tick gives 0.1, so a spec damage of 5 makes attempts of 0.5.
    const float dt = float(to - from) * 0.001f;
    // Entities lit during the step start spreading next tick.
    const std::vector<BurningEntity*> step = burning_;
    updating = true;
    for (BurningEntity* e : step) {
        const BurnableSpec& spec = *e->spec_;
        const float radius = spec.damage_radius;
        const float amount = dt * spec.damage;
        const float chance = spec.spread_chance;
        if (radius > 0 && amount > 0) {
            tree.querySphere(
                ky::Sphere{e->position_, radius},
                [&](BurningEntity* other) {
                    // Resistance is tested first so that lit entities, this one included, use up
                    // no random draw. Swapping the tests would change every later draw.
                    if (other->resistanceRemaining > 0 && world_->random.uniform() <= chance)
                        ignite(to, *other, amount);
                    return true;
                },
                ~0u);
        }
        if (e->burnTimeRemaining > 0) {
            e->burnTimeRemaining = std::max(e->burnTimeRemaining - dt, 0.0f);
            // The clamp above makes this zero exact, and the outer test keeps a burnt entity still
            // in the list from finishing twice.
            if (e->burnTimeRemaining == 0)
                e->finishBurn(to);
        }
    }
    updating = false;
    std::vector<std::pair<int32_t, ky::Ref<SimEntity>>> removals;
    // Swapped out so that the loop owns its vector, whatever the removals set off.
    removals.swap(deferredRemovals);
    for (auto& [time, entity] : removals)
        entity->removeFromGame(time, -1);
}
