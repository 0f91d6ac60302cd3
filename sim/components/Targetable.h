// Targetable: something tasks, weapons and recon may name as a target. Units,
// features, projectiles and beams answer it through SimEntity::targetable().
#pragma once

#include "trelproto/records/TargetMessage.h"

class Targetable {
public:
    virtual ~Targetable() = default;
    // The entity as an Entity target: its planet id (0xFFFFFFFF, the record's
    // "none", when it has no planet), its position and orientation now, and
    // its entity id as the payload.
    virtual TargetMessage getTarget() = 0;
};
