// vorl::RasRenOccluder: a sphere that scene owners register with their scene.
// It is kept in the scene's occluder list; no drawing reads it yet.
#pragma once

#include "vorl/render/Scene.h"

namespace vorl {

class RasRenScene;

class RasRenOccluder : public ren::Occluder {
public:
    explicit RasRenOccluder(RasRenScene* scene) : scene(scene) {}

    void setSphere(float cx, float cy, float cz, float r) override
    {
        x = cx;
        y = cy;
        z = cz;
        radius = r;
    }
    // Deferred to the end of the frame while the scene is in one.
    void removeFromScene() override;

    RasRenScene* scene;  // cleared when the scene dies
    float x = 0;
    float y = 0;
    float z = 0;
    float radius = -1;
};

}  // namespace vorl
