// SDL's keyboard, text and mouse events as the kit's records, and the table
// from SDL keycodes to the virtual-key codes the kit takes.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <map>

#include "client/ui/kit/UIKit.h"

namespace client {

// SDL keycode -> virtual-key code, for the keys whose code differs from the
// SDL keycode. (Right Shift gives 16, Right GUI 93 and keypad Enter 10, as
// the kit's pages have always read them.)
const std::map<int32_t, int32_t>& sdlKeycodeToVirtualKey();
// A key's code for the kit: its row of the table, else its SDL keycode with
// a to z upper-cased.
int32_t kitKeyCode(int32_t sdlKeycode);

void fillKeyEventData(const SDL_KeyboardEvent& event, Coherent::UI::KeyEventData& data);
// The text's first code point; the platform sends every code point of the
// text as a character event of its own.
void fillTextEventData(const SDL_TextInputEvent& event, Coherent::UI::KeyEventData& data);
// Motion and button events; others leave the record as it was.
void fillMouseEventData(const SDL_Event& event, Coherent::UI::MouseEventData& data);

}  // namespace client
