// The game-wide binding table: the names the interface calls the client by,
// in the order they are installed on a view. Each entry spells the call's
// parameter types; a call whose values do not convert to them is skipped
// (the page's promise resolves with null) before anything runs, so a bad
// argument changes nothing. The entry's operation then gets the values in a
// normalised array (32-bit integers cut toward zero, floats rounded to 32
// bits) and its result is written back as the entry's result type.
#include "client/game/ClientGame.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include "client/audio/AudioWrapper.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientOptions.h"
#include "client/game/Holodeck.h"
#include "client/game/ClientView.h"
#include "client/game/StartupTables.h"
#include "client/editor/SystemEditorView.h"
#include "client/net/ServerLink.h"
#include "client/online/DownloadManager.h"
#include "client/online/OnlineBindings.h"
#include "client/online/OnlineServices.h"
#include "client/online/StoreStats.h"
#include "client/ui/ProbedEventHandler.h"
#include "client/ui/kit/EventHandler.h"
#include "client/view/HolodeckCamera.h"
#include "ky/Log.h"
#include "ky/Saturate.h"
#include "vorl/canvas/StatsOverlay.h"
#include "vorl/platform/Platform.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/SceneViewport.h"

namespace client {

namespace {

using G = ClientGame;
using J = ky::Json;

// Operations read their arguments through these helpers, by position in the normalised array.
// Strings come back as they are. A j argument may be any JSON value, and here it becomes text,
// which lets conn_send_message accept either a message object or its JSON text.
std::string text(const J& args, uint64_t i) { return args.at(i).toString(); }
// The letter b has already refused anything that does not read as a boolean, so the false fallback
// matters just for values that bypassed that check.
bool flag(const J& args, uint64_t i) { return args.at(i).toBool(false); }
// The fallback is NaN rather than 0, so that a value that is no number stays distinguishable from
// a real zero. This matters for worldview.whenPlanetsReady, whose first argument has the letter j
// and so arrives here unchecked.
double number(const J& args, uint64_t i) { return args.at(i).toNumber(std::numeric_limits<double>::quiet_NaN()); }
// Saturates instead of wrapping: 3000000000 becomes 2147483647, not a negative number. Arguments
// with the letter i are already in range when they get here. A value that is no number counts as
// 0.
int32_t integer(const J& args, uint64_t i) { return ky::saturatingInt32(args.at(i).toNumber(0)); }

// The download entries call this themselves, so their answer reaches resultOf as a string already.
// The rule there that turns a null into an empty text therefore does not apply to them.
std::string compact(const J& value) { return value.toString("null"); }

// One online binding (client/online/OnlineBindings.h) by name; null, logged,
// before set-up made the services.
J online(G& g, const char* name, const J& args)
{
    // The pointer is fetched on each call and not kept, so a page may be bound before the services
    // exist and its calls start to work once they do.
    OnlineServices* services = g.getOnlineServices();
    if (!services) {
        KY_LOG(Error) << name << ": the online services are not set up yet";
        // The null is reshaped by the entry's result type on the way out: a call with result i
        // answers the page with tag 0, localserver.status with an empty text, and
        // steam.isOverlayEnabled with false.
        return J();
    }
    // The lookup goes by name, so the name in a table entry has to match the online binding's name
    // exactly. QV_ONLINE uses one literal for both; entries written out by hand repeat it and must
    // be changed in both places.
    return callOnlineBinding(*services, name, args);
}

// ---- renderer.setVisualization: the debug views of the 3D views (co5) ----
// The views it reaches: the system editor's and every holodeck's scene
// viewport with its render chain (which also takes the resolution scale).
// "rs-" and "rs+" step the game's render scale; "tid" hands its number to
// each chain as the texture it overlays; "vtreset" flushes the virtual
// textures; "vta" toggles the renderer-wide virtual-texture debug view once
// for the editor and once for the first holodeck only; any other name is a
// debug view by its exact name ("default", 0, for a name not in the table).
J setVisualization(G& g, const J& a)
{
    // The second argument has a meaning here just for "tid". It is a text even then, because the
    // entry's letters are "ss", and is parsed further down.
    const std::string name = text(a, 0), value = text(a, 1);
    // Runs for every name and before any early return, so the log line appears even for a name or
    // number that has no effect below.
    g.setRendererVisualization(name, value);  // the scale, and the log line
    // The call above has already done the stepping. Without this return the two names would fall
    // through to the last branch, be looked up as debug views, and set every view back to the
    // default mode 0.
    if (name == "rs-" || name == "rs+")
        return J();
    // Borrowed pointers, held just for the length of this call; the editor and the holodecks keep
    // ownership. Either one may be null, so each loop tests the pointer it uses.
    struct Target {
        vorl::ren::SceneViewport* viewport;
        vorl::ren::RenderChain* chain;
    };
    // The editor goes in first and the holodecks after it. The "vta" branch depends on that order.
    std::vector<Target> targets;
    // The editor is optional: with none open the list starts directly with the holodecks.
    if (SystemEditorView* editor = g.getSystemEditor())
        targets.push_back({editor->mainViewport.get(), editor->renderChain.get()});
    // Taken before the holodecks are added, so it is 1 with an editor and 0 without. In both cases
    // it is also the index of the first holodeck in the list, which is how the "vta" branch uses
    // it.
    const size_t editors = targets.size();
    // Slots of the holodeck list can be empty and are skipped, so the first holodeck in the
    // targets is the first one that exists, not necessarily slot 0.
    for (const std::unique_ptr<Holodeck>& h : g.getHolodecks())
        if (h)
            targets.push_back({h->getSceneViewport(), h->getRenderChain()});
    // The name has a branch of its own so that it does not reach the debug view lookup at the end,
    // which would switch every view to the default mode.
    if (name == "fbb") {
        // The renderer keeps no frame-buffer panels a view could show.
        KY_LOG(Info) << "renderer.setVisualization: fbb shows nothing in this renderer";
    } else if (name == "tid") {
        // strtol leaves this at the first character it did not use, which is how trailing text is
        // noticed below.
        char* end = nullptr;
        // Parsed as a long and range-checked before it is narrowed, so the cast to int32_t further
        // down cannot change the number.
        const long n = std::strtol(value.c_str(), &end, 10);
        // The whole text must be a decimal number. "12" ends at the terminator and passes, while
        // "12x" stops at the x and is refused. The empty text needs its own test, because strtol
        // then also stops at the terminator and would otherwise pass as 0.
        if (value.empty() || *end != '\0' || n < INT32_MIN || n > INT32_MAX)
            return J();  // refused (and logged) above
        // The number goes to the render chains and not to the viewports, unlike the other
        // branches, so a view without a chain is left out.
        for (const Target& t : targets)
            if (t.chain)
                t.chain->setOverlayTexture(int32_t(n));
    } else if (name == "vtreset") {
        // Each viewport is flushed in turn, since a flush, unlike the toggle below, can be
        // repeated without cancelling itself.
        for (const Target& t : targets)
            if (t.viewport)
                t.viewport->flushVirtualTextures();
    } else if (name == "vta") {
        // The toggle flips one flag of the renderer: once per view would
        // undo itself.
        for (size_t i = 0; i < targets.size() && i <= editors; ++i)
            if (targets[i].viewport)
                targets[i].viewport->toggleVirtualTextureDebugView();
    } else {
        // Looked up once and applied to every viewport, so all views show the same mode. A
        // misspelt name yields mode 0 and thereby switches off a debug view that was on.
        const int32_t mode = renderDebugViewMode(name);
        for (const Target& t : targets)
            if (t.viewport)
                t.viewport->setDebugView(mode);
    }
    // The entry's result type is v, so the page gets a bare completion whatever is returned here.
    return J();
}
// ---- end of renderer.setVisualization ----

G::Binding entry(const char* name, const char* args, char result, J (*invoke)(G&, const J&))
{
    // The fields of Binding come in another order than the parameters of this helper: the
    // operation stands second, before the argument letters. The pointers are stored as given,
    // which works because the table passes string literals and captureless lambdas, and both last
    // as long as the program.
    return G::Binding{name, invoke, args, result};
}

// The online calls all answer with their async tag.
#define QV_ONLINE(name, args) entry(name, args, 'i', [](G& g, const J& a) -> J { return online(g, name, a); })
// The selection commands of the focused holodeck's camera (or the
// interface's, which logs " no holodeck" without one).
#define QV_SCREEN(name) entry(name, "", 'v', [](G& g, const J& a) -> J { return g.interfaceCommand(name, a); })

// Reads argument `i` of `call` as the type letter `type` into `out`.
template <class T>
bool readTyped(const Coherent::UI::BindingCall& call, size_t i, J& out)
{
    // Value-initialised, so a number or boolean starts at zero or false and not at an undefined
    // value should the reader leave it alone.
    T value{};
    // On failure out is left untouched, and for invoke that means a null at this position. The
    // false is what makes invoke drop the whole call.
    if (!Coherent::UI::detail::Arg<T>::read(call, i, value))
        return false;
    // Decided at compile time, since each branch compiles just for some of the types: a vector can
    // be looped over, while a plain value converts to JSON directly.
    if constexpr (std::is_same_v<T, std::vector<std::string>> || std::is_same_v<T, std::vector<double>> ||
                  std::is_same_v<T, std::vector<int32_t>>) {
        // Made an array before the loop, so an empty list from the page arrives as an empty array
        // and not as null.
        out = J::makeArray();
        for (const auto& element : value) {
            // Strings are stored as they are; integers and doubles both go in as double, the
            // number type used throughout this file for JSON.
            if constexpr (std::is_same_v<T, std::vector<std::string>>)
                out.push_back(J(element));
            else
                out.push_back(J(double(element)));
        }
    } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, float>) {
        // Widening to double is exact, so the rounding done by the 32-bit read stays visible: a
        // page's 0.1 with the letter f reaches the operation as about 0.10000000149, and with the
        // letter d as 0.1.
        out = J(double(value));
    } else {
        // Reached for bool, double and std::string, which convert to a JSON value without an
        // intermediate cast.
        out = J(value);
    }
    return true;
}

bool readArgument(const Coherent::UI::BindingCall& call, size_t i, char type, J& out)
{
    switch (type) {
    case 'i': return readTyped<int32_t>(call, i, out);
    case 'b': return readTyped<bool>(call, i, out);
    case 'f': return readTyped<float>(call, i, out);
    case 'd': return readTyped<double>(call, i, out);
    case 'j':
        // The operation reads the value itself (and says what it refuses).
        out = call.arguments().at(i);
        // Succeeds whatever the value is, so a j argument cannot cause the call to be skipped. The
        // operation has to cope with a null, a number or a text where it expects an array.
        return true;
    case 's': return readTyped<std::string>(call, i, out);
    case 'S': return readTyped<std::vector<std::string>>(call, i, out);
    case 'I': return readTyped<std::vector<int32_t>>(call, i, out);
    case 'D': return readTyped<std::vector<double>>(call, i, out);
    }
    // A letter without a case refuses the argument, so an entry with a mistyped letter would have
    // all its calls skipped before the operation runs.
    return false;
}

// Supplies the answer for a call that produced none, in the type the caller expects. callBinding
// returns it when an operation throws, and the handler offers it to the bridge as emptyResult.
J emptyOf(char result)
{
    switch (result) {
    case 'b': return J(false);
    // A tag of 0, the same number an online call answers while the services are missing.
    case 'i': return J(0.0);
    case 's': return J("");
    }
    // Result types v and j have no typed empty value, so null stands for both.
    return J();
}

// The operation's answer as the entry's result type.
J resultOf(char result, const J& value)
{
    // Operations may return whatever is convenient, and the conversion happens here in one place.
    // That is why the lambdas can return a bool, a double, a string or a JSON object directly.
    switch (result) {
    case 'b': return J(value.toBool(false));
    // Saturates like the integer arguments do: a result of 3000000000 reaches the page as
    // 2147483647. Anything that is no number becomes 0.
    case 'i': return J(double(ky::saturatingInt32(value.toNumber(0))));
    // Passed on unchanged, for a result that can differ in type. worldview.sendOrder uses it to
    // answer either true or a text; with the letter s its true would turn into the text "true".
    case 'j':
        return value;
    case 's':
        // A string is tested for first, because compact is meant for the other values and a plain
        // text should reach the page as it is. Going through c_str cuts "ab", NUL, "cd" down to
        // "ab".
        if (value.type() == J::TYPE_String)
            return J(value.toString().c_str());  // the page's text ends at a NUL
        // A null becomes an empty text, so a page that expects a string gets one. An object or
        // array is sent as its JSON text, which the page has to parse.
        return value.isNull() ? J("") : J(compact(value));
    }
    // Reached for v, whose value invoke does not ask for, and for any letter without a case.
    return J();
}

// One binding of the table on one view; its target is the game, so the
// bridge's unbinding of the game's calls removes it.
class TableCallHandler : public Coherent::UI::IEventHandler {
public:
    // The handler keeps references and owns nothing. The game must outlive it, and so must the
    // binding, which holds because both tables are function-local statics. The view stays null for
    // calls made from C++.
    TableCallHandler(G& game, const G::Binding& binding, Coherent::UI::View* view = nullptr)
        : game(game), binding(binding), view(view)
    {
    }
    // Reads all arguments, then runs the operation, then converts the result. The operation is not
    // reached unless every argument could be read, so it can rely on the types its letters
    // promise.
    void invoke(Coherent::UI::BindingCall& call) override
    {
        // Rebuilt for each call and filled in letter order, so position i here is position i in
        // the entry's argument text. That is what a, 0 or a, 1 refers to in the table's lambdas.
        J args = J::makeArray();
        bool ok = true;
        // The entry's letters, not the page's argument count, decide how much is read: it stops at
        // the terminator of the text. With "sb" two values are read and a third one passed by the
        // page is not looked at; with "" nothing is read.
        for (size_t i = 0; binding.args[i]; ++i) {
            J value;
            // The read stands to the left of the && so that it still runs after an earlier
            // failure. Once ok is false it stays false, whatever the later arguments give.
            ok = readArgument(call, i, binding.args[i], value) && ok;
            // Pushed also after a failed read, as null, which keeps the positions of the later
            // arguments in step with their letters.
            args.push_back(value);
        }
        // Leaves without completing the call or setting a result, and before callingView is
        // changed.
        if (!ok)
            return;
        // The calling view while the operation runs, also when it throws.
        struct Calling {
            // Needed to reach the game from the destructor, since a local struct cannot use the
            // handler's own members.
            G& g;
            // The view that was calling before this one. std::exchange installs the new view and
            // hands back the old one in a single step as the guard is built. Keeping the old value
            // makes nesting work: if an operation for view A goes through callBinding, callingView
            // changes from A to null and then back to A.
            Coherent::UI::View* outer;
            // Runs on a normal return and when an exception passes through, so callingView cannot
            // keep pointing at a view whose call is over.
            ~Calling() { g.callingView = outer; }
        } calling{game, std::exchange(game.callingView, view)};
        // Held until the end of the function while the guard is still alive, so callingView
        // remains set during the conversion of the result too.
        const J value = binding.invoke(game, args);
        // For v the returned value is dropped and the call is just marked as done. For the other
        // types the conversion is skipped when the caller did not ask for a result, though the
        // operation itself has run by then.
        if (binding.result == 'v')
            call.complete();
        else if (call.wantsResult())
            call.setResult(resultOf(binding.result, value));
    }
    // The bridge compares this pointer to find the handlers of one owner. All handlers of both
    // tables return the same game, so they are found together.
    const void* target() const override { return &game; }
    J emptyResult() const override { return emptyOf(binding.result); }

private:
    // Set from *this in the register functions and in callBinding, so it is the game that owns the
    // view or makes the call.
    G& game;
    // Refers to an element of a static table. The tables are const once built, so the element does
    // not move while handlers point to it.
    const G::Binding& binding;
    // Stays as given at construction. It is passed on as callingView, not used here, so a null is
    // fine for the handler itself.
    Coherent::UI::View* view;
};

// The values of a call made from C++ (tests, the console's scripts), read
// as the browser's bridge reads a page's.
class ValuesCall final : public Coherent::UI::BindingCall {
public:
    // Keeps a reference to the caller's array, which must outlive this object. A temporary passed
    // here would dangle after the statement; callBinding passes its own parameter, which lasts for
    // the whole call.
    explicit ValuesCall(const J& args) : args(args) {}
    size_t argumentCount() const override { return size_t(args.size()); }
    bool readInt(size_t i, int32_t& out) const override
    {
        // Uses the bridge's own element reader, so a number is accepted or refused by the same
        // rule whether the call comes from a page or from C++.
        return Coherent::UI::detail::readElement(args.at(i), out);
    }
    bool readBool(size_t i, bool& out) const override
    {
        // Strict on purpose of the type letter b: a number such as 1 or a text such as "true" is
        // refused and not converted, and the call is then skipped.
        if (args.at(i).type() != J::TYPE_Boolean)
            return false;
        out = args.at(i).toBool();
        return true;
    }
    bool readFloat(size_t i, float& out) const override
    {
        double d = 0;
        // Reads through readDouble, so whatever is refused as a double is refused as a float too,
        // and out keeps its old value.
        if (!readDouble(i, d))
            return false;
        // This is where a value loses precision to 32 bits, so that an f argument made in C++
        // matches one from a page.
        out = float(d);
        return true;
    }
    bool readDouble(size_t i, double& out) const override
    {
        return Coherent::UI::detail::readElement(args.at(i), out);
    }
    bool readString(size_t i, std::string& out) const override
    {
        return Coherent::UI::detail::readElement(args.at(i), out);
    }
    // Gives j arguments direct access to the caller's values, without any of the typed reads
    // above.
    const J& arguments() const override { return args; }
    // Stores the answer for callBinding to pick up after invoke has returned.
    void setResult(const J& value) override { result = value; }
    // The message is dropped and a result that was set earlier is cleared, so an error reads as
    // null to the C++ caller.
    void setError(const std::string&) override { result = J(); }

