/*
 * Carries reads and changes of armies, players, units, effects and AI brains over to the
 * simulation and brings the results back. Most methods follow one path: a default result is set, a
 * lambda goes to callOnSim, and on "SimThread" it tests its entity reference and copies values
 * into a local or the caller's record while the caller waits. takeEntity empties that reference,
 * which is why the lambdas test it on every call. Ids and a unit's types are kept from
 * construction and need no such trip. setDefeated differs by posting its work and returning at
 * once.
 */
#include "server/handles/EntityHandleImpls.h"

#include <mutex>
#include <optional>
#include <string_view>

#include "ai/AIBrain.h"
#include "ai/AIStartLocation.h"
#include "history/ArmyHistory.h"
#include "history/AudioVisualEffectHistory.h"
#include "history/PlayerHistory.h"
#include "history/UnitHistory.h"
#include "ky/Probe.h"
#include "server/game/GameServerImpl.h"
#include "server/handles/EntityInfo.h"
#include "sim/armies/SimArmy.h"
#include "sim/entities/SimAudioVisualEffect.h"
#include "sim/entities/SimPlayer.h"
#include "sim/units/SimUnit.h"
#include "sim/world/Sim.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/WorkerThread.h"

namespace {

// A curve's value now; `fallback` for a curve a damaged save left empty.
template <class Curve, class T> T sampleNow(const Curve& curve, const SimWorld& world, T fallback)
{
    // T is deduced from the fallback, so passing false gives a bool and 0u an unsigned count,
    // whatever type the curve's sample has.
    return curve.empty() ? fallback : T(curve.sample(world.now()));
}

// The index of the army with that entity id, -1 for none.
int32_t armyIndexOf(const SimWorld& world, uint32_t armyId)
{
    // Histories name an army by entity id while the info records want its index, hence this
    // lookup.
    SimArmy* army = world.getArmy(armyId);
    return army ? int32_t(army->index()) : -1;
}

}  // namespace

// --- ArmyHandleImpl

ArmyHandleImpl::ArmyHandleImpl(GameServerImpl* server, SimArmy* army)
    : SimHandleBase<ArmyHandle>(server), id(army->id()), index(army->index()), army_(army)
{
}

// The header only forward-declares the entity types, so the handles' destructors are defined here,
// where the full types behind their references are included.
ArmyHandleImpl::~ArmyHandleImpl() = default;

// The local reference is made before army_ is cleared, so the army stays counted throughout and
// the receiver of the result decides when that count is dropped. Afterwards the lambdas of this
// class find army_ null and return early.
ky::Ref<ky::Counted> ArmyHandleImpl::takeEntity()
{
    ky::Ref<ky::Counted> entity(army_.get());
    army_ = nullptr;
    return entity;
}

bool ArmyHandleImpl::isDefeated()
{
    static const uint32_t zone = probe::registerZoneName("ArmyHandleImpl::isDefeated");
    bool defeated = false;
    // Capturing the local by reference relies on callOnSim waiting for the lambda. With the army
    // gone the answer stays false.
    callOnSim(zone, "ArmyHandleImpl::isDefeated", kScenarioScope, [&](Sim& sim) {
        if (army_)
            defeated = sampleNow(army_->armyHistory().defeated, sim.world(), false);
    });
    return defeated;
}

void ArmyHandleImpl::markDefeated(SimArmy& army)
{
    ArmyHistory& h = army.armyHistory();
    SimWorld& world = *army.world();
    // The defeat is a step on a history curve at the world's current time, the same curve
    // isDefeated samples.
    h.defeated.appendStep(&h, SimArmy::kDefeatedMask, world.now(), true);
    // The brains work through their lists at their next tick.
    for (const ky::Ref<SimArmy>& other : world.armies)
        if (other.get() != &army && other->aiEvents)
            other->defeatedArmies.emplace_back(&army);
}

// Does not wait: it checks the attachment and posts the task under one lock, so the defeat may
// still be pending when the caller goes on. A detached handle makes the call a no-op.
void ArmyHandleImpl::setDefeated()
{
    GameServerImpl* s = server();
    if (!s)
        return;
    std::lock_guard<std::mutex> guard(s->mutex());
    if (!isAttached() || !army_)
        return;
    // The task holds the army, not the handle, which its caller may drop
    // before the task runs; it runs before any shutdown posted after it.
    s->simThread().enqueue([s, army = army_] {
        // This task bypasses callOnSim, so it opens the scenario profile scope itself and checks
        // that a sim exists.
        vorl::ProfileScope profile(s->simProfiler(), kScenarioScope);
        if (s->sim())
            markDefeated(*army);
    });
}

