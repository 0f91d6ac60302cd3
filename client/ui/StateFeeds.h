// The bridge's state feeds: what the pages learn of the game each frame.
//
//   "selection"  the selected units' summary (specs, build orders, stances,
//                control groups), slot 1, sent when its change hash moves
//   "hover"      the entity under the mouse in a holodeck, every frame of a
//                hover, once empty when it ends
//   "time"       a view's displayed time, history end and rate, every frame
//   "army", "economy_handicaps", "spectator_data", "celestial_data",
//   "celestial_hover"  the armies and planets (StateFeedsWorld.cpp)
//
// The feeds run on the main thread; they are members of client::UIBridge
// (UIBridge.h) defined in StateFeeds*.cpp. The pieces here are the feeds'
// values as plain functions, so the selection's result text and the tests
// build the same documents.
//
// Bad values: a stance outside its table (the server's history can carry
// one) is logged at ERROR once per table and value and left out; a number
// that is not finite is logged and its key left out.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ky/Json.h"
#include "trelproto/records/BuildOrderMessage.h"

struct SystemConfig;

namespace client {

class ClientInterface;
class ClientPlanet;
class ClientUnit;
class ClientView;
class ClientWorld;
class ClientWorldSelection;
class UIBridge;

// The frame's pushes. The interface's step: the live selected units with a
// spec and the selection's transport flag to "selection". The views' step
// (on the main thread, after the views' work): each view's "time", and for
// view 0 the army, economy, spectator and celestial feeds.
void pushSelectionFeed(UIBridge& bridge, const ClientWorldSelection& selection);
void pushViewFeeds(UIBridge& bridge, int32_t viewIndex, ClientView& view, const ClientInterface& interface);

// The four stance tables of the summary.
enum class StanceKind : int32_t { Movement = 0, Weapon = 1, Energy = 2, Build = 3 };
// The stance's name for the pages, or null (logged once per kind and value)
// for a value outside its table.
const char* stanceName(StanceKind kind, int32_t value);

// One selected unit as the summary reads it.
struct SelectionSummaryUnit {
    int32_t id = -1;
    std::string_view spec;  // empty: the unit has no spec
    bool mobile = false;
    int32_t stances[4] = {};  // by StanceKind
    const std::vector<BuildOrderMessage>* queue = nullptr;
    std::string_view buildTargetSpec;  // the unit it builds, when that is a live unit with a spec
    float health = 0;
    int32_t buildTarget = -1;  // the build target's id as the state has it
};

// The values of the units (in list order); the views point into the units,
// which must stay while the result is used.
std::vector<SelectionSummaryUnit> selectionSummaryUnits(const std::vector<ClientUnit*>& units);

// Control group number by unit id, each list ascending: the interface's
// groups turned round.
std::map<int32_t, std::vector<int32_t>> groupsByUnit(const std::map<int32_t, std::vector<int32_t>>& groups);

// The summary object: "build_orders", "selected_mobile", "spec_ids",
// "spec_groups", "movement", "weapon", "energy", "build" and
// "has_transport_payload". `groups` null: "spec_groups" is empty.
void writeSelectionSummary(const std::vector<SelectionSummaryUnit>& units, bool hasTransportPayload,
                           const std::map<int32_t, std::vector<int32_t>>* groups, ky::Json& out);
// The same from client units, with the interface's control groups (none:
// no interface).
void selectionSummaryJson(const std::vector<ClientUnit*>& units, bool hasTransportPayload, ky::Json& out,
                          const ClientInterface* interface);

// The feeds' change hashes: FNV-1a (64-bit) of each value's bytes, folded
// x ^= h + (x << 12) + (x >> 4) + 0x9E3779B97F4A7C15 from 0.
struct FeedHash {
    uint64_t seed = 0;
    void add(const void* data, size_t size);
    void add(uint32_t v) { add(&v, sizeof v); }
    void add(int32_t v) { add(&v, sizeof v); }
    void add(uint64_t v) { add(&v, sizeof v); }
    int32_t version() const { return int32_t(uint32_t(seed)); }
};
// Over the ids, build queues and build targets of the live units (health
// above 0) and the transport flag: stances and groups do not count.
int32_t selectionVersion(const std::vector<SelectionSummaryUnit>& units, bool hasTransportPayload);

// The economy handicaps' key: 0, then for each army in index order the
// integer part of (key + handicap); a sum past 32 bits or NaN keeps it.
int32_t economyHandicapKey(const std::vector<float>& handicaps);
// A planet's thrust as its change key holds it: NaN and negatives 0,
// values past 64 bits capped before the truncation.
uint64_t thrustChangeKey(float thrust);

// One planet's object of "celestial_data" (the system's configuration may
// be null: its keys are empty or 0) and its change key: the player's thrust
// truncated, plus 0x20 dead, 0x40 target, 0x80 thrust control, 0x100
// weapon control, 0x200 weapon active, 0x400 collision imminent, 0x800 self
// guided, 0x1000 weapon firing, 0x2000 target under enemy control, 0x4000
// target aiming. The world's army map is only read.
ky::Json celestialPlanetJson(const ClientWorld& world, const ClientPlanet& planet, const SystemConfig* system,
                             int32_t playerArmyId, uint64_t& changeKey);

// Sets the key to the number, or logs "<feed>: <key> is not a finite
// number; left out" and leaves it out.
void setFeedNumber(ky::Json& out, const char* feed, const char* key, double value);

}  // namespace client
