// Useable: the facet of a unit whose spec has a "useable" section, which
// other units may use: stepping through it (a teleporter gate) or being
// picked up by it (a transport). A use is answered at once, true or false;
// nothing ever waits in the list of users, which stays empty.
//
// Threads: the sim thread (the plan step of the use tasks).
#pragma once

#include <cstdint>
#include <vector>

#include "ky/Ref.h"
#include "specs/UseableSpec.h"

class SimUnit;

class Useable {
public:
    Useable(SimUnit* owner, const UseableSpec& spec);

    // By the use type: a teleporter sends `user` to its partner gate, a
    // transport takes a Load order for it. False (logged when a facet is
    // missing) when refused.
    bool use(int32_t time, SimUnit* user);
    bool useTransport(int32_t time, SimUnit* user);

    SimUnit* owner() const { return owner_; }
    UseableType type() const { return type_; }
    float range() const { return range_; }

private:
    bool useTeleporter(int32_t time, SimUnit* user);

    SimUnit* const owner_;  // owns this facet
    const UseableType type_;
    const float range_;  // world units
    std::vector<ky::Ref<SimUnit>> users_;  // stays empty: uses are answered at once
};
