// The sim module's armies, players, units and effects: the check a pushed
// value must pass, how it is stored in its element record, and how the
// element is created in the sim (at once while the sim is ready, else when it
// has been created); and the alliance functions over the armies.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ky/Log.h"
#include "ky/Saturate.h"
#include "ky/StringUtil.h"
#include "server/script/ScriptValues.h"
#include "server/script/SimModule.h"

namespace sv = simvalues;

namespace {

// Sizes the buckets in initAlliances. Bucket 0 is filled like the others but never paired, so an
// army without an alliance needs no special case there.
constexpr int32_t kAllianceGroups = 17;  // 0 no alliance, 1 to 16 the groups

// Seconds from a script as ms of sim time; absent for anything but a finite
// number.
bool timeMs(v8::Local<v8::Value> value, int32_t& out)
{
    // Only a real number passes: the string "5" is refused, not converted. On every refusal `out`
    // keeps what the caller put there, and applyEffect relies on that for its defaults.
    if (value.IsEmpty() || !value->IsNumber())
        return false;
    const double seconds = value.As<v8::Number>()->Value();
    if (!std::isfinite(seconds))
        return false;
    // Rounds down: 1.2345 s becomes 1234 ms, and -0.0005 s becomes -1 ms. A script can give
    // seconds far beyond 32 bits of milliseconds, where a plain cast from double would be
    // undefined, hence the saturation.
    out = ky::saturatingInt32(std::floor(seconds * 1000.0));
    return true;
}

// An "orientation" of more than three elements is read as a quaternion;
// anything else faces the unit away from the planet's centre.
ky::Quat<float> orientationOf(v8::Isolate* isolate, v8::Local<v8::Value> value, const ky::Vec3<float>& position)
{
    if (!value.IsEmpty() && value->IsArray() && value.As<v8::Array>()->Length() > 3)
        return sv::quaternion(isolate, value, ky::Quat<float>{});
    return sv::orientationFacing(position);
}

}  // namespace

// The result is a position in the script array, not the sim's army id. Records store this index
// and look the handle up later, so a player or unit can refer to an army that has no handle yet.
int32_t SimModule::armyIndexOf(v8::Local<v8::Value> value)
{
    ArmyElement* army = armies->elementFromObject(value);
    return army ? armies->indexOf(*army) : -1;
}

int32_t SimModule::planetIndexOf(v8::Local<v8::Value> value)
{
    PlanetElement* planet = planets->elementFromObject(value);
    return planet ? planets->indexOf(*planet) : -1;
}

// Compares the ids of live handles, not the `id` field of the record, so an army that is not bound
// to the sim is never found. Should several armies share an id, `last` picks the one with the
// highest index; otherwise the first match ends the search.
ArmyElement* SimModule::armyWithId(int32_t id, bool last)
{
    ArmyElement* found = nullptr;
    for (uint32_t i = 0; i < armies->length(); ++i) {
        ArmyElement& army = (*armies)[i];
        if (!army.handle || int32_t(army.handle->getId()) != id)
            continue;
        found = &army;
        if (!last)
            break;
    }
    return found;
}

// Only the name and the two colours are required, and the name need only be present. The optional
// members are not looked at here; applyArmy gives each a default when it is absent or unusable.
bool SimModule::checkArmy(v8::Local<v8::Value> value)
{
    return !value.IsEmpty() && value->IsObject() && sv::hasMember(isolate, value, "name") &&
           sv::isColor(isolate, sv::member(isolate, value, "primary_color")) &&
           sv::isColor(isolate, sv::member(isolate, value, "secondary_color"));
}

