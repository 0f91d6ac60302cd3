/*
 * Decides on each update whether a teleporter keeps its link, gets a new one or switches off.
 * Wishes collect in destinations_, either for good through addDestination or for the life of a
 * claim, and update compares them with the planet the sim's partner stands on. Records on both
 * planets are consulted, so a link wanted from the far side also stays up. Changes to units are
 * posted through the brain in closures that hold references to the units and check again that they
 * are alive.
 */
#include "ai/AITeleporter.h"

#include <algorithm>

#include "ai/AIBrain.h"
#include "ai/BaseManager.h"
#include "ai/PlanetManager.h"
#include "sim/units/SimUnit.h"
#include "sim/units/Teleporter.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/OrderKind.h"
#include "trelproto/records/Stances.h"

namespace {

// A teleporter that neither draws resources nor builds, reclaims or repairs
// has nothing to save by switching off.
bool switchable(const UnitSpec* spec)
{
    if (!spec)
        return false;
    const bool consumes = spec->consumption.energy != 0 || spec->consumption.metal != 0;
    const uint32_t work = (1u << uint32_t(OrderKind::Build)) | (1u << uint32_t(OrderKind::FactoryBuild)) |
                          (1u << uint32_t(OrderKind::Reclaim)) | (1u << uint32_t(OrderKind::Repair));
    return consumes || (spec->command_caps & work) != 0;
}

}  // namespace

AITeleporter::AITeleporter(PlanetManager* planetManager, AIBrain* brain, SimUnit* unit)
    : planetManager_(planetManager), brain_(brain), unit_(unit)
{
}

AITeleporter::~AITeleporter() = default;

void AITeleporter::addDestination(SimPlanet* planet, bool preferred)
{
    destinations_.push_back({planet, preferred, 0});
}

std::unique_ptr<AITeleporter::Claim> AITeleporter::claim(SimPlanet* planet)
{
    // Claim numbers start at 1, leaving 0 for records from addDestination, so the end of a claim
    // cannot remove those.
    destinations_.push_back({planet, false, ++lastClaim});
    return std::make_unique<Claim>(this, lastClaim);
}

AITeleporter::Claim::~Claim()
{
    // The claim's reference keeps the teleporter record alive, so this list still exists even if
    // the claim is the last holder.
    auto& list = teleporter_->destinations_;
    list.erase(std::remove_if(list.begin(), list.end(), [this](const Destination& d) { return d.claim == id_; }),
               list.end());
}

SimUnit* AITeleporter::partner() const
{
    Teleporter* own = unit_ ? unit_->teleporter() : nullptr;
    Teleporter* other = own ? own->partner() : nullptr;
    return other ? other->unit() : nullptr;
}

SimPlanet* AITeleporter::linkedPlanet() const
{
    SimUnit* p = partner();
    return p ? p->planet() : nullptr;
}

bool AITeleporter::isLinkWanted() const
{
    SimUnit* p = partner();
    SimPlanet* there = p ? p->planet() : nullptr;
    if (!there)
        return false;
    for (const Destination& d : destinations_) {
        if (d.planet == there)
            return true;
    }
    // Nothing on our side asks for the link, so the partner's own record is looked up among the
    // far planet's teleporters and its destinations are searched for our planet.
    PlanetManager* pm = brain_->planetManagerFor(there);
    if (!pm)
        return false;
    SimPlanet* here = planetManager_->planet();
    for (const ky::Ref<AITeleporter>& t : pm->teleporters()) {
        if (t->unit() != p)
            continue;
        for (const Destination& d : t->destinations()) {
            if (d.planet == here)
                return true;
        }
    }
    return false;
}

bool AITeleporter::hasUnlinkedDestination() const
{
    SimPlanet* linked = linkedPlanet();
    for (const Destination& d : destinations_) {
        if (!d.preferred || d.planet == linked)
            continue;
        // A preferred planet without any AI teleporter does not count, so the current link is not
        // given up for a place that cannot be reached yet.
        PlanetManager* pm = brain_->planetManagerFor(d.planet);
        if (pm && !pm->teleporters().empty())
            return true;
    }
    return false;
}

void AITeleporter::switchTo(bool on)
{
    if (!unit_ || !switchable(unit_->spec()))
        return;
    // The closure captures this reference instead of the record, so it does not depend on the
    // AITeleporter still existing when it runs.
    ky::Ref<SimUnit> unit = unit_;
    brain_->post([unit, on] {
        if (!unit->isDead())
            unit->setEnergyStance(on ? EnergyStance::Consume : EnergyStance::Conserve);
    });
}

// A wanted link is kept unless a preferred destination is still unlinked; that case falls through
// to the search even while a link is up.
void AITeleporter::update()
{
    if (!hasUnlinkedDestination() && isLinkWanted()) {
        switchTo(true);
        return;
    }
    if (destinations_.empty()) {
        switchTo(false);
        return;
    }
    SimPlanet* linked = linkedPlanet();
    AITeleporter* chosen = nullptr;
    for (const Destination& d : destinations_) {
        // Once something is chosen, just preferred destinations can replace it. For plain A, plain
        // B and preferred C, all suitable, A is chosen first, B is skipped and C wins.
        if ((chosen && !d.preferred) || d.planet == linked)
            continue;
        PlanetManager* pm = brain_->planetManagerFor(d.planet);
        if (!pm || pm->teleporters().empty() || !pm->mainBase())
            continue;
        AITeleporter* e = pm->findClosestTeleporter(pm->mainBase()->center());
        if (e && (d.preferred || !e->isLinkWanted()) && !e->hasUnlinkedDestination())
            chosen = e;
    }
    if (!chosen) {
        switchTo(false);
        return;
    }
    // No stance is posted here; a later update switches the teleporter on when it finds the link
    // up and wanted.
    ky::Ref<SimUnit> a = unit_, b = chosen->unit();
    brain_->post([a, b] {
        if (a && b && !a->isDead() && !b->isDead() && a->teleporter() && b->teleporter())
            Teleporter::link(a->teleporter(), b->teleporter());
    });
}
