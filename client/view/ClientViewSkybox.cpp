// client::ClientView's skybox: one load at a time through the spec
// library's loader queue, completing on the main-thread queue, cancelled by
// the next load and by the view's end.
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
            // Once per failed load; the next load takes the default, and
            // until one succeeds no skybox is drawn (black space).
            KY_LOG(Error) << "skybox: could not load " << path << ", using " << kDefaultSkyboxPath << " next";
            skyboxPath = kDefaultSkyboxPath;
        },
        *mainQueue, [this] { loadSkybox(); });
}

}  // namespace client
