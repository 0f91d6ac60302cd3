// The sim module's registration: the module object "sim" with its accessors
// and functions, the five arrays' element accessors, and the arrays' own
// rules for what a script may write or push.
#include "server/script/SimModule.h"

#include <cmath>

#include "ky/Log.h"
#include "ai/AIStartLocation.h"
#include "planet/PlanetBuilder.h"
#include "server/script/ScriptValues.h"

namespace sv = simvalues;

SimModule::Host::~Host() = default;

// Scripts may change the planet list while planetsEditable holds. create() clears the flag and
// shutdown() sets it again. It is read on each call, so nothing in the array has to be updated
// when the flag flips.
bool PlanetArray::isReadOnly() { return !module.planetsEditable; }

// The base class handles the write first, then the module fills the record from the same script
// value. setPlanets below calls this for the entries of an assigned list, so a whole-list
// assignment and a single element go through the same setPlanet step.
void PlanetArray::assignElement(uint32_t index, PlanetElement& record, v8::Local<v8::Value> value)
{
    ScriptArray::assignElement(index, record, value);
    module.setPlanet(record, value);
}

// This pair and the three below split a push into two hooks. acceptPush gets the script value
// alone and answers with the module's check; initPushed gets a record as well and fills it through
// the matching apply method. A rule that should refuse a value belongs in the check, since
// initPushed returns nothing and cannot refuse.
bool ArmyArray::acceptPush(v8::Local<v8::Value> value) { return module.checkArmy(value); }
void ArmyArray::initPushed(ArmyElement& record, v8::Local<v8::Value> value) { module.applyArmy(record, value); }
bool PlayerArray::acceptPush(v8::Local<v8::Value> value) { return module.checkPlayer(value); }
void PlayerArray::initPushed(PlayerElement& record, v8::Local<v8::Value> value) { module.applyPlayer(record, value); }
bool UnitArray::acceptPush(v8::Local<v8::Value> value) { return module.checkUnit(value); }
void UnitArray::initPushed(UnitElement& record, v8::Local<v8::Value> value) { module.applyUnit(record, value); }
bool EffectArray::acceptPush(v8::Local<v8::Value> value) { return module.checkEffect(value); }
void EffectArray::initPushed(EffectElement& record, v8::Local<v8::Value> value) { module.applyEffect(record, value); }

namespace {

// A zone list longer than this is cut (one ERROR line): far more landing
// zones than a system holds.
constexpr uint32_t kMaxSpawnZones = 1024;

// V8 keeps one shared copy of an internalized string per isolate, which suits property names.
// ToLocalChecked ends the process if the string cannot be made, so use this for short names fixed
// in the code; text of unknown size goes through setString, which copes with failure.
v8::Local<v8::String> internalizedName(v8::Isolate* isolate, const char* name)
{
    return v8::String::NewFromUtf8(isolate, name, v8::NewStringType::kInternalized).ToLocalChecked();
}

}  // namespace

// V8 calls these as plain functions without an object, so each finds its module through the data
// value that load() attaches. Getters that have no record or no server handle to read from return
// without setting a result, and the script then sees undefined instead of an exception.
struct SimModule::Callbacks {
    using Getter = v8::PropertyCallbackInfo<v8::Value>;
    using Setter = v8::PropertyCallbackInfo<void>;
    using Call = v8::FunctionCallbackInfo<v8::Value>;

    // The cast is unchecked: it holds because load() attaches an External wrapping the module to
    // the accessors and functions it registers. A callback registered with other data must not
    // call this.
    static SimModule& of(v8::Local<v8::Value> data)
    {
        return *static_cast<SimModule*>(data.As<v8::External>()->Value());
    }

    // Writes to a property that is read-only change nothing and raise nothing.
    static void ignoreWrite(v8::Local<v8::String>, v8::Local<v8::Value>, const Setter&) {}

    // A fresh function object on each read; it finds its element from the
    // object it is called on.
    template <v8::FunctionCallback F>
    static void function(v8::Local<v8::String>, const Getter& info)
    {
        // info.Data() is passed on so that F can reach the module through of(), just as the
        // accessor does. If V8 cannot make the function, the result stays unset and V8's pending
        // exception reaches the script.
        v8::Local<v8::Function> fn;
        if (v8::Function::New(info.GetIsolate()->GetCurrentContext(), F, info.Data()).ToLocal(&fn))
            info.GetReturnValue().Set(fn);
    }

    // Turns a stored army index into the script object of that army. A negative index means no
    // army. With three armies, 2 gives the third one's object, while -1 and 3 both give undefined.
    // Players, units and effects hold an index instead of an object, so the lookup happens at the
    // moment of the read.
    static v8::Local<v8::Value> armyObject(SimModule& module, int32_t index)
    {
        if (index < 0 || uint32_t(index) >= module.armies->length())
            return v8::Undefined(module.isolate);
        const v8::Global<v8::Object>& object = (*module.armies)[uint32_t(index)].elementObject;
        if (object.IsEmpty())
            return v8::Undefined(module.isolate);
        return object.Get(module.isolate);
    }

    // When makeScriptString reports failure the result is left unset, so a getter built on this
    // must not assume that a string was returned.
    static void setString(const Getter& info, const std::string& text)
    {
        v8::Local<v8::String> out;
        if (makeScriptString(info.GetIsolate(), text, out))
            info.GetReturnValue().Set(out);
    }

    // ---- the module object ----

    static void getSystemName(v8::Local<v8::String>, const Getter& info) { setString(info, of(info.Data()).systemName); }
    // This setter does not look at planetsEditable, so unlike the planet list the name can still
    // be replaced after create().
    static void setSystemName(v8::Local<v8::String>, v8::Local<v8::Value> value, const Setter& info)
    {
        of(info.Data()).systemName = scriptString(info.GetIsolate(), value);
    }