// Every script-given field is written, with its default where the member is absent, so nothing of
// an earlier value survives in the record. The handle and id are left to addArmyToSim and
// rebindArmy.
void SimModule::applyArmy(ArmyElement& army, v8::Local<v8::Value> value)
{
    army.name = scriptString(isolate, sv::member(isolate, value, "name"));
    // The check has already accepted both colours, but the members are read afresh here, so opaque
    // black stands in should a second read yield no colour.
    army.primaryColor = sv::packColor(sv::color(isolate, sv::member(isolate, value, "primary_color"), {0, 0, 0, 255}));
    army.secondaryColor = sv::packColor(sv::color(isolate, sv::member(isolate, value, "secondary_color"), {0, 0, 0, 255}));
    army.specTag = sv::hasMember(isolate, value, "spec_tag")
                        ? scriptString(isolate, sv::member(isolate, value, "spec_tag"))
                        : std::string();
    // Stored without a range check: a group of 40 is kept in the record and refused only when
    // initAlliances runs.
    army.allianceGroup = sv::truncated(isolate, sv::member(isolate, value, "alliance_group"), 0);
    army.ai = sv::truth(isolate, sv::member(isolate, value, "ai"));
    army.personality = ky::Json();
    if (sv::hasMember(isolate, value, "personality")) {
        v8::Local<v8::Value> personality = sv::member(isolate, value, "personality");
        // A string is taken as JSON text and parsed; any other value is converted directly. Text
        // that does not parse is logged and leaves the personality null, but the army is still
        // added.
        if (personality->IsString()) {
            const std::string text = scriptString(isolate, personality);
            try {
                army.personality = ky::Json::parse(text);
            } catch (const std::exception&) {
                KY_LOG(Error) << "Invalid personality value: " << ky::escaped(text);
            }
        } else {
            // The TryCatch also swallows the exception when it goes out of scope, so the script
            // that pushed the army never sees it.
            v8::TryCatch tryCatch(isolate);  // a throwing getter leaves the personality null
            army.personality = env->jsonFromValue(personality);
            if (tryCatch.HasCaught())
                army.personality = ky::Json();
        }
    }
    army.econRate = std::numeric_limits<float>::quiet_NaN();
    if (sv::hasMember(isolate, value, "econ_rate")) {
        const float rate = float(sv::number(isolate, sv::member(isolate, value, "econ_rate"),
                                            std::numeric_limits<double>::quiet_NaN()));
        // NaN compares false with 0 and passes through, so "no modifier" survives the clamp. A
        // rate of -2 becomes 0, which is a modifier and is sent to the sim; a missing rate stays
        // NaN and is not.
        army.econRate = rate < 0 ? 0.0f : rate;
    }
    // Must come last, since the sim is given what the record holds by now. Before the sim exists
    // the record simply waits for its creation.
    if (simReady)
        addArmyToSim(army);
}

// If the sim refuses the army, the handle is null, the old id stays, and neither brain nor economy
// modifier is set.
void SimModule::addArmyToSim(ArmyElement& army)
{
    army.handle = host.gameServer().createArmy(army.name, army.primaryColor, army.secondaryColor, army.specTag);
    if (army.handle)
        army.id = army.handle->getId();
    startArmyBrainAndEconomy(army);
}

// For an army the sim already has: it is fetched by the id in the record, which must therefore be
// the sim's own, instead of being created a second time. The brain and the economy modifier are
// then set as for a new army.
void SimModule::rebindArmy(ArmyElement& army)
{
    army.handle = host.gameServer().fetchArmy(army.id);
    startArmyBrainAndEconomy(army);
}

void SimModule::startArmyBrainAndEconomy(ArmyElement& army)
{
    if (!army.handle)
        return;
    GameServer& server = host.gameServer();
    if (army.ai)
        army.aiHandle = server.createAIBrain(army.handle, army.personality);
    // NaN marks an unset rate and is unequal even to itself, so only isnan can detect it. A rate
    // of 0 does get through.
    if (!std::isnan(army.econRate))
        server.setEconomyModifier(army.handle, army.econRate);
}

// The army must be an element object of this module's own "armies", so it has to be pushed before
// its player. The client must be an object with a connection; IsObject is tested first because the
// cast that follows needs it.
bool SimModule::checkPlayer(v8::Local<v8::Value> value)
{
    if (value.IsEmpty() || !value->IsObject() || !sv::hasMember(isolate, value, "army") ||
        armyIndexOf(sv::member(isolate, value, "army")) < 0 || !sv::hasMember(isolate, value, "client"))
        return false;
    v8::Local<v8::Value> client = sv::member(isolate, value, "client");
    return client->IsObject() && host.clientConnection(client.As<v8::Object>());
}

