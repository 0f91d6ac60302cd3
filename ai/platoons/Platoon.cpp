/*
 * Keeps a platoon's units as counted references in squads and answers queries about them by
 * walking those squads with a type mask. Each query that returns units hands back a fresh vector,
 * so a caller may add or remove units while it walks the result. Every way out of a squad goes
 * through forgetUnit, which keeps the brain's unit records in step with membership. An order takes
 * a snapshot of the chosen squads in a closure and goes through postOrders, so it reaches the
 * units that were members at the call, even if they leave before it runs. The build item's active
 * count stays with the planet manager the platoon belongs to, and changePlanet moves the two
 * together.
 */
#include "ai/platoons/Platoon.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ai/AIBrain.h"
#include "ai/AIUnitInfo.h"
#include "ai/AIZone.h"
#include "ai/BuildItem.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/platoons/PlatoonManager.h"
#include "ai/platoons/PlatoonTask.h"
#include "ky/StringUtil.h"
#include "nav/Agent.h"
#include "nav/AgentSpec.h"
#include "physics/world/DynamicObj.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tools/SimTool.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimAttachable.h"
#include "sim/units/SimUnit.h"
#include "sim/units/Transporter.h"
#include "sim/orders/SimOrder.h"
#include "sim/world/SimWorld.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/TargetMessage.h"

namespace {

constexpr int32_t kGeneral = int32_t(PlatoonSquadType::General);
constexpr int32_t kTransport = int32_t(PlatoonSquadType::Transport);
// Weapons aimed at these count for the mean surface range: LandHorizontal,
// LandVertical, Structure, WaterSurface.
constexpr int32_t kSurfaceLayers = 0x47;

// Subtracting one flips the lowest set bit and the zeros below it, so the AND is zero when no
// higher bit is set: 8 & 7 is 0, while 6 & 5 is 4. Zero passes too, so callers that need a real
// type test for it themselves.
bool oneBitOrNone(int32_t type)
{
    return (uint32_t(type) & (uint32_t(type) - 1)) == 0;
}

// Yields exactly one bit, which addUnit relies on when it matches and labels squads. 128 is kept;
// 0, 3 and 256 become General, and so does -1, because the unsigned compare sees it as a huge
// value.
int32_t normalizedSquad(int32_t type)
{
    if (uint32_t(type) > 128 || !oneBitOrNone(type) || type == 0)
        return kGeneral;
    return type;
}

// kAllSquads has every bit set and so matches any squad with a non-zero type. A squad of type 0
// shares no bit with any mask and is never selected.
bool selects(int32_t mask, const Platoon::Squad& squad)
{
    return (squad.squadType & mask) != 0;
}

bool isFreeFlying(uint8_t moveType)
{
    return moveType >= 8;
}

// The unit must have a spec with a navigation part; neither pointer is tested here.
uint8_t specMoveType(const SimUnit* unit)
{
    return uint8_t(unit->spec()->navigation->type);
}

// An id with all bits set means that the unit has no parent.
bool isAttached(SimUnit* unit, int32_t now)
{
    return unit->attachParentId(now) != 0xFFFFFFFFu;
}

// The unit nearest the group's mean among those that can follow the common
// movement type; `units` holds at least two and shares that type.
ky::Vec3<float> nearestToMean(const std::vector<SimUnit*>& units, uint8_t common, int32_t now)
{
    // The mean may be a place where no unit stands, so it only serves to choose a unit whose real
    // position is returned. Units at 0, 1 and 8 on one axis have their mean at 3, and the squared
    // distances 9, 4 and 25 pick the unit at 1.
    ky::Vec3<float> sum{};
    for (SimUnit* u : units)
        sum += u->getPosition(now);
    const ky::Vec3<float> mean = sum / float(units.size());
    ky::Vec3<float> best{};
    float bestDistance = std::numeric_limits<float>::infinity();
    for (SimUnit* u : units) {
        // With a free-flying common type any unit with a navigation agent qualifies. Otherwise
        // only units whose own type is the common one do, so the result is a place where the most
        // restricted kind of member stands.
        if (!u->navAgent() || !(isFreeFlying(common) || specMoveType(u) == common))
            continue;
        const ky::Vec3<float> p = u->getPosition(now);
        const float d = ky::lengthSquared(p - mean);
        if (d < bestDistance) {
            bestDistance = d;
            best = p;
        }
    }
    // Still the origin when no unit qualified, for example when none has a navigation agent.
    return best;
}

// Half the length of the half-diagonal of the body's x and y extents: extents 6 and 8 give halves
// 3 and 4, a half-diagonal of 5 and a result of 2.5. A unit without a physics body adds nothing to
// the group's spread.
float halfBodyExtent(SimUnit* unit)
{
    const DynamicObj* body = unit->dynamicObj();
    if (!body)
        return 0;
    const float a = body->extents.x * 0.5f, b = body->extents.y * 0.5f;
    return 0.5f * std::sqrt(a * a + b * b);
}

// A null planet becomes the id with all bits set, the same mark that unitTarget uses for a unit
// off any planet.
TargetMessage spotTarget(SimPlanet* planet, const ky::Vec3<float>& point)
{
    TargetMessage t;
    t.planetId = planet ? planet->id() : 0xFFFFFFFFu;
    t.position = point;
    t.data.setSpot();
    return t;
}

// A unit target at the unit's place now; read when the order runs, on the
// sim thread, so the place is the one the order sees.
TargetMessage unitTarget(SimUnit* unit, int32_t now)
{
    TargetMessage t;
    t.planetId = unit->planet() ? unit->planet()->id() : 0xFFFFFFFFu;
    t.position = unit->getPosition(now);
    t.orientation = unit->getOrientation(now);
    t.data.setEntity(unit->id());
    return t;
}

// The result borrows from the counted references, so it may be used only while `units` is alive.
// The order closures own their list and build this one at the moment they run.
std::vector<SimUnit*> raw(const std::vector<ky::Ref<SimUnit>>& units)
{
    std::vector<SimUnit*> out;
    out.reserve(units.size());
    for (const ky::Ref<SimUnit>& u : units)
        out.push_back(u.get());
    return out;
}

}  // namespace

