// AITeleporter: the AI's record of one of its teleporters. Platoon tasks
// that want to reach another planet register it as a destination; every AI
// tick the record links the teleporter with a suitable one on a destination
// planet, and switches it on while its link is wanted and off otherwise, so
// idle teleporters do not drain the economy. Links and switches are posted
// through the brain; the link itself lives in the sim.
//
// Threads: the owning brain's tick only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ky/Counted.h"
#include "ky/Ref.h"

class AIBrain;
class PlanetManager;
class SimPlanet;
class SimUnit;

class AITeleporter : public ky::Counted {
public:
    AITeleporter(PlanetManager* planetManager, AIBrain* brain, SimUnit* unit);
    ~AITeleporter() override;

    struct Destination {
        SimPlanet* planet;  // borrowed
        bool preferred;     // asked for by the commander
        uint32_t claim;     // the claim that owns the record, or 0
    };

    // A destination a platoon task holds while it wants the link: a
    // non-preferred record that goes when the claim goes.
    class Claim {
    public:
        Claim(AITeleporter* teleporter, uint32_t id) : teleporter_(teleporter), id_(id) {}
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        AITeleporter* teleporter() const { return teleporter_.get(); }

    private:
        ky::Ref<AITeleporter> teleporter_;
        const uint32_t id_;
    };

    // Appends a destination (the same planet may come more than once).
    void addDestination(SimPlanet* planet, bool preferred);
    // Appends a non-preferred destination owned by the returned claim.
    std::unique_ptr<Claim> claim(SimPlanet* planet);
    // The partner's planet, or null without a partner.
    SimPlanet* linkedPlanet() const;
    // A partner whose planet is one of our destinations, or whose record
    // wants a link to our planet.
    bool isLinkWanted() const;
    // A preferred destination that has AI teleporters and is not linked.
    bool hasUnlinkedDestination() const;
    // Once per AI tick, from the planet manager.
    void update();

    SimUnit* unit() const { return unit_.get(); }
    PlanetManager* planetManager() const { return planetManager_; }
    const std::vector<Destination>& destinations() const { return destinations_; }

private:
    SimUnit* partner() const;
    // Posts the energy stance: on (0) or off (1).
    void switchTo(bool on);

    PlanetManager* const planetManager_;
    AIBrain* const brain_;
    ky::Ref<SimUnit> unit_;
    std::vector<Destination> destinations_;  // in registration order
    uint32_t lastClaim = 0;
};