void SimModule::applyPlayer(PlayerElement& player, v8::Local<v8::Value> value)
{
    player.armyIndex = armyIndexOf(sv::member(isolate, value, "army"));
    v8::Local<v8::Object> client = sv::member(isolate, value, "client").As<v8::Object>();
    // A persistent handle keeps the client object alive for as long as the record refers to it,
    // beyond the script call that pushed it.
    player.client.Reset(isolate, client);
    // The name is copied at push time, so a later change of the connection's display name does not
    // reach the record. Should the connection have gone since the check, the name stays as it was.
    if (ky::Ref<GameServer::Connection> connection = host.clientConnection(client))
        player.name = connection->displayName();
    if (simReady)
        addPlayerToSim(player);
}

// The army's handle is needed, so armies must enter the sim before players. A player whose army
// has none is skipped without a log line and keeps its own handle unset.
void SimModule::addPlayerToSim(PlayerElement& player)
{
    if (player.armyIndex < 0 || uint32_t(player.armyIndex) >= armies->length() || !(*armies)[uint32_t(player.armyIndex)].handle)
        return;
    player.handle = host.gameServer().createPlayer((*armies)[uint32_t(player.armyIndex)].handle, player.name);
    if (player.handle)
        player.id = player.handle->getId();
}

// Reads each key at most once and stops at the first failure, returning a string literal the
// caller need not free. After a refusal `out` is only partly filled: members not reached keep
// their defaults.
const char* SimModule::readUnit(v8::Local<v8::Value> value, CheckedUnit& out)
{
    if (value.IsEmpty() || !value->IsObject())
        return "Not an object";
    // The keys are made together, so the first one being empty means that none exists yet.
    if (unitKeys[0].IsEmpty()) {
        // The order must match the enum UnitKey, whose values index this array.
        const char* names[kUnitKeyCount] = {"army", "spec", "planet", "position", "orientation", "built"};
        for (int k = 0; k < kUnitKeyCount; ++k)
            unitKeys[size_t(k)].Reset(isolate, v8::String::NewFromUtf8(isolate, names[k], v8::NewStringType::kInternalized)
                                                   .ToLocalChecked());
    }
    auto read = [&](int key, bool* has = nullptr) {
        return sv::member(isolate, value, unitKeys[size_t(key)].Get(isolate), has);
    };
    bool has = false;
    v8::Local<v8::Value> army = read(kArmyKey, &has);
    if (!has)
        return "Unit does not have an army";
    if ((out.army = armyIndexOf(army)) < 0)
        return "Unknown army specified";
    v8::Local<v8::Value> spec = read(kSpecKey, &has);
    if (!has)
        return "Unit does not have a spec";
    if (!spec->IsString())
        return "Spec is not a string";
    v8::Local<v8::Value> planet = read(kPlanetKey, &has);
    if (!has)
        return "Unit does not have a planet";
    if ((out.planet = planetIndexOf(planet)) < 0)
        return "Unknown planet specified";
    v8::Local<v8::Value> position = read(kPositionKey);
    if (!sv::isVector(isolate, position))
        return "Unit does not have a position";
    out.spec = scriptUtf8(isolate, spec.As<v8::String>());
    out.position = sv::vector(isolate, position, {});
    // Read after the position, because a unit without a quaternion gets its facing from where it
    // stands.
    out.orientation = orientationOf(isolate, read(kOrientationKey), out.position);
    v8::Local<v8::Value> built = read(kBuiltKey);
    // Only undefined, which is also what a missing member reads as, defaults to built; any other
    // value goes by its truth, so `built: false` gives an unfinished unit.
    out.built = built->IsUndefined() || sv::truth(isolate, built);
    return nullptr;
}

bool SimModule::checkUnit(v8::Local<v8::Value> value)
{
    // Cleared first so that nothing of the previous unit shows through where readUnit stops early.
    checkedUnit = CheckedUnit{};
    if (const char* reason = readUnit(value, checkedUnit)) {
        KY_LOG(Error) << "Invalid unit requested in sim.units: " << ky::escaped(reason);
        // Without this, applyUnit could match the value of an earlier check against a half-filled
        // checkedUnit.
        checkedValue.Reset();
        return false;
    }
    checkedValue.Reset(isolate, value);
    return true;
}

