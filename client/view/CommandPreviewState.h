// client::ClientView's command preview state: the lights and lines that
// show a command while the player drags it out (ClientViewPreviews.cpp).
// The area placement step (ClientViewBuild.cpp) shows the area of a
// structure that stands on features through the same disc, so both see it.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "client/effects/BeamParticleGroup.h"
#include "client/game/ClientView.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "trelproto/records/TargetMessage.h"
#include "vorl/render/LightingEnvironment.h"

namespace client {

class ClientPlanet;
class ClientWorld;

struct ClientView::CommandPreviewState {
    struct Light {
        ky::Ref<vorl::ren::LightInstance> light;
        RangeLight shown;
    };
    Light area;
    bool areaPresent = false;  // a sphere command is set up
    std::vector<Light> attackMarkers;
    float attackRadius = 0;
    bool hasPath = false;
    std::vector<ky::Vec3<float>> path, facing;
    TargetMessage pathTarget;
    // The lines as drawn: null where the planet has no scene.
    ky::Ref<vorl::BeamParticleGroup> pathLine, facingLine;
    // One per slot a path order would spread the selection over.
    std::vector<Light> formationMarkers;

    static void release(Light& l)
    {
        if (l.light)
            l.light->releaseLight();
        l = {};
    }
    ~CommandPreviewState()
    {
        release(area);
        for (Light& l : attackMarkers)
            release(l);
        for (Light& l : formationMarkers)
            release(l);
    }
};

namespace commandpreview {

// The world scene's light on the order kind's distance field, made once.
// False (and no light) where the scene has no such field.
bool makeLight(ClientWorld& world, int32_t kind, ky::Ref<vorl::ren::LightInstance>& light);
// The light as `shown` says, its planet-frame position (and `sweep`, a
// capsule's axis, when not zero) carried into the world scene.
void showLight(ClientPlanet& planet, vorl::ren::LightInstance* light, const ClientView::RangeLight& shown,
               const ky::Vec3<float>& sweep = {0, 0, 0});

}  // namespace commandpreview

}  // namespace client
