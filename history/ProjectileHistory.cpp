// The projectile, order and beam kinds: their field tables.
#include "history/ProjectileHistory.h"

#include "history/BeamHistory.h"
#include "history/HistoryFields.h"
#include "history/OrderHistory.h"
#include "trelproto/records/ProjectileSnapshot.h"

namespace {

// The flight stage is signed: the simulation starts it at -1.
void showStage(std::ostream& os, const ProjectileStage& v) { os << int32_t(v); }

// Gives printOrderKind the stream-and-const-reference signature that the table's print functions
// share, so that its address can go into the kind row.
void showOrderKind(std::ostream& os, const OrderKind& v) { printOrderKind(os, v); }

} // namespace

// ------------------------------------------------------------------ projectile

const auto& ProjectileHistory::fieldTable()
{
    using H = ProjectileHistory;
    using S = ProjectileHistoryStorage;
    using T = historyfields::Table<H, S>;
    // The two fixed rows are exactly the constructor's arguments; all else, the planet included,
    // may change in flight and is a curve. In the stage row the empty braces only hold the place
    // of the value argument, so that showStage can follow as the last one; they do not stand for
    // the starting stage of -1.
    static const auto table = std::make_tuple(
        T::fixed("specid", &H::specid, &S::specid),
        T::fixed("army", &H::army, &S::army),
        T::curve<&H::planet>("planet", &S::planet_curve_times, &S::planet),
        T::curve<&H::orbitalParameters>("orbital_parameters", &S::orbital_parameters_curve_times,
                                        &S::orbital_parameters),
        T::curve<&H::celestialItinerary>("celestial_itinerary", &S::celestial_itinerary_curve_times,
                                         &S::celestial_itinerary),
        T::curve<&H::attachParent>("attach_parent", &S::attach_parent_curve_times, &S::attach_parent),
        T::curve<&H::attachBone>("attach_bone", &S::attach_bone_curve_times, &S::attach_bone),
        T::curve<&H::pos>("pos", &S::pos_curve_times, &S::pos),
        T::curve<&H::orient>("orient", &S::orient_curve_times, &S::orient),
        T::curve<&H::events>("events", &S::events_curve_times, &S::events),
        T::curve<&H::observabilityFlags>("observability_flags", &S::observability_flags_curve_times,
                                         &S::observability_flags),
        T::curve<&H::builtFrac>("built_frac", &S::built_frac_curve_times, &S::built_frac),
        T::curve<&H::meshHidden>("mesh_hidden", &S::mesh_hidden_curve_times, &S::mesh_hidden),
        T::curve<&H::target>("target", &S::target_curve_times, &S::target),
        T::curve<&H::stage>("stage", &S::stage_curve_times, &S::stage, {}, &showStage));
    // Callers share this one object; it is const, so concurrent reads need no lock.
    return table;
}

// planet is not an argument, since it is a curve here. Until the first key is appended, sampling
// it is fatal, as for the other step curves.
ProjectileHistory::ProjectileHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, const std::string& specid,
                                     uint32_t army)
    : KindHistory(world, id, spawnTime), specid(specid), army(army)
{
    // The member initialisers have run by now, so specid and army can already be read through the
    // registered object.
    registerInWorld();
}

QV_HISTORY_KIND(ProjectileHistory);

// ------------------------------------------------------------------ order

const auto& OrderHistory::fieldTable()
{
    using H = OrderHistory;
    using S = OrderHistoryStorage;
    using T = historyfields::Table<H, S>;
    // The header carries kind, planet and flags in that order: the field order
    // with the curves left out.
    static const auto table = std::make_tuple(
        T::fixed("kind", &H::kind, &S::kind, historyfields::Enc::Plain, &showOrderKind),
        T::curve<&H::units>("units", &S::units_curve_times, &S::units),
        T::curve<&H::target>("target", &S::target_curve_times, &S::target),
        T::curve<&H::areaTargets>("area_targets", &S::area_targets_curve_times, &S::area_targets),
        T::curve<&H::specid>("specid", &S::specid_curve_times, &S::specid),
        T::fixed("planet", &H::planet, &S::planet),
        T::fixed("order_flags", &H::orderFlags, &S::order_flags));
    // Reordering the three fixed rows changes the header's layout, while moving a curve row past
    // them leaves the header's field order as it is.
    return table;
}

// The arguments follow the order of the fixed rows: kind, planet, flags. The units, targets and
// spec id are curves and have to be appended after construction.
OrderHistory::OrderHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, OrderKind kind, uint32_t planet,
                           uint32_t orderFlags)
    : KindHistory(world, id, spawnTime), kind(kind), planet(planet), orderFlags(orderFlags)
{
    // Last step, so that the order is registered with its kind, planet and flags in place.
    registerInWorld();
}

QV_HISTORY_KIND(OrderHistory);

// ------------------------------------------------------------------ beam

const auto& BeamHistory::fieldTable()
{
    using H = BeamHistory;
    using S = BeamHistoryStorage;
    using T = historyfields::Table<H, S>;
    // Unlike a projectile, a beam keeps one planet for its whole life, so planet is a fixed row
    // and only the events, both ends and the visibility have key times.
    static const auto table = std::make_tuple(
        T::fixed("specid", &H::specid, &S::specid),
        T::fixed("army", &H::army, &S::army),
        T::fixed("planet", &H::planet, &S::planet),
        T::curve<&H::events>("events", &S::events_curve_times, &S::events),
        T::curve<&H::origin>("origin", &S::origin_curve_times, &S::origin),
        T::curve<&H::termination>("termination", &S::termination_curve_times, &S::termination),
        T::curve<&H::observabilityFlags>("observability_flags", &S::observability_flags_curve_times,
                                         &S::observability_flags));
    return table;
}

// Both ends of the beam start without keys; the constructor sets only what cannot change later.
BeamHistory::BeamHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, const std::string& specid,
                         uint32_t army, uint32_t planet)
    : KindHistory(world, id, spawnTime), specid(specid), army(army), planet(planet)
{
    // Registration follows the copying of specid, army and planet, as in the other kinds.
    registerInWorld();
}

QV_HISTORY_KIND(BeamHistory);