    static void getPlanets(v8::Local<v8::String>, const Getter& info)
    {
        info.GetReturnValue().Set(of(info.Data()).planets->arrayObject());
    }
    // Copies the entries of an assigned array into the existing PlanetArray; the script's own
    // array does not take its place, so changing that array afterwards has no effect on the list's
    // length. A value that is not an array, or a write while the list is locked, is dropped
    // without an error.
    static void setPlanets(v8::Local<v8::String>, v8::Local<v8::Value> value, const Setter& info)
    {
        SimModule& module = of(info.Data());
        if (!module.planetsEditable || !value->IsArray())
            return;
        v8::Local<v8::Array> list = value.As<v8::Array>();
        PlanetArray& planets = *module.planets;
        if (list->Length() != planets.length())
            planets.resize(list->Length());
        // The length is read again after resize(), which need not have reached the size asked for.
        // If a script assigns five planets and the list ends up with three, n is 3 and the last
        // two entries are not copied. The loop also tests the current length before each pass, so
        // a list that shrinks during the copy ends it.
        const uint32_t n = std::min(list->Length(), planets.length());
        for (uint32_t i = 0; i < n && i < planets.length(); ++i)
            planets.assignElement(i, planets[i], sv::element(info.GetIsolate(), list, i));
    }
    static void getArmies(v8::Local<v8::String>, const Getter& info)
    {
        info.GetReturnValue().Set(of(info.Data()).armies->arrayObject());
    }
    static void getPlayers(v8::Local<v8::String>, const Getter& info)
    {
        info.GetReturnValue().Set(of(info.Data()).players->arrayObject());
    }
    static void getUnits(v8::Local<v8::String>, const Getter& info)
    {
        info.GetReturnValue().Set(of(info.Data()).units->arrayObject());
    }
    static void getEffects(v8::Local<v8::String>, const Getter& info)
    {
        info.GetReturnValue().Set(of(info.Data()).effects->arrayObject());
    }

    // An empty Global means that no value has been stored yet, and it is reported as undefined. A
    // script that stores undefined itself gets the same answer from a Global that is not empty.
    static void returnStored(const Getter& info, const v8::Global<v8::Value>& stored)
    {
        if (stored.IsEmpty())
            info.GetReturnValue().SetUndefined();
        else
            info.GetReturnValue().Set(stored.Get(info.GetIsolate()));
    }
    static void getOnReady(v8::Local<v8::String>, const Getter& info) { returnStored(info, of(info.Data()).onReady); }
    // Whatever the script assigns is kept without testing that it is a function, so code that
    // calls the handler has to test that first. Reset releases the previous value. Storing a
    // handler does not run it, even when ready is already true.
    static void setOnReady(v8::Local<v8::String>, v8::Local<v8::Value> value, const Setter& info)
    {
        of(info.Data()).onReady.Reset(info.GetIsolate(), value);
    }
    static void getReady(v8::Local<v8::String>, const Getter& info)
    {
        info.GetReturnValue().Set(of(info.Data()).simReady);
    }
    static void getOnShutdown(v8::Local<v8::String>, const Getter& info)
    {
        returnStored(info, of(info.Data()).onShutdown);
    }
    static void setOnShutdown(v8::Local<v8::String>, v8::Local<v8::Value> value, const Setter& info)
    {
        of(info.Data()).onShutdown.Reset(info.GetIsolate(), value);
    }

    static void getPaused(v8::Local<v8::String>, const Getter& info) { info.GetReturnValue().Set(of(info.Data()).paused); }
    // The flag is remembered in the module in each case, but it is passed to the server just when
    // a sim exists and is not still being created. A script can therefore set paused before
    // create() and read its own value back.
    static void setPaused(v8::Local<v8::String>, v8::Local<v8::Value> value, const Setter& info)
    {
        SimModule& module = of(info.Data());
        module.paused = sv::truth(info.GetIsolate(), value);
        GameServer& server = module.host.gameServer();
        if (server.hasSim() && !module.creating)
            server.setPaused(module.paused);
    }

    // The server's clock counts milliseconds and scripts get seconds: 12500 is returned as 12.5.
    // The conversion to double comes before the division, so the fraction is kept.
    static void getTime(v8::Local<v8::String>, const Getter& info)
    {
        info.GetReturnValue().Set(double(of(info.Data()).host.gameServer().currentTime()) / 1000.0);
    }

    static void getSpeed(v8::Local<v8::String>, const Getter& info) { info.GetReturnValue().Set(of(info.Data()).speed); }
    // A refused value leaves the old speed in place and raises nothing. As in setPaused, an
    // accepted one is stored first and sent on when a finished sim is there to take it.
    static void setSpeed(v8::Local<v8::String>, v8::Local<v8::Value> value, const Setter& info)
    {
        SimModule& module = of(info.Data());
        const double speed = sv::number(info.GetIsolate(), value, std::nan(""));
        // The value is tested both as double and as float because narrowing can spoil a good
        // double: 1e39 is finite but becomes infinity as a float, and 1e-50 is positive but
        // becomes 0. Writing !(speed > 0) instead of speed <= 0 also turns NaN away.
        if (!std::isfinite(speed) || !(speed > 0) || !std::isfinite(float(speed)) || !(float(speed) > 0))
            return;
        module.speed = float(speed);
        GameServer& server = module.host.gameServer();
        if (server.hasSim() && !module.creating)
            server.setSimSpeed(module.speed);
    }

    static void getNavDebug(v8::Local<v8::String>, const Getter& info)
    {
        info.GetReturnValue().Set(of(info.Data()).navDebugEnabled);
    }
    static void setNavDebug(v8::Local<v8::String>, v8::Local<v8::Value> value, const Setter& info)
    {
        SimModule& module = of(info.Data());
        const bool enabled = sv::truth(info.GetIsolate(), value);
        // The server call below takes no state and just flips the setting. Without this early
        // return, assigning true twice would flip it on and then off again while navDebugEnabled
        // still read true.
        if (enabled == module.navDebugEnabled)
            return;
        module.navDebugEnabled = enabled;
        module.host.gameServer().toggleNavDebugging();
    }

    static void initDropletTest(const Call& info)
    {
        if (info.Length() < 1)
            return;
        of(info.Data()).host.gameServer().setNavDebugFocus(sv::vector(info.GetIsolate(), info[0], {}));
    }

    // planetsEditable doubles as the guard against a second create(): it stays false until
    // shutdown(), so repeated calls do nothing. Both flags are set before requestSim(), so code
    // reached from there sees the planet list already locked and the request already recorded.
    static void create(const Call& info)
    {
        SimModule& module = of(info.Data());
        if (!module.planetsEditable)
            return;
        module.planetsEditable = false;
        module.createRequested = true;
        module.requestSim();
    }

