// WaitForGroupTask: holds a unit at the end of a grouped order until the
// formation sub-group its agent moves in has arrived with every member in
// its slot. A unit without an agent, or whose agent is in no sub-group (it
// left the group, or moves alone), does not wait.
//
// Threads: the sim thread.
#pragma once

#include "ky/Ref.h"
#include "sim/orders/UnitTask.h"

class SimOrder;

class WaitForGroupTask final : public UnitTask {
public:
    WaitForGroupTask(SimWorld* world, SimUnit* unit, SimOrder* order);
    ~WaitForGroupTask() override;

    ky::Ref<SimOrder> order;  // the grouped order whose formation it waits for

protected:
    void stop() override {}
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t, int32_t) override { return 1; }
};
