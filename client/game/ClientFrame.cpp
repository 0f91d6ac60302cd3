// The client game's frame, its event dispatch and the renderer's viewport
// stack.
#include <algorithm>

#include "client/audio/AudioWrapper.h"
#include "client/camera/Camera.h"
#include "client/editor/SystemEditorView.h"
#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientOptions.h"
#include "client/game/Holodeck.h"
#include "client/net/ServerLink.h"
#include "client/ui/CoherentUI.h"
#include "client/ui/StateFeeds.h"
#include "client/ui/UIBridge.h"
#include "client/online/OnlineServices.h"
#include "client/view/HolodeckCamera.h"
#include "client/online/PlatformServices.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "render/ras/Rasterizer.h"
#include "vorl/canvas/StatsOverlay.h"
#include "vorl/platform/KeyCodes.h"
#include "vorl/platform/Platform.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace co = clientoptions;

namespace client {

void ClientGame::updateAndPresent(vorl::Profiler& profiler, float seconds)
{
    static const uint32_t updateZone = probe::registerZoneName("update");
    static const uint32_t interfaceZone = probe::registerZoneName("Interface");
    static const uint32_t coherentZone = probe::registerZoneName("Coherent");
    static const uint32_t holodecksZone = probe::registerZoneName("Holodecks");
    static const uint32_t postUpdateZone = probe::registerZoneName("Views Post Update");
    static const uint32_t audioZone = probe::registerZoneName("Audio");
    static const uint32_t presentZone = probe::registerZoneName("present");

    profiler.beginScope("update");
    {
        probe::ScopedZone update(updateZone);
        // The store's callbacks (client/online/StoreLayer.h).
        if (onlineServices)
            onlineServices->runCallbacks();
        if (discordCore) {
            const int32_t result = discordCore->runCallbacks();
            if (result != 0) {
                KY_LOG(Info) << "Discord RunCallbacks failed " << result;
                if (result == platformservices::kDiscordNotRunning)
                    discordCore.reset();
            }
        }
        if (systemEditor)
            systemEditor->update(seconds, {}, keyboardAllowed);
        platform->getInputState().grabCursor =
            !co::nomouselock.isSet && mouseLock && !mouseConstraints.empty() && mouseConstraints.back();
        {
            // The client interface's update, which comes with the client
            // views, goes before the bridge's.
            probe::ScopedZone zone(interfaceZone);
            clientInterface->armies.update(*clientInterface,
                                           focusedHolodeck && focusedHolodeck->getView().getClient());
            refreshSelection();
            if (uiBridge)
                pushSelectionFeed(*uiBridge, clientInterface->selection);
            if (uiBridge)
                uiBridge->update();
        }
        {
            probe::ScopedZone zone(coherentZone);
            if (coherentUI)
                coherentUI->update();
        }
        {
            probe::ScopedZone zone(holodecksZone);
            if (viewportStackDirty)
                setupViewportStack();
            // Each holodeck's frame, in id order: its camera, hover and
            // tracking, and (the focused one's) the world's listener.
            for (auto& [id, view] : views)
                view->audioListener.set = false;
            for (const auto& h : holodecks)
                if (h)
                    h->update(seconds);
            // The views' world scenes (canvases, models, the belt's turn),
            // here while nothing draws them.
            for (auto& [id, view] : views)
                if (Client* client = view->getClient())
                    client->getWorld().updateScene(client->timescope().getTimescope().time);
            // The camera each view's entities are seen through this frame:
            // the focused holodeck's where it shows the view, else the
            // first holodeck's that does; none without one.
            for (auto& [id, view] : views)
                view->frameCamera = nullptr;
            if (focusedHolodeck)
                focusedHolodeck->getView().frameCamera = &focusedHolodeck->getCamera();
            for (const auto& h : holodecks)
                if (h && !h->getView().frameCamera)
                    h->getView().frameCamera = &h->getCamera();
            // The calls of the clicks this frame gave the pages (orders,
            // the time bar's seek) run here, over the hover of the
            // pointer's new place, instead of a frame later.
            if (coherentUI)
                coherentUI->settleInput();
            // A view whose time the interface has just moved (the time
            // bar's seek, a binding answered above) steps here, on this
            // thread while the frame's worker is idle, and its scene is
            // brought to the new time again: this frame's feeds and present
            // show that time. Beside the present (frameWork, which skips it
            // this frame) it would show a frame later, 30-75 ms on llvmpipe.
            // Its stream steps first, without moving on (a step of 0 s): the
            // request goes out now and a seek shows from the histories held
            // at once. The stream's own step is the frame work's, so without
            // this the view would step at the old time here and show the new
            // one two frames later.
            viewsSteppedEarly.clear();
            if (!simTerminatedPending)
                for (auto& [id, view] : views)
                    if (Client* client = view->getClient(); client && client->timescope().requestPending) {
                        if (client->timescope().getViewer())
                            client->timescope().step(0);
                        view->update(seconds);
                        client->getWorld().updateScene(client->timescope().getTimescope().time);
                        viewsSteppedEarly.push_back(view.get());
                    }
        }
        {
            // Each view's after-update step comes with the game views.
            probe::ScopedZone zone(postUpdateZone);
            for (auto& [id, view] : views)
                view->postUpdate();
            // The poses and particle records the views' last step staged go
            // into the renderer's instances and groups here, while the
            // frame's worker is idle: the present below draws them beside
            // the views' next step.
            for (auto& [id, view] : views)
                if (Client* client = view->getClient())
                    client->commitStaged();
            if (systemEditor)
                systemEditor->postUpdate(seconds);
            if (uiBridge)
                for (auto& [id, view] : views)
                    pushViewFeeds(*uiBridge, id, *view, *clientInterface);
            updateWatchList();
        }
        updateStatsOverlay();
        {
            probe::ScopedZone zone(audioZone);
            updateAudioListener();
        }
        // No list of every visible holodeck's camera is kept for the views:
        // each view's particle worlds take the one camera it is seen
        // through this frame as their viewer (client::Client::updateCamera).
    }
    profiler.endScope();

    profiler.beginScope("present");
    {
        probe::ScopedZone present(presentZone);
        if (renderer)
            renderer->beginFrame();
        // The views' step leaves its commits (animated models' poses,
        // entity effects, icons and bars) to the next frame's post-update:
        // the present reads the instances and groups they fill, so the step
        // may run beside it.
        for (auto& [id, view] : views)
            if (Client* client = view->getClient())
                client->deferCommits = true;
        frameWorkDone.set(false);
        getParallelForDriver().enqueue(1, 0, [this, seconds](uint64_t, uint64_t, uint64_t) { frameWork(seconds); });
        if (renderer)
            renderer->present();
        // The feeds pushed above now describe what the window shows.
        if (uiBridge)
            uiBridge->notePresented();
        frameWorkDone.wait();
    }
    profiler.endScope();
    // The server link's reports of the work item, then the pending sim
    // notices, on this thread.
    serverLink->afterFrameWork();
}

void ClientGame::frameWork(float seconds)
{
    // The LAN lookout's and the server connection's steps, then the game
    // views' client worlds over the streams just read (none while a sim
    // termination waits: their worlds go with it). The present beside them
    // reads only the renderer's side: the views' commits wait for
    // the next frame's post-update (Client::commitStaged). Nothing else
    // on the main thread touches what they touch until the frame's wait
    // ends.
    serverLink->frameWork(seconds);
    if (!simTerminatedPending)
        for (auto& [id, view] : views)
            if (std::find(viewsSteppedEarly.begin(), viewsSteppedEarly.end(), view.get()) == viewsSteppedEarly.end())
                view->update(seconds);
    // The loader's transfers run on its own thread and report to their
    // queues by themselves; a pump only brings due results forward, and it
    // waits for that thread. It is worth its wait only while a transfer is
    // in flight (downloads are the loader's only users so far).
    if (httpLoader && downloadManager->anyDownloading())
        httpLoader->pump();
    frameWorkDone.set(true);
}

void ClientGame::updateStatsOverlay()
{
    static const uint32_t zone = probe::registerZoneName("Stats Panel");
    if (!statsOverlay)
        return;
    probe::ScopedZone scope(zone);
    if (profileSource == 2) {
        // The rasterizer's live GPU bytes, by category and kind. The node
        // keys its counters by the name's address: each name is kept once.
        gpuMemoryNode.memoryView = 1;
        gpuMemoryNode.counters.clear();
        for (const auto& [name, bytes] : platform->getRasterizer().memoryTracker().report())
            gpuMemoryNode.counters[gpuMemoryNames.insert(name).first->c_str()] = bytes;
    }
    statsOverlay->update();
}

void ClientGame::updateAudioListener()
{
    if (!audio)
        return;
    // At the focused holodeck's camera (looking along its local -z, its
    // local y up), still; without one at the origin, facing +Y with +Z up.
    if (focusedHolodeck) {
        const ky::Mat4& m = focusedHolodeck->getCamera().getCameraToWorld();
        audio->setListener(m.translation(), {-m.m[8], -m.m[9], -m.m[10]}, {m.m[4], m.m[5], m.m[6]}, {0, 0, 0});
    } else {
        audio->setListener({0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0});
    }
    audio->update();
}

void ClientGame::dispatch(vorl::UIEvent& event)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::dispatch");
    static const uint32_t resizeZone = probe::registerZoneName("client::ClientGame::resizeWindow");
    probe::ScopedZone scope(zone);
    if (!uiHostReady)
        return;
    // The UI bridge sees every event first; a click on a page is its alone.
    if (uiBridge && uiBridge->handleInputEvent(event))
        return;
    if (event.type == vorl::UIEvent::Resize) {
        probe::ScopedZone resize(resizeZone);
        windowWidth = event.a;
        windowHeight = event.b;
        if (uiBridge)
            uiBridge->resize(windowWidth, windowHeight);
        setupViewportStack();
    }
    const bool keyPress = event.type == vorl::UIEvent::Key && event.b == 0;
    const bool capsLock = event.type == vorl::UIEvent::Key && event.a == vorl::KeyCapsLock;
    if (!keyboardAllowed && !keyPress && !capsLock)
        return;
    clientInterface->input.setAudio(getAudio());
    clientInterface->input.handleInputEvent(event);
    // The order-display keys: shift held, caps lock on (the views' camera
    // step turns them into their flags).
    clientInterface->cameraKeyAction[0] = clientInterface->input.shiftDown;
    clientInterface->cameraKeyAction[1] = clientInterface->input.capsLockOn;
    if (focusedHolodeck) {
        focusedHolodeck->getViewCamera().handleInputEvent(event);
        focusedHolodeck->updateMusic();
    }
    // A click ends the tracking of the holodeck it lands in (the topmost
    // there): a first-button click, or a second-button one for a
    // spectator or in a point-of-view camera.
    if (event.type == vorl::UIEvent::MouseButton && ((uint32_t(event.b) >> 16) & 1) == 0) {
        const int32_t button = int32_t((uint32_t(event.b) >> 8) & 0xFF);
        const int32_t x = int16_t(event.a & 0xFFFF), y = int16_t(uint32_t(event.a) >> 16);
        const std::vector<Holodeck*> order = holodeckDrawOrder(holodecks);
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            const Holodeck::PixelRect& r = (*it)->viewport;
            if ((*it)->visible && x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
                (*it)->endTrackingOnClick(clientInterface->isObserver(), button == vorl::MouseRight);
                break;
            }
        }
    }
    // Missing caller: a camera controller's input tool takes the event
    // before the camera once controllers carry tools.
    if (systemEditor)
        systemEditor->handleInputEvent(event);
}

