// client::ClientPing: a marker a player drops on a planet for allies (type
// code 11), fixed at spawn: once its ping spec arrives it is offered to the
// watch list, and, unless the view is cinematic, plays its effect in the
// army's colours and its cue at the spot. A viewer outside the ping army's
// vision gets nothing; a spectator (no army of its own) sees pings without
// an army.
//
// Threads: the thread that runs the client views.
#pragma once

#include <cstdint>

#include "client/effects/ParticleSystemSet.h"
#include "client/entities/ClientEntity.h"
#include "client/viewpoint/ObjectStates.h"
#include "ky/Quat.h"
#include "ky/Ref.h"

namespace vorl {
class ChangeWatcher;
class SpecFetch;
}  // namespace vorl

namespace client {

struct PingSpec;

class ClientPing final : public ClientEntity {
public:
    ClientPing(ClientWorld& world, const PingState& state);
    ~ClientPing() override;

    const PingState& pingState() const { return static_cast<const PingState&>(state); }
    const PingState& kindState() const { return pingState(); }
    const PingSpec* getSpec() const { return spec; }
    const ky::Quat<float>& orientation() const { return orient; }
    // What the last completion played (false before it).
    bool playedEffect() const { return effectPlayed; }
    bool playedCue() const { return cuePlayed; }

    void fetchSpec();
    void onSpecLoaded(const PingSpec* loaded);

    vorl::ParticleSystemSet particles;

private:
    const PingSpec* spec = nullptr;
    ky::Ref<vorl::SpecFetch> fetch;
    ky::Ref<vorl::ChangeWatcher> watcher;
    ky::Quat<float> orient{0, 0, 0, 1};
    bool effectPlayed = false, cuePlayed = false;
};

}  // namespace client
