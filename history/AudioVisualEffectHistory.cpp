// The audio-visual effect, ping, factory object binding and blip kinds: their
// field tables.
#include "history/AudioVisualEffectHistory.h"

#include "history/BlipHistory.h"
#include "history/FactoryObjectBindingHistory.h"
#include "history/HistoryFields.h"
#include "history/PingHistory.h"
#include "trelproto/records/EffectSnapshot.h"

namespace {

// Writes one effect event as text for the table below. Only Spawned has a word; other values print
// as their number. The cast to int32_t gives digits whatever the enum's underlying type, where a
// character-sized one could print as a character.
void showEffectEvent(std::ostream& os, const AudioVisualEffectEvent& v)
{
    if (v == AudioVisualEffectEvent::Spawned)
        os << "Spawned";
    else
        os << int32_t(v);
}

} // namespace

// ------------------------------------------------------------------ audio-visual effect

const auto& AudioVisualEffectHistory::fieldTable()
{
    using H = AudioVisualEffectHistory;
    using S = AudioVisualEffectHistoryStorage;
    using T = historyfields::Table<H, S>;
    // Spec id, army and planet are single values; the rest are curves. The events entry alone
    // passes a printer, and the {} before it fills the preceding argument with its default so that
    // the printer lands in the right place.
    static const auto table = std::make_tuple(
        T::fixed("specid", &H::specid, &S::specid),
        T::fixed("army", &H::army, &S::army),
        T::fixed("planet", &H::planet, &S::planet),
        T::curve<&H::pos>("pos", &S::pos_curve_times, &S::pos),
        T::curve<&H::orient>("orient", &S::orient_curve_times, &S::orient),
        T::curve<&H::events>("events", &S::events_curve_times, &S::events, {}, &showEffectEvent),
        T::curve<&H::observabilityFlags>("observability_flags", &S::observability_flags_curve_times,
                                         &S::observability_flags));
    return table;
}

// The army and planet given here replace the 0xFFFFFFFF that the header sets as their default. The
// curves have no arguments and start default-constructed.
AudioVisualEffectHistory::AudioVisualEffectHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime,
                                                   const std::string& specid, uint32_t army, uint32_t planet)
    : KindHistory(world, id, spawnTime), specid(specid), army(army), planet(planet)
{
    // Called in the body, after the members are built, so that the world is never handed a
    // half-made effect.
    registerInWorld();
}

QV_HISTORY_KIND(AudioVisualEffectHistory);

// ------------------------------------------------------------------ ping

const auto& PingHistory::fieldTable()
{
    using H = PingHistory;
    using S = PingHistoryStorage;
    using T = historyfields::Table<H, S>;
    // A ping has no curves. Its pos and observability_flags share their names with the effect's
    // fields above, but are fixed here: one value each, with no list of times in storage.
    static const auto table = std::make_tuple(
        T::fixed("specid", &H::specid, &S::specid),
        T::fixed("army", &H::army, &S::army),
        T::fixed("planet", &H::planet, &S::planet),
        T::fixed("pos", &H::pos, &S::pos),
        T::fixed("observability_flags", &H::observabilityFlags, &S::observability_flags));
    return table;
}

// With no curves to fill later, the constructor has to receive the ping's whole content, position
// and observability included.
PingHistory::PingHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, const std::string& specid,
                         uint32_t army, uint32_t planet, const ky::Vec3<float>& pos,
                         const ky::BitVec& observabilityFlags)
    : KindHistory(world, id, spawnTime), specid(specid), army(army), planet(planet), pos(pos),
      observabilityFlags(observabilityFlags)
{
    registerInWorld();
}

QV_HISTORY_KIND(PingHistory);

// ------------------------------------------------------------------ factory object binding

const auto& FactoryObjectBindingHistory::fieldTable()
{
    using H = FactoryObjectBindingHistory;
    using S = FactoryObjectBindingHistoryStorage;
    using T = historyfields::Table<H, S>;
    // All three fields are fixed, so a binding keeps the same two entities and slot throughout.
    static const auto table = std::make_tuple(T::fixed("entity_a", &H::entityA, &S::entity_a),
                                              T::fixed("entity_b", &H::entityB, &S::entity_b),
                                              T::fixed("slot", &H::slot, &S::slot));
    return table;
}

// The id, entityA and entityB are all uint32_t, so swapping the two ends compiles and silently
// reverses the binding. The slot is a uint8_t, which limits it to 0 to 255.
FactoryObjectBindingHistory::FactoryObjectBindingHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime,
                                                         uint32_t entityA, uint32_t entityB, uint8_t slot)
    : KindHistory(world, id, spawnTime), entityA(entityA), entityB(entityB), slot(slot)
{
    registerInWorld();
}

QV_HISTORY_KIND(FactoryObjectBindingHistory);

// ------------------------------------------------------------------ blip

const auto& BlipHistory::fieldTable()
{
    using H = BlipHistory;
    using S = BlipHistoryStorage;
    using T = historyfields::Table<H, S>;
    // The planet is a curve here, unlike the fixed planet of effects and pings, so a blip can
    // change planet over time as well as position. The two armies stay fixed.
    static const auto table = std::make_tuple(
        T::fixed("observable_army_id", &H::observableArmyId, &S::observable_army_id),
        T::fixed("observer_army_id", &H::observerArmyId, &S::observer_army_id),
        T::curve<&H::planet>("planet", &S::planet_curve_times, &S::planet),
        T::curve<&H::pos>("pos", &S::pos_curve_times, &S::pos));
    return table;
}

// The observed army comes before the observing one, and both are uint32_t, so a swap goes
// unnoticed by the compiler. Planet and position are not arguments, because they are curves.
BlipHistory::BlipHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, uint32_t observableArmyId,
                         uint32_t observerArmyId)
    : KindHistory(world, id, spawnTime), observableArmyId(observableArmyId), observerArmyId(observerArmyId)
{
    registerInWorld();
}

// Stands below the blip's fieldTable, as for the other kinds, because that function's return type
// is known only after its body.
QV_HISTORY_KIND(BlipHistory);
