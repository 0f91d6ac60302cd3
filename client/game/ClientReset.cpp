// Ending one game and returning to a clean state for the next, rebuilding the
// spec library when the unit spec tag changes, and the local mods.
#include "client/audio/AudioWrapper.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/Holodeck.h"
#include "client/game/ClientOptions.h"
#include "client/net/ServerLink.h"
#include "client/online/GameOnline.h"
#include "client/ui/SpecFileHandler.h"
#include "ky/Event.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "specs/UnitTypeDB.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/platform/Platform.h"
#include "vorl/render/Renderer.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/threads/ThreadPool.h"
#include "specs/UnitTypeDB.h"

namespace co = clientoptions;

namespace client {

void ClientGame::destroyHolodecks()
{
    // The focused holodeck (the client interface's current one) goes with
    // them, and the free ids are forgotten.
    focusedHolodeck = nullptr;
    holodecks.clear();
    freeHolodeckIds.clear();
    viewportStackDirty = true;
}

void ClientGame::recreateInterface()
{
    // The interface starts again with no selection and no player army; it
    // keeps the army ids, its vision and control flags, the display
    // settings and the display toggles. The watch list starts again.
    if (clientInterface) {
        std::vector<int32_t> ids = clientInterface->getArmyIdList();
        const bool shown = clientInterface->shown;
        const DisplaySettings display = clientInterface->displaySettings;
        const InterfaceDisplayState toggles = clientInterface->displayState;  // the "arch.toggle..." flags
        InterfaceArmies armies = clientInterface->armies;  // vision and control flags
        *clientInterface = ClientInterface();
        clientInterface->setArmyIdList(std::move(ids));
        clientInterface->shown = shown;
        clientInterface->displaySettings = display;
        clientInterface->displayState = toggles;
        clientInterface->armies = std::move(armies);
    }
    resetWatchList();
}

void ClientGame::resetGameStateInternal(const std::string& content)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::resetGameStateInternal");
    KY_LOG(Info) << "client::ClientGame::resetGameStateInternal";
    probe::ScopedZone scope(zone);
    clearMouseConstraintFlags();
    systemEditor.reset();  // its planets' builds end first
    if (audio)
        audio->resetCueMods();
    destroyHolodecks();
    destroyViews();
    recreateInterface();
    simulationActive = false;
    // The server connection, the game configuration in use, the decoded
    // planets and the server-provided mods go; the compressed mod data flag
    // is cleared with them.
    serverLink->resetGame();
    setupViewportStack();
    if (mountContent(content) && !co::nomods.isSet)
        reloadLocalMods();
}

void ClientGame::resetGameState()
{
    resetGameStateInternal(getActiveContent());
}

void ClientGame::reloadLocalMods()
{
    // The local client mods ("/stock_mods/client/" then "/client_mods/", list
    // "/client_mods/mods.json") are loaded and mounted, and the server mods
    // ("/stock_mods/server/" then "/server_mods/") loaded for the server's
    // bundle, by the local mod collections of the online services; the
    // bundle for the server is rebuilt from them.
    reloadGameLocalMods(*this);
    if (serverLink)
        serverLink->publishServerMods();
}

void ClientGame::resetSpecLib()
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::resetSpecLib");
    probe::ScopedZone scope(zone);
    destroyHolodecks();
    destroyViews();
    systemEditor.reset();  // its planets and skybox come from the old library
    // The planet builders and their texture bindings go before the library
    // they read (the game configuration stays).
    if (serverLink)
        serverLink->dropConfiguredPlanets();

    // One thread, tasks in order: once this task runs, every loading task
    // queued before it has finished, and none still reads the old library.
    {
        ky::Event drained(false);
        loaderPool->enqueue([&drained] { drained.set(true); });
        drained.wait();
    }
    resourceSystem->releaseAll();
    auto specLib = std::make_unique<vorl::SpecLib>(
        platform->getFilesystem(), resourceSystem.get(), settingsCache.get(),
        renderer ? renderer->getMeshFactory() : nullptr, renderer ? renderer->getTextureFactory() : nullptr,
        *loaderPool, context->texturePool.get());
    // The spec files the pages load come from the new library from here on
    // (the handler's lock waits out a load under way, and its cache goes).
    if (specFiles)
        specFiles->installSpecLib(specLib.get());
    context->taggedUnitTypes.reset();
    context->plainUnitTypes.reset();
    context->specLib = std::move(specLib);
    recreateInterface();
    if (serverLink)
        serverLink->buildConfiguredPlanets();
    setupViewportStack();
}

}  // namespace client
