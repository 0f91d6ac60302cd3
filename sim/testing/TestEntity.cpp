/*
 * Plan, execute and record hand one step along through members: plan sets heading, execute turns
 * it into stepStart and position, and record writes those two as a segment, so the passes must run
 * in that order. The constructor starts the curve with an impulse at the spawn position and
 * requests every tick phase. The requests end by retirement or by detaching, and the requesting
 * flag keeps the second of these from giving them back again.
 */
#include "sim/testing/TestEntity.h"

#include "history/UnitHistory.h"
#include "sim/testing/TestContent.h"
#include "sim/world/SimWorld.h"

namespace {

std::unique_ptr<EntityHistory> makeHistory(SimWorld* world, uint32_t army)
{
    return std::make_unique<UnitHistory>(world->historyWorld, world->nextEntityId(), world->now(),
                                         SimTestContent::kMoverSpec, army);
}

}  // namespace

ky::Ref<SimTestEntity> SimTestEntity::create(SimWorld* world, const ky::Vec3<float>& position,
                                             const SimTestEntityOptions& options)
{
    return ky::Ref<SimTestEntity>(new SimTestEntity(world, position, options));
}

SimTestEntity::SimTestEntity(SimWorld* world, const ky::Vec3<float>& position, const SimTestEntityOptions& options)
    : SimEntity(world, makeHistory(world, options.army)),
      options(options),
      random(world->nextSeed()),
      position(position),
      stepStart(position)
{
    unitHistory().pos.appendImpulse(history(), kPosMask, world->now(), position);
    for (int p = 0; p < kTickPhaseCount; ++p)
        requestTick(TickPhase(p));
}

UnitHistory& SimTestEntity::unitHistory() const { return static_cast<UnitHistory&>(*history()); }

std::string SimTestEntity::getDebugName() const { return "SimTestEntity " + std::to_string(id()); }

void SimTestEntity::plan(int32_t, int32_t)
{
    ++calls_[int(TickPhase::Plan)];
    // Plain IEEE arithmetic, no libm: golden dumps must not depend on the
    // platform's sine. Steps are up to sqrt(2) long.
    float x = random.uniform() * 2.0f - 1.0f;
    float y = random.uniform() * 2.0f - 1.0f;
    heading = ky::Vec3<float>{x, y, 0};
    // ticksLived rises only in execute, so the + 1 counts the step being planned: with
    // spawnEveryTicks 3, children come in the plans where ticksLived is 2, 5 and 8.
    if (options.spawnEveryTicks > 0 && (ticksLived + 1) % options.spawnEveryTicks == 0) {
        SimTestEntityOptions child = options;
        // The child copies army, speed and lifetime, but must not spawn in turn, or the number of
        // entities would multiply.
        child.spawnEveryTicks = 0;
        lastChild_ = create(world(), position, child).get();
    }
}

void SimTestEntity::execute(int32_t, int32_t to)
{
    ++calls_[int(TickPhase::Execute)];
    stepStart = position;
    position = position + heading * (options.speed * 0.1f);
    ++ticksLived;
    // The step that reaches the lifetime retires the entity: spawned at 1000 with lifetimeMs 250,
    // steps ending at 1100, 1200 and 1300 retire it at 1300. The -1 test lets the retire time be
    // set only once.
    if (options.lifetimeMs >= 0 && to >= history()->spawnTime() + options.lifetimeMs && history()->retireTime() == -1) {
        history()->setRetireTime(to);
        history()->markChanged();
        history()->noteMutation(to, kHistoryEndOfTime, kRetireTimeBit);
    }
}

void SimTestEntity::record(int32_t from, int32_t to)
{
    ++calls_[int(TickPhase::Record)];
    unitHistory().pos.appendSegment(history(), kPosMask, from, stepStart, to, position);
}

void SimTestEntity::postRetireCleanup()
{
    requesting = false;  // the base nulls the entries; the counts stay
    SimEntity::postRetireCleanup();
}

void SimTestEntity::detachFromWorld()
{
    if (requesting && world()) {
        for (int p = 0; p < kTickPhaseCount; ++p)
            unrequestTick(TickPhase(p));
        requesting = false;
    }
    SimEntity::detachFromWorld();
}
