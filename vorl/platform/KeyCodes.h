// Engine key codes: a US keyboard's unshifted keys. Printable keys use their
// character code (letters in upper case), the rest the ranges below.
#pragma once

#include <cstdint>

namespace vorl {

enum EngineKey : int32_t {
    KeyReturn = 13,
    KeyEscape = 27,
    KeyBackspace = 8,
    KeyTab = 9,
    KeySpace = 32,
    KeyF1 = 256,              // to F12 = 267
    KeyPadBase = 128,         // keypad keys: 128 + their character code
    KeyPrintScreen = 512,
    KeyPause = 513,
    KeyScrollLock = 514,
    KeyCapsLock = 515,
    KeyNumLock = 516,
    KeyLeftShift = 517,
    KeyRightShift = 518,
    KeyLeftCtrl = 519,
    KeyRightCtrl = 520,
    KeyLeftAlt = 521,
    KeyRightAlt = 522,
    KeyLeftGui = 523,
    KeyRightGui = 524,
    KeyInsert = 525,
    KeyHome = 526,
    KeyPageUp = 527,
    KeyDelete = 528,
    KeyEnd = 529,
    KeyPageDown = 530,
    KeyUp = 531,
    KeyLeft = 532,
    KeyDown = 533,
    KeyRight = 534,
};

// The engine code of an SDL key code, or -1 when it has none.
int32_t engineKeyCode(int32_t sdlKeyCode);

}  // namespace vorl

namespace vorl {

// SDL's mouse-state mask (bit 0 left, 1 middle, 2 right, 3 X1, 4 X2) in the
// engine's order (bit 0 left, 1 right, 2 middle, 3 X1, 4 X2).
uint32_t engineButtonStateBits(uint32_t sdlMask);

}  // namespace vorl