    // Withdraws the create request before stopping the sim, and unlocks the planet list after
    // stopSim() has returned, so planet writes made while it runs are still refused. After this,
    // create() can be called again.
    static void shutdown(const Call& info)
    {
        SimModule& module = of(info.Data());
        module.createRequested = false;
        // History is the second argument, and the first is not read here. shutdown(), shutdown(x)
        // and shutdown(x, undefined) all give true; it takes an explicit value that counts as
        // false, as in shutdown(x, false), to turn it off.
        const bool withHistory = info.Length() < 2 || info[1]->IsUndefined() || sv::truth(info.GetIsolate(), info[1]);
        module.stopSim(withHistory);
        module.planetsEditable = true;
    }

    // Pausing comes before the step, so that a running sim is first brought to a halt and then
    // moved on by the one step() call. Without a sim the call does nothing.
    static void step(const Call& info)
    {
        GameServer& server = of(info.Data()).host.gameServer();
        if (!server.hasSim())
            return;
        server.setPaused(true);
        server.step();
    }

    static void initAlliances(const Call& info) { of(info.Data()).initAlliances(); }

    // Just converts the arguments; what the numbers and the state name mean is left to the
    // module's method of the same name. A call with fewer than three arguments is ignored.
    static void setDiplomaticState(const Call& info)
    {
        if (info.Length() < 3)
            return;
        v8::Isolate* isolate = info.GetIsolate();
        of(info.Data()).setDiplomaticState(sv::integer(isolate, info[0]), sv::integer(isolate, info[1]),
                                           scriptString(isolate, info[2]));
    }

    // Needs four arguments. NaN is the fallback for the last one, so the module's method can tell
    // a value that is no number from a real 0.
    static void prepareStartLocation(const Call& info)
    {
        if (info.Length() < 4)
            return;
        v8::Isolate* isolate = info.GetIsolate();
        of(info.Data()).prepareStartLocation(sv::integer(isolate, info[0]), sv::integer(isolate, info[1]),
                                             sv::vector(isolate, info[2], {}),
                                             float(sv::number(isolate, info[3], std::nan(""))));
    }

    // Shared by enableSave and disableSave, which pass their own slot and name. A slot of -1 means
    // not marked yet. If enableSave runs at 60000 and again at 90000, the first call stores 60000
    // and the second logs an error and leaves it. The exact float comparison works because -1 is a
    // marker that float holds exactly.
    static void markSaveTime(SimModule& module, float& slot, const char* function)
    {
        if (slot != -1.0f) {
            KY_LOG(Error) << "SimModule::" << function << " called more than once. Can only be toggled on/off once";
            return;
        }
        slot = float(module.host.gameServer().historyEndTime());
    }
    static void enableSave(const Call& info)
    {
        SimModule& module = of(info.Data());
        markSaveTime(module, module.validTimeMin, "enableSave");
    }
    static void disableSave(const Call& info)
    {
        SimModule& module = of(info.Data());
        markSaveTime(module, module.validTimeMax, "disableSave");
    }

    // The -1 marker has to be tested before scaling, or an unmarked end would be reported as
    // -0.001. Other times lose their fraction of a millisecond and are scaled in float: 12500.7
    // becomes 12500 and then about 12.5.
    static double seconds(float ms) { return ms == -1.0f ? -1.0 : double(float(int32_t(ms)) * 0.001f); }
    // Gives the script an object with min and max in seconds, where -1 stands for an end that has
    // not been marked. After enableSave at 60000 and no disableSave, min is about 60 and max is
    // -1.
    static void getValidTimeRange(const Call& info)
    {
        SimModule& module = of(info.Data());
        v8::Isolate* isolate = info.GetIsolate();
        v8::Local<v8::Context> context = isolate->GetCurrentContext();
        v8::Local<v8::Object> range = v8::Object::New(isolate);
        // FromMaybe(false) counts an exception during the write as a failure. The object is
        // returned after both writes have worked, so a script does not receive a range with one
        // end missing.
        if (range->Set(context, v8::String::NewFromUtf8Literal(isolate, "min"),
                       v8::Number::New(isolate, seconds(module.validTimeMin)))
                .FromMaybe(false) &&
            range->Set(context, v8::String::NewFromUtf8Literal(isolate, "max"),
                       v8::Number::New(isolate, seconds(module.validTimeMax)))
                .FromMaybe(false))
            info.GetReturnValue().Set(range);
    }

    // ---- planets ----

    static void planetsGetOnReady(v8::Local<v8::String>, const Getter& info)
    {
        returnStored(info, of(info.Data()).planetsOnReady);
    }
    static void planetsSetOnReady(v8::Local<v8::String>, v8::Local<v8::Value> value, const Setter& info)
    {
        of(info.Data()).planetsOnReady.Reset(info.GetIsolate(), value);
    }
    static void planetsGetReady(v8::Local<v8::String>, const Getter& info)
    {
        info.GetReturnValue().Set(of(info.Data()).planetsReady);
    }

    // One of the four sources is enough for a planet to count as valid. The handle is not among
    // them, so a planet can read as valid while genMetalSpots still does nothing for want of a
    // handle.
    static void planetValid(v8::Local<v8::String>, const Getter& info)
    {
        PlanetElement* planet = of(info.Data()).planets->elementOf(info.Holder());
        if (!planet)
            return;
        info.GetReturnValue().Set(bool(planet->serverConfig || planet->builder || planet->blueprint ||
                                       planet->encoding));
    }

    // A function can be taken off its planet and called on some other object, so the record is
    // looked up from the receiver of this call. The result can be null and callers must test it.
    static PlanetElement* planet(const Call& info) { return of(info.Data()).planets->elementFromObject(info.This()); }

    static void planetGenMetalSpots(const Call& info)
    {
        if (PlanetElement* p = planet(info); p && p->handle)
            p->handle->generateMetalSpots();
    }

