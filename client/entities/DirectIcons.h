// The materials and techniques of the strategic-icon and status-bar groups
// that entities stage into each frame (vorl::ParticleSystemDirect): one
// shared pair, so that every kind's icons land in the same group of a
// system. The planet's systems and the world's take the same ones.
#pragma once

#include "vorl/resources/Material.h"

namespace client {

inline constexpr const char* kStrategicIconTechnique = "icon";
inline constexpr const char* kStatusBarTechnique = "status";

// Frozen, made once (thread-safe: workers stage in parallel).
inline const vorl::Material& strategicIconMaterial()
{
    static const vorl::Material m = [] {
        vorl::Material made = vorl::MaterialData::create("particle_icon");
        made.freeze();
        return made;
    }();
    return m;
}

inline const vorl::Material& statusBarMaterial()
{
    static const vorl::Material m = [] {
        vorl::Material made = vorl::MaterialData::create("particle_status_bar");
        made.freeze();
        return made;
    }();
    return m;
}

}  // namespace client
