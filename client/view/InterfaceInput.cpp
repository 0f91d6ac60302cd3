/*
 * Folds platform events one at a time into lasting key, mouse and pick state. handleInputEvent
 * updates the modifier flags itself and passes button and motion events to MouseButtonState, whose
 * double click and drag tests depend on positions and times kept from earlier events, so events
 * must arrive in order.
 */
#include "client/view/InterfaceInput.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "client/audio/AudioWrapper.h"
#include "ky/Fatal.h"
#include "vorl/platform/KeyCodes.h"
#include "vorl/platform/UIEvent.h"

namespace client {

double interfaceClockSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void MouseButtonState::handleButton(int32_t button, bool released, int32_t x, int32_t y, double now)
{
    const bool down = !released;
    if (button == vorl::MouseLeft) {
        leftChanged = down != leftDown;
        leftDown = down;
        leftPressed = leftChanged && down;
        // Saved before lastLeft is overwritten, so at the next release previousLeft still holds
        // the position of the release before it.
        if (leftChanged && down)
            previousLeft = lastLeft;
        lastLeft = {x, y};
        if (leftChanged && !down) {
            secondsBetweenLeftReleases = float(now - lastLeftRelease);
            lastLeftRelease = now;
            // Compares two releases, not press and release: at (100,100) and then (104,103), 0.3 s
            // later, moved is 7 and 0.3 < 0.5, so it is a double click.
            const int32_t moved = std::abs(lastLeft.x - previousLeft.x) + std::abs(lastLeft.y - previousLeft.y);
            doubleClick = secondsBetweenLeftReleases < doubleClickInterval && moved < 10;
        }
        if (dragging)
            dragging = leftDown;
    } else if (button == vorl::MouseRight) {
        lastRight = {x, y};
        rightChanged = down != rightDown;
        rightDown = down;
        rightPressed = rightChanged && down;
    } else if (button >= vorl::MouseMiddle && button <= vorl::MouseX2) {
        lastOther = {x, y};
    }
}

void MouseButtonState::handleMotion(int32_t x, int32_t y)
{
    previous = current;
    current = {x, y};
    // An x of -1 means no left button event yet. Once set, dragging stays on even if the pointer
    // returns, until handleButton sees the release.
    if (lastLeft.x != -1 && !dragging)
        dragging = leftDown && std::abs(x - lastLeft.x) + std::abs(y - lastLeft.y) > 10;
}

InterfaceInput::InterfaceInput(vorl::AudioWrapper* audio) : moveSounds(audio), buildSounds(audio)
{
    moveSounds.addCue("/SE/UI/UI_Command_Move");
    moveSounds.addCue("/SE/UI/UI_Command_Move_secondary", 1.5f);
    buildSounds.addCue("/SE/UI/UI_Command_Build");
    buildSounds.addCue("/SE/UI/UI_Command_Build_secondary", 1.0f);
}

void InterfaceInput::handleInputEvent(const vorl::UIEvent& event, double now)
{
    if (event.type == vorl::UIEvent::Key) {
        const bool pressed = event.b == 0;
        const bool shiftBefore = shiftDown;
        switch (event.a) {
        case vorl::KeyEscape:
            if (pressed)
                escapePressed = true;
            break;
        case vorl::KeyCapsLock:
            if (pressed)
                capsLockOn = !capsLockOn;
            break;
        case vorl::KeyLeftShift:
        case vorl::KeyRightShift:
            shiftDown = pressed;
            break;
        case vorl::KeyLeftCtrl:
        case vorl::KeyRightCtrl:
            ctrlDown = pressed;
            break;
        case vorl::KeyLeftAlt:
        case vorl::KeyRightAlt:
            altDown = pressed;
            break;
        default:
            break;
        }
        shiftChanged = shiftDown != shiftBefore;
    }
    // Cleared for each event, so it is true only right after the button event that changed the
    // left button.
    mouse.leftChanged = false;
    // Signed 16-bit halves keep negative coordinates: 0x0010FFFE gives x = -2, y = 16.
    const int32_t x = int16_t(event.a & 0xFFFF);
    const int32_t y = int16_t(uint32_t(event.a) >> 16);
    if (event.type == vorl::UIEvent::MouseButton) {
        if (((event.b >> 8) & 0xFF) == 1)
            picks.pressPending = true;
        mouse.handleButton((event.b >> 8) & 0xFF, ((event.b >> 16) & 1) != 0, x, y, now);
        return;
    }
    if (event.type == vorl::UIEvent::MouseMotion)
        mouse.handleMotion(x, y);
}

}  // namespace client