    // (count, radius, spacing, zones per army, force random): start zones
    // for `count` armies and then the metal spots; the radius comes back as
    // the planet shrank it.
    static void planetGenMetalAndLandingSpots(const Call& info)
    {
        PlanetElement* p = planet(info);
        // The fifth argument, force random, may be left out, but the first four are required. A
        // planet without a handle has nothing to generate on, and the script then gets undefined.
        if (info.Length() < 4 || !p || !p->handle)
            return;
        v8::Isolate* isolate = info.GetIsolate();
        const int32_t count = sv::integer(isolate, info[0]);
        if (count < 1)
            return;
        // Not const, because the generator receives it by reference and writes its result back.
        // The object returned below must therefore be built after that call.
        float radius = float(sv::number(isolate, info[1], std::nan("")));
        const float spacing = float(sv::number(isolate, info[2], std::nan("")));
        const int32_t zonesPerArmy = sv::truncated(isolate, info[3], 0);
        const bool forceRandom = info.Length() > 4 && sv::truth(isolate, info[4]);
        std::vector<ky::Vec3<float>> positions;
        p->handle->generateMetalSpotsAndStartLocations(positions, radius, spacing, count, zonesPerArmy, forceRandom);
        v8::Local<v8::Context> context = isolate->GetCurrentContext();
        // The list is sized by what the generator delivered, not by count, so scripts should go by
        // positions.length. If one entry cannot be stored the whole result is dropped.
        v8::Local<v8::Array> list = v8::Array::New(isolate, int(positions.size()));
        for (uint32_t i = 0; i < positions.size(); ++i)
            if (!list->Set(context, i, sv::vectorToScript(isolate, positions[i])).FromMaybe(false))
                return;
        v8::Local<v8::Object> out = v8::Object::New(isolate);
        if (out->Set(context, v8::String::NewFromUtf8Literal(isolate, "radius"), v8::Number::New(isolate, radius))
                .FromMaybe(false) &&
            out->Set(context, v8::String::NewFromUtf8Literal(isolate, "positions"), list).FromMaybe(false))
            info.GetReturnValue().Set(out);
    }

    // ---- armies ----

    static ArmyElement* army(const Getter& info) { return of(info.Data()).armies->elementOf(info.Holder()); }
    // The overloads differ by the kind of callback info, so getters, setters and functions can all
    // write army(info). The two accessor forms look the record up from the holder.
    static ArmyElement* army(const Setter& info) { return of(info.Data()).armies->elementOf(info.Holder()); }
    // The function form looks the record up from the object it was called on, as planet() does,
    // and gives null when that is not an army of this module.
    static ArmyElement* army(const Call& info) { return of(info.Data()).armies->elementFromObject(info.This()); }

    // id, index, defeated and stats are read through the server handle and are undefined while the
    // army has none. Name, colours, spec tag, group and economy rate come from the record itself,
    // so they can be read without a handle.
    static void armyId(v8::Local<v8::String>, const Getter& info)
    {
        if (ArmyElement* a = army(info); a && a->handle)
            info.GetReturnValue().Set(a->handle->getId());
    }
    static void armyIndex(v8::Local<v8::String>, const Getter& info)
    {
        if (ArmyElement* a = army(info); a && a->handle)
            info.GetReturnValue().Set(a->handle->getIndex());
    }
    static void armyDefeated(v8::Local<v8::String>, const Getter& info)
    {
        if (ArmyElement* a = army(info); a && a->handle)
            info.GetReturnValue().Set(a->handle->isDefeated());
    }
    // An army is never un-defeated.
    static void armySetDefeated(v8::Local<v8::String>, v8::Local<v8::Value> value, const Setter& info)
    {
        ArmyElement* a = army(info);
        // Assigning false is ignored, and the isDefeated() test keeps a repeated true from calling
        // setDefeated() a second time.
        if (a && a->handle && sv::truth(info.GetIsolate(), value) && !a->handle->isDefeated())
            a->handle->setDefeated();
    }
    // The result is a copy of the counters at the time of the read. A script that keeps the object
    // has to read stats again to see newer numbers.
    static void armyStats(v8::Local<v8::String>, const Getter& info)
    {
        ArmyElement* a = army(info);
        if (!a || !a->handle)
            return;
        ArmyStats stats;
        a->handle->getStats(stats);
        v8::Isolate* isolate = info.GetIsolate();
        v8::Local<v8::Context> context = isolate->GetCurrentContext();
        v8::Local<v8::Object> out = v8::Object::New(isolate);
        const std::pair<const char*, uint32_t> counters[] = {{"units_created", stats.unitsCreated},
                                                            {"units_lost", stats.unitsLost},
                                                            {"enemy_units_destroyed", stats.enemyUnitsDestroyed},
                                                            {"commands_given", stats.commandsGiven}};
        // The counters are unsigned 32-bit values and are passed as Number, which holds all of
        // them exactly. If one cannot be set, nothing is returned instead of a partial object.
        for (const auto& [name, value] : counters)
            if (!out->Set(context, internalizedName(isolate, name), v8::Number::New(isolate, value)).FromMaybe(false))
                return;
        info.GetReturnValue().Set(out);
    }

    // The brain's pick among the script's candidate zones.
    static void armyAiSpawnLocation(const Call& info)
    {
        ArmyElement* a = army(info);
        // Takes exactly one argument, an array. The army needs both the ai flag and a brain in
        // aiHandle; createAIBrain sets the two together.
        if (info.Length() != 1 || !info[0]->IsArray() || !a || !a->ai || !a->aiHandle)
            return;
        v8::Isolate* isolate = info.GetIsolate();
        v8::Local<v8::Array> list = info[0].As<v8::Array>();
        uint32_t n = list->Length();
        if (n > kMaxSpawnZones) {
            KY_LOG(Error) << "SimModule: aiSpawnLocation given " << n << " zones: those past " << kMaxSpawnZones
                          << " are ignored";
            n = kMaxSpawnZones;
        }
        std::vector<AIStartLocation> zones;
        for (uint32_t i = 0; i < n; ++i) {
            v8::Local<v8::Value> zone = sv::element(isolate, list, i);
            v8::Local<v8::Value> position = sv::member(isolate, zone, "position");
            // Entries without a usable position are skipped instead of failing the call, so places
            // in zones can differ from the script's array. If the second of three entries is
            // skipped, zones holds the first and third. The answer names a planet and a position,
            // not a place in the list, so the shift does not matter to the script.
            if (!zone->IsObject() || !sv::isVector(isolate, position))
                continue;
            AIStartLocation candidate;
            candidate.planetIndex = uint32_t(sv::integer(isolate, sv::member(isolate, zone, "planet_index")));
            candidate.position = sv::vector(isolate, position, {});
            candidate.radius = float(sv::number(isolate, sv::member(isolate, zone, "radius"), std::nan("")));
            zones.push_back(candidate);
        }
        // The brain is not asked to choose from an empty list. A script that gave no usable zone
        // gets undefined and has to pick a place itself.
        if (zones.empty())
            return;
        AIStartLocation chosen;
        a->aiHandle->chooseStartLocation(chosen, zones);
        v8::Local<v8::Context> context = isolate->GetCurrentContext();
        // The key names differ between input and result: a candidate carries its point as
        // "position", while the answer carries it as "location". planet_index is spelled the same
        // in both.
        v8::Local<v8::Object> out = v8::Object::New(isolate);
        if (out->Set(context, v8::String::NewFromUtf8Literal(isolate, "location"),
                     sv::vectorToScript(isolate, chosen.position))
                .FromMaybe(false) &&
            out->Set(context, v8::String::NewFromUtf8Literal(isolate, "planet_index"),
                     v8::Number::New(isolate, double(chosen.planetIndex)))
                .FromMaybe(false))
            info.GetReturnValue().Set(out);
    }

