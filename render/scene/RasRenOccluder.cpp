/*
 * Passes an occluder's removal on to its scene while it has one.
 */
#include "render/scene/RasRenOccluder.h"

#include "render/scene/RasRenScene.h"

namespace vorl {

void RasRenOccluder::removeFromScene()
{
    if (scene)
        scene->removeOccluder(this);
}

}  // namespace vorl
