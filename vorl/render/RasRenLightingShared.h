// vorl::RasRenLightingShared: the renderer-wide lighting state (the light
// volume meshes, shadow and distance-field resources every lighting
// environment shares). One per vorl::RasRen, made with it.
//
// Still empty: lighting environments, lights and shadow maps come with the
// lighting stack, which fills this and is its only caller.
#pragma once

namespace vorl {

class RasRen;

class RasRenLightingShared {
public:
    explicit RasRenLightingShared(RasRen& renderer) : renderer(&renderer) {}
    RasRenLightingShared(const RasRenLightingShared&) = delete;
    RasRenLightingShared& operator=(const RasRenLightingShared&) = delete;

    RasRen& getRenderer() const { return *renderer; }

private:
    RasRen* renderer;
};

}  // namespace vorl
