// The "unit_specs" feed: what the pages know of every unit type, as one
// JSON object keyed by spec path that holds the base unit list's specs and
// the ammunition their units build (those with "projectile": true). The
// UI bridge keeps it as ready message text, rebuilt when the game changes
// its unit specs (UIBridge::rebuildUnitSpecs) and handed to a page on
// request (UIBridge::sendUnitSpecs).
//
// A spec part that fails to load only takes its own keys out: the client
// spec ("sicon_override"), the primary weapon's ammunition ("damage",
// "dps"), a buildable projectile ("projectile_specs" keeps its place in
// "projectiles" only).
//
// Threads: the main thread.
#pragma once

#include "ky/Json.h"
#include "trelproto/records/ResourcesMessage.h"

struct AmmoSpec;
class UnitSpec;
namespace nav {
struct AgentSpec;
}

namespace client {

struct ClientContext;

// {"metal", "energy"}.
ky::Json economyJson(const ResourcesMessage& pair);
// {"moveSpeed", "turnSpeed", "turnInPlace"}.
ky::Json navigationJson(const nav::AgentSpec& spec);
// {"id", "projectile": true, "name", "description", "cost", "damage"}.
ky::Json ammoSpecJson(const AmmoSpec& spec, const std::string& id);
// The unit's record (UnitSpecFeed.cpp lists the keys and when each is
// there); "build" is evaluated in the context's tagged unit types.
void unitSpecJson(const UnitSpec& spec, ClientContext& context, ky::Json& out);
// The whole payload over the base unit list, in its order.
ky::Json unitSpecsPayload(ClientContext& context);

}  // namespace client