    const J& args;
    // Starts as null and keeps that value when invoke refuses the arguments. A caller from C++
    // thus sees null for a refused call, even where the entry's result type is b or i.
    J result;
};

}  // namespace

// Built on the first call and kept until the program ends; the initialisation of a local static is
// thread-safe. Handlers store references to the elements, so the table must stay const and must
// not be rebuilt or copied per view. The lambdas capture nothing and get the game as a parameter,
// so one table can serve any game object.
const std::vector<ClientGame::Binding>& ClientGame::bindingTable()
{
    // Texts, booleans and numbers as the letters say (ClientGame.h). Where
    // an operation reads a JSON value itself (an array or its JSON text, an
    // object or its text) the letter is j; where it judges a panel id's
    // number itself, d; a result the operation shapes itself, j.
    static const std::vector<Binding> table = {
        // Console, game state and settings.
        entry("console_exec", "s", 'v', [](G& g, const J& a) -> J { g.consoleExec(text(a, 0)); return J(); }),
        entry("reset_game_state", "", 'v', [](G& g, const J&) -> J { g.resetGameState(); return J(); }),
        entry("push_mouse_constraint_flag", "b", 'v',
              [](G& g, const J& a) -> J { g.pushMouseConstraintFlag(flag(a, 0)); return J(); }),
        entry("pop_mouse_constraint_flag", "", 'v', [](G& g, const J&) -> J { g.popMouseConstraintFlag(); return J(); }),
        entry("clear_mouse_constraint_flags", "", 'v',
              [](G& g, const J&) -> J { g.clearMouseConstraintFlags(); return J(); }),
        entry("exit", "", 'v', [](G& g, const J&) -> J { g.exit(); return J(); }),
        // The message's JSON text, or the message itself (sent as its text).
        entry("conn_send_message", "j", 'v',
              [](G& g, const J& a) -> J { g.getServerLink().connSendMessage(text(a, 0)); return J(); }),
        entry("request_display_mode", "", 'v', [](G& g, const J&) -> J { g.requestDisplayMode(); return J(); }),
        entry("send_launch_message", "", 'v',
              [](G& g, const J&) -> J { g.getServerLink().sendLandingLocationSelected(); return J(); }),
        entry("launch_commander", "", 'v',
              [](G& g, const J&) -> J { g.getServerLink().handleLaunchSuccess(); return J(); }),
        entry("enable_lan_lookout", "", 'v', [](G& g, const J&) -> J { g.getServerLink().enableLanLookout(); return J(); }),
        entry("disable_lan_lookout", "", 'v',
              [](G& g, const J&) -> J { g.getServerLink().disableLanLookout(); return J(); }),
        entry("set_option", "ss", 'v', [](G& g, const J& a) -> J { g.setOption(text(a, 0), text(a, 1)); return J(); }),
        entry("set_volume", "sf", 'v', [](G& g, const J& a) -> J { g.setVolume(text(a, 0), number(a, 1)); return J(); }),
        entry("set_camera_mouse_pan_speed", "f", 'v',
              [](G& g, const J& a) -> J { g.setCameraMousePanSpeed(number(a, 0)); return J(); }),
        entry("set_camera_key_pan_speed", "f", 'v',
              [](G& g, const J& a) -> J { g.setCameraKeyPanSpeed(number(a, 0)); return J(); }),
        entry("set_camera_zoom_speed", "f", 'v',
              [](G& g, const J& a) -> J { g.setCameraZoomSpeed(number(a, 0)); return J(); }),
        entry("set_camera_friction", "f", 'v',
              [](G& g, const J& a) -> J { g.setCameraFriction(number(a, 0)); return J(); }),
        entry("set_camera_edge_scroll", "s", 'v',
              [](G& g, const J& a) -> J { g.setCameraEdgeScroll(text(a, 0)); return J(); }),
        entry("set_camera_pole_lock", "s", 'v',
              [](G& g, const J& a) -> J { g.setCameraPoleLock(text(a, 0)); return J(); }),
        entry("set_camera_key_map", "s", 'v', [](G& g, const J& a) -> J { g.setCameraKeyMap(text(a, 0)); return J(); }),
        entry("set_resolution_scaling", "f", 'v',
              [](G& g, const J& a) -> J { g.setResolutionScalingLevel(number(a, 0)); return J(); }),
        // The solar-system editor's view (client/editor/). Closing it never
        // did anything: "reset_game_state" ends the editor.
        entry("start_system_editor", "", 'v', [](G& g, const J&) -> J { g.startSystemEditor(); return J(); }),
        entry("stop_system_editor", "", 'v', [](G&, const J&) -> J { return J(); }),
        entry("execute", "ss", 'v', [](G& g, const J& a) -> J { g.execute(text(a, 0), text(a, 1)); return J(); }),

        // Sound and music.
        entry("audio.toggleMusic", "", 'v', [](G& g, const J&) -> J { g.toggleMusic(); return J(); }),
        entry("audio.pauseMusic", "b", 'v', [](G& g, const J& a) -> J { g.pauseMusic(flag(a, 0)); return J(); }),
        entry("audio.isMusicPaused", "", 'b', [](G& g, const J&) -> J { return g.isMusicPaused(); }),
        entry("audio.playSound", "s", 'v', [](G& g, const J& a) -> J { g.fireAndForgetSound(text(a, 0)); return J(); }),
        entry("audio.playSoundFromFile", "s", 'v',
              [](G& g, const J& a) -> J { g.playSoundFromFile(text(a, 0), false, 0, 0, 0); return J(); }),
        entry("audio.playSoundAtLocation", "sfff", 'v',
              [](G& g, const J& a) -> J {
                  // The three coordinates have the letter f, so they are numbers rounded to 32
                  // bits when they arrive, and the NaN fallback of number does not come into play.
                  g.fireAndForgetSoundAtLocation(text(a, 0), number(a, 1), number(a, 2), number(a, 3));
                  return J();
              }),
        entry("audio.playSoundFromFileAtLocation", "sfff", 'v',
              [](G& g, const J& a) -> J {
                  // Shares its operation with audio.playSoundFromFile. The true says that the
                  // coordinates count; the other entry passes false and three zeros as fillers.
                  g.playSoundFromFile(text(a, 0), true, number(a, 1), number(a, 2), number(a, 3));
                  return J();
              }),
        entry("audio.registerCueMod", "ss", 'v',
              [](G& g, const J& a) -> J { g.registerCueMod(text(a, 0), text(a, 1)); return J(); }),
        entry("audio.unregisterCueMod", "s", 'v',
              [](G& g, const J& a) -> J {
                  // The game can be without an audio wrapper, and the call then does nothing and
                  // still completes. Entries that talk to the wrapper directly need this test
                  // themselves.
                  if (vorl::AudioWrapper* audio = g.getAudio())
                      audio->unregisterCueMod(text(a, 0));
                  return J();
              }),
        entry("audio.setMusic", "s", 'v',
              [](G& g, const J& a) -> J { g.setMusic(text(a, 0), false, "client::ClientGame::setMusic"); return J(); }),
        entry("audio.getCurrentMusic", "", 's', [](G& g, const J&) -> J { return g.getCurrentMusic(); }),
        entry("audio.setAndRestartMusic", "s", 'v',
              [](G& g, const J& a) -> J {
                  // The true is what separates this entry from audio.setMusic, which passes false.
                  // The set_music entry further down leaves that choice to the page's second
                  // argument and passes null for the last text.
                  g.setMusic(text(a, 0), true, "client::ClientGame::setAndRestartMusic");
                  return J();
              }),
        entry("audio.toggleLogging", "", 'v',
              [](G& g, const J&) -> J {
                  // The same test as in audio.unregisterCueMod, as this entry also bypasses the
                  // game's own sound methods.
                  if (vorl::AudioWrapper* audio = g.getAudio())
                      audio->toggleLogging();
                  return J();
              }),
        entry("audio.setVideoVolumeScale", "f", 'v',
              [](G& g, const J& a) -> J { g.setVideoVolumeScale(number(a, 0)); return J(); }),
        // The game, its window and its holodecks.
        entry("game.getSetupInfo", "", 's', [](G& g, const J&) -> J { return g.getSetupInfo(); }),
        entry("game.updateDisplaySettings", "s", 'v',
              [](G& g, const J& a) -> J { g.updateDisplaySettings(text(a, 0)); return J(); }),
        entry("game.toggleUI", "", 'v', [](G& g, const J&) -> J { g.toggleUI(); return J(); }),
        entry("game.hideUI", "", 'v', [](G& g, const J&) -> J { g.hideUI(); return J(); }),
        entry("game.showUI", "", 'v', [](G& g, const J&) -> J { g.showUI(); return J(); }),
        entry("game.toggleStatsPanel", "", 'v', [](G& g, const J&) -> J { g.toggleStatsPanel(); return J(); }),
        entry("game.toggleFullscreen", "", 'v', [](G& g, const J&) -> J { g.toggleFullscreen(); return J(); }),
        entry("game.setFullscreen", "b", 'v', [](G& g, const J& a) -> J { g.setFullscreen(flag(a, 0)); return J(); }),
        entry("game.allowKeyboard", "b", 'v', [](G& g, const J& a) -> J { g.setAllowKeyboard(flag(a, 0)); return J(); }),
        entry("game.createHolodeck", "s", 'i', [](G& g, const J& a) -> J { return g.createHolodeck(text(a, 0)); }),
        entry("game.setUnitSpecTag", "s", 'v', [](G& g, const J& a) -> J { g.setUnitSpecTag(text(a, 0)); return J(); }),
        entry("game.getUnitSpecTag", "", 's', [](G& g, const J&) -> J { return g.getUnitSpecTag(); }),
        entry("game.unloadPage", "", 'v', [](G&, const J&) -> J { return J(); }),
        entry("game.cleanupViews", "", 'v', [](G& g, const J&) -> J { g.cleanupViews(); return J(); }),
        entry("game.getRandomPlanetName", "", 's', [](G& g, const J&) -> J { return g.getRandomPlanetName(); }),
        entry("game.debug.reloadScene", "i", 'v',
              [](G& g, const J& a) -> J { g.debugReloadScene(integer(a, 0)); return J(); }),
        entry("game.debug.quickProbe", "", 'v', [](G& g, const J&) -> J { g.debugProbe(1000); return J(); }),
        entry("game.debug.startProbe", "", 'v', [](G& g, const J&) -> J { g.debugProbe(-1); return J(); }),
        entry("game.debug.endProbe", "", 'v', [](G& g, const J&) -> J { g.debugProbe(0); return J(); }),
        entry("game.debug.menuDocumentReady", "", 'v', [](G& g, const J&) -> J { g.menuDocumentReady(); return J(); }),
        entry("game.isWindowFocused", "", 'b', [](G& g, const J&) -> J { return g.isWindowFocused(); }),
        entry("game.outOfGameNotification", "s", 'v', [](G& g, const J&) -> J { g.outOfGameNotification(); return J(); }),
        entry("game.chatSpecialMsg", "s", 'b', [](G& g, const J& a) -> J { return g.chatSpecialMsg(text(a, 0)); }),
        entry("game.getCrashReason", "", 's', [](G& g, const J&) -> J { return g.getCrashReason(); }),
        entry("game.clearCrashReason", "", 'v', [](G& g, const J&) -> J { g.clearCrashReason(); return J(); }),
        // The interface's text memory.
        entry("memory.store", "ssb", 's',
              [](G& g, const J& a) -> J { return g.memoryStore(text(a, 0), text(a, 1), flag(a, 2)); }),
        entry("memory.load", "s", 's', [](G& g, const J& a) -> J { return g.memoryLoad(text(a, 0)); }),
        entry("memory.clear", "s", 'i', [](G& g, const J& a) -> J { return g.memoryClear(text(a, 0)); }),
        entry("memory.list", "s", 's', [](G& g, const J& a) -> J { return g.memoryList(text(a, 0)); }),
        // Time control of a client view.
        entry("time.control", "i", 'v',
              [](G& g, const J& a) -> J { g.getServerLink().timeControl(integer(a, 0)); return J(); }),
        entry("time.resume", "i", 'v', [](G& g, const J& a) -> J { g.timeResume(integer(a, 0)); return J(); }),
        entry("time.set", "fi", 'v', [](G& g, const J& a) -> J { g.timeSet(number(a, 0), integer(a, 1)); return J(); }),
        entry("time.pause", "i", 'v', [](G& g, const J& a) -> J { g.timePause(integer(a, 0)); return J(); }),
        entry("time.skip", "fi", 'v', [](G& g, const J& a) -> J { g.timeSkip(number(a, 0), integer(a, 1)); return J(); }),
        entry("time.play", "fi", 'v', [](G& g, const J& a) -> J { g.timePlay(number(a, 0), integer(a, 1)); return J(); }),
        entry("time.frameBack", "i", 'v', [](G& g, const J& a) -> J { g.timeFrameStep(false, integer(a, 0)); return J(); }),
        entry("time.frameForward", "i", 'v',
              [](G& g, const J& a) -> J { g.timeFrameStep(true, integer(a, 0)); return J(); }),

        // Selection, unit orders and vision.
        entry("select.commander", "", 'v',
              [](G& g, const J&) -> J { g.selectCommander(g.getClientInterface().getPlayerArmy()); return J(); }),
        entry("select.armyCommanders", "i", 'v', [](G& g, const J& a) -> J { g.selectCommander(integer(a, 0)); return J(); }),
        QV_SCREEN("select.idleFabber"),
        entry("select.allCombatUnits", "", 'v',
              [](G& g, const J&) -> J {
                  // The seven "select.all" entries without "OnScreen" in their name share
                  // selectPlayerUnits and differ in the unit kind and the texts they pass. Their
                  // "OnScreen" counterparts are separate commands that go through interfaceBinding
                  // by name.
                  g.selectPlayerUnits("client::ClientInterface::selectAllCombatUnits", " no view", G::UnitKind::Combat);
                  return J();
              }),
        entry("select.allFabbers", "", 'v',
              [](G& g, const J&) -> J {
                  g.selectPlayerUnits("client::ClientInterface::selectAllFabbers", " no view", G::UnitKind::Fabber);
                  return J();
              }),
        entry("select.allFactories", "", 'v',
              [](G& g, const J&) -> J {
                  g.selectPlayerUnits("client::ClientInterface::selectAllFactories", " no view", G::UnitKind::Factory);
                  return J();
              }),
        entry("select.allIdleFactories", "", 'v',
              [](G& g, const J&) -> J {
                  // Passes null for both texts, so selectPlayerUnits has to keep accepting null
                  // there if it is changed.
                  g.selectPlayerUnits(nullptr, nullptr, G::UnitKind::IdleFactory);
                  return J();
              }),
        entry("select.allLandCombatUnits", "", 'v',
              [](G& g, const J&) -> J {
                  g.selectPlayerUnits("client::ClientInterface::selectAllLandCombatUnits", " no view or world",
                                      G::UnitKind::LandCombat);
                  return J();
              }),
        entry("select.allAirCombatUnits", "", 'v',
              [](G& g, const J&) -> J {
                  g.selectPlayerUnits("client::ClientInterface::selectAllAirCombatUnits", " no view",
                                      G::UnitKind::AirCombat);
                  return J();
              }),
        entry("select.allNavalCombatUnits", "", 'v',
              [](G& g, const J&) -> J {
                  g.selectPlayerUnits("client::ClientInterface::selectAllNavalCombatUnits", " no view",
                                      G::UnitKind::NavalCombat);
                  return J();
              }),
        QV_SCREEN("select.allCombatUnitsOnScreen"),
        QV_SCREEN("select.allFabbersOnScreen"),
        QV_SCREEN("select.allFactoriesOnScreen"),
        QV_SCREEN("select.allIdleFactoriesOnScreen"),
        QV_SCREEN("select.allLandCombatUnitsOnScreen"),
        QV_SCREEN("select.allAirCombatUnitsOnScreen"),
        QV_SCREEN("select.allNavalCombatUnitsOnScreen"),
        entry("select.fromCurrentSelectionWithTypeFilter", "sss", 'v',
              [](G& g, const J& a) -> J {
                  g.selectFromCurrentSelectionWithTypeFilter(text(a, 0), text(a, 1), text(a, 2));
                  return J();
              }),
        // The leading integer of these two is read but has no use.
        entry("select.unitsOnScreenWithTypeFilter", "isss", 'v',
              [](G& g, const J& a) -> J {
                  // The command is handed the three texts alone. Arguments 5, "a", "b", "c" become
                  // "a", "b", "c", so what was at position 1 is now at position 0.
                  J rest = J::makeArray();
                  // Starts at 1 to skip the integer and ends before 4, the number of letters in
                  // "isss". The bound has to follow if the letters change.
                  for (uint64_t i = 1; i < 4; ++i)
                      rest.push_back(a.at(i));
                  // Sent under the entry's own name, which the interface's command code must know.
                  // The two idle "OnScreen" entries below pass their array whole instead, because
                  // there the integer is used.
                  return g.interfaceCommand("select.unitsOnScreenWithTypeFilter", rest);
              }),
        entry("select.unitsOnPlanetWithTypeFilter", "isss", 'v',
              [](G& g, const J& a) -> J {
                  g.selectUnitsOnPlanetWithTypeFilter(integer(a, 0), text(a, 1), text(a, 2), text(a, 3));
                  return J();
              }),
        // The idle four: the leading integer names the watch list's idle
        // units of a planet (client/view/SelectionCommands.h).
        entry("select.idleFabbersOnScreenWithTypeFilter", "isss", 'v',
              [](G& g, const J& a) -> J { return g.interfaceCommand("select.idleFabbersOnScreenWithTypeFilter", a); }),
        entry("select.idleFactoriesOnScreenWithTypeFilter", "isss", 'v',
              [](G& g, const J& a) -> J { return g.interfaceCommand("select.idleFactoriesOnScreenWithTypeFilter", a); }),
        entry("select.idleFabbersWithTypeFilter", "isss", 'v',
              [](G& g, const J& a) -> J {
                  // The first argument picks the unit kind: true for fabbers here, false for
                  // factories in the next entry. The remaining values are passed on in the page's
                  // order.
                  g.selectIdleWithTypeFilter(true, integer(a, 0), text(a, 1), text(a, 2), text(a, 3));
                  return J();
              }),
        entry("select.idleFactoriesWithTypeFilter", "isss", 'v',
              [](G& g, const J& a) -> J {
                  g.selectIdleWithTypeFilter(false, integer(a, 0), text(a, 1), text(a, 2), text(a, 3));
                  return J();
              }),
        entry("select.captureGroup", "i", 'v', [](G& g, const J& a) -> J { g.selectCaptureGroup(integer(a, 0)); return J(); }),
        entry("select.recallGroup", "is", 'v',
              [](G& g, const J& a) -> J { g.selectRecallGroup(integer(a, 0), text(a, 1)); return J(); }),
        entry("select.forgetGroup", "i", 'v', [](G& g, const J& a) -> J { g.selectForgetGroup(integer(a, 0)); return J(); }),
        entry("select.recallGroupWithTypeFilter", "isss", 'v',
              [](G& g, const J& a) -> J {
                  // The group number comes first and is followed by the same three texts as in the
                  // other type-filter entries.
                  g.selectRecallGroupWithTypeFilter(integer(a, 0), text(a, 1), text(a, 2), text(a, 3));
                  return J();
              }),
        entry("select.empty", "", 'v', [](G& g, const J&) -> J { g.selectEmpty(); return J(); }),
        entry("select.byTypes", "sj", 's', [](G& g, const J& a) -> J { return g.worldViewSelectByTypes(0, text(a, 0), a.at(1)); }),
        entry("select.byIds", "j", 'b', [](G& g, const J& a) -> J { return g.selectByIds(a.at(0)); }),
        entry("vision.setVisionMask", "s", 'v', [](G& g, const J& a) -> J { g.setVisionMask(text(a, 0)); return J(); }),
        entry("unit.selfDestruct", "", 'v', [](G& g, const J&) -> J { g.unitSelfDestruct(); return J(); }),
        entry("unit.build", "sdb", 'b',
              [](G& g, const J& a) -> J { return g.unitBuild(text(a, 0), number(a, 1), flag(a, 2) ? 1 : 0, false); }),
        entry("unit.cancelBuild", "sdb", 'b',
              [](G& g, const J& a) -> J { return g.unitBuild(text(a, 0), number(a, 1), flag(a, 2) ? 1 : 0, true); }),
        entry("unit.targetCommand", "sib", 'b',
              [](G& g, const J& a) -> J { return g.unitTargetCommand(text(a, 0), a.at(1), flag(a, 2)); }),

        // The online service, matchmaking, the local server and the
        // connection (client/online/OnlineBindings.cpp).
        QV_ONLINE("trelnet.getGameServerRegions", "i"),
        QV_ONLINE("trelnet.getCurrentClientVersion", "i"),
        QV_ONLINE("trelnet.authenticateWithCmdLineTicket", "i"),
        QV_ONLINE("trelnet.authenticateWithTrelNetLogin", "iss"),
        QV_ONLINE("trelnet.authenticateWithSteamTicket", "i"),
        QV_ONLINE("trelnet.linkSteamRequest", "iss"),
        QV_ONLINE("trelnet.createTrelNetAccountViaSteam", "issss"),
        QV_ONLINE("trelnet.createTrelNetAccount", "issss"),
        QV_ONLINE("trelnet.getPlayerRating", "is"),
        QV_ONLINE("trelnet.joinGame", "is"),
        QV_ONLINE("trelnet.startGame", "iss"),
        QV_ONLINE("trelnet.startReplay", "isss"),
        QV_ONLINE("trelnet.matchmake", "issb"),
        QV_ONLINE("trelnet.removePlayerFromGame", "i"),
        QV_ONLINE("trelnet.getGameWithPlayer", "i"),
        QV_ONLINE("trelnet.getTitleData", "is"),
        QV_ONLINE("trelnet.getReplays", "iss"),
        QV_ONLINE("trelnet.getFriends", "ib"),
        QV_ONLINE("trelnet.renameFriend", "is"),
        QV_ONLINE("trelnet.addFriendTag", "is"),
        QV_ONLINE("trelnet.removeFriendTag", "is"),
        QV_ONLINE("trelnet.setFriendTags", "is"),
        QV_ONLINE("trelnet.getUserCustomData", "is"),
        QV_ONLINE("trelnet.updateUserCustomData", "is"),
        QV_ONLINE("trelnet.call", "isb"),
        QV_ONLINE("matchmaking.begin", "isss"),
        QV_ONLINE("matchmaking.confirm", "is"),
        QV_ONLINE("matchmaking.decline", "is"),
        QV_ONLINE("matchmaking.end", "i"),
        entry("renderer.setVisualization", "ss", 'v', setVisualization),
        QV_ONLINE("localserver.startGame", "isbs"),
        entry("localserver.status", "", 's', [](G& g, const J& a) -> J { return online(g, "localserver.status", a); }),
        entry("localserver.detach", "", 'v', [](G& g, const J& a) -> J { return online(g, "localserver.detach", a); }),
        entry("localserver.reset", "", 'v', [](G& g, const J& a) -> J { return online(g, "localserver.reset", a); }),
        QV_ONLINE("localserver.loadSave", "isbss"),
        entry("net.connect", "ss", 'v',
              [](G& g, const J& a) -> J { g.getServerLink().netConnect(text(a, 0), text(a, 1)); return J(); }),
        entry("loc.setCurrentLocale", "s", 'v', [](G& g, const J& a) -> J { g.setCurrentLocale(text(a, 0)); return J(); }),
        entry("loc.getCurrentLocale", "", 's', [](G& g, const J&) -> J { return g.getCurrentLocale(); }),

        // The world of a client view.
        entry("worldview.whenPlanetsReady", "ji", 'i',
              [](G& g, const J& a) -> J { return double(g.worldViewWhenPlanetsReady(number(a, 0), integer(a, 1))); }),
        entry("worldview.arePlanetsReady", "i", 'b',
              [](G& g, const J& a) -> J {
                  // A view for this id may be created by the mere question, and the result can
                  // still be null.
                  ClientView* view = g.getOrCreateView(integer(a, 0));
                  // Without a view the && stops early and the page gets false, the same answer as
                  // for planets that are not ready yet.
                  return view && view->arePlanetsReady();
              }),
        entry("worldview.selectByTypes", "isj", 's',
              [](G& g, const J& a) -> J { return g.worldViewSelectByTypes(integer(a, 0), text(a, 1), a.at(2)); }),
        entry("worldview.getArmyUnits", "iii", 's',
              [](G& g, const J& a) -> J { return g.worldViewGetArmyUnits(integer(a, 0), integer(a, 1), integer(a, 2)); }),
        entry("worldview.getUnitState", "ij", 's',
              [](G& g, const J& a) -> J { return g.worldViewGetUnitState(integer(a, 0), a.at(1)); }),
        entry("worldview.puppet", "ijb", 's',
              [](G& g, const J& a) -> J { return g.worldViewPuppet(integer(a, 0), a.at(1), flag(a, 2)); }),
        entry("worldview.unPuppet", "ijb", 's',
              [](G& g, const J& a) -> J { return g.worldViewUnPuppet(integer(a, 0), a.at(1), flag(a, 2)); }),
        entry("worldview.movePuppet", "ij", 's',
              [](G& g, const J& a) -> J { return g.worldViewMovePuppet(integer(a, 0), a.at(1)); }),
        entry("worldview.getPuppet", "ij", 's',
              [](G& g, const J& a) -> J { return g.worldViewGetPuppet(integer(a, 0), a.at(1)); }),
        entry("worldview.getAllPuppets", "ib", 's',
              [](G& g, const J& a) -> J { return g.worldViewGetAllPuppets(integer(a, 0), flag(a, 1)); }),
        entry("worldview.clearPuppets", "i", 'v',
              [](G& g, const J& a) -> J { g.worldViewClearPuppets(integer(a, 0)); return J(); }),
        entry("worldview.setServerCulling", "ib", 'v',
              [](G& g, const J& a) -> J { g.worldViewSetServerCulling(integer(a, 0), flag(a, 1)); return J(); }),
        // The order's answer as the view gives it: true, or the refusal's text.
        entry("worldview.sendOrder", "ij", 'j',
              [](G& g, const J& a) -> J {
                  // Uses findView where most neighbours that need a view object use
                  // getOrCreateView, so an order for an unknown view id is answered and not acted
                  // on.
                  ClientView* v = g.findView(integer(a, 0));
                  // An unknown view is answered with an empty text. A page must compare with true
                  // and not test for a text, since a refusal is a non-empty string and would count
                  // as true in JavaScript.
                  return v ? v->sendOrder(a.at(1)) : J("");
              }),
        entry("worldview.fixupBuildLocations", "isis", 's',
              [](G& g, const J& a) -> J {
                  // The view id is the first argument, and the other three go to the view in the
                  // page's order.
                  ClientView* v = g.getOrCreateView(integer(a, 0));
                  // The first branch is wrapped in J explicitly so that both sides of the
                  // conditional have the same type. A missing view yields an empty text.
                  return v ? J(v->fixupBuildLocations(text(a, 1), integer(a, 2), text(a, 3))) : J("");
              }),
        // The watch list's alert kinds: creation 0, idle 1, arrival 2,
        // departure 3, damage 4, death 5, sight 6, target destroyed 7,
        // ammunition 8.
        entry("watchlist.setDamageAlertTypes", "ss", 'v',
              [](G& g, const J& a) -> J { g.setWatchListAlertTypes(4, text(a, 0), text(a, 1)); return J(); }),
        entry("watchlist.setIdleAlertTypes", "ss", 'v',
              [](G& g, const J& a) -> J { g.setWatchListAlertTypes(1, text(a, 0), text(a, 1)); return J(); }),
        entry("watchlist.setArrivalAlertTypes", "ss", 'v',
              [](G& g, const J& a) -> J { g.setWatchListAlertTypes(2, text(a, 0), text(a, 1)); return J(); }),
        entry("watchlist.setDepartureAlertTypes", "ss", 'v',
              [](G& g, const J& a) -> J { g.setWatchListAlertTypes(3, text(a, 0), text(a, 1)); return J(); }),
        entry("watchlist.setDeathAlertTypes", "ss", 'v',
              [](G& g, const J& a) -> J { g.setWatchListAlertTypes(5, text(a, 0), text(a, 1)); return J(); }),
        entry("watchlist.setCreationAlertTypes", "ss", 'v',
              [](G& g, const J& a) -> J { g.setWatchListAlertTypes(0, text(a, 0), text(a, 1)); return J(); }),
        entry("watchlist.setSightAlertTypes", "ss", 'v',
              [](G& g, const J& a) -> J { g.setWatchListAlertTypes(6, text(a, 0), text(a, 1)); return J(); }),
        entry("watchlist.setTargetDestroyedAlertTypes", "ss", 'v',
              [](G& g, const J& a) -> J { g.setWatchListAlertTypes(7, text(a, 0), text(a, 1)); return J(); }),
        entry("watchlist.reset", "", 'v', [](G& g, const J&) -> J { g.resetWatchList(); return J(); }),
        entry("watchlist.setAmmoAlertTypes", "ss", 'v',
              [](G& g, const J& a) -> J { g.setWatchListAlertTypes(8, text(a, 0), text(a, 1)); return J(); }),

        // Server mods.
        entry("mods.getMountedMods", "sb", 's',
              [](G& g, const J& a) -> J { return g.getServerLink().getMountedMods(text(a, 0), flag(a, 1)); }),
        entry("mods.publishServerMods", "", 'v', [](G& g, const J&) -> J { g.getServerLink().publishServerMods(); return J(); }),
        entry("mods.sendModFileDataToServer", "s", 'v',
              [](G& g, const J& a) -> J { g.getServerLink().modsSendModFileDataToServer(text(a, 0)); return J(); }),
        entry("mods.mountModFileData", "", 'v', [](G& g, const J&) -> J { g.getServerLink().mountServerMods(); return J(); }),
        // Calls of the client's other parts that live in this table: the
        // answer to an offered mod bundle, and the content mounts.
        entry("mods.acceptServerMods", "b", 'v',
              [](G& g, const J& a) -> J { g.getServerLink().acceptServerMods(flag(a, 0)); return J(); }),
        entry("content.setActive", "s", 'v', [](G& g, const J& a) -> J { g.setActiveContent(text(a, 0)); return J(); }),
        entry("content.mountUntilReset", "s", 'b',
              [](G& g, const J& a) -> J { return g.mountContentUntilReset(text(a, 0)); }),

        // Files, downloads, archives, web pages and the platform.
        entry("file.mountMemoryFiles", "s", 'b', [](G& g, const J& a) -> J { return g.fileMountMemoryFiles(text(a, 0)); }),
        entry("file.unmountAllMemoryFiles", "", 'v', [](G& g, const J&) -> J { g.fileUnmountAllMemoryFiles(); return J(); }),
        // The panel id names the panel the answer goes to, which the
        // interface stand-in does not tell apart.
        entry("file.loadDialog", "is", 'i', [](G& g, const J& a) -> J { return g.fileLoadDialog(text(a, 1)); }),
        entry("file.saveDialog", "iss", 'i', [](G& g, const J& a) -> J { return g.fileSaveDialog(text(a, 1), text(a, 2)); }),
        entry("file.listReplayDir", "i", 'i', [](G& g, const J&) -> J { return g.fileListReplayDir(); }),
        entry("file.loadFromReplayDir", "is", 'i', [](G& g, const J& a) -> J { return g.fileLoadFromReplayDir(text(a, 1)); }),
        entry("file.deleteFromReplayDir", "s", 'v',
              [](G& g, const J& a) -> J { g.fileDeleteFromReplayDir(text(a, 0)); return J(); }),
        entry("file.list", "sb", 's', [](G& g, const J& a) -> J { return g.fileList(text(a, 0), flag(a, 1)); }),
        entry("file.exists", "s", 'b', [](G& g, const J& a) -> J { return g.fileExists(text(a, 0)); }),
        // Downloads: each answers with the record's compact JSON text.
        entry("download.start", "ssf", 's',
              [](G& g, const J& a) -> J {
                  // The page chooses two texts and a number; the last value is fixed at 5.0f for
                  // every download started here. The cast back to float loses nothing, as the
                  // letter f has already rounded the number.
                  return compact(g.getDownloadManager().start(text(a, 0), text(a, 1), float(number(a, 2)), 5.0f));
              }),
        entry("download.cancel", "s", 's', [](G& g, const J& a) -> J { return compact(g.getDownloadManager().cancel(text(a, 0))); }),
        entry("download.progress", "s", 's',
              [](G& g, const J& a) -> J { return compact(g.getDownloadManager().progress(text(a, 0))); }),
        entry("download.status", "s", 's', [](G& g, const J& a) -> J { return compact(g.getDownloadManager().status(text(a, 0))); }),
        entry("download.list", "", 's', [](G&, const J&) -> J { return "[]"; }),
        entry("download.delete", "s", 's', [](G& g, const J& a) -> J { return compact(g.getDownloadManager().remove(text(a, 0))); }),
        entry("download.move", "ss", 'b', [](G&, const J&) -> J { return false; }),
        entry("zip.catalog", "s", 's', [](G& g, const J& a) -> J { return g.zipCatalog(text(a, 0)); }),
        entry("zip.mount", "ssb", 'b',
              [](G& g, const J& a) -> J { return g.fileMountZipFile(text(a, 0), text(a, 1), flag(a, 2)); }),
        entry("zip.mountMany", "s", 'b', [](G& g, const J& a) -> J { return g.zipMountMany(text(a, 0)); }),
        entry("web.launchRetrievePasswordPage", "", 'v', [](G& g, const J&) -> J { g.launchRetrievePasswordPage(); return J(); }),
        entry("web.launchPage", "s", 'v', [](G& g, const J& a) -> J { g.launchWebPage(text(a, 0)); return J(); }),
        entry("youtube.launchPage", "s", 'v', [](G& g, const J& a) -> J { g.launchVideoPage(text(a, 0)); return J(); }),
        entry("twitch.launchTwitchPage", "s", 'v', [](G& g, const J& a) -> J { g.launchStreamPage(text(a, 0)); return J(); }),
        entry("set_music", "sb", 'v', [](G& g, const J& a) -> J { g.setMusic(text(a, 0), flag(a, 1), nullptr); return J(); }),
        entry("data.request_unit_data", "i", 'b', [](G& g, const J& a) -> J { return g.requestUnitData(integer(a, 0)); }),
        entry("request_spec_data", "i", 'b', [](G& g, const J& a) -> J { return g.requestUnitData(integer(a, 0)); }),
        // The panel id names the panel the answer goes to, which the
        // server link's stand-in does not tell apart.
        entry("stats.queryArmyStats", "if", 'i',
              [](G& g, const J& a) -> J { return g.getServerLink().queryArmyStats(float(number(a, 1))); }),
        entry("ui.setUIScale", "s", 'v', [](G& g, const J& a) -> J { g.setUIScale(text(a, 0)); return J(); }),
        entry("steam.launchContent", "s", 'b', [](G& g, const J& a) -> J { return g.steamLaunchContent(text(a, 0)); }),
        entry("steam.isOverlayEnabled", "", 'b',
              [](G& g, const J& a) -> J { return online(g, "steam.isOverlayEnabled", a); }),
        entry("steam.isOverlayDisplayed", "", 'b',
              [](G& g, const J& a) -> J { return online(g, "steam.isOverlayDisplayed", a); }),
        entry("audio.getDevices", "", 's', [](G& g, const J&) -> J { return g.getAudioDevices(); }),
        entry("audio.setDevice", "s", 'b', [](G& g, const J& a) -> J { return g.setAudioDevice(text(a, 0)); }),
        entry("skybox.setDefaultSpec", "s", 'v', [](G& g, const J& a) -> J { g.setDefaultSkyboxSpec(text(a, 0)); return J(); }),
        entry("discord.updateActivity", "s", 'v',
              [](G& g, const J& a) -> J { return online(g, "discord.updateActivity", a); }),
        entry("steam.updateRichPresence", "s", 'v',
              [](G& g, const J& a) -> J { return online(g, "steam.updateRichPresence", a); }),
    };
    // Returned by reference to the one static table. Callers must bind it as a reference too,
    // because handlers pointing into a copy would dangle once the copy is gone.
    return table;
}

