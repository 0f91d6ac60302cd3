// The client game's bindings: the names the interface calls the client by,
// each adapting the call's values (texts, booleans, numbers) to one
// operation and its result back. The UI host installs the table on every
// view of the game's own schemes.
#include "client/game/ClientGame.h"

#include <cmath>
#include <limits>

#include "client/audio/AudioWrapper.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientOptions.h"
#include "client/game/Holodeck.h"
#include "client/game/ClientView.h"
#include "client/net/ServerLink.h"
#include "client/online/DownloadManager.h"
#include "client/online/GameOnline.h"
#include "client/view/HolodeckCamera.h"
#include "ky/Log.h"
#include "ky/Saturate.h"
#include "vorl/canvas/StatsOverlay.h"
#include "vorl/platform/Platform.h"
#include "vorl/profiler/Profiler.h"

namespace client {

namespace {

std::string text(const ky::Json& args, uint64_t i) { return args.at(i).toString(); }
bool flag(const ky::Json& args, uint64_t i) { return args.at(i).toBool(false); }
float real(const ky::Json& args, uint64_t i) { return float(args.at(i).toNumber(0)); }
// The value as it came: the handler checks its range (NaN for a missing or
// non-numeric argument).
double number(const ky::Json& args, uint64_t i)
{
    return args.at(i).toNumber(std::numeric_limits<double>::quiet_NaN());
}
int32_t integer(const ky::Json& args, uint64_t i) { return ky::saturatingInt32(args.at(i).toNumber(0)); }

std::string compact(const ky::Json& value)
{
    return value.toString("null");
}

}  // namespace

const std::vector<ClientGame::Binding>& ClientGame::bindingTable()
{
    using G = ClientGame;
    using J = ky::Json;
    // The online bindings (client/online/) follow; the game-wide table takes
    // them over when it lands.
    static const std::vector<Binding> table = withOnlineBindings({
        // Memory and zip mounts.
        {"file.mountMemoryFiles", [](G& g, const J& a) -> J { return g.fileMountMemoryFiles(text(a, 0)); }},
        {"file.unmountAllMemoryFiles", [](G& g, const J&) -> J { g.fileUnmountAllMemoryFiles(); return J(); }},
        {"zip.mount", [](G& g, const J& a) -> J { return g.fileMountZipFile(text(a, 0), text(a, 1), flag(a, 2)); }},
        {"zip.mountMany", [](G& g, const J& a) -> J { return g.zipMountMany(text(a, 0)); }},
        {"zip.catalog", [](G& g, const J& a) -> J { return g.zipCatalog(text(a, 0)); }},
        // Content.
        {"content.setActive", [](G& g, const J& a) -> J { g.setActiveContent(text(a, 0)); return J(); }},
        {"content.mountUntilReset", [](G& g, const J& a) -> J { return g.mountContentUntilReset(text(a, 0)); }},
        {"reset_game_state", [](G& g, const J&) -> J { g.resetGameState(); return J(); }},
        // Locale and small view calls.
        {"loc.setCurrentLocale", [](G& g, const J& a) -> J { g.setCurrentLocale(text(a, 0)); return J(); }},
        {"loc.getCurrentLocale", [](G& g, const J&) -> J { return g.getCurrentLocale(); }},
        {"vision.setVisionMask", [](G& g, const J& a) -> J { g.setVisionMask(text(a, 0)); return J(); }},
        {"data.request_unit_data", [](G& g, const J& a) -> J { return g.requestUnitData(integer(a, 0)); }},
        {"request_spec_data", [](G& g, const J& a) -> J { return g.requestUnitData(integer(a, 0)); }},
        {"game.debug.menuDocumentReady", [](G& g, const J&) -> J { g.menuDocumentReady(); return J(); }},
        // Downloads: each answers with the record's compact JSON text.
        {"download.start",
         [](G& g, const J& a) -> J {
             return compact(g.getDownloadManager().start(text(a, 0), text(a, 1), real(a, 2), 5.0f));
         }},
        {"download.cancel", [](G& g, const J& a) -> J { return compact(g.getDownloadManager().cancel(text(a, 0))); }},
        {"download.progress",
         [](G& g, const J& a) -> J { return compact(g.getDownloadManager().progress(text(a, 0))); }},
        {"download.status", [](G& g, const J& a) -> J { return compact(g.getDownloadManager().status(text(a, 0))); }},
        {"download.delete", [](G& g, const J& a) -> J { return compact(g.getDownloadManager().remove(text(a, 0))); }},
        {"download.list", [](G&, const J&) -> J { return "[]"; }},
        {"download.move", [](G&, const J&) -> J { return false; }},
        // Service endpoints and web pages.
        {"game.getSetupInfo", [](G& g, const J&) -> J { return g.getSetupInfo(); }},
        {"web.launchPage", [](G& g, const J& a) -> J { g.launchWebPage(text(a, 0)); return J(); }},
        {"youtube.launchPage", [](G& g, const J& a) -> J { g.launchVideoPage(text(a, 0)); return J(); }},
        {"web.launchRetrievePasswordPage", [](G& g, const J&) -> J { g.launchRetrievePasswordPage(); return J(); }},
        {"twitch.launchTwitchPage", [](G& g, const J& a) -> J { g.launchStreamPage(text(a, 0)); return J(); }},
        // The interface's memory, crash reason and default skybox.
        {"memory.store",
         [](G& g, const J& a) -> J { return g.memoryStore(text(a, 0), text(a, 1), flag(a, 2)); }},
        {"memory.load", [](G& g, const J& a) -> J { return g.memoryLoad(text(a, 0)); }},
        {"memory.clear", [](G& g, const J& a) -> J { return g.memoryClear(text(a, 0)); }},
        {"memory.list", [](G& g, const J& a) -> J { return g.memoryList(text(a, 0)); }},
        {"game.getCrashReason", [](G& g, const J&) -> J { return g.getCrashReason(); }},
        {"game.clearCrashReason", [](G& g, const J&) -> J { g.clearCrashReason(); return J(); }},
        {"skybox.setDefaultSpec", [](G& g, const J& a) -> J { g.setDefaultSkyboxSpec(text(a, 0)); return J(); }},
        // The console and its log.
        {"console_exec", [](G& g, const J& a) -> J { g.consoleExec(text(a, 0)); return J(); }},
        {"get_log_history", [](G& g, const J&) -> J { return g.getLogHistory(); }},
        {"game.toggleStatsPanel", [](G& g, const J&) -> J { g.toggleStatsPanel(); return J(); }},
        // The server link (client/net/ServerLink.h).
        {"net.connect", [](G& g, const J& a) -> J { g.getServerLink().netConnect(text(a, 0), text(a, 1)); return J(); }},
        {"conn_send_message", [](G& g, const J& a) -> J { g.getServerLink().connSendMessage(text(a, 0)); return J(); }},
        {"send_launch_message", [](G& g, const J&) -> J { g.getServerLink().sendLandingLocationSelected(); return J(); }},
        {"launch_commander", [](G& g, const J&) -> J { g.getServerLink().handleLaunchSuccess(); return J(); }},
        {"enable_lan_lookout", [](G& g, const J&) -> J { g.getServerLink().enableLanLookout(); return J(); }},
        {"disable_lan_lookout", [](G& g, const J&) -> J { g.getServerLink().disableLanLookout(); return J(); }},
        {"time.control", [](G& g, const J& a) -> J { g.getServerLink().timeControl(integer(a, 0)); return J(); }},
        {"time.pause", [](G& g, const J& a) -> J { g.timePause(integer(a, 0)); return J(); }},
        {"time.resume", [](G& g, const J& a) -> J { g.timeResume(integer(a, 0)); return J(); }},
        {"time.set", [](G& g, const J& a) -> J { g.timeSet(number(a, 0), integer(a, 1)); return J(); }},
        {"time.skip", [](G& g, const J& a) -> J { g.timeSkip(number(a, 0), integer(a, 1)); return J(); }},
        {"time.play", [](G& g, const J& a) -> J { g.timePlay(number(a, 0), integer(a, 1)); return J(); }},
        {"time.frameBack", [](G& g, const J& a) -> J { g.timeFrameStep(false, integer(a, 0)); return J(); }},
        {"time.frameForward", [](G& g, const J& a) -> J { g.timeFrameStep(true, integer(a, 0)); return J(); }},
        // Selection, unit commands and world views.
        {"select.byIds", [](G& g, const J& a) -> J { return g.selectByIds(a.at(0)); }},
        {"select.allCombatUnits", [](G& g, const J&) -> J {
             g.selectPlayerUnits("client::ClientInterface::selectAllCombatUnits", " no view", G::UnitKind::Combat);
             return J();
         }},
        {"select.allFabbers", [](G& g, const J&) -> J {
             g.selectPlayerUnits("client::ClientInterface::selectAllFabbers", " no view", G::UnitKind::Fabber);
             return J();
         }},
        {"select.allFactories", [](G& g, const J&) -> J {
             g.selectPlayerUnits("client::ClientInterface::selectAllFactories", " no view", G::UnitKind::Factory);
             return J();
         }},
        {"select.allLandCombatUnits", [](G& g, const J&) -> J {
             g.selectPlayerUnits("client::ClientInterface::selectAllLandCombatUnits", " no view or world",
                                 G::UnitKind::LandCombat);
             return J();
         }},
        {"select.allAirCombatUnits", [](G& g, const J&) -> J {
             g.selectPlayerUnits("client::ClientInterface::selectAllAirCombatUnits", " no view", G::UnitKind::AirCombat);
             return J();
         }},
        {"select.allNavalCombatUnits", [](G& g, const J&) -> J {
             g.selectPlayerUnits("client::ClientInterface::selectAllNavalCombatUnits", " no view",
                                 G::UnitKind::NavalCombat);
             return J();
         }},
        {"select.allIdleFactories", [](G& g, const J&) -> J {
             g.selectPlayerUnits(nullptr, nullptr, G::UnitKind::IdleFactory);
             return J();
         }},
        {"select.commander", [](G& g, const J&) -> J {
             g.selectCommander(g.getClientInterface().getPlayerArmy());
             return J();
         }},
        {"select.armyCommanders", [](G& g, const J& a) -> J { g.selectCommander(integer(a, 0)); return J(); }},
        {"select.unitsOnPlanetWithTypeFilter", [](G& g, const J& a) -> J {
             g.selectUnitsOnPlanetWithTypeFilter(integer(a, 0), text(a, 1), text(a, 2), text(a, 3));
             return J();
         }},
        {"select.idleFabbersWithTypeFilter", [](G& g, const J& a) -> J {
             g.selectIdleWithTypeFilter(true, text(a, 1), text(a, 2), text(a, 3));
             return J();
         }},
        {"select.idleFactoriesWithTypeFilter", [](G& g, const J& a) -> J {
             g.selectIdleWithTypeFilter(false, text(a, 1), text(a, 2), text(a, 3));
             return J();
         }},
        {"select.fromCurrentSelectionWithTypeFilter", [](G& g, const J& a) -> J {
             g.selectFromCurrentSelectionWithTypeFilter(text(a, 0), text(a, 1), text(a, 2));
             return J();
         }},
        {"select.recallGroup", [](G& g, const J& a) -> J { g.selectRecallGroup(integer(a, 0), text(a, 1)); return J(); }},
        {"select.recallGroupWithTypeFilter", [](G& g, const J& a) -> J {
             g.selectRecallGroupWithTypeFilter(integer(a, 0), text(a, 1), text(a, 2), text(a, 3));
             return J();
         }},
        {"select.captureGroup", [](G& g, const J& a) -> J { g.selectCaptureGroup(integer(a, 0)); return J(); }},
        {"select.forgetGroup", [](G& g, const J& a) -> J { g.selectForgetGroup(integer(a, 0)); return J(); }},
        {"select.empty", [](G& g, const J&) -> J { g.selectEmpty(); return J(); }},
        {"unit.selfDestruct", [](G& g, const J&) -> J { g.unitSelfDestruct(); return J(); }},
        {"unit.build",
         [](G& g, const J& a) -> J { return g.unitBuild(text(a, 0), number(a, 1), number(a, 2), false); }},
        {"unit.targetCommand",
         [](G& g, const J& a) -> J { return g.unitTargetCommand(text(a, 0), a.at(1), flag(a, 2)); }},
        {"unit.cancelBuild",
         [](G& g, const J& a) -> J { return g.unitBuild(text(a, 0), number(a, 1), number(a, 2), true); }},
        {"worldview.arePlanetsReady",
         [](G& g, const J& a) -> J {
             ClientView* view = g.getOrCreateView(integer(a, 0));
             return view && view->arePlanetsReady();
         }},
        {"worldview.whenPlanetsReady",
         [](G& g, const J& a) -> J { return double(g.worldViewWhenPlanetsReady(number(a, 0), integer(a, 1))); }},
        {"worldview.selectByTypes",
         [](G& g, const J& a) -> J { return g.worldViewSelectByTypes(integer(a, 0), text(a, 1), a.at(2)); }},
        {"select.byTypes", [](G& g, const J& a) -> J { return g.worldViewSelectByTypes(0, text(a, 0), a.at(1)); }},
        {"worldview.getArmyUnits",
         [](G& g, const J& a) -> J { return g.worldViewGetArmyUnits(integer(a, 0), integer(a, 1), integer(a, 2)); }},
        {"worldview.getUnitState",
         [](G& g, const J& a) -> J { return g.worldViewGetUnitState(integer(a, 0), a.at(1)); }},
        {"worldview.puppet",
         [](G& g, const J& a) -> J { return g.worldViewPuppet(integer(a, 0), a.at(1), flag(a, 2)); }},
        {"worldview.unPuppet",
         [](G& g, const J& a) -> J { return g.worldViewUnPuppet(integer(a, 0), a.at(1), flag(a, 2)); }},
        {"worldview.movePuppet", [](G& g, const J& a) -> J { return g.worldViewMovePuppet(integer(a, 0), a.at(1)); }},
        {"worldview.getPuppet", [](G& g, const J& a) -> J { return g.worldViewGetPuppet(integer(a, 0), a.at(1)); }},
        {"worldview.getAllPuppets",
         [](G& g, const J& a) -> J { return g.worldViewGetAllPuppets(integer(a, 0), flag(a, 1)); }},
        {"worldview.clearPuppets", [](G& g, const J& a) -> J { g.worldViewClearPuppets(integer(a, 0)); return J(); }},
        {"worldview.sendOrder", [](G& g, const J& a) -> J { ClientView* v = g.findView(integer(a, 0)); return v ? v->sendOrder(a.at(1)) : J(false); }},
        {"worldview.setServerCulling",
         [](G& g, const J& a) -> J { g.worldViewSetServerCulling(integer(a, 0), flag(a, 1)); return J(); }},
        // Graphics options.
        {"ui.setUIScale", [](G& g, const J& a) -> J { g.setUIScale(text(a, 0)); return J(); }},
        // Camera and input settings.
        {"set_option", [](G& g, const J& a) -> J { g.setOption(text(a, 0), text(a, 1)); return J(); }},
        {"set_camera_mouse_pan_speed", [](G& g, const J& a) -> J { g.setCameraMousePanSpeed(number(a, 0)); return J(); }},
        {"set_camera_key_pan_speed", [](G& g, const J& a) -> J { g.setCameraKeyPanSpeed(number(a, 0)); return J(); }},
        {"set_camera_zoom_speed", [](G& g, const J& a) -> J { g.setCameraZoomSpeed(number(a, 0)); return J(); }},
        {"set_camera_friction", [](G& g, const J& a) -> J { g.setCameraFriction(number(a, 0)); return J(); }},
        {"set_camera_edge_scroll", [](G& g, const J& a) -> J { g.setCameraEdgeScroll(text(a, 0)); return J(); }},
        {"set_camera_pole_lock", [](G& g, const J& a) -> J { g.setCameraPoleLock(text(a, 0)); return J(); }},
        {"set_camera_key_map", [](G& g, const J& a) -> J { g.setCameraKeyMap(text(a, 0)); return J(); }},
        {"push_mouse_constraint_flag", [](G& g, const J& a) -> J { g.pushMouseConstraintFlag(flag(a, 0)); return J(); }},
        {"pop_mouse_constraint_flag", [](G& g, const J&) -> J { g.popMouseConstraintFlag(); return J(); }},
        {"clear_mouse_constraint_flags", [](G& g, const J&) -> J { g.clearMouseConstraintFlags(); return J(); }},
        {"game.allowKeyboard", [](G& g, const J& a) -> J { g.setAllowKeyboard(flag(a, 0)); return J(); }},
        {"audio.setVideoVolumeScale", [](G& g, const J& a) -> J { g.setVideoVolumeScale(number(a, 0)); return J(); }},
        {"set_resolution_scaling", [](G& g, const J& a) -> J { g.setResolutionScalingLevel(number(a, 0)); return J(); }},
        // Sound and music.
        {"audio.playSound", [](G& g, const J& a) -> J { g.fireAndForgetSound(text(a, 0)); return J(); }},
        {"audio.playSoundAtLocation",
         [](G& g, const J& a) -> J {
             g.fireAndForgetSoundAtLocation(text(a, 0), number(a, 1), number(a, 2), number(a, 3));
             return J();
         }},
        {"audio.playSoundFromFile", [](G& g, const J& a) -> J { g.playSoundFromFile(text(a, 0), false, 0, 0, 0); return J(); }},
        {"audio.playSoundFromFileAtLocation",
         [](G& g, const J& a) -> J {
             g.playSoundFromFile(text(a, 0), true, number(a, 1), number(a, 2), number(a, 3));
             return J();
         }},
        {"audio.registerCueMod", [](G& g, const J& a) -> J { g.registerCueMod(text(a, 0), text(a, 1)); return J(); }},
        {"audio.unregisterCueMod", [](G& g, const J& a) -> J { g.getAudio()->unregisterCueMod(text(a, 0)); return J(); }},
        {"audio.toggleLogging", [](G& g, const J&) -> J { g.getAudio()->toggleLogging(); return J(); }},
        {"set_volume", [](G& g, const J& a) -> J { g.setVolume(text(a, 0), number(a, 1)); return J(); }},
        {"audio.getDevices", [](G& g, const J&) -> J { return g.getAudioDevices(); }},
        {"audio.setDevice", [](G& g, const J& a) -> J { return g.setAudioDevice(text(a, 0)); }},
        {"audio.setMusic",
         [](G& g, const J& a) -> J { g.setMusic(text(a, 0), false, "client::ClientGame::setMusic"); return J(); }},
        {"audio.setAndRestartMusic",
         [](G& g, const J& a) -> J { g.setMusic(text(a, 0), true, "client::ClientGame::setAndRestartMusic"); return J(); }},
        {"set_music", [](G& g, const J& a) -> J { g.setMusic(text(a, 0), flag(a, 1), nullptr); return J(); }},
        // The interface's own switches.
        {"game.toggleUI", [](G& g, const J&) -> J { g.toggleUI(); return J(); }},
        {"game.hideUI", [](G& g, const J&) -> J { g.hideUI(); return J(); }},
        {"game.showUI", [](G& g, const J&) -> J { g.showUI(); return J(); }},
        {"game.updateDisplaySettings", [](G& g, const J& a) -> J { g.updateDisplaySettings(text(a, 0)); return J(); }},
        // The watch list.
        {"watchlist.reset", [](G& g, const J&) -> J { g.resetWatchList(); return J(); }},
        {"watchlist.setCreationAlertTypes", [](G& g, const J& a) -> J { g.setWatchListAlertTypes(0, text(a, 0), text(a, 1)); return J(); }},
        {"watchlist.setIdleAlertTypes", [](G& g, const J& a) -> J { g.setWatchListAlertTypes(1, text(a, 0), text(a, 1)); return J(); }},
        {"watchlist.setArrivalAlertTypes", [](G& g, const J& a) -> J { g.setWatchListAlertTypes(2, text(a, 0), text(a, 1)); return J(); }},
        {"watchlist.setDepartureAlertTypes", [](G& g, const J& a) -> J { g.setWatchListAlertTypes(3, text(a, 0), text(a, 1)); return J(); }},
        {"watchlist.setDamageAlertTypes", [](G& g, const J& a) -> J { g.setWatchListAlertTypes(4, text(a, 0), text(a, 1)); return J(); }},
        {"watchlist.setDeathAlertTypes", [](G& g, const J& a) -> J { g.setWatchListAlertTypes(5, text(a, 0), text(a, 1)); return J(); }},
        {"watchlist.setSightAlertTypes", [](G& g, const J& a) -> J { g.setWatchListAlertTypes(6, text(a, 0), text(a, 1)); return J(); }},
        {"watchlist.setTargetDestroyedAlertTypes", [](G& g, const J& a) -> J { g.setWatchListAlertTypes(7, text(a, 0), text(a, 1)); return J(); }},
        {"watchlist.setAmmoAlertTypes", [](G& g, const J& a) -> J { g.setWatchListAlertTypes(8, text(a, 0), text(a, 1)); return J(); }},
        {"request_display_mode", [](G& g, const J&) -> J { g.requestDisplayMode(); return J(); }},
        {"game.toggleFullscreen", [](G& g, const J&) -> J { g.toggleFullscreen(); return J(); }},
        {"game.setFullscreen", [](G& g, const J& a) -> J { g.setFullscreen(flag(a, 0)); return J(); }},
        {"game.isWindowFocused", [](G& g, const J&) -> J { return g.isWindowFocused(); }},
        {"game.outOfGameNotification", [](G& g, const J&) -> J { g.outOfGameNotification(); return J(); }},
        {"game.debug.reloadScene", [](G& g, const J& a) -> J { g.debugReloadScene(integer(a, 0)); return J(); }},
        {"audio.toggleMusic", [](G& g, const J&) -> J { g.toggleMusic(); return J(); }},
        {"audio.pauseMusic", [](G& g, const J& a) -> J { g.pauseMusic(flag(a, 0)); return J(); }},
        {"audio.isMusicPaused", [](G& g, const J&) -> J { return g.isMusicPaused(); }},
        {"audio.getCurrentMusic", [](G& g, const J&) -> J { return g.getCurrentMusic(); }},
        {"game.setUnitSpecTag", [](G& g, const J& a) -> J { g.setUnitSpecTag(text(a, 0)); return J(); }},
        {"game.getUnitSpecTag", [](G& g, const J&) -> J { return g.getUnitSpecTag(); }},
        {"game.getRandomPlanetName", [](G& g, const J&) -> J { return g.getRandomPlanetName(); }},
        {"game.chatSpecialMsg", [](G& g, const J& a) -> J { return g.chatSpecialMsg(text(a, 0)); }},
        // File calls; the endpoint argument names the panel the bridge
        // answers, which the interface stand-in does not tell apart.
        {"file.loadDialog", [](G& g, const J& a) -> J { return g.fileLoadDialog(text(a, 1)); }},
        {"file.saveDialog", [](G& g, const J& a) -> J { return g.fileSaveDialog(text(a, 1), text(a, 2)); }},
        {"file.listReplayDir", [](G& g, const J&) -> J { return g.fileListReplayDir(); }},
        {"file.loadFromReplayDir", [](G& g, const J& a) -> J { return g.fileLoadFromReplayDir(text(a, 1)); }},
        {"file.deleteFromReplayDir", [](G& g, const J& a) -> J { g.fileDeleteFromReplayDir(text(a, 0)); return J(); }},
        {"file.list", [](G& g, const J& a) -> J { return g.fileList(text(a, 0), flag(a, 1)); }},
        {"file.exists", [](G& g, const J& a) -> J { return g.fileExists(text(a, 0)); }},
        // Game views and the execute table.
        {"execute", [](G& g, const J& a) -> J { g.execute(text(a, 0), text(a, 1)); return J(); }},
        {"game.cleanupViews", [](G& g, const J&) -> J { g.cleanupViews(); return J(); }},
        // The solar-system editor's view, its camera and its forty-eight
        // bindings on the calling page come with the editor; until then
        // opening it changes nothing (the running game keeps its
        // configuration) and says so. Closing it never did anything.
        {"start_system_editor",
         [](G&, const J&) -> J {
             KY_LOG(Error) << "start_system_editor: the system editor is not available";
             return J();
         }},
        {"stop_system_editor", [](G&, const J&) -> J { return J(); }},
        {"game.createHolodeck", [](G& g, const J& a) -> J { return g.createHolodeck(text(a, 0)); }},
        {"mods.getMountedMods", [](G& g, const J& a) -> J { return g.getServerLink().getMountedMods(text(a, 0), flag(a, 1)); }},
        {"mods.publishServerMods", [](G& g, const J&) -> J { g.getServerLink().publishServerMods(); return J(); }},
        {"mods.sendModFileDataToServer",
         [](G& g, const J& a) -> J { g.getServerLink().modsSendModFileDataToServer(text(a, 0)); return J(); }},
        {"mods.mountModFileData", [](G& g, const J&) -> J { g.getServerLink().mountServerMods(); return J(); }},
        {"mods.acceptServerMods", [](G& g, const J& a) -> J { g.getServerLink().acceptServerMods(flag(a, 0)); return J(); }},
        {"stats.queryArmyStats", [](G& g, const J& a) -> J { return g.getServerLink().queryArmyStats(real(a, 0)); }},
    });
    return table;
}

ky::Json ClientGame::callBinding(const std::string& name, const ky::Json& args)
{
    for (const Binding& binding : bindingTable()) {
        if (name != binding.name)
            continue;
        try {
            return binding.invoke(*this, args);
        } catch (const std::exception& e) {
            // A binding's handlers catch their own input errors; whatever
            // still gets here must not reach the UI kit.
            KY_LOG(Error) << "Binding " << name << " failed: " << e.what();
            return ky::Json();
        }
    }
    if (focusedHolodeck)
        if (std::optional<ky::Json> r = focusedHolodeck->getViewCamera().callBinding(name, args))
            return *r;
    ClientView* view = focusedHolodeck ? &focusedHolodeck->getView() : nullptr;
    HolodeckCamera* camera = focusedHolodeck ? &focusedHolodeck->getViewCamera() : nullptr;
    if (std::optional<ky::Json> r = clientInterface->cameraAnchors.callBinding(
            name, args, camera, view && view->getClient(), getAudio()))
        return *r;
    if (std::optional<ky::Json> r = clientInterface->commands.callBinding(name, args, *clientInterface, view, getAudio()))
        return *r;
    KY_LOG(Error) << "No binding " << name;
    return ky::Json();
}

void ClientGame::toggleStatsPanel()
{
    // Modes 3 and 4 (the server's and the sim's statistics) need a server
    // connection.
    const bool connected = serverLink->hasConnection();
    profileSource = connected ? (profileSource + 1) % 5 : (std::min(profileSource, 2) + 1) % 3;
    if (!statsOverlay)
        return;
    if (profileSource == 0) {
        statsOverlay->title.clear();
        statsOverlay->provider = nullptr;
        statsOverlay->setVisible(false);
    } else {
        static const char* const names[5] = {"", "client", "GPU Memory", "server", "sim"};
        std::string title = std::string(names[profileSource]) + " - " + version;
        if (build != version)
            title += " - " + build;
        statsOverlay->title = title;
        statsOverlay->provider = this;
        statsOverlay->setVisible(true);
    }
    setupViewportStack();
}

const vorl::ProfileNode* ClientGame::lastFrame()
{
    if (profileSource == 2)
        return &gpuMemoryNode;
    if (const vorl::ProfileNode* remote = serverLink->profileRoot(profileSource))
        return remote;
    return platform->getProfiler().lastFrame();
}

float ClientGame::frameScale()
{
    if (serverLink->profileRoot(profileSource))
        return serverLink->profileScale(profileSource);
    return platform->getProfiler().frameScale();
}

}  // namespace client
