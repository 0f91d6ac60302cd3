// vorl::RasRenParticleEngine: the renderer's particle engine (systems,
// collections and their per-frame buffers). One per vorl::RasRen.
//
// Still empty: particle systems come with the particle stack; until then
// the renderer's createParticleSystem gives no system, which content code
// takes as "no particles".
#pragma once

namespace vorl {

class RasRen;

class RasRenParticleEngine {
public:
    explicit RasRenParticleEngine(RasRen& renderer) : renderer(&renderer) {}
    RasRenParticleEngine(const RasRenParticleEngine&) = delete;
    RasRenParticleEngine& operator=(const RasRenParticleEngine&) = delete;

    RasRen& getRenderer() const { return *renderer; }

private:
    RasRen* renderer;
};

}  // namespace vorl