#undef QV_ONLINE
#undef QV_SCREEN

// The panel id is used for the statistics calls alone; the handlers know their page by its view.
// Those calls are bound just when the online services exist at this moment, so a view registered
// earlier does not receive them from this call.
void ClientGame::registerBindings(Coherent::UI::View& view, int64_t panelId)
{
    // Every entry gets a new handler for this view, owned by the binding. The handler keeps the
    // view's address and will put it in callingView, so the view has to stay alive as long as its
    // handlers can be called.
    for (const Binding& binding : bindingTable())
        ProbedEventHandler::bindCall(view, binding.name, std::make_unique<TableCallHandler>(*this, binding, &view));
    // The "tally." calls of the store's statistics, one binder per view.
    if (onlineServices)
        onlineServices->getStats().bind(view, panelId);
}

// Adds two more calls, set_command_mode and set_order_state, which are kept apart from the main
// table so that registerBindings does not install them on a view.
void ClientGame::registerInterfaceBindings(Coherent::UI::View& view)
{
    // Static for the same reason as the main table: the handlers keep references to its elements.
    // callBinding does not search this table, so from C++ the two names go straight to
    // interfaceBinding and return its real answer, while a page gets a bare completion.
    static const std::vector<Binding> table = {
        entry("set_command_mode", "s", 'v',
              [](G& g, const J& a) -> J { return g.interfaceCommand("set_command_mode", a); }),
        entry("set_order_state", "ss", 'v',
              [](G& g, const J& a) -> J { return g.interfaceCommand("set_order_state", a); }),
    };
    // The same kind of handler as for the main table, with the same type checks, so a
    // set_order_state call whose arguments are not two texts is skipped.
    for (const Binding& binding : table)
        ProbedEventHandler::bindCall(view, binding.name, std::make_unique<TableCallHandler>(*this, binding, &view));
}

