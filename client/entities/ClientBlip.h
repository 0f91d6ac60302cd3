// client::ClientBlip: the client's mirror of one blip history (type code
// 13), a contact one army (the observer) senses of another (the observable
// army) at a position, without the unit. It is drawn as the atlas's first
// strategic icon in the observable army's colours, sits in the spatial trees
// (a ±5 box) so it can be hovered and targeted, and names itself "Blip" to
// the interface. Only a viewer who shares the observer's vision and not the
// observable army's sees it: one who sees through the observable army sees
// the real unit instead.
//
// Threads: the thread that runs the client views, except postUpdate
// (parallel-for workers), which stages the icon under its owner's lock.
#pragma once

#include <cstdint>

#include "client/entities/ClientEntity.h"
#include "client/entities/DirectIcons.h"
#include "client/entities/ParticleSystemDirect.h"
#include "client/viewpoint/ObjectStates.h"
#include "ky/Json.h"
#include "ky/Ref.h"

namespace client {

class ClientBlip final : public ClientEntity {
public:
    static constexpr uint64_t kPlanetBit = 1u << 0;
    static constexpr uint64_t kPositionBit = 1u << 1;
    static constexpr float kHalfBox = 5.0f;

    ClientBlip(ClientWorld& world, const BlipState& state);
    ~ClientBlip() override;

    const BlipState& blipState() const { return static_cast<const BlipState&>(state); }
    const BlipState& kindState() const { return blipState(); }

    // ClientEntity.
    ClientBlip* asBlip() override { return this; }
    void stateChanged(uint64_t changeMask, const TimescopeTime& time) override;
    // Takes the world's icon group for a blip in space (the systems' maps
    // are the main thread's).
    void frameUpdate(float time, float step, bool ownArmy, bool selected) override;
    void postUpdate() override;
    void updateObservability() override;

    // A finite position and visibleToViewer.
    bool isShown() const;
    bool isVisibleToViewer() const { return visibleToViewer; }
    // As the observable army's own test; false while that army is unknown.
    bool isHostileTo(int32_t armyId) const;
    // "army" ({"primary_color", "secondary_color"}), "blip": true, "name":
    // "Blip", added to the object in that order; the hover feed's push
    // (client/ui/StateFeeds.cpp) adds "location" after it.
    void writeUiRecord(ky::Json& out) const;
    void refreshSpatialLeaf();

private:
    bool computeVisibleToViewer() const;

    LinearColor primary, secondary;  // zero while the army is unknown
    bool visibleToViewer = false;
    // In space the blip stages into the world's strategic-icon group, on a
    // planet into the planet's blip group.
    SpaceDirectGroups spaceGroups;
};

}  // namespace client