// A pool takes an id from the brain's sequence as well, so ids are not consecutive over ordinary
// platoons.
Platoon::Platoon(PlatoonManager* manager, bool isPool)
    : manager_(manager), id_(uint32_t(manager->brain()->takePlatoonId())), isPool_(isPool)
{
}

Platoon::~Platoon()
{
    // The task ends while the squads are still filled, so its ending can still reach the units.
    // The release after it covers an item that is still bound and does nothing when setTask has
    // already let it go.
    setTask(PlatoonTaskType::None);
    releaseBuildItem();
    for (const std::unique_ptr<Squad>& squad : squads_) {
        for (const ky::Ref<SimUnit>& u : squad->units)
            forgetUnit(u.get());
    }
}

AIBrain* Platoon::brain() const
{
    return manager_->brain();
}

PlanetManager* Platoon::planetManager() const
{
    return manager_->planetManager();
}

SimPlanet* Platoon::planet() const
{
    return manager_->planetManager()->planet();
}

void Platoon::forgetUnit(SimUnit* unit)
{
    // The test against this platoon matters when a unit has already joined another one: its record
    // then names the new platoon and must not be wiped by the old one letting go.
    if (AIUnitInfo* info = brain()->findUnitInfo(unit->id()); info && info->platoon == this)
        info->platoon = nullptr;
}

void Platoon::releaseBuildItem()
{
    if (!buildItem_)
        return;
    // The count is taken from the platoon's present planet manager, so it must be the one that was
    // last given it. The item is used before the reference is dropped, since that may be the last
    // one.
    buildItem_->removeActive(planetManager());
    buildItem_ = nullptr;
}

// ---------------------------------------------------------------------------
// Membership

