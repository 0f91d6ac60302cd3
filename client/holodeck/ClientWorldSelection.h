// client::ClientWorldSelection: the player's unit selection. The client
// interface keeps one; it points at the client world of the active game
// view (null when there is none) and stores entity ids, never pointers, so
// it survives units that die: every operation resolves the ids through the
// world at the time.
//
//   selection.setWorld(&client.getWorld());
//   selection.modify(parseSelectionMode("toggle"), selection.getIds(), ids);
//   selection.forEachSelectedUnit([](ClientUnit& unit) { ... });
//
// `modify` combines a base id list with given ids by a mode and refreshes;
// `refresh` drops ids that no longer name a selectable live unit with a
// spec, keeps only the mobile units of a mixed selection and recomputes the
// summary flags the commands and the pages read.
//
// Order: the ids keep the order the mode builds them in (the base first,
// then the given ids), so the pages and the commands see a stable order.
//
// The vector-like members (begin, end, size, empty, clear, push_back,
// assignment from and comparison with an id vector, and the conversion to
// the id vector) are the id list's, for the callers that read or stage ids
// directly; a direct write changes neither the summary nor the
// newly-selected record until the next refresh or modify.
//
// Threads: the main thread; the id list is read by the thread that runs the
// client views while the main thread waits for that step.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "physics/WorldLayer.h"

namespace client {

class ClientUnit;
class ClientWorld;

// How a selection command combines its ids with the selection. Texts are
// exact (case-sensitive, whole text).
enum SelectionMode : int32_t {
    SelectAdd = 0,      // "add": the union
    SelectRemove = 1,   // "remove": the base without the ids
    SelectToggle = 2,   // "toggle": the symmetric difference
    SelectDefault = 3,  // "" or "default": the ids replace the selection
    SelectCancel = 4,   // "cancel": no change
    SelectInvalid = 5,  // any other text: no change (the caller reports it)
};
SelectionMode parseSelectionMode(const std::string& text);

// The world layers a unit's movement type may target (a nav::MoveType
// value; 10 and above: land only).
uint32_t moveTypeLayers(int32_t moveType);

class ClientWorldSelection {
public:
    explicit ClientWorldSelection(const void* owner = nullptr) : owner(owner) {}
    // A copy keeps its own owner: the owner is the object the selection
    // lives in, not the one it was copied from.
    ClientWorldSelection(const ClientWorldSelection& other);
    ClientWorldSelection& operator=(const ClientWorldSelection& other);

    void setWorld(ClientWorld* w) { world = w; }
    ClientWorld* getWorld() const { return world; }
    const void* getOwner() const { return owner; }

    // Builds the new selection from `base` and `given` by the mode, then
    // refreshes and plays the selection response of every live unit that
    // was not selected before. Cancel and invalid modes change nothing.
    void modify(SelectionMode mode, const std::vector<int32_t>& base, const std::vector<int32_t>& given);
    void refresh();
    // Each id that names a live unit (health above 0) with a spec, in
    // selection order; nothing without a world.
    void forEachSelectedUnit(const std::function<void(ClientUnit&)>& callback) const;
    // The compact JSON text of the selected units' summary with
    // "selectionResult": the given ids, in their order (also ids the
    // refresh dropped). The selection commands answer with it (the world
    // bindings and HolodeckCoherentBinder).
    void writeResult(std::string& out, const std::vector<int32_t>& ids) const;
    // Each live selected unit's "command_response" cue, at the unit.
    // The holodeck command bindings play it (HolodeckCoherentBinder).
    void playCommandResponse() const;

    const std::vector<int32_t>& getIds() const { return ids; }

    // Summary of the last refresh.
    bool selectedMobile = false;
    bool onlyNonMobile = false;
    bool allTransporters = false;
    bool hasTransportPayload = false;
    bool allTransportable = false;
    bool allOrbitalShell = false;
    bool anyNonOrbital = true;
    uint32_t moveLayers = 0;     // WorldLayer bits
    uint32_t anyCommandCaps = 0;  // union of the units' command caps
    uint32_t allCommandCaps = 0;  // their intersection; 0 when the union is 0

    // The id list as a vector (see the header comment).
    operator std::vector<int32_t>&() { return ids; }
    operator const std::vector<int32_t>&() const { return ids; }
    ClientWorldSelection& operator=(std::vector<int32_t> list)
    {
        ids = std::move(list);
        return *this;
    }
    bool operator==(const std::vector<int32_t>& list) const { return ids == list; }
    std::vector<int32_t>::const_iterator begin() const { return ids.begin(); }
    std::vector<int32_t>::const_iterator end() const { return ids.end(); }
    size_t size() const { return ids.size(); }
    bool empty() const { return ids.empty(); }
    void clear() { ids.clear(); }
    void push_back(int32_t id) { ids.push_back(id); }

private:
    // The unit of the id when it is live and has a spec, else null.
    ClientUnit* liveUnit(int32_t id) const;

    ClientWorld* world = nullptr;
    const void* owner;
    std::vector<int32_t> ids;
    std::unordered_set<int32_t> idSet;  // the ids as of the last modify
};

// What the summary flags need of a unit, read through its spec and state.
bool selectableForSelection(const ClientUnit& unit, const ClientWorld& world);

}  // namespace client
