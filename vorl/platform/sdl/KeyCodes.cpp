#include "vorl/platform/KeyCodes.h"

#include <SDL_keycode.h>

#include <map>
#include <string_view>

namespace vorl {

namespace {

std::map<int32_t, int32_t> buildKeyTable()
{
    std::map<int32_t, int32_t> t;
    for (int32_t c : {SDLK_RETURN, SDLK_ESCAPE, SDLK_BACKSPACE, SDLK_TAB, SDLK_SPACE})
        t[c] = c;
    for (char c : std::string_view("',-./0123456789;=[\\]`"))
        t[c] = c;
    for (char c = 'a'; c <= 'z'; ++c)
        t[c] = c - 'a' + 'A';
    // Shifted characters name the key that makes them on a US keyboard.
    const char shifted[] = "!1\"'#3$4%5&7(9)0*8+=:;<,>.?/@2^6_-";
    for (size_t i = 0; i + 1 < sizeof shifted; i += 2)
        t[shifted[i]] = shifted[i + 1];
    for (int32_t i = 0; i < 12; ++i)
        t[SDLK_F1 + i] = KeyF1 + i;
    t[SDLK_KP_MULTIPLY] = KeyPadBase + '*';
    t[SDLK_KP_PLUS] = KeyPadBase + '+';
    t[SDLK_KP_MINUS] = KeyPadBase + '-';
    t[SDLK_KP_PERIOD] = KeyPadBase + '.';
    t[SDLK_KP_DIVIDE] = KeyPadBase + '/';
    const int32_t pad[10] = {SDLK_KP_0, SDLK_KP_1, SDLK_KP_2, SDLK_KP_3, SDLK_KP_4,
                             SDLK_KP_5, SDLK_KP_6, SDLK_KP_7, SDLK_KP_8, SDLK_KP_9};
    for (int32_t i = 0; i < 10; ++i)
        t[pad[i]] = KeyPadBase + '0' + i;
    t[SDLK_KP_ENTER] = KeyPadBase + 13;
    const std::pair<int32_t, int32_t> named[] = {
        {SDLK_PRINTSCREEN, KeyPrintScreen}, {SDLK_PAUSE, KeyPause},       {SDLK_SCROLLLOCK, KeyScrollLock},
        {SDLK_CAPSLOCK, KeyCapsLock},       {SDLK_NUMLOCKCLEAR, KeyNumLock}, {SDLK_LSHIFT, KeyLeftShift},
        {SDLK_RSHIFT, KeyRightShift},       {SDLK_LCTRL, KeyLeftCtrl},    {SDLK_RCTRL, KeyRightCtrl},
        {SDLK_LALT, KeyLeftAlt},            {SDLK_RALT, KeyRightAlt},     {SDLK_LGUI, KeyLeftGui},
        {SDLK_RGUI, KeyRightGui},           {SDLK_INSERT, KeyInsert},     {SDLK_HOME, KeyHome},
        {SDLK_PAGEUP, KeyPageUp},           {SDLK_DELETE, KeyDelete},     {SDLK_END, KeyEnd},
        {SDLK_PAGEDOWN, KeyPageDown},       {SDLK_UP, KeyUp},             {SDLK_LEFT, KeyLeft},
        {SDLK_DOWN, KeyDown},               {SDLK_RIGHT, KeyRight},
    };
    for (auto [sdl, engine] : named)
        t[sdl] = engine;
    return t;
}

const std::map<int32_t, int32_t> keyTable = buildKeyTable();

}  // namespace

int32_t engineKeyCode(int32_t sdlKeyCode)
{
    auto it = keyTable.find(sdlKeyCode);
    return it == keyTable.end() ? -1 : it->second;
}

}  // namespace vorl
