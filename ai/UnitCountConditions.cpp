// The unit count family of build conditions: the army's units on any planet
// or on one, the planet's pool of unclaimed units, units around a base, of
// allied armies, in transit, fabbers against the personality's minimums,
// and OnTaskType, the building unit's platoon task.
#include <cmath>

#include "ai/AIBrain.h"
#include "ai/AIUnitInfo.h"
#include "ai/BaseManager.h"
#include "ai/BuildCondition.h"
#include "ai/PlanetManager.h"
#include "ai/platoons/Platoon.h"
#include "ai/platoons/PlatoonManager.h"
#include "ky/StringUtil.h"
#include "nav/AgentSpec.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/OrderSupport.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"

namespace {

// LandHorizontal, LandVertical, Structure and WaterSurface.
constexpr uint32_t kSurfaceLayers = 71;
// Every bit set, so the mask takes in all layers; layersFor picks it as soon as one selected spec
// needs it.
constexpr uint32_t kAnyLayer = 0xFFFFFFFFu;

// Without a database the result is a default set, whose null index layersFor tests for before
// walking it.
UnitSpecSet specsOf(UnitTypeDB* db, const std::string& expression)
{
    if (!db)
        return {};
    if (expression.empty()) {
        // An empty expression selects nothing (the evaluator would log it).
        UnitSpecSet none = db->allSpecs();
        // Only the bits are replaced, so the copy keeps the index of the database's full set and
        // still works with code that walks the index, as layersFor does.
        none.bits = ky::BitVec();
        return none;
    }
    return db->evalExpressionCached(expression);
}

// Numerator over denominator, the numerator alone without a denominator.
float unitRatio(int64_t numerator, int64_t denominator)
{
    // Both sides are cast before dividing, so 5 to 2 gives 2.5 and not 2. With a zero denominator
    // 5 to 0 gives 5, and 0 to 0 gives 0.
    return denominator == 0 ? float(numerator) : float(numerator) / float(denominator);
}

// Air or orbital movers among the specs search every layer.
uint32_t layersFor(const UnitSpecSet& specs)
{
    if (!specs.index)
        return kSurfaceLayers;
    // The loop index is both the position in the index and the bit tested in the set. One selected
    // mover of type 8 or above widens the search for the whole set; specs without navigation never
    // do.
    for (uint32_t i = 0; i < specs.index->size(); ++i) {
        const UnitSpec* s = specs.index->specAt(i);
        if (s && specs.containsPosition(i) && s->navigation && uint8_t(s->navigation->type) >= 8)
            return kAnyLayer;
    }
    return kSurfaceLayers;
}

// The low three bits are read as one number, which must be 1 to 4, while bit 3 is enough by
// itself: code 5 fails, but 13 (8 + 5) passes.
bool observedBy(SimUnit* unit, uint32_t armyIndex)
{
    const uint32_t code = observabilityCode(unit, armyIndex);
    const uint32_t low = code & 7u;
    return (low >= 1 && low <= 4) || (code & 8u);
}

}  // namespace

// Must list the same types as the switch in checkUnitCounts: a type accepted here without a case
// there would just evaluate to false.
bool BuildCondition::isUnitCountType(int32_t type)
{
    return (type >= 13 && type <= 23) || type == 38 || type == 68 || type == 69;
}