void Platoon::addUnit(SimUnit* unit, int32_t squadType)
{
    const int32_t type = normalizedSquad(squadType);
    Squad* into = nullptr;
    for (const std::unique_ptr<Squad>& squad : squads_) {
        // A new squad gets a single-bit type, so units of one type gather in one squad, the first
        // that carries the bit.
        if (squad->squadType & type) {
            into = squad.get();
            break;
        }
    }
    if (!into) {
        squads_.push_back(std::make_unique<Squad>());
        into = squads_.back().get();
        into->squadType = type;
    }
    into->units.emplace_back(unit);
    // Pool members keep a record without a platoon, which is how a unit in the pool differs from
    // one that is assigned.
    if (!isPool_)
        brain()->getUnitInfo(unit).platoon = this;
}

void Platoon::addUnits(const std::vector<SimUnit*>& units, int32_t squadType)
{
    for (SimUnit* u : units)
        addUnit(u, squadType);
}

// `unit` is read again after the squads have dropped their references, so the caller must hold it
// alive through the call.
void Platoon::removeUnit(SimUnit* unit)
{
    bool removed = false;
    for (const std::unique_ptr<Squad>& squad : squads_) {
        auto it = std::find_if(squad->units.begin(), squad->units.end(),
                               [&](const ky::Ref<SimUnit>& u) { return u.get() == unit; });
        if (it != squad->units.end()) {
            squad->units.erase(it);
            removed = true;
        }
    }
    // A unit that was in no squad leaves its record alone.
    if (removed)
        forgetUnit(unit);
}

void Platoon::removeUnits(const std::vector<SimUnit*>& units)
{
    for (const std::unique_ptr<Squad>& squad : squads_) {
        std::erase_if(squad->units, [&](const ky::Ref<SimUnit>& u) {
            if (std::find(units.begin(), units.end(), u.get()) == units.end())
                return false;
            // Done inside the predicate, while the squad's reference still keeps the unit alive.
            forgetUnit(u.get());
            return true;
        });
    }
}

void Platoon::transferUnitsTo(Platoon& other, int32_t squadType)
{
    for (const std::unique_ptr<Squad>& squad : squads_) {
        // Taken out first: `other` may be this platoon's own pool and the
        // records must end up naming `other`.
        std::vector<ky::Ref<SimUnit>> moving = std::exchange(squad->units, {});
        // Zero counts as at most one bit and is passed on, and addUnit then turns it into General.
        // A mask such as kAllSquads has several bits, so each unit keeps the type of the squad it
        // came from.
        const int32_t type = oneBitOrNone(squadType) ? squadType : squad->squadType;
        for (const ky::Ref<SimUnit>& u : moving) {
            // Cleared before the unit is added, so the record ends up naming `other`, or no
            // platoon when `other` is a pool.
            forgetUnit(u.get());
            other.addUnit(u.get(), type);
        }
    }
}

void Platoon::clear()
{
    for (const std::unique_ptr<Squad>& squad : squads_) {
        // The exchange empties the squad before the first unit is forgotten, and the temporary
        // list holds the references until the loop ends.
        for (const ky::Ref<SimUnit>& u : std::exchange(squad->units, {}))
            forgetUnit(u.get());
    }
    // Here the units go before the task, unlike in the destructor, so a task that ends now finds
    // the platoon empty.
    if (task_)
        setTask(PlatoonTaskType::None);
}

std::vector<ky::Ref<SimUnit>> Platoon::refs(int32_t squads) const
{
    std::vector<ky::Ref<SimUnit>> out;
    for (const std::unique_ptr<Squad>& squad : squads_) {
        if (selects(squads, *squad))
            out.insert(out.end(), squad->units.begin(), squad->units.end());
    }
    return out;
}

std::vector<SimUnit*> Platoon::units(int32_t squads) const
{
    std::vector<SimUnit*> out;
    for (const std::unique_ptr<Squad>& squad : squads_) {
        if (!selects(squads, *squad))
            continue;
        for (const ky::Ref<SimUnit>& u : squad->units)
            out.push_back(u.get());
    }
    return out;
}