    static void armyName(v8::Local<v8::String>, const Getter& info)
    {
        if (ArmyElement* a = army(info))
            setString(info, a->name);
    }
    // The record keeps the colour packed and it is unpacked for each read. Changing the returned
    // value does not change the army, and assigning to the property is ignored.
    static void armyPrimaryColor(v8::Local<v8::String>, const Getter& info)
    {
        if (ArmyElement* a = army(info))
            info.GetReturnValue().Set(sv::colorToScript(info.GetIsolate(), sv::unpackColor(a->primaryColor)));
    }
    static void armySecondaryColor(v8::Local<v8::String>, const Getter& info)
    {
        if (ArmyElement* a = army(info))
            info.GetReturnValue().Set(sv::colorToScript(info.GetIsolate(), sv::unpackColor(a->secondaryColor)));
    }
    static void armySpecTag(v8::Local<v8::String>, const Getter& info)
    {
        if (ArmyElement* a = army(info))
            setString(info, a->specTag);
    }
    static void armyGroup(v8::Local<v8::String>, const Getter& info)
    {
        if (ArmyElement* a = army(info))
            info.GetReturnValue().Set(a->allianceGroup);
    }
    // Changes the army's record and makes no server call. The alliances have their own entry point
    // in initAlliances().
    static void armySetGroup(v8::Local<v8::String>, v8::Local<v8::Value> value, const Setter& info)
    {
        if (ArmyElement* a = army(info))
            a->allianceGroup = sv::truncated(info.GetIsolate(), value, 0);
    }
    static void armyAi(v8::Local<v8::String>, const Getter& info)
    {
        if (ArmyElement* a = army(info))
            info.GetReturnValue().Set(a->ai);
    }
    static void armyEconRate(v8::Local<v8::String>, const Getter& info)
    {
        if (ArmyElement* a = army(info))
            info.GetReturnValue().Set(double(a->econRate));
    }
    static void armySetEconRate(v8::Local<v8::String>, v8::Local<v8::Value> value, const Setter& info)
    {
        ArmyElement* a = army(info);
        if (!a)
            return;
        a->econRate = float(sv::number(info.GetIsolate(), value, std::nan("")));
        // Past this point the army has a handle and the rate is a number. A negative rate such as
        // -0.5 is raised to 0 in the record before it is sent, so the script reads back the same
        // value that the server was given.
        if (std::isnan(a->econRate) || !a->handle)
            return;
        if (a->econRate < 0)
            a->econRate = 0;
        of(info.Data()).host.gameServer().setEconomyModifier(a->handle, a->econRate);
    }

    static void armyCreateAIBrain(const Call& info)
    {
        SimModule& module = of(info.Data());
        ArmyElement* a = army(info);
        if (!a || !a->handle)
            return;
        // An army gets one brain. The existing one is kept, with its configuration, and the second
        // request is just logged.
        if (a->aiHandle) {
            KY_LOG(Warn) << "SimModule::js_army_createAIBrain tried to create an AI Brain when one already existed.";
            return;
        }
        // Turning the argument into JSON can run script code that throws. The exception is caught
        // so that no brain is made from a failed conversion, then thrown again so that the calling
        // script sees it. After ReThrow the callback must return without further work in V8.
        v8::TryCatch tryCatch(info.GetIsolate());
        // A call without an argument converts undefined, so the conversion decides what an absent
        // configuration becomes.
        v8::Local<v8::Value> given = v8::Undefined(info.GetIsolate());
        if (info.Length() > 0)
            given = info[0];
        ky::Json config = module.env->jsonFromValue(given);
        if (tryCatch.HasCaught()) {
            tryCatch.ReThrow();
            return;
        }
        // From here on aiSpawnLocation can answer for this army, as it needs both aiHandle and ai.
        // The configuration the brain was made with is also kept in the record as personality.
        a->aiHandle = module.host.gameServer().createAIBrain(a->handle, config);
        a->ai = true;
        a->personality = config;
    }

    static void armyAwardBounty(const Call& info)
    {
        ArmyElement* a = army(info);
        if (info.Length() < 1 || !a)
            return;
        const float amount = float(sv::number(info.GetIsolate(), info[0], std::nan("")));
        // NaN is the fallback for an argument that is not a number, so such a call ends here
        // without reaching the server.
        if (!std::isnan(amount) && a->handle)
            of(info.Data()).host.gameServer().awardBountyToKiller(a->handle, amount);
    }

    static void armyFinalizeEconomy(const Call& info)
    {
        if (ArmyElement* a = army(info); a && a->handle)
            of(info.Data()).host.gameServer().finalizeArmyEconomy(a->handle);
    }

    static void armyGetDiplomaticState(const Call& info)
    {
        SimModule& module = of(info.Data());
        ArmyElement* a = army(info);
        if (info.Length() < 1 || !a || !a->handle)
            return;
        // This passes true where getArmy passes false. other->handle is handed to the server below
        // with no test here, so keep that argument in mind when changing armyWithId.
        ArmyElement* other = module.armyWithId(sv::integer(info.GetIsolate(), info[0]), true);
        if (!other)
            return;
        // "hostile" is also the answer for a state that the switch does not list. A state added to
        // DiplomaticState needs its own case, or scripts will see it as hostile.
        const char* name = "hostile";
        switch (module.host.gameServer().getAllianceState(a->handle, other->handle)) {
        case DiplomaticState::Neutral: name = "neutral"; break;
        case DiplomaticState::Allied: name = "allied"; break;
        case DiplomaticState::AlliedEco: name = "allied_eco"; break;
        default: break;
        }
        info.GetReturnValue().Set(v8::String::NewFromUtf8(info.GetIsolate(), name).ToLocalChecked());
    }

