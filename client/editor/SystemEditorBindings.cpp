// The system editor's calls on the page that started it. "start_system_editor"
// binds them on its calling view, in this order; a name the view had (the
// holodeck binder's "camera." calls) is replaced there and nowhere else.
// Each call reads its arguments as the kit's binder does (a missing or
// mistyped one skips the call) and acts on the editor the game holds at the
// time of the call. The first calls, through "systemEditor.paste_csg", run in
// profiler zones of their own.
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "client/editor/SystemEditorView.h"
#include "client/game/ClientGame.h"
#include "client/ui/ProbedEventHandler.h"
#include "client/ui/kit/EventHandler.h"

namespace client {

namespace {

using V = SystemEditorView;

// Adapts one page call to a plain function on the editor. The function's signature alone decides
// which arguments are read and whether a result goes back. No editor pointer is kept: each
// invocation asks the game again, so a handler stays usable when the editor is replaced or gone.
template <class R, class... A>
class EditorCall final : public Coherent::UI::IEventHandler {
public:
    using Operation = R (*)(V&, A...);
    EditorCall(ClientGame& game, Operation operation) : game(game), operation(operation) {}

    void invoke(Coherent::UI::BindingCall& call) override
    {
        // Decayed types make the tuple own its values: a const std::string& parameter is stored as
        // a std::string, and the operation gets a reference that lives until invoke returns.
        std::tuple<std::decay_t<A>...> args;
        if (!Coherent::UI::detail::readAll(call, args, std::index_sequence_for<A...>()))
            return;
        // Null when the game holds no editor. The call is still answered then: a void one
        // completes without doing anything, one with a result returns R().
        V* view = game.getSystemEditor();
        if constexpr (std::is_void_v<R>) {
            if (view)
                std::apply([&](auto&... a) { operation(*view, a...); }, args);
            call.complete();
        } else {
            // R() is value-initialised, so a bool result would read false and a number 0. The
            // lambda names its return type so that both branches of the conditional agree.
            const R result = view ? std::apply([&](auto&... a) -> R { return operation(*view, a...); }, args) : R();
            // The operation has run by now in any case; only the conversion to JSON is skipped
            // when the page did not ask for the result.
            if (call.wantsResult())
                call.setResult(ky::Json(result));
        }
    }
    // The game's calls: unbinding the game's removes these too.
    const void* target() const override { return &game; }
    // Matches what invoke answers without an editor: R() as JSON, or a default Json for a void
    // operation.
    ky::Json emptyResult() const override
    {
        if constexpr (std::is_void_v<R>)
            return ky::Json();
        else
            return ky::Json(R());
    }

private:
    // Held by reference, so the game must outlive the binding.
    ClientGame& game;
    Operation operation;
};

// Lives only for the length of bindCalls; its counter turns the order of the bind lines into the
// choice between a profiled and a plain binding.
class Binder {
public:
    Binder(Coherent::UI::View& view, ClientGame& game) : view(view), game(game) {}
    // The next call in order; the first kProbed in their zones.
    template <class R, class... A>
    void operator()(const char* name, R (*operation)(V&, A...))
    {
        auto handler = std::make_unique<EditorCall<R, A...>>(game, operation);
        // Compares before counting: the first call sees 0 and the twentieth, paste_csg, sees 19,
        // so both are profiled; set_target_brush_description sees 20 and is bound plainly.
        if (bound++ < kProbed)
            ProbedEventHandler::bindCall(view, name, std::move(handler));
        else
            Coherent::UI::bindEventHandler(view, name, std::move(handler));
    }

private:
    // A position in the list, not a property of a call: inserting a line above paste_csg pushes
    // that call out of the profiled range unless this number grows too.
    static constexpr int kProbed = 20;
    Coherent::UI::View& view;
    ClientGame& game;
    int bound = 0;
};

}  // namespace

void SystemEditorView::bindCalls(Coherent::UI::View& view, ClientGame& game)
{
    using S = const std::string&;
    Binder bind(view, game);
    // The unary plus turns each captureless lambda into a function pointer. Deducing R and A needs
    // that, since a lambda object does not match the pointer parameter; a lambda with a capture
    // would not compile here.
    bind("camera.setMode", +[](V& v, S mode) { return v.cameraSetMode(mode); });
    bind("camera.setZoom", +[](V& v, S level, bool smooth) { return v.cameraSetZoom(level, smooth); });
    bind("camera.alignToPole", +[](V& v) { v.cameraAlignToPole(); });
    bind("camera.focusPlanet", +[](V& v, int32_t index) { v.cameraFocusPlanet(index); });
    bind("camera.lookAt", +[](V& v, S text, bool smooth) { v.cameraLookAt(text, smooth); });
    bind("systemEditor.resetSystem", +[](V& v, S text) { v.resetSystem(text); });
    bind("systemEditor.beginControlCamera", +[](V& v) { v.beginControlCamera(); });
    bind("systemEditor.endControlCamera", +[](V& v) { v.endControlCamera(); });
    bind("systemEditor.movePlanets", +[](V& v, S text) { v.movePlanets(text); });
    bind("systemEditor.setTime", +[](V& v, double t) { v.setTime(t); });
    bind("systemEditor.preloadPlanet", +[](V& v, S text) { v.preloadPlanet(text); });
    bind("systemEditor.previewSelectedPlanet", +[](V& v, int32_t index, bool full) { v.previewSelectedPlanet(index, full); });
    bind("systemEditor.previewAllPlanets", +[](V& v) { v.previewAllPlanets(); });
    // Arguments are matched by position, so the lambda's parameter order is the order in which the
    // page must pass them.
    bind("systemEditor.updateSelectedPlanet",
         +[](V& v, int32_t index, bool full, S entry) { v.updateSelectedPlanet(index, full, entry); });
    bind("systemEditor.convertSelectedPlanetToAdvanced",
         +[](V& v, S text) { return v.convertSelectedPlanetToAdvanced(text); });
    bind("systemEditor.start_edit_planet_csg", +[](V& v) { v.startEditPlanetCsg(); });
    bind("systemEditor.end_edit_planet_csg", +[](V& v) { v.endEditPlanetCsg(); });
    bind("systemEditor.delete_selected_csg", +[](V& v) { v.deleteSelectedCsg(); });
    bind("systemEditor.copy_selected_csg", +[](V& v) { v.copySelectedCsg(); });
    bind("systemEditor.paste_csg", +[](V& v) { v.pasteCsg(); });
    bind("systemEditor.set_target_brush_description", +[](V& v, S text) { v.setTargetBrushDescription(text); });
    bind("systemEditor.rotate_selected_csg", +[](V& v, float radians) { v.rotateSelectedCsg(radians); });
    bind("systemEditor.scale_selected_csg", +[](V& v, float x, float y, float z) { v.scaleSelectedCsg(x, y, z); });
    bind("systemEditor.move_vertically_selected_csg", +[](V& v, float a) { v.moveVerticallySelectedCsg(a); });
    bind("systemEditor.grab_selected_csg", +[](V& v) { v.grabSelectedCsg(); });
    bind("systemEditor.release_csg", +[](V& v) { v.releaseCsg(); });
    bind("systemEditor.place_selected_csg", +[](V& v) { v.placeSelectedCsg(); });
    bind("systemEditor.set_pathable_csg", +[](V& v, bool on) { v.setPathableCsg(on); });
    // The quoted name is what pages call, so it keeps its spelling even where the member's
    // differs.
    bind("systemEditor.set_mergable_csg", +[](V& v, bool on) { v.setMergeableCsg(on); });
    bind("systemEditor.set_flooded_csg", +[](V& v, bool on) { v.setFloodedCsg(on); });
    bind("systemEditor.set_no_features_csg", +[](V& v, bool on) { v.setNoFeaturesCsg(on); });
    bind("systemEditor.disconnect_csg_twin", +[](V& v) { v.disconnectCsgTwin(); });
    bind("systemEditor.start_edit_planet_metal_spots", +[](V& v) { v.startEditMetalSpots(); });
    bind("systemEditor.end_edit_planet_metal_spots", +[](V& v) { v.endEditMetalSpots(); });
    bind("systemEditor.delete_metal_spot", +[](V& v) { v.deleteMetalSpotAtCursor(); });
    bind("systemEditor.add_metal_spot", +[](V& v) { v.addMetalSpotAtCursor(); });
    bind("systemEditor.start_edit_landing_zones", +[](V& v) { v.startEditLandingZones(); });
    bind("systemEditor.end_edit_landing_zones", +[](V& v) { v.endEditLandingZones(); });
    bind("systemEditor.delete_landing_zone", +[](V& v) { v.deleteLandingZoneAtCursor(); });
    bind("systemEditor.add_landing_zone", +[](V& v) { v.addLandingZoneAtCursor(); });
    bind("systemEditor.set_landing_zone_rules", +[](V& v, S text) { v.setLandingZoneRules(text); });
    bind("systemEditor.setLandingZoneSize", +[](V& v, float size) { v.setLandingZoneSize(size); });
    bind("systemEditor.setLandingZonesPerArmy", +[](V& v, float perArmy) { v.setLandingZonesPerArmy(perArmy); });
    bind("systemEditor.setNumLandingZoneArmies", +[](V& v, int32_t n) { v.setNumLandingZoneArmies(n); });
    // Both spellings have always been called by pages.
    bind("systemEditor.togleShowWater", +[](V& v) { v.toggleShowWater(); });
    // A second handler on the same member, so either name has the same effect.
    bind("systemEditor.toggleShowWater", +[](V& v) { v.toggleShowWater(); });
    bind("systemEditor.setShuffleLandingZones", +[](V& v, bool shuffle) { v.setShuffleLandingZones(shuffle); });
    bind("skybox.setSpec", +[](V& v, S path) { v.setSkyboxPath(path); });
}

}  // namespace client