void ArmyHandleImpl::getInfo(ArmyInfo& info)
{
    static const uint32_t zone = probe::registerZoneName("ArmyHandleImpl::getInfo");
    // Handle and id are set before the trip, so they are filled even when the army is gone; the
    // sampled fields then keep what the record held before.
    assignHandle<ArmyHandle>(info.handle, this);
    info.id = id;
    // After the call this serves only as a flag that the lambda found the army. It is not
    // dereferenced there, since it holds no count on the army.
    SimArmy* sampled = nullptr;
    callOnSim(zone, "ArmyHandleImpl::getInfo", kScenarioScope, [&](Sim&) {
        if (!army_)
            return;
        const ArmyHistory& h = army_->armyHistory();
        info.name = h.name;
        info.primaryColor = h.primaryColor;
        info.secondaryColor = h.secondaryColor;
        info.specTag = h.tag;
        info.allianceGroup = 0;
        info.econRate = army_->econHandicap;
        sampled = army_.get();
    });
    // The brain's side, under the server's mutex.
    if (GameServerImpl* s = server(); s && sampled)
        s->getArmyInfo(id, info);
}

void ArmyHandleImpl::getStats(ArmyStats& stats)
{
    static const uint32_t zone = probe::registerZoneName("ArmyHandleImpl::getStats");
    // The four counters are read in one task, so they belong to the same moment of the sim. An
    // empty curve counts as 0, while a missing army leaves stats untouched.
    callOnSim(zone, "ArmyHandleImpl::getStats", kScenarioScope, [&](Sim& sim) {
        if (!army_)
            return;
        const ArmyHistory& h = army_->armyHistory();
        const SimWorld& w = sim.world();
        stats.unitsCreated = sampleNow(h.unitsCreated, w, 0u);
        stats.unitsLost = sampleNow(h.unitsLost, w, 0u);
        stats.enemyUnitsDestroyed = sampleNow(h.enemyUnitsDestroyed, w, 0u);
        stats.commandsGiven = sampleNow(h.commandsGiven, w, 0u);
    });
}

// --- PlayerHandleImpl

PlayerHandleImpl::PlayerHandleImpl(GameServerImpl* server, SimPlayer* player)
    : SimHandleBase<PlayerHandle>(server), id(player->id()), player_(player)
{
}

PlayerHandleImpl::~PlayerHandleImpl() = default;

ky::Ref<ky::Counted> PlayerHandleImpl::takeEntity()
{
    ky::Ref<ky::Counted> entity(player_.get());
    player_ = nullptr;
    return entity;
}

void PlayerHandleImpl::getInfo(PlayerInfo& info)
{
    static const uint32_t zone = probe::registerZoneName("PlayerHandleImpl::getInfo");
    assignHandle<PlayerHandle>(info.handle, this);
    info.id = id;
    callOnSim(zone, "PlayerHandleImpl::getInfo", kScenarioScope, [&](Sim& sim) {
        if (!player_)
            return;
        const PlayerHistory& h = player_->playerHistory();
        info.name = h.name;
        // The history holds an entity id, not an index: if army id 70 sits at index 2, the record
        // gets 2.
        info.armyIndex = armyIndexOf(sim.world(), h.army);
    });
}

// --- UnitHandleImpl

namespace {

UnitTypeSet typesOf(const SimUnit& unit) { return unit.spec() ? unit.spec()->unit_types : UnitTypeSet{}; }

}  // namespace

// The types are copied while the unit is at hand, so isUnitType later needs neither the unit nor
// the sim. A unit without a spec gets a default-constructed set.
UnitHandleImpl::UnitHandleImpl(GameServerImpl* server, SimUnit* unit)
    : SimHandleBase<UnitHandle>(server), id(unit->id()), types(typesOf(*unit)), unit_(unit)
{
}

UnitHandleImpl::~UnitHandleImpl() = default;

ky::Ref<ky::Counted> UnitHandleImpl::takeEntity()
{
    ky::Ref<ky::Counted> entity(unit_.get());
    unit_ = nullptr;
    return entity;
}

