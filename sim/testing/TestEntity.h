// SimTestEntity: an entity of the sim's tests and benchmarks that takes part
// in all three entity passes. It plans a heading from its own seeded
// generator, executes a step of 0.1 s along it, and records the step as one
// segment of its UnitHistory's "pos" curve. It may retire itself after a
// lifetime and may make a child entity in its plan.
#pragma once

#include <cstdint>

#include "ky/Random.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "sim/world/SimEntity.h"

class UnitHistory;

struct SimTestEntityOptions {
    uint32_t army = 0;           // the army written into the history: its entity id
    float speed = 10;            // units per second along a heading of up to sqrt(2)
    int32_t lifetimeMs = -1;     // retire this long after spawning; -1 never
    int32_t spawnEveryTicks = 0; // plan makes a child this often; 0 never
};

class SimTestEntity final : public SimEntity {
public:
    // A unit "pos" curve's field-mask bit (its sixth curve).
    static constexpr uint64_t kPosMask = uint64_t(1) << 6;

    static ky::Ref<SimTestEntity> create(SimWorld* world, const ky::Vec3<float>& position,
                                         const SimTestEntityOptions& options);

    std::string getDebugName() const override;
    void plan(int32_t from, int32_t to) override;
    void execute(int32_t from, int32_t to) override;
    void record(int32_t from, int32_t to) override;
    void postRetireCleanup() override;
    void detachFromWorld() override;

    UnitHistory& unitHistory() const;
    // Calls of each pass so far, by TickPhase.
    int32_t calls(TickPhase phase) const { return calls_[int(phase)]; }
    SimTestEntity* lastChild() const { return lastChild_; }

private:
    SimTestEntity(SimWorld* world, const ky::Vec3<float>& position, const SimTestEntityOptions& options);

    SimTestEntityOptions options;
    ky::Random random;
    ky::Vec3<float> position;
    ky::Vec3<float> stepStart;
    ky::Vec3<float> heading{1, 0, 0};
    int32_t ticksLived = 0;
    int32_t calls_[kTickPhaseCount] = {0, 0, 0};
    bool requesting = true;  // holds its three requests until it retires or detaches
    SimTestEntity* lastChild_ = nullptr;  // kept alive by the live list
};
