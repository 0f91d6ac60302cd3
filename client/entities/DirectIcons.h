// The techniques of the strategic-icon and status-bar groups that entities
// stage into each frame (vorl::ParticleSystemDirect), and the world's groups
// of them that entities in space share.
#pragma once

#include "client/entities/ParticleSystemDirect.h"
#include "ky/Ref.h"

namespace vorl {
class Texture;
}

namespace client {

class ClientWorld;

inline constexpr const char* kStrategicIconTechnique = "icon";
inline constexpr const char* kStatusBarTechnique = "status";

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

}  // namespace client
