// AI_ZONE: a profiler zone over the rest of the enclosing scope, named
// "Class::method" or after the free function; free while no capture runs.
#pragma once

#include "ky/Probe.h"

#define AI_ZONE_CAT2(a, b) a##b
#define AI_ZONE_CAT(a, b) AI_ZONE_CAT2(a, b)
#define AI_ZONE(name)                                                                         \
    static const uint32_t AI_ZONE_CAT(aiZoneIndex, __LINE__) = probe::registerZoneName(name); \
    probe::ScopedZone AI_ZONE_CAT(aiZoneScope, __LINE__)(AI_ZONE_CAT(aiZoneIndex, __LINE__))
