// vorl::UIEvent: the one event record the platform hands to the game, and the
// hook through which other kits (the client's UI) attach their own form of
// each event.
//
// Events are built on the dispatcher's stack for one call of the game's
// dispatch and released when it returns; main thread only.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "ky/Counted.h"
#include "ky/Ref.h"

union SDL_Event;

namespace vorl {

// What a translator makes of one raw event.
class EventTranslation : public ky::Counted {};

// Registered by adding it to the platform's eventTranslators (not owned).
class PlatformEventTranslator {
public:
    virtual ~PlatformEventTranslator() = default;
    // Null when this translator has nothing to attach.
    virtual ky::Ref<EventTranslation> translate(const SDL_Event& raw) = 0;
};

struct UIEvent {
    enum Type : uint32_t {
        Focus = 8,               // a: 1 gained, 0 lost
        Resize = 9,              // a: width, b: height (pixels)
        Key = 0x10004,           // a: engine key code, b: 0 pressed, 1 released
        Character = 0x10005,     // a: one Unicode code point
        MouseButton = 0x20001,   // a: packed position; b: state bits | button << 8 | released << 16
        MouseMotion = 0x20002,   // a: packed position; b: state bits
        MouseWheel = 0x20003,    // a: packed position; b: state bits + step * 120 * 256
    };

    std::unordered_map<PlatformEventTranslator*, ky::Ref<EventTranslation>> translations;
    uint32_t type = 0;
    int32_t a = 0;
    int32_t b = 0;
};

// y in the high 16 bits, x in the low 16 bits.
inline int32_t packMousePosition(int32_t x, int32_t y)
{
    return int32_t((uint32_t(y) << 16) | (uint32_t(x) & 0xFFFFu));
}

// Engine mouse buttons and their state bits (bit 0 left ... bit 4 X2).
enum MouseButton : int32_t { MouseLeft = 1, MouseRight = 2, MouseMiddle = 3, MouseX1 = 4, MouseX2 = 5 };

// Whatever receives the platform's events (the game).
class UIEventDispatcher {
public:
    virtual void dispatch(UIEvent& event) = 0;

protected:
    ~UIEventDispatcher() = default;
};

// The platform's view of the mouse; the game writes the two cursor wishes and
// the dispatcher applies them.
struct InputState {
    uint32_t buttons = 0;  // bit n set while engine button n is held (1..5)
    bool cursorVisible = true;
    bool grabCursor = false;
    int32_t mouseX = 0;  // window pixels, last motion
    int32_t mouseY = 0;
};

}  // namespace vorl
