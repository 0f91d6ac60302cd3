// BaseManager: one AI base on a planet. So far only what the build
// conditions read of it exists: its id, which keys their cached answers.
// Its position, radius, state, units and factories come with the managers
// that place and run bases.
//
// Threads: the owning brain's tick only.
#pragma once

#include <cstdint>

#include "ky/Counted.h"

class BaseManager : public ky::Counted {
public:
    // Ids come from AIBrain::takeBaseId: unique within the brain.
    explicit BaseManager(int32_t id) : baseId(id) {}

    const int32_t baseId;
};
