// The record of a unit the interface shows in detail (the hover target):
// what the viewer may know of it by its observability code. Unseen (0, 5
// to 7): its army's colours alone. Remembered (1 to 3, a "ghost"): its
// identity, health and costs too. In full vision (4): its economy and its
// tools, and, with details, what it shoots, builds or carries, each as its
// own record (targets without details, the payload with them).
//
// The interface's hover feed (client/ui/StateFeeds.cpp) sends it for the
// hovered unit, beside the "location" it adds.
//
// Threads: the thread that runs the client views.
#pragma once

#include "ky/Json.h"

namespace client {

class ClientUnit;
class ClientWorld;

// Adds the record's members to `out` (an object); nothing while the unit
// has no spec.
void writeUnitUiRecord(const ClientWorld& world, const ClientUnit& unit, ky::Json& out, bool includeDetails);

// Nested records stop at this depth: a cycle of targets or payloads (a
// unit carrying a unit that targets the first) would recurse for ever.
inline constexpr int kMaxUiRecordDepth = 8;

}  // namespace client