// Runs a call by name from C++. The main table is searched first and the interface's commands
// after it, so a name known to both is answered by the table entry, with its type checks and its
// result type.
ky::Json ClientGame::callBinding(const std::string& name, const ky::Json& args)
{
    // A plain search from the front; the first entry with the name wins and the search ends there,
    // whether the call succeeds, is refused or throws.
    for (const Binding& binding : bindingTable()) {
        if (name != binding.name)
            continue;
        // Borrows args, which stays valid until this function returns.
        ValuesCall call(args);
        try {
            // A temporary handler without a view, so callingView is null while the operation runs.
            // Operations that look at it must be ready for that.
            TableCallHandler(*this, binding).invoke(call);
        } catch (const std::exception& e) {
            // An exception derived from std::exception ends here and is reported with the
            // binding's name, so a failing call does not stop the script or test that made it.
            // Other exception types pass through, though callingView has been restored by then as
            // well.
            KY_LOG(Error) << name << " error: " << e.what();
            // Typed like a normal answer, for example 0 for i and an empty text for s. A refused
            // argument list differs: it returns through the line below with the result still null.
            return emptyOf(binding.result);
        }
        return call.result;
    }
    // An engaged optional means that somebody knew the name, even if the answer inside it is null.
    // That keeps a command without a result from being reported as unknown.
    if (std::optional<ky::Json> r = interfaceBinding(name, args))
        return *r;
    // Reached when neither the table nor the interface knows the name. The null returned after it
    // looks the same as that of a command without a result, so the log line is what tells them
    // apart.
    KY_LOG(Error) << "No binding " << name;
    return ky::Json();
}