void SimModule::applyUnit(UnitElement& unit, v8::Local<v8::Value> value)
{
    // The push that accepted the value applies it at once: what the check
    // read stands, so each key is read once.
    CheckedUnit read;
    // Handles are equal only when they refer to the same object, so a different object with equal
    // members is read again.
    if (checkedValue.IsEmpty() || checkedValue.Get(isolate) != value)
        readUnit(value, read);
    else
        read = std::move(checkedUnit);
    // The stored reading has been moved from and can serve only once. Resetting also lets the
    // script's object be collected.
    checkedValue.Reset();
    unit.armyIndex = read.army;
    unit.specPath = std::move(read.spec);
    unit.planet = read.planet;
    unit.position = read.position;
    unit.orientation = read.orientation;
    unit.built = read.built;
    if (simReady)
        addUnitToSim(unit);
}

ky::Ref<PlanetHandle> SimModule::planetHandleAt(int32_t index)
{
    // Cast to the 64-bit index below, -1 would turn into 18446744073709551615.
    if (index < 0)
        return {};
    // The element's own handle, bound when the sim was made, saves a round
    // trip to the sim thread per unit.
    if (uint32_t(index) < planets->length() && (*planets)[uint32_t(index)].handle)
        return (*planets)[uint32_t(index)].handle;
    return host.gameServer().planet(uint64_t(index));
}

// Needs handles of both the army and the planet, so those must be in the sim first. If either is
// missing the unit is skipped and its record left as it is; if creation itself fails, the id
// becomes kNoUnit.
void SimModule::addUnitToSim(UnitElement& unit)
{
    if (unit.armyIndex < 0 || uint32_t(unit.armyIndex) >= armies->length())
        return;
    const ky::Ref<ArmyHandle>& army = (*armies)[uint32_t(unit.armyIndex)].handle;
    ky::Ref<PlanetHandle> planet = planetHandleAt(unit.planet);
    if (!army || !planet)
        return;
    unit.handle = host.gameServer().createUnit(army, unit.specPath, planet, unit.position, unit.orientation, unit.built);
    unit.id = unit.handle ? unit.handle->getId() : UnitElement::kNoUnit;
}

bool SimModule::checkEffect(v8::Local<v8::Value> value)
{
    // The tests run in order and the first failure gives the logged reason. Unlike a unit, an
    // effect may lack an army, but one that is given must be known.
    const char* reason = nullptr;
    if (value.IsEmpty() || !value->IsObject())
        reason = "Not an object";
    else if (sv::hasMember(isolate, value, "army") && armyIndexOf(sv::member(isolate, value, "army")) < 0)
        reason = "Unknown army specified";
    else if (!sv::hasMember(isolate, value, "spec"))
        reason = "Effect does not have a spec";
    else if (!sv::member(isolate, value, "spec")->IsString())
        reason = "Spec is not a string";
    else if (!sv::hasMember(isolate, value, "planet"))
        reason = "Effect does not have a planet";
    else if (planetIndexOf(sv::member(isolate, value, "planet")) < 0)
        reason = "Unknown planet specified";
    else if (!sv::isVector(isolate, sv::member(isolate, value, "position")))
        reason = "Effect does not have a position";
    if (reason)
        KY_LOG(Error) << "Invalid effect requested in sim.effects: " << ky::escaped(reason);
    return reason == nullptr;
}

void SimModule::applyEffect(EffectElement& effect, v8::Local<v8::Value> value)
{
    // -1 stands for no army; addEffectToSim then passes a null army handle.
    effect.armyIndex = sv::hasMember(isolate, value, "army") ? armyIndexOf(sv::member(isolate, value, "army")) : -1;
    effect.specPath = scriptString(isolate, sv::member(isolate, value, "spec"));
    effect.planet = planetIndexOf(sv::member(isolate, value, "planet"));
    effect.position = sv::vector(isolate, sv::member(isolate, value, "position"), {});
    effect.orientation = orientationOf(isolate, sv::member(isolate, value, "orientation"), effect.position);
    // Bounded so that an effect starts within the sim's time and the least
    // lifetime past its start never overflows.
    constexpr int32_t kLatestSpawn = EffectElement::kNeverMs - EffectElement::kMinLifeMs;
    int32_t spawn = 0;
    // Without a usable spawn the effect starts now, or at 0 before the sim exists. The minimum is
    // taken while the time is still unsigned, since a large value cast first could turn negative.
    if (!timeMs(sv::member(isolate, value, "spawn"), spawn))
        spawn = simReady ? int32_t(std::min<uint32_t>(host.gameServer().currentTime(), uint32_t(kLatestSpawn))) : 0;
    // A spawn of -2 s is -2000 ms and becomes 0; the latest possible start is 2147483547.
    effect.spawn = std::clamp(spawn, 0, kLatestSpawn);
    int32_t retire = EffectElement::kNeverMs;
    // With spawn at 5000, a retire of 3 s is raised from 3000 to 5100. Without a usable retire the
    // variable keeps kNeverMs.
    if (timeMs(sv::member(isolate, value, "retire"), retire))
        retire = std::max(retire, effect.spawn + EffectElement::kMinLifeMs);
    effect.retire = retire;
    if (simReady)
        addEffectToSim(effect);
}

