// client::ClientView's skybox: one load at a time through the spec
// library's loader queue, completing on the main-thread queue, cancelled by
// the next load and by the view's end. A path that fails to load gives way
// to the default, loaded once in its place.
#include "client/game/ClientView.h"

#include "client/effects/SkyboxSpec.h"
#include "ky/Log.h"

namespace client {

void ClientView::setSkyboxSpec(const std::string& path)
{
    skyboxPath = path;
    loadSkybox();
}

void ClientView::loadSkybox()
{
    if (!specLib || !mainQueue)
        return;
    const std::string path = skyboxPath.empty() ? std::string(kDefaultSkyboxPath) : skyboxPath;
    skyboxLoad.start(
        *specLib, path,
        [this, path](const vorl::SkyboxSpec* spec) {
            if (spec) {
                skyboxSpec = spec;
                return;
            }
            // The default takes the failed path's place and is fetched once
            // at once; the sky drawn so far stays until it lands. A default
            // that fails too leaves it there (black space without one).
            KY_LOG(Error) << "skybox: could not load " << path << ", using " << kDefaultSkyboxPath;
            skyboxPath = kDefaultSkyboxPath;
            if (path != kDefaultSkyboxPath)
                loadSkybox();
        },
        *mainQueue, [this] { loadSkybox(); });
}

}  // namespace client