// False is also the answer once the unit has been taken from the handle, so it does not prove that
// the unit is alive.
bool UnitHandleImpl::isDead()
{
    static const uint32_t zone = probe::registerZoneName("UnitHandleImpl::isDead");
    bool dead = false;
    callOnSim(zone, "UnitHandleImpl::isDead", kScenarioScope, [&](Sim&) {
        if (unit_)
            dead = unit_->isDead();
    });
    return dead;
}

bool UnitHandleImpl::isUnitType(ky::StringRange typeName)
{
    static const uint32_t zone = probe::registerZoneName("UnitHandleImpl::isUnitType");
    // There is no callOnSim here to hand the zone to, so it is opened directly; the answer comes
    // from the const copy without waiting.
    probe::ScopedZone scope(zone);
    UnitType type{};
    // A name that is no known unit type gives false, not an error.
    if (!unitTypeFromString(type, std::string_view(typeName.data(), typeName.size())))
        return false;
    return types.contains(type);
}

void UnitHandleImpl::getInfo(UnitInfo& info)
{
    static const uint32_t zone = probe::registerZoneName("UnitHandleImpl::getInfo");
    assignHandle<UnitHandle>(info.handle, this);
    info.id = id;
    callOnSim(zone, "UnitHandleImpl::getInfo", kScenarioScope, [&](Sim&) {
        if (!unit_)
            return;
        info.armyIndex = unit_->army() ? int32_t(unit_->army()->index()) : -1;
        // Without a spec, the path falls back to the spec id recorded in the unit's history.
        info.specPath = unit_->spec() ? unit_->spec()->id : unit_->unitHistory().specid;
    });
}

// --- AudioVisualEffectHandleImpl

AudioVisualEffectHandleImpl::AudioVisualEffectHandleImpl(GameServerImpl* server, SimAudioVisualEffect* effect)
    : SimHandleBase<AudioVisualEffectHandle>(server), id(effect->id()), effect_(effect)
{
}

AudioVisualEffectHandleImpl::~AudioVisualEffectHandleImpl() = default;

ky::Ref<ky::Counted> AudioVisualEffectHandleImpl::takeEntity()
{
    ky::Ref<ky::Counted> entity(effect_.get());
    effect_ = nullptr;
    return entity;
}

void AudioVisualEffectHandleImpl::getInfo(EffectInfo& info)
{
    static const uint32_t zone = probe::registerZoneName("AudioVisualEffectHandleImpl::getInfo");
    assignHandle<AudioVisualEffectHandle>(info.handle, this);
    info.id = id;
    // Both fields come from the effect's history, the army again as an id to be turned into an
    // index.
    callOnSim(zone, "AudioVisualEffectHandleImpl::getInfo", kScenarioScope, [&](Sim& sim) {
        if (!effect_)
            return;
        const AudioVisualEffectHistory& h = effect_->effectHistory();
        info.specPath = h.specid;
        info.armyIndex = armyIndexOf(sim.world(), h.army);
    });
}

// --- AIHandleImpl

AIHandleImpl::AIHandleImpl(GameServerImpl* server, AIBrain* brain)
    : SimHandleBase<AIHandle>(server), armyId(brain->army()->id()), brain_(brain)
{
}

AIHandleImpl::~AIHandleImpl() = default;

// Only the brain is given up; armyId was copied at construction, so getArmyId keeps working.
ky::Ref<ky::Counted> AIHandleImpl::takeEntity()
{
    ky::Ref<ky::Counted> entity(brain_.get());
    brain_ = nullptr;
    return entity;
}

void AIHandleImpl::chooseStartLocation(AIStartLocation& out, const std::vector<AIStartLocation>& candidates)
{
    static const uint32_t zone = probe::registerZoneName("AIHandle::chooseStartLocation");
    static constexpr const char* kScope = "AIHandle::chooseStartLocation";
    if (candidates.empty())
        return;
    // The first candidate is stored up front as the fallback: it stands when the brain is gone or
    // returns no choice. An empty list leaves out as the caller passed it.
    out = candidates.front();
    callOnSim(zone, "AIHandle::chooseStartLocation", kScope, [&](Sim&) {
        if (!brain_)
            return;
        if (std::optional<AIStartLocation> chosen = brain_->chooseStartLocation(candidates))
            out = *chosen;
    });
}