size_t Platoon::numUnits(int32_t squads) const
{
    size_t n = 0;
    for (const std::unique_ptr<Squad>& squad : squads_)
        n += selects(squads, *squad) ? squad->units.size() : 0;
    return n;
}

bool Platoon::hasTypedUnits() const
{
    for (const std::unique_ptr<Squad>& squad : squads_) {
        if (squad->squadType != 0 && !squad->units.empty())
            return true;
    }
    return false;
}

std::vector<SimUnit*> Platoon::unitsOfType(const UnitSpecSet& specs) const
{
    std::vector<SimUnit*> out;
    for (SimUnit* u : units(kAllSquads)) {
        if (u->spec() && specs.contains(u->spec()) && !(u->status & SimUnit::kHeldByFactory))
            out.push_back(u);
    }
    return out;
}

size_t Platoon::numUnitsOfType(const UnitSpecSet& specs, bool idleOnly) const
{
    size_t n = 0;
    for (SimUnit* u : unitsOfType(specs))
        n += !idleOnly || (u->status & SimUnit::kIdle);
    return n;
}

bool Platoon::takeTransportFromPool(const UnitSpecSet& specs)
{
    Platoon* pool = manager_->unassignedPool();
    if (!pool || pool == this)
        return false;
    for (SimUnit* u : pool->unitsOfType(specs)) {
        Transporter* t = u->transporter();
        // A lander that already carries something is passed over, since its cargo belongs to
        // another job.
        if (!t || !t->cargo().empty())
            continue;
        // Holds the unit through the move between the two platoons.
        ky::Ref<SimUnit> keep = u;
        // Joining before leaving the pool is harmless to the record: it already names this platoon
        // when the pool lets go, and forgetUnit clears only its own name.
        addUnit(u, kTransport);
        pool->removeUnit(u);
        return true;
    }
    return false;
}

bool Platoon::isInTransit() const
{
    const int32_t now = brain()->world()->now();
    const bool hasTransport = numUnits(kTransport) > 0;
    for (SimUnit* u : units(kAllSquads)) {
        if (!u->planet())
            return true;
        // With a transport in the platoon, an attached unit is taken to be its cargo and does not
        // count as in transit by itself.
        if (!hasTransport && isAttached(u, now))
            return true;
    }
    return false;
}

bool Platoon::hasMovingUnits(int32_t squads) const
{
    for (SimUnit* u : units(squads)) {
        // Units without a navigation agent never count as moving.
        if (const nav::Agent* agent = u->navAgent(); agent && uint8_t(agent->state()) < 2)
            return true;
    }
    return false;
}

void Platoon::setBuildItem(BuildItem* item)
{
    PlatoonTaskType type = PlatoonTaskType::None;
    // A null item takes the same path as an unknown type and is logged with an empty name. The
    // platoon ends with neither item nor task, even if it had them before.
    if (!item || !platoonTaskTypeFromString(type, item->spec().task_type)) {
        brain()->log(ky::format("Platoon: Unknown task type %s.", item ? item->spec().task_type.c_str() : ""));
        releaseBuildItem();
        setTask(PlatoonTaskType::None);
        return;
    }
    releaseBuildItem();
    // Bound and counted before the task is set, so that the item is in place when the task starts.
    buildItem_ = item;
    item->addActive(planetManager());
    // A new platoon has no task, so setTask keeps the item for the life of
    // this first task.
    setTask(type);
}

