/*
 * Turns SDL keyboard, text and mouse events into Coherent UI event records. translate picks a
 * filler by the event's type, and the filler writes into the data of a freshly made EventWrapper
 * that goes back to the caller. Key codes come from a constant table first and a letter rule
 * second, and modifier flags come from an SDL modifier mask. Nothing is remembered between events,
 * but the mouse path asks SDL for the current modifiers and, on button events, the buttons held.
 */
#include "client/ui/CoherentUIEventTranslator.h"

#include "client/ui/sdl/SdlEventFill.h"
#include "ky/Utf.h"

namespace client {

namespace {

// Built before the program's main code runs.
const std::map<int32_t, int32_t> kKeyTable = {
    {SDLK_INSERT, 45},    {SDLK_HOME, 36},        {SDLK_DELETE, 46},      {SDLK_END, 35},
    {SDLK_PAGEUP, 33},    {SDLK_PAGEDOWN, 34},    {SDLK_RIGHT, 39},       {SDLK_LEFT, 37},
    {SDLK_DOWN, 40},      {SDLK_UP, 38},          {SDLK_LSHIFT, 160},     {SDLK_RSHIFT, 16},
    {SDLK_LCTRL, 17},     {SDLK_RCTRL, 17},       {SDLK_LALT, 18},        {SDLK_RALT, 18},
    {SDLK_LGUI, 91},      {SDLK_RGUI, 93},        {SDLK_F1, 112},         {SDLK_F2, 113},
    {SDLK_F3, 114},       {SDLK_F4, 115},         {SDLK_F5, 116},         {SDLK_F6, 117},
    {SDLK_F7, 118},       {SDLK_F8, 119},         {SDLK_F9, 120},         {SDLK_F10, 121},
    {SDLK_F11, 122},      {SDLK_F12, 123},        {SDLK_RETURN, 13},      {SDLK_BACKSPACE, 8},
    {SDLK_PAUSE, 19},     {SDLK_PRINTSCREEN, 44}, {SDLK_SCROLLLOCK, 145}, {':', 186},
    {';', 186},           {'+', 187},             {'=', 187},             {'<', 188},
    {',', 188},           {'_', 189},             {'-', 189},             {'>', 190},
    {'.', 190},           {'?', 191},             {'/', 191},             {'~', 192},
    {'`', 192},           {'{', 219},             {'[', 219},             {'|', 220},
    {'\\', 220},          {'}', 221},             {']', 221},             {'"', 222},
    {'\'', 222},          {SDLK_KP_DIVIDE, 111},  {SDLK_KP_MULTIPLY, 106}, {SDLK_KP_MINUS, 109},
    {SDLK_KP_PLUS, 107},  {SDLK_KP_ENTER, 10},    {SDLK_KP_1, 97},        {SDLK_KP_2, 98},
    {SDLK_KP_3, 99},      {SDLK_KP_4, 100},       {SDLK_KP_5, 101},       {SDLK_KP_6, 102},
    {SDLK_KP_7, 103},     {SDLK_KP_8, 104},       {SDLK_KP_9, 105},       {SDLK_KP_0, 96},
    {SDLK_KP_PERIOD, 110},
};

void fillModifiers(uint16_t mod, bool& shift, bool& control, bool& alt, bool& meta, bool& numLock, bool& capsLock)
{
    // KMOD_SHIFT and the masks like it cover the left and the right key together, so either side
    // sets the flag. A mask of left Ctrl plus Num Lock gives control and numLock true and the
    // other four false.
    shift = (mod & KMOD_SHIFT) != 0;
    control = (mod & KMOD_CTRL) != 0;
    alt = (mod & KMOD_ALT) != 0;
    meta = (mod & KMOD_GUI) != 0;
    numLock = (mod & KMOD_NUM) != 0;
    capsLock = (mod & KMOD_CAPS) != 0;
}

bool isKeypadScancode(int32_t s)
{
    // Takes SDL scancodes, not keycodes. Both ranges include their ends: 99 passes and 100 does
    // not.
    return (s >= 84 && s <= 99) || s == 103 || s == 133 || s == 134 || s == 176 || s == 177 || (s >= 182 && s <= 221);
}

}  // namespace

const std::map<int32_t, int32_t>& sdlKeycodeToVirtualKey() { return kKeyTable; }

int32_t kitKeyCode(int32_t sdlKeycode)
{
    // The table wins over the letter rule below. SDLK_F1 gives 112 from its row; 'q' (113) has no
    // row and becomes 113 - 97 + 65 = 81; '5' has none either, is no letter and stays 53.
    auto it = kKeyTable.find(sdlKeycode);
    if (it != kKeyTable.end())
        return it->second;
    return sdlKeycode >= 'a' && sdlKeycode <= 'z' ? sdlKeycode - 'a' + 'A' : sdlKeycode;
}

void fillKeyEventData(const SDL_KeyboardEvent& event, Coherent::UI::KeyEventData& data)
{
    const bool down = event.type == SDL_KEYDOWN;
    data.kind = down ? Coherent::UI::KeyEventData::KeyDown : Coherent::UI::KeyEventData::KeyUp;
    // The mask has to be applied before the block for the modifier keys themselves, which corrects
    // single flags and would otherwise be overwritten.
    fillModifiers(event.keysym.mod, data.shift, data.control, data.alt, data.meta, data.numLock, data.capsLock);
    const int32_t sym = event.keysym.sym;
    data.keyCode = kitKeyCode(sym);
    // The modifier key itself: its flag says whether it is going down, which
    // the state (taken after the change on some systems) does not.
    if (sym == SDLK_LCTRL || sym == SDLK_RCTRL)
        data.control = down;
    else if (sym == SDLK_LALT || sym == SDLK_RALT)
        data.alt = down;
    else if (sym == SDLK_LGUI || sym == SDLK_RGUI)
        data.meta = down;
    data.autoRepeat = event.repeat != 0;
    data.numericKeypad = isKeypadScancode(int32_t(event.keysym.scancode));
}

void fillTextEventData(const SDL_TextInputEvent& event, Coherent::UI::KeyEventData& data)
{
    // The whole record is reset, so a character event carries no modifiers, repeat flag or keypad
    // flag left from earlier use of the record.
    data = Coherent::UI::KeyEventData();
    data.kind = Coherent::UI::KeyEventData::Char;
    const char* pos = event.text;
    const char* end = pos + SDL_strlen(pos);
    // An empty text gives code 0 without running the decoder on an empty range. The two UTF-8
    // bytes of an e with an acute accent give the single code 233.
    data.keyCode = pos < end ? int32_t(ky::utf8DecodeNext(pos, end)) : 0;
}

void fillMouseEventData(const SDL_Event& event, Coherent::UI::MouseEventData& data)
{
    uint32_t held = 0;
    if (event.type == SDL_MOUSEMOTION) {
        data.kind = Coherent::UI::MouseEventData::Move;
        data.x = event.motion.x;
        data.y = event.motion.y;
        // A motion event carries the mask of held buttons itself. A button event carries just the
        // button that changed, so that branch asks SDL for the mask instead.
        held = event.motion.state;
    } else if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) {
        data.kind = event.type == SDL_MOUSEBUTTONDOWN ? Coherent::UI::MouseEventData::ButtonDown
                                                       : Coherent::UI::MouseEventData::ButtonUp;
        switch (event.button.button) {
        case SDL_BUTTON_LEFT: data.button = Coherent::UI::MouseEventData::Left; break;
        case SDL_BUTTON_RIGHT: data.button = Coherent::UI::MouseEventData::Right; break;
        // Both side buttons are reported as the middle one; a button number SDL does not name here
        // becomes None.
        case SDL_BUTTON_MIDDLE:
        case SDL_BUTTON_X1:
        case SDL_BUTTON_X2: data.button = Coherent::UI::MouseEventData::Middle; break;
        default: data.button = Coherent::UI::MouseEventData::None; break;
        }
        data.x = event.button.x;
        data.y = event.button.y;
        held = SDL_GetMouseState(nullptr, nullptr);
    } else {
        // Leaves before the held flags and modifiers are written, so the record stays untouched
        // for other event types.
        return;
    }
    data.leftHeld = (held & SDL_BUTTON_LMASK) != 0;
    data.middleHeld = (held & SDL_BUTTON_MMASK) != 0;
    data.rightHeld = (held & SDL_BUTTON_RMASK) != 0;
    fillModifiers(uint16_t(SDL_GetModState()), data.shift, data.control, data.alt, data.meta, data.numLock,
                  data.capsLock);
}

ky::Ref<vorl::EventTranslation> CoherentUIEventTranslator::translate(const SDL_Event& raw)
{
    switch (raw.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        ky::Ref<EventWrapper<Coherent::UI::KeyEventData>> w(new EventWrapper<Coherent::UI::KeyEventData>);
        fillKeyEventData(raw.key, w->data);
        return w;
    }
    case SDL_TEXTINPUT: {
        ky::Ref<EventWrapper<Coherent::UI::KeyEventData>> w(new EventWrapper<Coherent::UI::KeyEventData>);
        fillTextEventData(raw.text, w->data);
        return w;
    }
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        ky::Ref<EventWrapper<Coherent::UI::MouseEventData>> w(new EventWrapper<Coherent::UI::MouseEventData>);
        fillMouseEventData(raw, w->data);
        return w;
    }
    default:
        // Null stands for an event with no counterpart here, such as the mouse wheel.
        return nullptr;
    }
}

}  // namespace client
