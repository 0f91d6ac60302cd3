/*
 * Removes an occluder through its scene; without a scene it does nothing.
 */
#include "vorl/render/RasRenOccluder.h"

#include "vorl/render/RasRenScene.h"

namespace vorl {

void RasRenOccluder::removeFromScene()
{
    if (scene)
        scene->removeOccluder(this);
}

}  // namespace vorl