    // The armies array's functions over a client of the server module.
    static ky::Ref<GameServer::Connection> clientOf(const Call& info)
    {
        // Reading an argument that was not given yields undefined in V8, so a missing client ends
        // here as well. The empty reference tells the callers to do nothing.
        if (!info[0]->IsObject())
            return {};
        return of(info.Data()).host.clientConnection(info[0].As<v8::Object>());
    }
    // The mask is built with the number of armies at the time of the call. An object for which the
    // host has no connection makes the call a no-op, without an error.
    static void setVisionBits(const Call& info)
    {
        if (info.Length() < 2)
            return;
        if (ky::Ref<GameServer::Connection> connection = clientOf(info))
            connection->setArmyVisionBits(
                sv::armyBits(info.GetIsolate(), info[1], int32_t(of(info.Data()).armies->length())));
    }
    static void setControlBits(const Call& info)
    {
        if (info.Length() < 2)
            return;
        if (ky::Ref<GameServer::Connection> connection = clientOf(info))
            connection->setArmyControlBits(
                sv::armyBits(info.GetIsolate(), info[1], int32_t(of(info.Data()).armies->length())));
    }
    // The reverse of setVisionBits: gives one boolean per army, in the order of sim.armies.
    static void getVisionBits(const Call& info)
    {
        if (info.Length() < 1)
            return;
        ky::Ref<GameServer::Connection> connection = clientOf(info);
        if (!connection)
            return;
        v8::Isolate* isolate = info.GetIsolate();
        const ky::BitVec bits = connection->armyVisionBits();
        const uint32_t n = of(info.Data()).armies->length();
        v8::Local<v8::Array> out = v8::Array::New(isolate, int(n));
        v8::Local<v8::Context> context = isolate->GetCurrentContext();
        for (uint32_t i = 0; i < n; ++i) {
            // Bits are packed 32 to a word. Army 37 is bit 5 of word 1, since 37 >> 5 is 1 and 37
            // & 31 is 5. The word count is tested first, so an army beyond the stored words reads
            // as false instead of reading past the end.
            const bool set = int32_t(i >> 5) < bits.wordCount() && (bits.words()[i >> 5] >> (i & 31)) & 1u;
            if (!out->Set(context, i, v8::Boolean::New(isolate, set)).FromMaybe(false))
                return;
        }
        info.GetReturnValue().Set(out);
    }
    // The argument goes to armyWithId, so it is an army's id and not its place in sim.armies. With
    // no match the script gets undefined.
    static void getArmy(const Call& info)
    {
        if (info.Length() < 1)
            return;
        SimModule& module = of(info.Data());
        if (ArmyElement* a = module.armyWithId(sv::integer(info.GetIsolate(), info[0]), false))
            info.GetReturnValue().Set(a->elementObject.Get(info.GetIsolate()));
    }

    // ---- players ----

    static PlayerElement* player(const Getter& info) { return of(info.Data()).players->elementOf(info.Holder()); }

    static void playerName(v8::Local<v8::String>, const Getter& info)
    {
        if (PlayerElement* p = player(info))
            setString(info, p->name);
    }
    // Just the index is stored, so the script receives the same object that the army's own record
    // holds, or undefined when the player has no army.
    static void playerArmy(v8::Local<v8::String>, const Getter& info)
    {
        if (PlayerElement* p = player(info))
            info.GetReturnValue().Set(armyObject(of(info.Data()), p->armyIndex));
    }
    // A player without a client object reads as undefined.
    static void playerClient(v8::Local<v8::String>, const Getter& info)
    {
        if (PlayerElement* p = player(info); p && !p->client.IsEmpty())
            info.GetReturnValue().Set(p->client.Get(info.GetIsolate()));
    }

    // ---- units ----

    static UnitElement* unit(const Getter& info) { return of(info.Data()).units->elementOf(info.Holder()); }
    static UnitElement* unit(const Setter& info) { return of(info.Data()).units->elementOf(info.Holder()); }

    static void unitArmy(v8::Local<v8::String>, const Getter& info)
    {
        if (UnitElement* u = unit(info))
            info.GetReturnValue().Set(armyObject(of(info.Data()), u->armyIndex));
    }
    static void unitSpec(v8::Local<v8::String>, const Getter& info)
    {
        if (UnitElement* u = unit(info))
            setString(info, u->specPath);
    }
    static void unitId(v8::Local<v8::String>, const Getter& info)
    {
        if (UnitElement* u = unit(info); u && u->handle)
            info.GetReturnValue().Set(u->handle->getId());
    }
    static void unitDead(v8::Local<v8::String>, const Getter& info)
    {
        if (UnitElement* u = unit(info); u && u->handle)
            info.GetReturnValue().Set(u->handle->isDead());
    }
    static void unitIsUnitType(const Call& info)
    {
        UnitElement* u = of(info.Data()).units->elementFromObject(info.This());
        if (info.Length() < 1 || !u || !u->handle)
            return;
        info.GetReturnValue().Set(u->handle->isUnitType(scriptString(info.GetIsolate(), info[0])));
    }
    // Writing true sends the server a self-destruct order with no waiting time; nothing is stored
    // here. The dead property is read from the unit's handle, so it changes when the server's unit
    // does. Writing false is ignored, as a unit cannot be revived this way.
    static void unitSetDead(v8::Local<v8::String>, v8::Local<v8::Value> value, const Setter& info)
    {
        UnitElement* u = unit(info);
        if (!u || !u->handle || !sv::truth(info.GetIsolate(), value))
            return;
        SelfDestructMessage order;
        order.wait_time = 0;
        order.entities.push_back(u->handle->getId());
        of(info.Data()).host.gameServer().issueScriptSelfDestruct(order);
    }

    // ---- effects ----

    static EffectElement* effect(const Getter& info) { return of(info.Data()).effects->elementOf(info.Holder()); }

