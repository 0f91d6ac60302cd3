// The selection, hover and time feeds of the UI bridge, and the selection
// summary they and the selection's result share.
#include "client/ui/StateFeeds.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <unordered_map>

#include "client/game/Client.h"
#include "client/game/ClientContext.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/ui/UIBridge.h"
#include "client/ui/WatchList.h"
#include "client/ui/WatchListUnits.h"
#include "client/units/ClientUnit.h"
#include "client/units/UnitUiRecord.h"
#include "ky/Hash.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "specs/UnitType.h"

namespace client {

// The kind picks the row and the value the column: weapon is row 1, so its value 2 is "hold fire".
// A null result means the caller leaves the stance out. The build row has only two names; its
// third place is null and counts as invalid.
const char* stanceName(StanceKind kind, int32_t value)
{
    static const char* const names[4][3] = {
        {"hold position", "maneuver", "roam"},
        {"fire at will", "return fire", "hold fire"},
        {"consume", "conserve", "auto"},
        {"normal", "continuous", nullptr},
    };
    static const char* const tables[4] = {"movement", "weapon", "energy", "build"};
    const int k = int(kind);
    // Has to come before any indexing, as both tables have exactly four rows.
    if (k < 0 || k > 3)
        return nullptr;
    if (value >= 0 && value < 3 && names[k][value])
        return names[k][value];
    // The value came from the server's history: said once, then left out.
    static std::mutex lock;
    static std::set<std::pair<int, int32_t>> logged;
    std::lock_guard<std::mutex> guard(lock);
    // insert reports true only for a new pair, so each invalid kind and value is logged once per
    // process rather than on every push.
    if (logged.insert({k, value}).second)
        KY_LOG(Error) << "selection feed: invalid " << tables[k] << " stance " << value << "; left out";
    return nullptr;
}

std::vector<SelectionSummaryUnit> selectionSummaryUnits(const std::vector<ClientUnit*>& units)
{
    std::vector<SelectionSummaryUnit> out;
    out.reserve(units.size());
    for (const ClientUnit* unit : units) {
        // Null pointers are skipped, so the result may be shorter than the input and positions in
        // the two need not match.
        if (!unit)
            continue;
        const UnitState& s = unit->unitState();
        SelectionSummaryUnit u;
        u.id = unit->id();
        // Without a spec the unit still gets its stances and queue; the summary only leaves it out
        // of the lists kept by spec.
        if (const ClientUnitSpec* spec = unit->getSpec()) {
            u.spec = s.specid;
            u.mobile = spec->unit_types.contains(UnitType::Mobile);
        }
        u.stances[0] = int32_t(s.movement_stance);
        u.stances[1] = int32_t(s.weapon_stance);
        u.stances[2] = int32_t(s.energy_stance);
        u.stances[3] = int32_t(s.build_stance);
        // Borrowed from the unit's state, not copied: use these values before the units change or
        // go away.
        u.queue = &s.build_queue;
        u.health = s.health;
        u.buildTarget = s.build_target;
        // A negative id means no target. The target's spec is filled in only for a living unit
        // that has one; otherwise it stays empty and adds no build order, though the id is kept
        // for the version.
        if (s.build_target >= 0)
            if (ClientEntity* e = unit->findEntityById(s.build_target); e && e->asUnit() && e->asUnit()->isAlive() &&
                                                                         e->asUnit()->getSpec())
                u.buildTargetSpec = e->asUnit()->unitState().specid;
        out.push_back(u);
    }
    return out;
}

// Turns the map round: groups {1: [7, 8], 2: [7]} become {7: [1, 2], 8: [1]}.
std::map<int32_t, std::vector<int32_t>> groupsByUnit(const std::map<int32_t, std::vector<int32_t>>& groups)
{
    // The groups come in ascending order, so each unit's list does too.
    std::map<int32_t, std::vector<int32_t>> byUnit;
    for (const auto& [group, ids] : groups)
        for (int32_t id : ids) {
            std::vector<int32_t>& list = byUnit[id];
            // A unit listed twice in one group would repeat that group at the end of its list, so
            // comparing with the last element is enough to keep lists free of duplicates.
            if (list.empty() || list.back() != group)
                list.push_back(group);
        }
    return byUnit;
}

// Gathers everything in one pass over the units, then writes the JSON. The string views used as
// keys point into the units' specs and queues, so these have to stay unchanged during the call.
// `groups` maps a unit id to its groups; null leaves "spec_groups" an empty object.
void writeSelectionSummary(const std::vector<SelectionSummaryUnit>& units, bool hasTransportPayload,
                           const std::map<int32_t, std::vector<int32_t>>* groups, ky::Json& out)
{
    struct SpecEntry {
        std::string_view spec;
        ky::Json ids = ky::Json::makeArray();
        std::set<int32_t> groups;
    };
    std::vector<SpecEntry> specs;
    // Maps a spec to its index in `specs`: the vector keeps the order of first appearance, the map
    // makes the lookup quick.
    std::unordered_map<std::string_view, size_t> specIndex;
    std::vector<std::pair<std::string_view, int64_t>> orders;
    std::unordered_map<std::string_view, size_t> orderIndex;
    uint32_t stanceSeen[4] = {};  // bit v: value v seen (tables hold 0 to 2)
    std::set<int32_t> oddStances[4];
    bool mobile = false;
    // Sums counts per spec. A queue entry for 3 of a spec and a build target of that same spec
    // make 4.
    const auto addOrder = [&](std::string_view spec, int64_t count) {
        auto [it, fresh] = orderIndex.try_emplace(spec, orders.size());
        if (fresh)
            orders.emplace_back(spec, 0);
        orders[it->second].second += count;
    };

    for (const SelectionSummaryUnit& u : units) {
        if (!u.spec.empty()) {
            auto [it, fresh] = specIndex.try_emplace(u.spec, specs.size());
            if (fresh)
                specs.push_back({u.spec, ky::Json::makeArray(), {}});
            // Taken after the push_back, which may move the vector's elements and would leave an
            // earlier reference dangling.
            SpecEntry& entry = specs[it->second];
            entry.ids.push_back(ky::Json(u.id));
            mobile = mobile || u.mobile;
            if (groups)
                if (auto g = groups->find(u.id); g != groups->end())
                    entry.groups.insert(g->second.begin(), g->second.end());
        }
        for (int k = 0; k < 4; ++k) {
            // Shifting a 32-bit value by 32 or more, or by a negative count, is undefined, so such
            // stances go to a set instead of the mask.
            if (u.stances[k] >= 0 && u.stances[k] < 32)
                stanceSeen[k] |= 1u << u.stances[k];
            else
                oddStances[k].insert(u.stances[k]);
        }
        if (u.queue)
            for (const BuildOrderMessage& entry : *u.queue)
                addOrder(entry.mSpecId, entry.mNum);
        if (!u.buildTargetSpec.empty())
            addOrder(u.buildTargetSpec, 1);
    }

    ky::Json buildOrders = ky::Json::makeObject();
    for (const auto& [spec, count] : orders)
        buildOrders.set(ky::StringRange(spec.data(), spec.size()), ky::Json(double(count)));
    ky::Json specIds = ky::Json::makeObject(), specGroups = ky::Json::makeObject();
    for (SpecEntry& entry : specs) {
        const ky::StringRange key(entry.spec.data(), entry.spec.size());
        specIds.set(key, entry.ids);
        // A spec with no grouped unit gets no key in "spec_groups", though it does have one in
        // "spec_ids". The set has already merged its units' groups into ascending order without
        // duplicates.
        if (!entry.groups.empty()) {
            ky::Json list = ky::Json::makeArray();
            for (int32_t g : entry.groups)
                list.push_back(ky::Json(g));
            specGroups.set(key, list);
        }
    }
    out.set("build_orders", buildOrders);
    out.set("selected_mobile", ky::Json(mobile));
    out.set("spec_ids", specIds);
    out.set("spec_groups", specGroups);
    static const char* const keys[4] = {"movement", "weapon", "energy", "build"};
    for (int k = 0; k < 4; ++k) {
        ky::Json names = ky::Json::makeArray();
        // Names come out in order of value, not of units. Weapon stances 2, 0 and 2 set bits 0 and
        // 2 and give "fire at will", "hold fire". Values 3 to 31 fit the mask but have no name;
        // stanceName logs them and they are left out.
        for (int32_t v = 0; v < 32; ++v)
            if (stanceSeen[k] & (1u << v))
                if (const char* name = stanceName(StanceKind(k), v))
                    names.push_back(ky::Json(name));
        for (int32_t odd : oddStances[k])
            stanceName(StanceKind(k), odd);  // logs it
        // Written even when empty, so the page finds an array under each of the four keys.
        out.set(keys[k], names);
    }
    out.set("has_transport_payload", ky::Json(hasTransportPayload));
}

// Groups come from the interface when one is given; without it the rest of the summary is the
// same.
void selectionSummaryJson(const std::vector<ClientUnit*>& units, bool hasTransportPayload, ky::Json& out,
                          const ClientInterface* interface)
{
    if (interface) {
        const std::map<int32_t, std::vector<int32_t>> groups = groupsByUnit(interface->groups);
        writeSelectionSummary(selectionSummaryUnits(units), hasTransportPayload, &groups, out);
    } else {
        writeSelectionSummary(selectionSummaryUnits(units), hasTransportPayload, nullptr, out);
    }
}

// Each piece is hashed by itself and then folded into the running seed, so equal selections give
// equal versions only if their pieces are added in the same sequence.
void FeedHash::add(const void* data, size_t size) { seed = ky::hashFold(seed, ky::fnv1a64(data, size)); }

// A fingerprint used to tell whether the selection needs sending again. It depends on the order of
// the units and on just the values added below; a further value whose change alone should cause a
// send has to be added here too.
int32_t selectionVersion(const std::vector<SelectionSummaryUnit>& units, bool hasTransportPayload)
{
    FeedHash h;
    for (const SelectionSummaryUnit& u : units) {
        // Units without health add nothing, so a selection of only such units has the same version
        // as an empty one with the same payload flag.
        if (!(u.health > 0))
            continue;
        h.add(uint32_t(u.id));
        if (u.queue)
            for (const BuildOrderMessage& entry : *u.queue) {
                h.add(entry.mSpecId.data(), entry.mSpecId.size());
                h.add(entry.mNum);
            }
        h.add(uint32_t(u.buildTarget));
    }
    // Hashed as a byte that is exactly 0 or 1, and added for an empty selection too.
    const uint8_t flag = hasTransportPayload ? 1 : 0;
    h.add(&flag, 1);
    return h.version();
}

// JSON has no form for NaN or infinity, so such a value leaves its key out. Whoever reads the feed
// has to cope with a missing key.
void setFeedNumber(ky::Json& out, const char* feed, const char* key, double value)
{
    if (std::isfinite(value)) {
        out.set(key, ky::Json(value));
        return;
    }
    KY_LOG(Error) << feed << ": " << key << " is not a finite number; left out";
}

// --- The bridge's selection, hover and time feeds ----------------------------

void pushSelectionFeed(UIBridge& bridge, const ClientWorldSelection& selection)
{
    std::vector<ClientUnit*> units;
    selection.forEachSelectedUnit([&](ClientUnit& unit) { units.push_back(&unit); });
    bridge.pushSelection(units, selection.hasTransportPayload);
}

void UIBridge::pushSelection(const std::vector<ClientUnit*>& units, bool hasTransportPayload)
{
    // Asked first, so a push that is held back costs no walk over the units.
    if (!takeSendGate(GateSelection))
        return;
    const std::vector<SelectionSummaryUnit> values = selectionSummaryUnits(units);
    const int32_t version = selectionVersion(values, hasTransportPayload);
    // Slot 1 holds the version of the last selection sent. An unchanged one stops here, before the
    // watch list and the groups are touched.
    if (version == getSlotVersion(1))
        return;
    setSlotVersion(1, version);
    ClientGame* game = services.game;
    // The watch list's selection counts are renewed together with the feed, so they too change
    // only when the version does.
    if (game && game->getWatchList()) {
        std::vector<WatchUnit> watched;
        watched.reserve(units.size());
        for (const ClientUnit* unit : units)
            watched.push_back(watchUnitOf(*unit, game->getContext().specLib.get()));
        game->getWatchList()->setSelectionCounts(UnitCounts(watched));
    }
    ky::Json summary = ky::Json::makeObject();
    // Without a game there are no groups to read, but the summary is still sent.
    if (game) {
        const std::map<int32_t, std::vector<int32_t>> groups = groupsByUnit(game->getClientInterface().groups);
        writeSelectionSummary(values, hasTransportPayload, &groups, summary);
    } else {
        writeSelectionSummary(values, hasTransportPayload, nullptr, summary);
    }
    sendVersionedMessage(1, version, "selection", summary);
}

namespace {

// The client world of one of the game's views that holds the entity; null
// when none does.
const ClientWorld* worldOfEntity(ClientGame* game, const ClientEntity& entity)
{
    if (!game)
        return nullptr;
    // Worlds of different views may hold different objects under one id, so the address found has
    // to match as well. A view may be null or have no client; both are passed over.
    for (const auto& [id, view] : game->getViews())
        if (Client* client = view ? view->getClient() : nullptr)
            if (client->getWorld().findEntity(entity.id()) == &entity)
                return &client->getWorld();
    return nullptr;
}

}  // namespace

// The holodeck's frame update pushes the hovered entity (once empty when a
// hover ends, every frame while one lasts).
void UIBridge::pushHoverTarget(ClientEntity* entity)
{
    // Registered once, on the first call; later calls reuse the id.
    static const uint32_t zone = probe::registerZoneName("client::UIBridge::pushHoverTarget");
    probe::ScopedZone scope(zone);
    ky::Json payload = ky::Json::makeObject();
    // Without an entity the payload stays an empty object, with no "location" either, which tells
    // the page that the hover has ended.
    if (entity) {
        ky::Vec3<float> at{0, 0, 0};
        if (ClientUnit* unit = entity->asUnit()) {
            // For a unit attached to a parent the position is asked of the unit, and its state's
            // own `pos` is used only when there is no parent.
            at = unit->unitState().attach_parent >= 0 ? unit->worldPosition() : unit->unitState().pos;
            // The unit's record as its world shows it to the viewer (what
            // its observability code lets the viewer know).
            if (const ClientWorld* world = worldOfEntity(services.game, *entity))
                writeUnitUiRecord(*world, *unit, payload, true);
        } else if (ClientFeature* feature = entity->asFeature()) {
            at = feature->kindState().pos;
            feature->writeJson(payload);
        } else if (ClientBlip* blip = entity->asBlip()) {
            at = blip->kindState().pos;
            blip->writeUiRecord(payload);
        }
        // Written for any entity. One that is neither unit, feature nor blip keeps the zero
        // position set above.
        ky::Json location = ky::Json::makeObject();
        setFeedNumber(location, "hover", "x", at.x);
        setFeedNumber(location, "hover", "y", at.y);
        setFeedNumber(location, "hover", "z", at.z);
        payload.set("location", location);
    }
    sendMessage("hover", payload, 1);
}

void UIBridge::pushTime(int32_t view, float currentTime, float endTime, float serverRate)
{
    ky::Json payload = ky::Json::makeObject();
    payload.set("view", ky::Json(view));
    setFeedNumber(payload, "time", "current_time", currentTime);
    setFeedNumber(payload, "time", "end_time", endTime);
    setFeedNumber(payload, "time", "server_rate", serverRate);
    // These two keys appear only once notePresented has run after an earlier time push for this
    // view.
    if (auto shown = timePresented.find(view); shown != timePresented.end()) {
        setFeedNumber(payload, "time", "presented_time", shown->second.time);
        payload.set("presented_at", ky::Json(shown->second.presentedMs));
    }
    // Remembered after the payload is built, as this time has not been presented yet. If 10.0 is
    // pushed and notePresented runs at 5000.7 ms, the next push carries presented_time 10.0 and
    // presented_at 5000. Several pushes before that keep only the last time.
    timeInFeed[view] = currentTime;
    sendMessage("time", payload, 1);
}

// Moves the times pushed since the last call into the presented table, all with the same clock
// reading, so that the next time feed can report them.
void UIBridge::notePresented()
{
    // Wall-clock milliseconds since the Unix epoch, the scale a page's Date.now() uses, so the two
    // can be compared.
    const double now =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (const auto& [view, time] : timeInFeed)
        timePresented[view] = {time, std::floor(now)};
    // Without this, a later call with no new time push would stamp an old time as just presented;
    // now the view keeps its earlier stamp.
    timeInFeed.clear();
}

}  // namespace client
