// The holodeck binder's table: every call name in the order pages and tools
// rely on, 74 of them, and the two debug calls that only --hacks adds at
// the end. The calls themselves run against a real server in
// tests/gl/HolodeckCoherentBinderGameTest.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/holodeck/HolodeckCoherentBinder.h"

namespace {

// Compares the binder's list of call names with a written-out copy, element by element, then
// checks the two count constants against it. No holodeck is built and no binding is called. A call
// added, removed, renamed or moved fails the first check, so the copy here has to change together
// with the table.
TEST(HolodeckCoherentBinder, BindingOrder)
{
    // The names stand in runs by prefix: holodeck, arch, camera, planet, skybox and unit.debug.
    // The last two begin with arch again but stay behind the rest, so the first 74 positions are
    // the same with or without them.
    const std::vector<std::string> golden = {
        "holodeck.destroy", "holodeck.move", "holodeck.focus", "holodeck.visible",
        "holodeck.selectMatchingUnits", "holodeck.selectMatchingTypes", "holodeck.selectAt",
        "holodeck.beginDragSelect", "holodeck.endDragSelect", "holodeck.beginControlCamera",
        "holodeck.endControlCamera", "holodeck.unitBeginFab", "holodeck.unitEndFab", "holodeck.unitCancelFab",
        "holodeck.unitBeginCommand", "holodeck.unitEndCommand", "holodeck.unitChangeCommandState",
        "holodeck.unitCancelCommand", "holodeck.unitBeginGo", "holodeck.unitGo", "holodeck.unitCommand",
        "holodeck.showCommandConfirmation", "holodeck.startRequestValidTargetPosition",
        "holodeck.endRequestValidTargetPosition", "holodeck.startRequestInterplanetaryTarget",
        "holodeck.endRequestInterplanetaryTarget", "holodeck.swapCamera", "holodeck.copyCamera",
        "holodeck.mirrorCamera", "holodeck.setCommanderId", "holodeck.raycast", "arch.toggleMetalSpotIcons",
        "arch.toggleHealthBars", "arch.toggleSIcons", "arch.toggleOrbitalFilter", "arch.toggleAR",
        "arch.toggleShowFriendOrFoeColorsOnly", "arch.setIconScale", "arch.setNavDebug", "arch.toggleNavDebug",
        "arch.beginFabMode", "arch.endFabMode", "arch.endAreaCommandMode", "camera.track", "camera.trackNext",
        "camera.captureAnchor", "camera.recallAnchor", "camera.setMode", "camera.setZoom", "camera.alignToPole",
        "camera.focusPlanet", "camera.maybeSetFocusPlanet", "camera.zoom", "camera.roll", "camera.pan",
        "camera.relaxConstraints", "camera.restoreConstraints", "camera.lookAt", "camera.freeze",
        "camera.setAllowPan", "camera.setAllowRoll", "camera.setAllowZoom", "planet.attackPlanet",
        "planet.movePlanet", "planet.cancelMove", "planet.firePlanetWeapon", "planet.cancelFire",
        "planet.changeSelectionState", "skybox.changeOverlayColor", "skybox.toggle", "skybox.setSpec",
        "unit.debug.copy", "unit.debug.paste", "unit.debug.setSpecId",
        // --hacks only:
        "arch.debug.setArmyFromHover", "arch.debug.toggleIgnoreVisibility",
    };
    // Vector equality covers length and order as well as the names, so two swapped entries fail
    // even though the counts still agree.
    EXPECT_EQ(client::HolodeckCoherentBinder::bindingOrder(), golden);
    // A literal, so that a change in the number of ordinary calls has to be made here on purpose.
    EXPECT_EQ(client::HolodeckCoherentBinder::kBindings, 74u);
    // 74 ordinary calls and 2 debug calls make the 76 names above. Together with the check before
    // it, this fixes the second constant at 2, so a call counted in the wrong group is noticed.
    EXPECT_EQ(client::HolodeckCoherentBinder::kBindings + client::HolodeckCoherentBinder::kHackBindings,
              golden.size());
}

}  // namespace