// Offers the name to three receivers in turn: the focused holodeck's camera, the camera anchors
// and the interface's commands. The first one that knows it answers and the others are not asked,
// so the order decides who gets a shared name. The client interface must exist by now, as it is
// used without a test.
std::optional<ky::Json> ClientGame::interfaceBinding(const std::string& name, const ky::Json& args)
{
    // Without a focused holodeck the camera is passed over and the name can still be known to the
    // other two.
    if (focusedHolodeck)
        if (std::optional<ky::Json> r = focusedHolodeck->getViewCamera().callBinding(name, args))
            return r;
    // Null when no holodeck has the focus. The receivers below are called all the same, so they
    // have to handle a null view and camera themselves.
    ClientView* view = focusedHolodeck ? &focusedHolodeck->getView() : nullptr;
    HolodeckCamera* camera = focusedHolodeck ? &focusedHolodeck->getViewCamera() : nullptr;
    // The fourth argument is a plain yes or no: whether there is a focused view and that view has
    // a client. The && keeps a null view from being dereferenced.
    if (std::optional<ky::Json> r = clientInterface->cameraAnchors.callBinding(
            name, args, camera, view && view->getClient(), getAudio()))
        return r;
    // Asked last. It gets the interface object as well as the view, since these commands can also
    // run without a focused holodeck.
    if (std::optional<ky::Json> r = clientInterface->commands.callBinding(name, args, *clientInterface, view, getAudio()))
        return r;
    // Means that the name is unknown to all three, which callBinding reports. It is not the same
    // as a null answer.
    return std::nullopt;
}