bool Platoon::changePlanet(SimPlanet* planet)
{
    PlanetManager* to = brain()->planetManagerFor(planet);
    if (!to || !to->platoonManager()) {
        brain()->log(ky::format("Platoon: no planet manager for planet %u; platoon %u stays where it is.",
                                planet ? planet->id() : 0xFFFFFFFFu, id_),
                     true);
        return false;
    }
    // Read before the adoption, because planetManager() answers through manager_, which must name
    // the new planet's manager afterwards.
    PlanetManager* from = planetManager();
    if (to == from)
        return true;
    // The count moves with the platoon. Otherwise releaseBuildItem would later take it from the
    // new planet, where it was never added, and the old planet would keep it for good.
    if (buildItem_) {
        buildItem_->removeActive(from);
        buildItem_->addActive(to);
    }
    // Adopted first: the old manager's removal of each unit then no longer
    // finds this platoon in its list.
    to->platoonManager()->adoptPlatoon(this);
    // Walks a copy of the member list, so changes to the squads during the transfer cannot disturb
    // the loop.
    for (SimUnit* u : units(kAllSquads))
        to->transferUnit(u);
    return true;
}

// ---------------------------------------------------------------------------
// Geometry and reach

ky::Vec3<float> Platoon::position() const
{
    const std::vector<SimUnit*> all = units(kAllSquads);
    const int32_t now = brain()->world()->now();
    if (all.empty())
        return {};
    if (all.size() == 1)
        return all.front()->getPosition(now);
    const auto [found, common] = mostRestrictiveCommonMoveType(all);
    if (!found)
        return all.front()->getPosition(now);
    return nearestToMean(all, common, now);
}

std::pair<ky::Vec3<float>, float> Platoon::positionAndDiameter(int32_t squads) const
{
    const std::vector<SimUnit*> group = units(squads);
    const int32_t now = brain()->world()->now();
    if (group.empty())
        return {{}, 0.0f};
    // A lone unit skips the search for a common type and takes the branch below, which gives its
    // own position and extent.
    const auto [found, common] = group.size() == 1 ? std::pair<bool, uint8_t>{false, 0}
                                                   : mostRestrictiveCommonMoveType(group);
    // A mixed group without a common type is described by its first unit alone, in extent as well
    // as in position.
    if (!found)
        return {group.front()->getPosition(now), halfBodyExtent(group.front())};
    float sum = 0;
    for (SimUnit* u : group)
        sum += halfBodyExtent(u);
    // Treats the group as standing in a rough square. Five units of 2.5 each sum to 12.5,
    // ceil(sqrt(5)) is 3 rows, and the spread is about 4.17.
    const float rows = std::ceil(std::sqrt(float(group.size())));
    return {nearestToMean(group, common, now), sum / rows};
}

float Platoon::maxWeaponRange(int32_t squads) const
{
    return maxWeaponRangeForUnits(units(squads));
}

// Zero when no weapon can aim at any of the layers, unlike the mean below, which gives NaN.
float Platoon::maxWeaponRangeForLayers(int32_t layers) const
{
    float best = 0;
    for (SimUnit* u : units(kAllSquads)) {
        for (const std::unique_ptr<SimTool>& tool : u->tools()) {
            if (tool->asWeapon() && tool->spec() && (tool->spec()->target_layers & layers))
                best = std::max(best, tool->spec()->max_range);
        }
    }
    return best;
}

float Platoon::avgMaxWeaponRangeForLayers(int32_t squads) const
{
    float sum = 0;
    int32_t armed = 0;
    for (SimUnit* u : units(squads)) {
        float best = 0;
        for (const std::unique_ptr<SimTool>& tool : u->tools()) {
            if (tool->asWeapon() && tool->spec() && (tool->spec()->target_layers & kSurfaceLayers))
                best = std::max(best, tool->spec()->max_range);
        }
        // Unarmed units stay out of both the sum and the count, so they do not pull the mean down:
        // longest ranges of 100 and 60 plus one unarmed unit give 80.
        if (best > 0) {
            sum += best;
            ++armed;
        }
    }
    // No armed unit: 0 / 0, NaN, which every range comparison then fails.
    return armed ? sum / float(armed) : std::numeric_limits<float>::quiet_NaN();
}

