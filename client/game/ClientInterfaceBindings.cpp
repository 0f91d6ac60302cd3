// The interface's own switches: shown or hidden, the display mode and
// fullscreen, window focus, music pause, the unit spec tag, random planet
// names and the special chat switches.
#include "client/audio/MusicSystem.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientOptions.h"
#include "client/ui/UIBridge.h"
#include "ky/Log.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "planet/StockPlanetNames.h"
#include "vorl/platform/Platform.h"

namespace co = clientoptions;

namespace client {

void ClientGame::toggleUI()
{
    uiVisible = !uiVisible;
    if (clientInterface)
        clientInterface->shown = !clientInterface->shown;
    setupViewportStack();
}

void ClientGame::hideUI()
{
    if (uiVisible)
        toggleUI();
}

void ClientGame::showUI()
{
    if (!uiVisible)
        toggleUI();
}

void ClientGame::updateDisplaySettings(const std::string& json)
{
    if (!clientInterface)
        return;
    // Parsed whole first: text that is not JSON changes no field.
    ky::Json settings;
    try {
        settings = ky::Json::parse(json);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "client::ClientGame::updateDisplaySettings: the settings are not JSON: " << e.what();
        return;
    }
    readDisplaySettings(clientInterface->displaySettings, settings);
}

void ClientGame::requestDisplayMode()
{
    ky::Json message = ky::Json::makeObject();
    message.set("message_type", "display_mode");
    message.set("mode", platform->isWindowed() ? "WINDOWED" : "FULLSCREEN");
    message.set("locked", ky::Json(co::forceFullscreen.isSet));
    if (uiBridge)
        uiBridge->sendJsonMessage(message);
}

void ClientGame::toggleFullscreen()
{
    if (co::forceFullscreen.isSet)
        return;
    platform->setWindowed(!platform->isWindowed());
    requestDisplayMode();
}

void ClientGame::setFullscreen(bool windowed)
{
    // The flag says windowed; a locked display stays fullscreen.
    platform->setWindowed(co::forceFullscreen.isSet ? false : windowed);
    requestDisplayMode();
}

bool ClientGame::isWindowFocused()
{
    return platform->hasKeyboardFocus();
}

void ClientGame::debugReloadScene(int32_t panelIndex)
{
    if (!uiBridge || panelIndex < 0)
        return;
    UIBridge::Panel* panel = uiBridge->getPanel(uint64_t(panelIndex));
    if (!panel || !panel->isLive())
        return;
    // Its child panels belong to the page that made them.
    uiBridge->releaseDescendants(uint64_t(panelIndex), true);
    if (panel->view && !panel->url.empty())
        panel->view->load(panel->url);
}

void ClientGame::outOfGameNotification()
{
    platform->flashWindow();
}

void ClientGame::toggleMusic()
{
    musicPaused = !musicPaused;
    if (musicSystem)
        musicSystem->setMusicEnabled(!musicPaused);
}

void ClientGame::pauseMusic(bool paused)
{
    musicPaused = paused;
    if (musicSystem && !paused)
        musicSystem->setMusicEnabled(true);
}

std::string ClientGame::getCurrentMusic() const
{
    return musicSystem ? musicSystem->getMusic() : std::string();
}

void ClientGame::setUnitSpecTag(const std::string& tag)
{
    // The library is made again from the tag, after the binding returned:
    // the interface's call may still be reading the old one.
    if (context->specLib) {
        std::shared_ptr<ClientGame*> token = alive;
        platform->getMainThreadQueue().enqueue([token, tag] {
            if (*token)
                (*token)->applyUnitSpecTag(tag);
        });
        return;
    }
    applyUnitSpecTag(tag);
}

std::string ClientGame::getUnitSpecTag() const
{
    return context->specLib ? context->unitSpecTag : std::string();
}

std::string ClientGame::getRandomPlanetName()
{
    return std::string(stockPlanetName(random.next() % kStockPlanetNameCount));
}

bool ClientGame::chatSpecialMsg(const std::string& text)
{
    if (text.empty())
        return false;
    auto it = context->specialChatSwitches.find(text.substr(1));
    if (it == context->specialChatSwitches.end())
        return false;
    it->second = !it->second;
    return true;
}

}  // namespace client