// Runs an interface command for a table entry of result type v and drops the answer.
ky::Json ClientGame::interfaceCommand(const char* name, const ky::Json& args)
{
    // The optional is ignored, so a name that no receiver knows passes without a log line here,
    // unlike in callBinding.
    interfaceBinding(name, args);
    // A constant null, which lets the table's lambdas return this call directly as their own
    // value.
    return ky::Json();
}

// Each call steps to the next statistics page and finally to off. lastFrame and frameScale read
// the same profileSource, so the number chosen here decides which data they deliver.
void ClientGame::toggleStatsPanel()
{
    // Modes 3 and 4 (the server's and the sim's statistics) need a server
    // connection.
    const bool connected = serverLink->hasConnection();
    // With a connection the mode runs 0, 1, 2, 3, 4 and back to 0; without one it runs 0, 1, 2 and
    // back to 0. The min covers a connection lost while a remote page was up: from mode 4 it gives
    // (2 + 1) % 3 = 0, so the panel closes and does not stay on a page without a source.
    profileSource = connected ? (profileSource + 1) % 5 : (std::min(profileSource, 2) + 1) % 3;
    // The mode has moved on by this point even without an overlay, but the viewport stack is not
    // set up again.
    if (!statsOverlay)
        return;
    // Mode 0 is off. The provider is cleared too, so a hidden overlay keeps no pointer to the
    // game.
    if (profileSource == 0) {
        statsOverlay->title.clear();
        statsOverlay->provider = nullptr;
        statsOverlay->setVisible(false);
    } else {
        // Indexed by profileSource, so the order has to match the modes: 2 is the page for which
        // lastFrame returns the GPU memory node. The empty first entry just fills the place of
        // mode 0, which took the other branch.
        static const char* const names[5] = {"", "client", "GPU Memory", "server", "sim"};
        // Gives, for mode 1, the text "client - " followed by the version. The explicit
        // std::string is needed because two char pointers cannot be joined with +.
        std::string title = std::string(names[profileSource]) + " - " + version;
        // The build is added just when it differs from the version, so that the same text does not
        // appear twice in the title.
        if (build != version)
            title += " - " + build;
        statsOverlay->title = title;
        // A plain pointer to this game without ownership. The game must outlive the overlay's use
        // of it or clear it first, as the branch for mode 0 does.
        statsOverlay->provider = this;
        statsOverlay->setVisible(true);
    }
    // Runs after both branches, so the stack is rebuilt with the overlay's new visibility already
    // in place.
    setupViewportStack();
}

// Chooses the profile tree for the current mode. The result is borrowed from the game, the server
// link or the profiler and must not be deleted by the caller.
const vorl::ProfileNode* ClientGame::lastFrame()
{
    // Mode 2 is answered from a member of this game, before the server link is asked.
    if (profileSource == 2)
        return &gpuMemoryNode;
    // The link returns null for a mode it has no tree for. Modes 3 and 4 then fall back to the
    // client's own profiler, so the panel has something to show before server data arrives or
    // after the connection is gone.
    if (const vorl::ProfileNode* remote = serverLink->profileRoot(profileSource))
        return remote;
    return platform->getProfiler().lastFrame();
}

// The scale has to belong to the tree that lastFrame returns, so the choice between server link
// and local profiler is made with the same question. A change to the fallback in one of the two
// methods needs the same change in the other.
float ClientGame::frameScale()
{
    // Asks for the tree just to see whether there is one; the scale is taken from the link when
    // the tree is the link's.
    if (serverLink->profileRoot(profileSource))
        return serverLink->profileScale(profileSource);
    return platform->getProfiler().frameScale();
}

}  // namespace client