std::vector<Holodeck*> ClientGame::holodeckDrawOrder(const std::vector<std::unique_ptr<Holodeck>>& holodecks)
{
    std::vector<Holodeck*> order;
    for (const auto& h : holodecks)
        if (h)
            order.push_back(h.get());
    // Stable over the id order of the vector: equal z-indices draw in id
    // order. (z-indices are finite: createHolodeck refuses others.)
    std::stable_sort(order.begin(), order.end(),
                     [](const Holodeck* a, const Holodeck* b) { return a->zIndex < b->zIndex; });
    return order;
}

void ClientGame::setupViewportStack()
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::setupViewportStack");
    probe::ScopedZone scope(zone);
    if (!renderer)
        return;
    // The system editor's two viewports come first once it exists.
    renderer->clearViewports();
    if (systemEditor)
        systemEditor->addViewports(windowWidth, windowHeight);
    // Each holodeck lays itself out for the window and, when visible,
    // pushes its two viewports, in drawing order.
    for (Holodeck* holodeck : holodeckDrawOrder(holodecks))
        holodeck->setScreenSize(windowWidth, windowHeight);
    viewportStackDirty = false;
    // The interface over the world, when it is shown.
    if (uiBridge && uiVisible)
        uiBridge->addUiViewport();
    if (statsOverlay) {
        statsOverlay->setRect({0, 0, windowWidth, windowHeight});
        if (statsOverlay->isVisible() && statsOverlay->getViewport())
            renderer->addViewport(statsOverlay->getViewport());
    }
}

}  // namespace client
