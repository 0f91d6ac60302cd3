// client::EntityViewer: what the client entities ask of the viewer and the
// interface that shows them: the viewer's army and the armies whose vision it
// shares, the commander the interface watches, where interface messages go,
// and the armies whose defeat was already reported. Each client world holds
// one (ClientWorld::viewer).
//
// The client view fills viewerArmyId, visionArmyIds and setVisionFlags
// (client/view/ViewVision.cpp). Missing callers: commanderId (the interface
// keeps "holodeck.setCommanderId"'s), and the UI bridge's JSON sender and its
// panels' handicap reset, hooked in by the view that owns the bridge. Until
// then those hooks are empty and nothing is sent.
//
// Threads: the thread that runs the client views (frameLines: see there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "client/effects/BeamParticleGroup.h"
#include "ky/Json.h"
#include "ky/Ref.h"

namespace client {

class ClientIconAtlas;
struct DisplaySettings;
class WatchList;

struct EntityViewer {
    int32_t viewerArmyId = -1;           // entity id of the viewer's army; -1 spectating
    std::vector<int32_t> visionArmyIds;  // army entity ids, ascending
    bool showMobileRanges = false;       // a selected mobile unit shows its weapon and build ranges
    int32_t commanderId = -1;            // entity id; -1 none
    // One flag per army index, set for the armies whose vision is shown.
    std::function<void(const std::vector<bool>&)> setVisionFlags;
    // An interface message that holds its "message_type".
    std::function<void(const ky::Json&)> sendUiJson;
    // The armies' handicaps changed: the bridge resends their summary (the
    // checksum moved) and its panels forget the handicap they last showed.
    uint32_t handicapChecksum = 0;
    std::function<void()> handicapChanged;
    // The planets' interface records changed (thrust, weapon, target,
    // collision, alive): the bridge resends them once the counter moved and
    // its panels forget what they last sent.
    uint32_t planetChangeCounter = 0;
    std::function<void()> planetsChanged;
    // Army entity ids whose "army_defeated" was sent; outlives the armies,
    // so scrubbing back and forth reports a defeat once.
    std::set<int32_t> reportedDefeats;
    // The game's strategic-icon atlas and the atlas of special icons with
    // the status bar's cell, and the game's watch list that enemy rounds
    // are offered to (asked each time: a reset makes a new list). Null and
    // empty without a game: the entities then stage no icons and offer
    // nothing.
    const ClientIconAtlas* iconAtlas = nullptr;
    const ClientIconAtlas* specialIconAtlas = nullptr;
    size_t statusBarIcon = 0;
    std::function<WatchList*()> watchList;
    // The watch list now, or null.
    WatchList* currentWatchList() const { return watchList ? watchList() : nullptr; }
    // The game's "sing" switch (asked each time: a chat line flips it); off
    // without a game.
    std::function<bool()> singing;
    bool singingOn() const { return singing && singing(); }
    // The interface's display settings (cinematic view, order display);
    // null without a game.
    const DisplaySettings* display = nullptr;
    // The line groups the entities draw this frame (the orders' lines),
    // handed over by their post-updates under the world's shared lock; the
    // view that shows the world takes them for its frame's lines and
    // empties the list.
    std::vector<ky::Ref<vorl::BeamParticleGroup>> frameLines;
};

}  // namespace client
