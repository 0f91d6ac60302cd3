// The interface's input record: double clicks and drags from button and
// motion events at given times, the modifier keys, and the move cue
// sequence's primary and secondary cues by the time between plays.
#include <gtest/gtest.h>

#include "client/audio/NullAudioWrapper.h"
#include "client/view/InterfaceInput.h"
#include "vorl/platform/KeyCodes.h"
#include "vorl/platform/UIEvent.h"

namespace {

// Packs a mouse button event: position in a, button number from bit 8 up and the release flag in
// bit 16 of b. Button number 1 released gives 0x10100. The number must stay below 256 or it would
// run into the flag.
vorl::UIEvent button(int32_t b, bool released, int32_t x, int32_t y)
{
    vorl::UIEvent e;
    e.type = vorl::UIEvent::MouseButton;
    e.a = vorl::packMousePosition(x, y);
    e.b = int32_t((uint32_t(b) << 8) | (released ? 1u << 16 : 0u));
    return e;
}

vorl::UIEvent motion(int32_t x, int32_t y)
{
    vorl::UIEvent e;
    e.type = vorl::UIEvent::MouseMotion;
    e.a = vorl::packMousePosition(x, y);
    return e;
}

// Keys use a plainer layout than the mouse: the code sits in a, and b is just 1 for a release.
vorl::UIEvent key(int32_t code, bool released)
{
    vorl::UIEvent e;
    e.type = vorl::UIEvent::Key;
    e.a = code;
    e.b = released ? 1 : 0;
    return e;
}

TEST(InterfaceInput, DoubleClicksByTimeAndDistance)
{
    const struct {
        double gap;  // seconds between the two releases
        int32_t dx;  // pixels between the two clicks (and dy the same)
        bool doubleClick;
    } kCases[] = {{0.4, 2, true}, {0.4, 3, true}, {0.6, 2, false}, {0.4, 6, false}, {0.1, 0, true}};
    // Distance is the sum of both axes, so dx 3 means 6 pixels and still pairs, while dx 6 means
    // 12 and does not. A gap of 0.6 s is too long even at 4 pixels. Each case gets a fresh record,
    // so no click carries over from the one before.
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.gap << " s, " << 2 * c.dx << " px");
        client::InterfaceInput input;
        const double t0 = 100;
        input.handleInputEvent(button(vorl::MouseLeft, false, 50, 50), t0);
        input.handleInputEvent(button(vorl::MouseLeft, true, 50, 50), t0 + 0.05);
        input.handleInputEvent(button(vorl::MouseLeft, false, 50 + c.dx, 50 + c.dx), t0 + c.gap);
        input.handleInputEvent(button(vorl::MouseLeft, true, 50 + c.dx, 50 + c.dx), t0 + 0.05 + c.gap);
        EXPECT_EQ(input.mouse.doubleClick, c.doubleClick);
    }
}

TEST(InterfaceInput, DragsStartPastTenPixelsWithTheLeftButtonDown)
{
    client::InterfaceInput input;
    input.handleInputEvent(motion(100, 100), 1);
    input.handleInputEvent(button(vorl::MouseLeft, false, 100, 100), 1);
    EXPECT_TRUE(input.mouse.leftPressed);
    // Five pixels on each axis add up to exactly 10, which is not enough; the next motion makes it
    // 6 + 5 = 11 and starts the drag. The distance runs from the press at (100, 100), not from the
    // previous motion.
    input.handleInputEvent(motion(105, 105), 1.1);
    EXPECT_FALSE(input.mouse.dragging) << "10 pixels is not more than 10";
    input.handleInputEvent(motion(106, 105), 1.2);
    EXPECT_TRUE(input.mouse.dragging);
    input.handleInputEvent(button(vorl::MouseLeft, true, 106, 105), 1.3);
    EXPECT_FALSE(input.mouse.dragging);
    input.handleInputEvent(motion(140, 140), 1.4);
    EXPECT_FALSE(input.mouse.dragging) << "the button is up";
    input.handleInputEvent(button(vorl::MouseRight, false, 7, 8), 1.5);
    EXPECT_TRUE(input.mouse.rightPressed);
    EXPECT_EQ(input.mouse.lastRight.x, 7);
}

TEST(InterfaceInput, ModifierKeys)
{
    client::InterfaceInput input;
    input.handleInputEvent(key(vorl::KeyLeftShift, false));
    EXPECT_TRUE(input.shiftDown && input.shiftChanged);
    // shiftChanged describes the latest event only: a key other than shift clears it and leaves
    // shiftDown as it was.
    input.handleInputEvent(key('A', false));
    EXPECT_TRUE(input.shiftDown);
    EXPECT_FALSE(input.shiftChanged);
    // Both shift keys share one flag, so releasing the right one clears what the left one set.
    input.handleInputEvent(key(vorl::KeyRightShift, true));
    EXPECT_FALSE(input.shiftDown);
    input.handleInputEvent(key(vorl::KeyRightCtrl, false));
    input.handleInputEvent(key(vorl::KeyLeftAlt, false));
    EXPECT_TRUE(input.ctrlDown && input.altDown);
    input.handleInputEvent(key(vorl::KeyCapsLock, false));
    // Caps lock toggles on the press; the release changes nothing, and the next press turns it
    // off.
    input.handleInputEvent(key(vorl::KeyCapsLock, true));
    EXPECT_TRUE(input.capsLockOn);
    input.handleInputEvent(key(vorl::KeyCapsLock, false));
    EXPECT_FALSE(input.capsLockOn);
    input.handleInputEvent(key(vorl::KeyEscape, false));
    EXPECT_TRUE(input.escapePressed);
}

TEST(InterfaceInput, MoveCuesFollowTheirWindow)
{
    vorl::NullAudioWrapper audio;
    client::InterfaceInput input(&audio);
    // The window restarts with every play, secondary ones included: 12.4 is 2.4 s after the
    // primary cue but 1.4 s after the last play. A gap of 1.5 s already counts as outside.
    const struct {
        double at;
        const char* cue;
    } kPlays[] = {
        {10.0, "/SE/UI/UI_Command_Move"},
        {11.0, "/SE/UI/UI_Command_Move_secondary"},  // within 1.5 s
        {12.4, "/SE/UI/UI_Command_Move_secondary"},  // within 1.5 s of the last play
        {13.9, "/SE/UI/UI_Command_Move"},            // 1.5 s later: the primary again
        {14.0, "/SE/UI/UI_Command_Move_secondary"},
    };
    for (const auto& p : kPlays)
        EXPECT_EQ(input.moveSounds.play(p.at), p.cue) << p.at;
    // The build sequence keeps its own last play and a shorter window: 0.9 s gives the secondary
    // cue, and the 1.1 s up to 22.0 gives the primary again, where the move sequence would still
    // be inside its window.
    EXPECT_EQ(input.buildSounds.play(20.0), "/SE/UI/UI_Command_Build");
    EXPECT_EQ(input.buildSounds.play(20.9), "/SE/UI/UI_Command_Build_secondary");
    EXPECT_EQ(input.buildSounds.play(22.0), "/SE/UI/UI_Command_Build");
}

}  // namespace
