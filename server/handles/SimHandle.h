// The script-facing handles of the sim's entities: counted references the
// scripts keep, each naming one entity by its id. The kinds' operations and
// their implementations (SimHandleImpl and its kinds) belong here too.
#pragma once

#include <cstdint>

#include "ky/Counted.h"

class SimHandle : public ky::Counted {
public:
    ~SimHandle() override = default;
    // The entity's id.
    virtual uint32_t id() = 0;
};

class PlanetHandle : public SimHandle {};
class ArmyHandle : public SimHandle {};
class PlayerHandle : public SimHandle {};
class UnitHandle : public SimHandle {};
class AudioVisualEffectHandle : public SimHandle {};
class AIHandle : public SimHandle {};