// Only the planet is essential. An army index that is absent or whose army has no handle leaves
// `army` null, and the effect is created all the same.
void SimModule::addEffectToSim(EffectElement& effect)
{
    ky::Ref<ArmyHandle> army;
    if (effect.armyIndex >= 0 && uint32_t(effect.armyIndex) < armies->length())
        army = (*armies)[uint32_t(effect.armyIndex)].handle;
    ky::Ref<PlanetHandle> planet = planetHandleAt(effect.planet);
    if (!planet)
        return;
    effect.handle = host.gameServer().createAudioVisualEffect(effect.specPath, effect.spawn, effect.retire, planet, army,
                                                              effect.position, effect.orientation);
    effect.id = effect.handle ? effect.handle->getId() : EffectElement::kNoEffect;
}

// Needs the armies' handles, so it has an effect only after they have been created or fetched;
// armies without one are left out.
void SimModule::initAlliances()
{
    std::vector<ArmyElement*> groups[kAllianceGroups];
    for (uint32_t i = 0; i < armies->length(); ++i) {
        ArmyElement& army = (*armies)[i];
        if (!army.handle)
            continue;
        // This also guards the array access below, as the group comes unchecked from the script.
        if (army.allianceGroup < 0 || army.allianceGroup >= kAllianceGroups) {
            KY_LOG(Error) << "SimModule::initAlliances: army \"" << ky::escaped(army.name) << "\" has alliance_group "
                          << army.allianceGroup << ", outside 0 to 16: it joins no alliance";
            continue;
        }
        groups[army.allianceGroup].push_back(&army);
    }
    GameServer& server = host.gameServer();
    for (int32_t g = 1; g < kAllianceGroups; ++g) {
        const std::vector<ArmyElement*>& members = groups[g];
        // Walks the ring from each member, so every ordered pair is set once. For A, B, C the
        // calls are AB, AC, BC, BA, CA, CB: both directions of each pair, and never an army with
        // itself. A group of one makes no call.
        for (size_t i = 0; i < members.size(); ++i)
            for (size_t k = 1; k < members.size(); ++k)
                server.setAllianceState(members[i]->handle, members[(i + k) % members.size()]->handle,
                                        DiplomaticState::AlliedEco);
    }
}

// Makes a single call, from the first army to the second, where initAlliances makes one for each
// direction. An unknown id or state name changes nothing and is not logged.
void SimModule::setDiplomaticState(int32_t idA, int32_t idB, const std::string& stateName)
{
    ArmyElement* a = armyWithId(idA, true);
    ArmyElement* b = armyWithId(idB, true);
    if (!a || !b)
        return;
    static const char* const kStates[] = {"hostile", "neutral", "allied", "allied_eco"};
    const std::string name = ky::toLower(stateName);
    // The position in kStates is cast straight to DiplomaticState, so the names must stay in the
    // order of that enum: "Neutral" is lowered, matches at 1 and is passed as DiplomaticState(1).
    for (int32_t s = 0; s < 4; ++s)
        if (name == kStates[s]) {
            host.gameServer().setAllianceState(a->handle, b->handle, DiplomaticState(s));
            return;
        }
}

void SimModule::prepareStartLocation(int32_t planetIndex, int32_t unused, const ky::Vec3<float>& position,
                                     float radius)
{
    // Script values may carry what a client sent: a radius that is no number
    // would reach the sim's damage volume.
    if (!std::isfinite(radius)) {
        KY_LOG(Error) << "SimModule::prepareStartLocation: radius " << radius << " refused";
        return;
    }
    // The cast through uint32_t keeps a negative index from being sign-extended: -1 arrives as
    // 4294967295.
    host.gameServer().prepareStartLocation(uint64_t(uint32_t(planetIndex)), unused, position, radius);
}
