// The materials and techniques of the strategic-icon and status-bar groups
// that entities stage into each frame (vorl::ParticleSystemDirect): one
// shared pair, so that every kind's icons land in the same group of a
// system. The planet's systems and the world's take the same ones.
#pragma once

#include "client/entities/ParticleSystemDirect.h"
#include "ky/Ref.h"
#include "vorl/resources/Material.h"

namespace vorl {
class Texture;
}

namespace client {

class ClientWorld;

// The world's strategic-icon and status groups, in the world's direct
// systems for the entities in space, made with the world atlases'
// materials (those the world draws its icons with). An entity in space
// stages into them; on a planet it stages into the planet's groups.
// refresh runs on the main thread (the systems' maps are not for workers)
// and takes the groups again when the world's systems or its atlases'
// textures changed.
class SpaceDirectGroups {
public:
    void refresh(ClientWorld& world);
    vorl::ParticleSystemDirectGroup<vorl::ParticleDirect::ScreenIcon>* icons() const { return iconGroup.get(); }
    vorl::ParticleSystemDirectGroup<vorl::ParticleDirect::StatusIcon>* bars() const { return barGroup.get(); }

private:
    ky::Ref<vorl::ParticleSystemDirectGroup<vorl::ParticleDirect::ScreenIcon>> iconGroup;
    ky::Ref<vorl::ParticleSystemDirectGroup<vorl::ParticleDirect::StatusIcon>> barGroup;
    const vorl::ParticleSystemDirect* iconSystem = nullptr;
    const vorl::ParticleSystemDirect* barSystem = nullptr;
    const vorl::Texture* iconTexture = nullptr;  // the atlases' textures
    const vorl::Texture* barTexture = nullptr;   // those groups were made for
    bool made = false;
};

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