float Platoon::maxSightRange(int32_t reconLayer) const
{
    float best = 0;
    for (SimUnit* u : units(kAllSquads)) {
        if (!u->spec())
            continue;
        for (const ReconObserverItem& item : u->spec()->recon.observer) {
            if (int32_t(item.layer) == reconLayer && item.channel == ReconItemChannel::Sight)
                best = std::max(best, item.radius);
        }
    }
    return best;
}

bool Platoon::canAttackTarget(SimUnit* target, int32_t squads) const
{
    if (!target || !target->spec())
        return false;
    // Refused before any weapon is asked, so the answer is the same whatever the squads carry.
    if (target->spec()->unit_types.contains(UnitType::FactoryBuild) && !target->isFullyBuilt())
        return false;
    for (SimUnit* u : units(squads)) {
        for (const std::unique_ptr<SimTool>& tool : u->tools()) {
            SimWeapon* w = tool->asWeapon();
            // A weapon without an ammunition spec is skipped before it is asked about the target.
            if (w && w->ammoSpec() && w->canTargetEntity(target))
                return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Orders

void Platoon::postOrders(std::vector<std::function<void()>> orders)
{
    AIBrain* b = brain();
    ky::Ref<SimArmy> army = b->army();
    // The command count is the army's, written on the sim's side with the
    // first order (or alone when there is none).
    if (orders.empty()) {
        // A command without orders still has to be counted, and the counted army reference keeps
        // the army alive until this runs.
        b->post([army] { ++army->commandsGiven; });
        return;
    }
    bool first = true;
    for (std::function<void()>& order : orders) {
        // Only the first closure carries the count, so a path of three points posts three orders
        // and adds one command. The posts keep the vector's order, on which the append flags of a
        // path depend.
        if (first)
            b->post([army, order = std::move(order)] {
                ++army->commandsGiven;
                order();
            });
        else
            b->post(std::move(order));
        first = false;
    }
}

void Platoon::moveTo(SimPlanet* planet, const ky::Vec3<float>& point, bool append, bool group, int32_t squads)
{
    // The closure holds the units and the planet by counted reference but the world by plain
    // pointer, so the world must outlive every posted order.
    SimWorld* world = brain()->world();
    ky::Ref<SimPlanet> p = planet;
    postOrders({[world, units = refs(squads), p, point, append, group] {
        world->issueMove(raw(units), spotTarget(p.get(), point), append, group);
    }});
}

// The target must not be null: the closure reads its position when it runs, so the units head for
// where it is then and not for where it was at the call.
void Platoon::moveToUnit(SimUnit* unit, int32_t squads)
{
    SimWorld* world = brain()->world();
    ky::Ref<SimUnit> target = unit;
    postOrders({[world, units = refs(squads), target] {
        world->issueMove(raw(units), unitTarget(target.get(), world->now()), false, true);
    }});
}

void Platoon::moveAlongPath(SimPlanet* planet, const std::vector<ky::Vec3<float>>& points, bool group)
{
    SimWorld* world = brain()->world();
    ky::Ref<SimPlanet> p = planet;
    // Collected once, so every leg of the path goes to the same units.
    const std::vector<ky::Ref<SimUnit>> all = refs(kAllSquads);
    std::vector<std::function<void()>> orders;
    for (size_t i = 0; i < points.size(); ++i) {
        orders.push_back([world, units = all, p, point = points[i], append = i != 0, group] {
            world->issueMove(raw(units), spotTarget(p.get(), point), append, group);
        });
    }
    postOrders(std::move(orders));
}

void Platoon::patrol(SimPlanet* planet, const ky::Vec3<float>& point, float radius, bool append, int32_t squads)
{
    SimWorld* world = brain()->world();
    ky::Ref<SimPlanet> p = planet;
    postOrders({[world, units = refs(squads), p, point, radius, append] {
        // The target starts as a plain spot, and the sphere then replaces that with an area of the
        // given radius around the same point.
        TargetMessage t = spotTarget(p.get(), point);
        t.data.setSphere(radius);
        world->issuePatrol(raw(units), t, append, false);
    }});
}

namespace {

// Shared by attack, use, assist and load, which differ only in the kind and the squads. The target
// is held by counted reference until the order runs and must not be null, since its place is read
// then.
std::function<void()> targetOrder(SimWorld* world, OrderKind kind, std::vector<ky::Ref<SimUnit>> units,
                                  SimUnit* target)
{
    return [world, kind, units = std::move(units), target = ky::Ref<SimUnit>(target)] {
        world->issueTargetOrder(kind, raw(units), unitTarget(target.get(), world->now()), false);
    };
}

}  // namespace

void Platoon::attackTarget(SimUnit* target, int32_t squads)
{
    postOrders({targetOrder(brain()->world(), OrderKind::Attack, refs(squads), target)});
}

void Platoon::use(SimUnit* target)
{
    postOrders({targetOrder(brain()->world(), OrderKind::Use, refs(kAllSquads), target)});
}

void Platoon::assist(SimUnit* target)
{
    postOrders({targetOrder(brain()->world(), OrderKind::Assist, refs(kAllSquads), target)});
}

// Only the Transport squad gets the order and `target` is what it picks up. Without a transport
// the order is still posted and counted, with an empty unit list.
void Platoon::load(SimUnit* target)
{
    postOrders({targetOrder(brain()->world(), OrderKind::Load, refs(kTransport), target)});
}

void Platoon::unload(SimPlanet* planet, const ky::Vec3<float>& point)
{
    SimWorld* world = brain()->world();
    ky::Ref<SimPlanet> p = planet;
    postOrders({[world, units = refs(kTransport), p, point] {
        world->issueTargetOrder(OrderKind::Unload, raw(units), spotTarget(p.get(), point), false);
    }});
}

void Platoon::fireSecondaryWeapon(SimPlanet* planet, const ky::Vec3<float>& point)
{
    SimWorld* world = brain()->world();
    ky::Ref<SimPlanet> p = planet;
    postOrders({[world, units = refs(kAllSquads), p, point] {
        world->issuePositionOrder(OrderKind::FireSecondaryWeapon, raw(units), p ? p->id() : 0xFFFFFFFFu, point,
                                  false);
    }});
}

void Platoon::build(const std::string& specPath, const TargetMessage& target, bool append)
{
    SimWorld* world = brain()->world();
    postOrders({[world, units = refs(kAllSquads), specPath, target, append] {
        world->issueBuild(raw(units), specPath, target, append);
    }});
}

// One closure for each unit, all counted as a single command. A platoon without typed units posts
// only the count.
void Platoon::stopUnits()
{
    std::vector<std::function<void()>> orders;
    for (const std::unique_ptr<Squad>& squad : squads_) {
        if (squad->squadType == 0)
            continue;
        for (const ky::Ref<SimUnit>& u : squad->units)
            orders.push_back([u] { u->stop(); });
    }
    postOrders(std::move(orders));
}

void Platoon::selfDestruct()
{
    SimWorld* world = brain()->world();
    std::vector<std::function<void()>> orders;
    for (const std::unique_ptr<Squad>& squad : squads_) {
        if (squad->squadType == 0)
            continue;
        for (const ky::Ref<SimUnit>& u : squad->units)
            orders.push_back([world, u] { world->issueSelfDestruct(u.get(), 5.0f); });
    }
    postOrders(std::move(orders));
}

// Takes effect before the call returns, and so ahead of orders posted earlier in the same tick,
// which wait for the next sim tick.
void Platoon::setWeaponsTarget(const TargetMessage& target)
{
    // The one direct write: only this brain's own units, from its own tick,
    // while the sim thread waits for the AI step.
    for (const std::unique_ptr<Squad>& squad : squads_) {
        if (squad->squadType == 0)
            continue;
        for (const ky::Ref<SimUnit>& u : squad->units)
            u->setWeaponsTarget(target);
    }
}