bool BuildCondition::checkUnitCounts(SimUnit* unit, PlanetManager* pm, BaseManager* base)
{
    // The brain must have an army by now: it is dereferenced before the type is looked at.
    SimArmy& army = *brain->army();
    UnitTypeDB* db = brain->armyUnitTypeDB();
    // Null without a planet manager; types 15 and 17 then make the same army-wide call as 14 and
    // 16.
    SimPlanet* planet = pm ? pm->planet() : nullptr;
    auto vsValue0 = [this](float measured) { return compare(measured, spec_.value0, compare0_); };
    auto armyCount = [&](const std::string& expr, bool builtOnly, const SimPlanet* on) -> int64_t {
        return army.countUnitsOfTypes(specsOf(db, expr), builtOnly, on);
    };
    // A missing planet manager, platoon manager or pool counts as 0, and that 0 is still compared:
    // type 19 then measures 0 to 0, which is 0.
    auto poolCount = [&](const std::string& expr, bool idleOnly) -> int64_t {
        const Platoon* pool = pm && pm->platoonManager() ? pm->platoonManager()->unassignedPool() : nullptr;
        return pool ? int64_t(pool->numUnitsOfType(specsOf(db, expr), idleOnly)) : 0;
    };
    const uint32_t self = army.index();

    switch (int32_t(type_)) {
    case 13: {  // OnTaskType
        PlatoonTaskType wanted = PlatoonTaskType::None;
        if (!platoonTaskTypeFromString(wanted, spec_.string0)) {
            report(ky::format("PlatoonManager: Unknown task type %s.", spec_.string0.c_str()), false);
            valid_ = false;
            return false;
        }
        // A missing unit, or one without a platoon, has the task None, so with the flag false it
        // meets the condition for any other wanted task.
        const Platoon* p = unit ? brain->getUnitInfo(unit).platoon : nullptr;
        const PlatoonTaskType current = p ? p->taskType() : PlatoonTaskType::None;
        return (current == wanted) == spec_.boolean;
    }
    case 14:  // UnitRatio
        return vsValue0(unitRatio(armyCount(spec_.unit_type_string0, false, nullptr),
                                  armyCount(spec_.unit_type_string1, false, nullptr)));
    case 15:  // UnitRatioOnPlanet
        return vsValue0(unitRatio(armyCount(spec_.unit_type_string0, false, planet),
                                  armyCount(spec_.unit_type_string1, false, planet)));
    case 16:  // UnitCount
        // The flag is negated here: true also counts units still being built, false only finished
        // ones. The ratios of types 14 and 15 include unfinished units whatever the flag says.
        return vsValue0(float(armyCount(spec_.unit_type_string0, !spec_.boolean, nullptr)));
    case 17:  // UnitCountOnPlanet
        return vsValue0(float(armyCount(spec_.unit_type_string0, !spec_.boolean, planet)));
    case 18:  // UnitPoolCount
        return vsValue0(float(poolCount(spec_.unit_type_string0, spec_.boolean)));
    case 19:  // UnitPoolRatio
        return vsValue0(unitRatio(poolCount(spec_.unit_type_string0, spec_.boolean),
                                  poolCount(spec_.unit_type_string1, spec_.boolean)));
    case 20: {  // UnitCountInBase
        if (!base || !pm)
            return false;
        const UnitSpecSet specs = specsOf(&brain->world()->sharedUnitTypes(), spec_.unit_type_string0);
        int64_t count = 0;
        pm->enumUnitsAroundPoint(base->center(), base->outerRadius(), layersFor(specs), [&](SimUnit* u) {
            // Returning true moves on to the next unit; units that don't match are passed over
            // without ending the search.
            if (!u->spec() || !specs.contains(u->spec()) || !u->army())
                return true;
            const uint32_t other = u->army()->index();
            if (other == self || army.isAlliedWithOther(other)) {
                if (observedBy(u, self))
                    ++count;
            }
            // Stops at the first count above the limit: with value0 3 the search ends at 4. The
            // count is then only a lower bound, but an ordering or equality test against 3 answers
            // the same for 4 as for 40.
            return !(float(count) > spec_.value0);
        });
        return vsValue0(float(count));
    }
    case 21: {  // UnitCountAroundBase
        DiplomaticState wanted = DiplomaticState::Allied;
        // Parsed ahead of the base check, so an unknown name invalidates the condition even when
        // there is no base.
        if (!allianceTypeFromString(spec_.string0, wanted)) {
            report(ky::format("BuildCondition: Unknown alliance type %s", spec_.string0.c_str()), false);
            valid_ = false;
            return false;
        }
        if (!base || !pm)
            return false;
        const UnitSpecSet specs = specsOf(&brain->world()->sharedUnitTypes(), spec_.unit_type_string0);
        // Anything that parses to a value other than Hostile is counted as the allied side.
        const bool allies = wanted != DiplomaticState::Hostile;
        int64_t count = 0;
        // Here value0 is the search radius and value1 the limit for the count, unlike type 20,
        // which searches the base's outer radius and compares with value0.
        pm->enumUnitsAroundPoint(base->center(), spec_.value0, layersFor(specs), [&](SimUnit* u) {
            if (!u->spec() || !specs.contains(u->spec()) || !u->army())
                return true;
            const uint32_t other = u->army()->index();
            const bool matches = allies ? army.isAlliedWith(other) : army.isHostileTo(other);
            if (matches && observedBy(u, self))
                ++count;
            return !(float(count) > spec_.value1);
        });
        return compare(float(count), spec_.value1, compare0_);
    }
    case 22: {  // UnitCountPerPlanetRadius
        if (!planet)
            return false;
        // A zero, negative or non-finite divisor, or a quotient beyond 32
        // bits, has no limit to compare with: the entry is refused.
        const double quotient = std::floor(double(planet->getRadius()) / double(spec_.value0));
        // Written as a negated test so that a NaN divisor is refused too. The upper bound is the
        // largest int32_t, which keeps the cast in the comparison below in range.
        if (!(spec_.value0 > 0) || !std::isfinite(quotient) || quotient > 2147483647.0) {
            report(ky::format("BuildCondition: UnitCountPerPlanetRadius cannot divide the planet radius %g by %g",
                              double(planet->getRadius()), double(spec_.value0)),
                   true);
            valid_ = false;
            return false;
        }
        const int64_t count = armyCount(spec_.unit_type_string0, true, planet);
        // Compared as whole numbers: radius 1000 with value0 300 gives a limit of 3, and a radius
        // smaller than value0 gives 0.
        return compare(uint32_t(count), uint32_t(int32_t(quotient)), compare0_);
    }
    case 23: {  // AlliedUnitCountOnPlanet
        const UnitSpecSet specs = specsOf(db, spec_.unit_type_string0);
        int64_t sum = 0;
        for (const ky::Ref<SimArmy>& other : brain->world()->armies) {
            if (other.get() == &army || !army.isAlliedWithOther(other->index()))
                continue;
            sum += other->countUnitsOfTypes(specs, !spec_.boolean, planet);
            // Tested after each army's full count, so the sum may pass the limit by more than one.
            if (float(sum) > spec_.value0)
                break;
        }
        return vsValue0(float(sum));
    }
    case 38:  // UnitCountInCelestialTransit
        // The brain's interplanetary registry of platoons heading for each
        // planet comes with the strategy work; until then nothing travels.
        return vsValue0(0.0f);
    case 68:
    case 69: {  // MetMinBasicFabberCount, MetMinAdvancedFabberCount
        const bool basic = int32_t(type_) == 68;
        const int64_t count = armyCount(basic ? "Fabber & Basic & (Tank | Bot | Air | Naval)"
                                              : "Fabber & Advanced & (Tank | Bot | Air | Naval)",
                                        false, planet);
        const AIPersonality& p = brain->personality();
        // "Unable to expand" is the strategic manager's; the planet
        // manager's expansion wait stands in until then.
        const float mod = pm && pm->expansionBlocked() ? p.fabber_alone_on_planet_mod : 1.0f;
        // The product is not rounded: a minimum of 3 with a modifier of 0.5 asks for 1.5, which 2
        // fabbers meet and 1 does not.
        const float minimum = float(basic ? p.min_basic_fabbers : p.min_advanced_fabbers) * mod;
        // With the flag false the condition holds while the fabbers are short of the minimum.
        return (float(count) >= minimum) == spec_.boolean;
    }
    default:
        return false;
    }
}
