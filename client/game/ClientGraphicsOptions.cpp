// The graphics and interface options the settings store holds: presets,
// virtual texture and shadow sizes, the display mode, the interface scale,
// the video volume scale and the resolution scaling levels.
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientOptions.h"
#include "client/ui/UIBridge.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/StringUtil.h"
#include "vorl/platform/Platform.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/VirtualTexture.h"

namespace co = clientoptions;

namespace client {

void ClientGame::setOptionGraphics(const std::string& value)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::setOptionGraphics");
    probe::ScopedZone scope(zone);
    // A preset: each key's watcher runs only when its value changes.
    vorl::SettingsStore& settings = context->settingsStore;
    settings.setValue("graphics.vte", value);
    settings.setValue("graphics.headlights", value);
    settings.setValue("graphics.shadows", value);
}

void ClientGame::setOptionVirtualTexture(const std::string& value)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::setOptionVirtualTexture");
    probe::ScopedZone scope(zone);
    RenderOptions& options = renderOptions();
    if (value == "low") {
        options.virtualTextureCacheSize = 1024;
        options.virtualTextureMipBias = 2.0f;
    } else if (value == "medium") {
        options.virtualTextureCacheSize = 2048;
        options.virtualTextureMipBias = 1.0f;
    } else {
        options.virtualTextureCacheSize = 4096;
        options.virtualTextureMipBias = 0.0f;
    }
    if (vorl::ren::VirtualTextureEngine* engine = renderer ? renderer->getVirtualTextureEngine() : nullptr) {
        const int32_t size = options.virtualTextureCacheSize;
        engine->configure(size, size, size / 32);
        engine->setMipBias(options.virtualTextureMipBias);
    }
}

void ClientGame::setOptionShadows(const std::string& value)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::setOptionShadows");
    probe::ScopedZone scope(zone);
    int32_t& size = renderOptions().shadowMapSize;
    if (value == "off")
        size = 0;
    else if (value == "low")
        size = 1024;
    else if (value == "medium")
        size = 1536;
    else if (value == "high")
        size = 2048;
    else if (value == "trel")
        size = 4096;
    // Any other text (case counts) keeps the size, and the maps are made
    // again at it.
    for (auto& [id, view] : views)
        if (Client* client = view->getClient())
            for (ClientPlanet* planet : client->getWorld().planets)
                if (planet)
                    planet->updateShadowMap(size);
}

void ClientGame::setOptionDisplayMode(const std::string& requested)
{
    const std::string value = co::forceFullscreen.isSet ? std::string("fullscreen") : requested;
    // Stored back: a watcher of an unchanged value does not run again.
    context->settingsStore.setValue("graphics.display_mode", value);
    const std::string lower = ky::toLower(value);
    // Desktop fullscreen raises the window too, where the platform can.
    if (lower == "windowed")
        platform->setWindowed(true);
    else if (lower == "fullscreen")
        platform->setWindowed(false);
}

float ClientGame::uiZoomLevel(float scale)
{
    return float(std::log(double(scale)) / std::log(1.2));
}

void ClientGame::setUIScale(const std::string& text)
{
    // The leading decimal number; none reads as 0.
    errno = 0;
    const double read = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(read) || read <= 0 || read > 1e6 || errno == ERANGE) {
        KY_LOG(Error) << "client::ClientGame::setUIScale: \"" << text << "\" is no scale above 0; ignored";
        return;
    }
    const float scale = float(read);
    if (scale == uiScale)
        return;
    uiScale = scale;
    // Every interface panel with a view takes the zoom level uiZoomLevel(scale).
    KY_LOG(Info) << "Interface scale " << scale << ", zoom level " << uiZoomLevel(scale);
    if (uiBridge)
        uiBridge->setUiScale(scale);
}

void ClientGame::setVideoVolumeScale(double scale)
{
    if (!std::isfinite(scale)) {
        KY_LOG(Error) << "client::ClientGame::setVideoVolumeScale: the scale is not finite; ignored";
        return;
    }
    // Every panel view's video volume is the "master" volume times this.
    videoVolumeScale = float(scale);
    if (uiBridge)
        uiBridge->setVolumeFactor(videoVolumeScale);
}

float ClientGame::resolutionScaleForLevel(double level)
{
    if (std::isnan(level) || level > 3)
        return 1.0f;
    if (level <= -2)
        return 0.5f;
    if (level <= -1)
        return 0.75f;
    if (level <= 0)
        return 1.0f;
    if (level <= 1)
        return 1.1f;
    if (level <= 2)
        return 1.5f;
    return 1.75f;
}

void ClientGame::setResolutionScalingLevel(double level)
{
    setResolutionScale(resolutionScaleForLevel(level));
}

}  // namespace client
