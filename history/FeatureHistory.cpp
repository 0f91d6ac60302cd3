// The feature and dynamic decal kinds: their field tables.
#include "history/FeatureHistory.h"

#include "history/DynamicDecalHistory.h"
#include "history/HistoryFields.h"
#include "trelproto/records/PlanetSnapshot.h"
#include "trelproto/records/UnitSnapshot.h"

// ------------------------------------------------------------------ feature

const auto& FeatureHistory::fieldTable()
{
    using H = FeatureHistory;
    using S = FeatureHistoryStorage;
    using T = historyfields::Table<H, S>;
    // Entry order is a contract. Fixed entries set the header's byte order and must match the
    // spawn constructor's parameters, because clone passes them by position. Curves take mask bits
    // in turn, from 2 for currentReclaimValue to 64 for featureFlags, so a curve inserted in the
    // middle shifts the bits of those after it. No curve names a fallback, so one that a snapshot
    // leaves empty gets a value-initialised key at the spawn time.
    static const auto table = std::make_tuple(
        T::fixed("specid", &H::specid, &S::specid),
        T::fixed("planet", &H::planet, &S::planet),
        T::fixed("pos", &H::pos, &S::pos),
        T::fixed("orient", &H::orient, &S::orient),
        T::curve<&H::currentReclaimValue>("current_reclaim_value", &S::current_reclaim_value_curve_times,
                                          &S::current_reclaim_value),
        T::curve<&H::totalReclaimValue>("total_reclaim_value", &S::total_reclaim_value_curve_times,
                                        &S::total_reclaim_value),
        T::curve<&H::health>("health", &S::health_curve_times, &S::health),
        T::curve<&H::maxHealth>("max_health", &S::max_health_curve_times, &S::max_health),
        T::curve<&H::observabilityFlags>("observability_flags", &S::observability_flags_curve_times,
                                         &S::observability_flags),
        T::curve<&H::featureFlags>("feature_flags", &S::feature_flags_curve_times, &S::feature_flags));
    return table;
}

FeatureHistory::FeatureHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, const std::string& specid,
                               uint32_t planet, const ky::Vec3<float>& pos, const ky::Quat<float>& orient)
    : KindHistory(world, id, spawnTime), specid(specid), planet(planet), pos(pos), orient(orient)
{
    // Comes last, once the fixed fields are set, so the world is never given a half-filled
    // feature. The curves are still empty here.
    registerInWorld();
}

// Must follow fieldTable(): its return type is deduced, so the body has to be seen before the
// instantiated KindHistory members use it.
QV_HISTORY_KIND(FeatureHistory);

// ------------------------------------------------------------------ dynamic decal

const auto& DynamicDecalHistory::fieldTable()
{
    using H = DynamicDecalHistory;
    using S = DynamicDecalHistoryStorage;
    using T = historyfields::Table<H, S>;
    // The five fixed entries follow the constructor's parameter order, as clone needs. The single
    // curve owns mask bit 2, so allFieldsMask() is 3 for this kind.
    static const auto table = std::make_tuple(
        T::fixed("specid", &H::specid, &S::specid),
        T::fixed("planet", &H::planet, &S::planet),
        T::fixed("position", &H::position, &S::position),
        T::fixed("orient", &H::orient, &S::orient),
        T::fixed("army", &H::army, &S::army),
        T::curve<&H::observabilityFlags>("observability_flags", &S::observability_flags_curve_times,
                                         &S::observability_flags));
    return table;
}

DynamicDecalHistory::DynamicDecalHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime,
                                         const std::string& specid, uint32_t planet, const ky::Vec3<float>& position,
                                         const ky::Quat<float>& orient, uint32_t army)
    : KindHistory(world, id, spawnTime), specid(specid), planet(planet), position(position), orient(orient),
      army(army)
{
    // The reader and storage constructors register too, through readHeaderFields and loadStorage,
    // so each way of building a decal registers it once.
    registerInWorld();
}

QV_HISTORY_KIND(DynamicDecalHistory);
