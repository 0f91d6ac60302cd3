// The client game's side of the system editor: "start_system_editor"
// makes a new editor view (replacing an old one) over the game's renderer,
// puts its viewports first on screen and routes the editor's "execute"
// commands to it. The view lives until the next start or the game's end
// ("reset_game_state" ends it too).
#include <cmath>
#include <memory>
#include <vector>

#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorView.h"
#include "client/game/ClientGame.h"
#include "client/ui/UIBridge.h"
#include "ky/Log.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/platform/Platform.h"
#include "vorl/threads/ThreadPool.h"

namespace client {

void ClientGame::startSystemEditor()
{
    if (!renderer) {
        KY_LOG(Error) << "start_system_editor: no renderer yet";
        return;
    }
    // The old view goes first: its planets' builds end before the new
    // view's world starts.
    systemEditor.reset();
    systemEditor = std::make_shared<SystemEditorView>(
        *context, *renderer,
        // The bridge at the time of sending: it may be made again.
        [this](const ky::Json& message) {
            if (uiBridge)
                uiBridge->sendJsonMessage(message, 1);
        },
        // The pool is made on first use: a client that has built no game
        // planet yet has none, and the editor refused every build.
        &platform->getMainThreadQueue(), &getBackgroundTaskQueue());
    systemEditor->world.iconAtlas = iconAtlas.get();
    setupViewportStack();

    auto editor = [this](auto&& step) {
        return [this, step](const ky::Json& value) {
            if (systemEditor)
                step(*systemEditor, value);
        };
    };
    using V = SystemEditorView;
    using J = ky::Json;
    registerExecuteCommand("add_planet", editor([](V& v, const J& j) { v.addPlanet(j); }));
    registerExecuteCommand("update_planet_spec", editor([](V& v, const J& j) { v.updatePlanetSpec(j); }));
    registerExecuteCommand("remove_planet", editor([](V& v, const J&) { v.removeSelectedPlanet(); }));
    registerExecuteCommand("remove_all_planets", editor([](V& v, const J&) { v.removeAllPlanets(); }));
    // "remove_target_planets" and "update_target_planets" stay the game's
    // own (ClientViews.cpp), which act on this view.
    registerExecuteCommand("set_start_planet", editor([](V& v, const J& j) {
        const double n = j.get("index").toNumber(-1);
        if (n >= 0 && n < 18446744073709551616.0)
            v.setStartPlanet(uint64_t(n));
    }));
    registerExecuteCommand("toggle_stellar_grid", editor([](V& v, const J&) { v.toggleStellarGrid(); }));
    registerExecuteCommand("cancel", editor([](V& v, const J&) {
        if (v.attachedPlanet) {
            v.removeSelectedPlanet();
        } else if (v.selectedPlanet && v.grabbingBrush) {
            // A carried brush goes back first; the selection stays.
            v.releaseCsg();
        } else if (v.selectedPlanet) {
            v.selectedPlanet->clearEditPreviews();
            v.selectedPlanet = nullptr;
            v.sendSelectedPlanetIndex();
        }
    }));
    // The clock stands still by default; planets are dragged only then.
    registerExecuteCommand("pause", editor([](V& v, const J& j) {
        v.paused = j.get("paused").toBool(true);
        if (!v.paused)
            for (SystemEditorPlanet* planet : v.world.planets)
                planet->clearEditPreviews();
    }));
    registerExecuteCommand("set_planet_offset", editor([](V& v, const J& j) { v.setPlanetOffset(j); }));
    registerExecuteCommand("update_planet_num_armies", editor([](V& v, const J& j) {
        const double n = j.get("num_armies").toNumber(0);
        v.setNumLandingZoneArmies(std::isfinite(n) ? int32_t(std::fmax(-2147483648.0, std::fmin(2147483647.0, n))) : 0);
    }));
    // The editor's own calls, on the page that asked for it (none for a
    // call from C++).
    if (callingView)
        SystemEditorView::bindCalls(*callingView, *this);
}

}  // namespace client