    static void effectArmy(v8::Local<v8::String>, const Getter& info)
    {
        if (EffectElement* e = effect(info))
            info.GetReturnValue().Set(armyObject(of(info.Data()), e->armyIndex));
    }
    static void effectSpec(v8::Local<v8::String>, const Getter& info)
    {
        if (EffectElement* e = effect(info))
            setString(info, e->specPath);
    }
    static void effectPosition(v8::Local<v8::String>, const Getter& info)
    {
        if (EffectElement* e = effect(info))
            info.GetReturnValue().Set(sv::vectorToScript(info.GetIsolate(), e->position));
    }
    static void effectOrientation(v8::Local<v8::String>, const Getter& info)
    {
        EffectElement* e = effect(info);
        if (!e)
            return;
        v8::Isolate* isolate = info.GetIsolate();
        const ky::Quat<float>& q = e->orientation;
        v8::Local<v8::Value> items[4] = {
            v8::Number::New(isolate, std::trunc(double(q.x))), v8::Number::New(isolate, std::trunc(double(q.y))),
            v8::Number::New(isolate, std::trunc(double(q.z))), v8::Number::New(isolate, std::trunc(double(q.w)))};
        info.GetReturnValue().Set(v8::Array::New(isolate, items, 4));
    }
    // Times are kept in milliseconds and given in seconds, as with sim.time: a spawn of 4500 reads
    // as 4.5. The two can therefore be compared directly in a script.
    static void effectSpawn(v8::Local<v8::String>, const Getter& info)
    {
        if (EffectElement* e = effect(info))
            info.GetReturnValue().Set(double(e->spawn) / 1000.0);
    }
    static void effectRetire(v8::Local<v8::String>, const Getter& info)
    {
        if (EffectElement* e = effect(info))
            info.GetReturnValue().Set(double(e->retire) / 1000.0);
    }
    // Worked out against the server's clock at each read, so no flag has to be maintained. The
    // moment of retirement itself still counts as alive: with retire at 5000, expired is false at
    // 5000 and true at 5001.
    static void effectExpired(v8::Local<v8::String>, const Getter& info)
    {
        if (EffectElement* e = effect(info))
            info.GetReturnValue().Set(!(e->retire >= int32_t(of(info.Data()).host.gameServer().currentTime())));
    }
    static void effectId(v8::Local<v8::String>, const Getter& info)
    {
        if (EffectElement* e = effect(info); e && e->handle)
            info.GetReturnValue().Set(e->handle->getId());
    }
};

// Keeps a reference to the host, which must outlive the module. Nothing is done in V8 here: the
// isolate arrives with init() and the arrays are built in load().
SimModule::SimModule(Host& host) : Module(true), host(host) {}

// The order matters. Late reports and the build step are shut off first, then the planets go, then
// running encodings are waited for, and after that the rest is released. The Globals are emptied
// here while the isolate must still exist.
SimModule::~SimModule()
{
    // No late build report may reach the arrays being destroyed.
    *alive = false;
    // The step's callback holds a plain pointer to this module, so it has to be cancelled before
    // the members it uses are torn down.
    planetBuildStep.cancel();
    planets.reset();
    // An encoding that got past its start check (the arrays' end cancelled
    // the rest) still reads its builder and the planet's specs, which the
    // server frees once the module is gone.
    {
        std::unique_lock<std::mutex> hold(poolEncodings->mutex);
        // The count is tested under the mutex before sleeping, so with no encoding running this
        // returns at once. Code that ends an encoding must lower the count under the same mutex
        // and then signal idle, or the destructor would not wake.
        poolEncodings->idle.wait(hold, [this] { return poolEncodings->count == 0; });
    }
    armies.reset();
    players.reset();
    units.reset();
    effects.reset();
    planetsOnReady.Reset();
    onReady.Reset();
    onShutdown.Reset();
    exportsObject.Reset();
    checkedValue.Reset();
    for (v8::Global<v8::String>& key : unitKeys)
        key.Reset();
    restoredSave.reset();
}

// Runs nothing itself: it returns a callable for the caller to post. When called, that drops the
// report if the module is gone, and otherwise runs it inside the script environment's scope, so
// the report can work with script objects directly.
std::function<void()> SimModule::onMainThread(std::function<void()> report)
{
    // The engine's lock is taken before a scoped callback's own, as the
    // module's destruction (inside the environment) cancels them.
    return [alive = alive, this, report = std::move(report)] {
        // The lambda owns its own copy of alive, so this test works after the module has been
        // destroyed. It has to come before env or the report is touched, as both may belong to a
        // module that no longer exists.
        if (!*alive)
            return;
        ServerScriptEnv::Scope scope(*env);
        report();
    };
}

// Must run before load(), which uses the isolate stored here. The offered object serves as the
// export until load() replaces it, and it stays the export if load() fails.
void SimModule::init(ServerScriptEnv& environment, v8::Isolate* iso, v8::Local<v8::Object> offered)
{
    env = &environment;
    isolate = iso;
    exportsObject.Reset(isolate, offered);
}

// Gives an empty handle before init() and after the export has been released, so callers have to
// test for it. The caller needs an open handle scope for the returned Local.
v8::Local<v8::Value> SimModule::exports(v8::Isolate* iso)
{
    if (exportsObject.IsEmpty())
        return {};
    return exportsObject.Get(iso);
}

// Builds the five arrays and then the module object, and exports that object as the last step. It
// needs init() to have run and a context to be entered. On failure the error goes to onError and
// the load ends early, with the export left as it was.
void SimModule::load(const ServerScriptEnv::ErrorHandler& onError)
{
    using C = Callbacks;
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::TryCatch tryCatch(isolate);
    // This wraps a plain pointer, which V8 neither owns nor follows. The callbacks that receive it
    // through of() are valid for as long as the module lives.
    v8::Local<v8::External> self = v8::External::New(isolate, this);
    // Registers one name with the module as its data. ignoreWrite is the default setter, so a
    // property is read-only unless a setter is given here; a new writable property needs both
    // callbacks.
    auto accessor = [&](v8::Local<v8::ObjectTemplate> tmpl, const char* name, v8::AccessorGetterCallback get,
                        v8::AccessorSetterCallback set = C::ignoreWrite) {
        tmpl->SetAccessor(internalizedName(isolate, name), get, set, self);
    };

    planetBuildStep.assign([this] { buildPlanetsStep(); });

    planets = std::make_unique<PlanetArray>(isolate, *this);
    accessor(planets->elementTemplate(), "valid", C::planetValid);
    // Functions of an element are installed as getters that return a function. Because the default
    // setter applies to them too, a script cannot replace them by assignment.
    accessor(planets->elementTemplate(), "genMetalAndLandingSpots", C::function<C::planetGenMetalAndLandingSpots>);
    accessor(planets->elementTemplate(), "genMetalSpots", C::function<C::planetGenMetalSpots>);
    accessor(planets->arrayTemplate(), "onReady", C::planetsGetOnReady, C::planetsSetOnReady);
    accessor(planets->arrayTemplate(), "ready", C::planetsGetReady);
    // Accessors have to be on the templates before objects are made from them, since V8 does not
    // add later template changes to existing instances. Register new properties above this call;
    // the same order holds for the other four arrays.
    planets->createObject();

    armies = std::make_unique<ArmyArray>(isolate, *this);
    v8::Local<v8::ObjectTemplate> army = armies->elementTemplate();
    accessor(army, "id", C::armyId);
    accessor(army, "index", C::armyIndex);
    accessor(army, "name", C::armyName);
    accessor(army, "primary_color", C::armyPrimaryColor);
    accessor(army, "secondary_color", C::armySecondaryColor);
    accessor(army, "spec_tag", C::armySpecTag);
    accessor(army, "alliance_group", C::armyGroup, C::armySetGroup);
    accessor(army, "defeated", C::armyDefeated, C::armySetDefeated);
    accessor(army, "createAIBrain", C::function<C::armyCreateAIBrain>);
    accessor(army, "ai", C::armyAi);
    accessor(army, "aiSpawnLocation", C::function<C::armyAiSpawnLocation>);
    accessor(army, "econ_rate", C::armyEconRate, C::armySetEconRate);
    accessor(army, "award_bounty_to_killer", C::function<C::armyAwardBounty>);
    accessor(army, "finalizeEconomy", C::function<C::armyFinalizeEconomy>);
    accessor(army, "getDiplomaticState", C::function<C::armyGetDiplomaticState>);
    accessor(army, "stats", C::armyStats);
    // These go on the array's template and not on the element's, so scripts call
    // sim.armies.getArmy(id) and not a method of a single army.
    v8::Local<v8::ObjectTemplate> armyList = armies->arrayTemplate();
    accessor(armyList, "setVisionBits", C::function<C::setVisionBits>);
    accessor(armyList, "getVisionBits", C::function<C::getVisionBits>);
    accessor(armyList, "setControlBits", C::function<C::setControlBits>);
    accessor(armyList, "getArmy", C::function<C::getArmy>);
    armies->createObject();

    players = std::make_unique<PlayerArray>(isolate, *this);
    accessor(players->elementTemplate(), "name", C::playerName);
    accessor(players->elementTemplate(), "army", C::playerArmy);
    accessor(players->elementTemplate(), "client", C::playerClient);
    players->createObject();

    units = std::make_unique<UnitArray>(isolate, *this);
    v8::Local<v8::ObjectTemplate> unit = units->elementTemplate();
    accessor(unit, "army", C::unitArmy);
    accessor(unit, "spec", C::unitSpec);
    accessor(unit, "dead", C::unitDead, C::unitSetDead);
    accessor(unit, "id", C::unitId);
    accessor(unit, "isUnitType", C::function<C::unitIsUnitType>);
    units->createObject();

    effects = std::make_unique<EffectArray>(isolate, *this);
    v8::Local<v8::ObjectTemplate> effect = effects->elementTemplate();
    accessor(effect, "army", C::effectArmy);
    accessor(effect, "spec", C::effectSpec);
    accessor(effect, "position", C::effectPosition);
    accessor(effect, "orientation", C::effectOrientation);
    accessor(effect, "spawn", C::effectSpawn);
    accessor(effect, "retire", C::effectRetire);
    accessor(effect, "expired", C::effectExpired);
    accessor(effect, "id", C::effectId);
    effects->createObject();

    // The arrays need no setter here except planets, whose setter copies a list into the existing
    // array. Assigning to sim.armies or sim.units changes nothing; scripts work on those arrays
    // themselves.
    v8::Local<v8::ObjectTemplate> tmpl = v8::ObjectTemplate::New(isolate);
    accessor(tmpl, "systemName", C::getSystemName, C::setSystemName);
    accessor(tmpl, "planets", C::getPlanets, C::setPlanets);
    accessor(tmpl, "armies", C::getArmies);
    accessor(tmpl, "players", C::getPlayers);
    accessor(tmpl, "units", C::getUnits);
    accessor(tmpl, "effects", C::getEffects);
    accessor(tmpl, "onReady", C::getOnReady, C::setOnReady);
    accessor(tmpl, "ready", C::getReady);
    accessor(tmpl, "onShutdown", C::getOnShutdown, C::setOnShutdown);
    accessor(tmpl, "paused", C::getPaused, C::setPaused);
    accessor(tmpl, "time", C::getTime);
    accessor(tmpl, "speed", C::getSpeed, C::setSpeed);
    accessor(tmpl, "navDebugEnabled", C::getNavDebug, C::setNavDebug);
    accessor(tmpl, "initDropletTest", C::function<C::initDropletTest>);
    v8::Local<v8::Object> object;
    if (!tmpl->NewInstance(context).ToLocal(&object)) {
        onError(tryCatch);
        return;
    }
    // Unlike the functions installed as accessors, these are ordinary properties of the finished
    // object. Each has one function object that stays the same between reads, and a script can
    // overwrite it.
    const std::pair<const char*, v8::FunctionCallback> functions[] = {
        {"create", C::create},
        {"shutdown", C::shutdown},
        {"step", C::step},
        {"initAlliances", C::initAlliances},
        {"setDiplomaticState", C::setDiplomaticState},
        {"prepareStartLocation", C::prepareStartLocation},
        {"enableSave", C::enableSave},
        {"disableSave", C::disableSave},
        {"getValidTimeRange", C::getValidTimeRange},
    };
    for (const auto& [name, callback] : functions) {
        v8::Local<v8::Function> fn;
        // self is attached again because these functions are made directly and do not pass through
        // the accessor helper. One failure ends the whole load instead of leaving out a single
        // function.
        if (!v8::Function::New(context, callback, self).ToLocal(&fn) ||
            !object->Set(context, internalizedName(isolate, name), fn).FromMaybe(false)) {
            onError(tryCatch);
            return;
        }
    }
    // Coming last, this means exports() gives either the object offered to init() or the complete
    // module, and not one with some functions missing. Reset also releases the module's hold on
    // the earlier object.
    exportsObject.Reset(isolate, object);
}
