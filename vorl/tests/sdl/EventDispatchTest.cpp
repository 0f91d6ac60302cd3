// SDL events into UIEvents: keys, text, mouse, translators and the keys held.
#include <gtest/gtest.h>

#include <SDL.h>

#include <vector>

#include "vorl/platform/Game.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/platform/KeyCodes.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "EngineTestUtil.h"

namespace vorl {
namespace {

using enginetest::FakeLoopClock;
using enginetest::LogCapture;
using enginetest::UserEnvironment;

// One dispatched event reduced to plain values. It keeps the number of translations, not the
// objects, so expected events can be written as literals and whole vectors compared.
struct Seen {
    uint32_t type;
    int32_t a;
    int32_t b;
    size_t translations;
    bool operator==(const Seen&) const = default;
};

// gtest finds this by argument-dependent lookup, so it must stay in the same namespace as Seen;
// without it a failed comparison prints raw bytes.
std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    return out << "{" << s.type << ", " << s.a << ", " << s.b << ", " << s.translations << "}";
}

class RecordingGame : public Game {
public:
    explicit RecordingGame(Platform& platform) : Game(platform) {}
    ren::Renderer* makeRenderer() override { return new ren::NullRenderer; }
    // The translations are counted at the moment of dispatch, so one attached after this call
    // would not show.
    void dispatch(UIEvent& e) override { seen.push_back({e.type, e.a, e.b, e.translations.size()}); }
    // Makes runGame return with the game still bound, after which the tests feed events by hand.
    void setup() override { requestExit(); }
    std::vector<Seen> seen;
};

class TagTranslation : public EventTranslation {
public:
    explicit TagTranslation(uint32_t type) : rawType(type) {}
    uint32_t rawType;
};

class TagTranslator : public PlatformEventTranslator {
public:
    // Counts the event before deciding, so `calls` is the number of events offered, not of
    // translations made.
    ky::Ref<EventTranslation> translate(const SDL_Event& raw) override
    {
        ++calls;
        if (raw.type == SDL_TEXTINPUT)
            return nullptr;  // nothing to add for text
        return ky::Ref<EventTranslation>(new TagTranslation(raw.type));
    }
    int calls = 0;
};

// Only the key symbol and repeat flag are filled in; scancode and modifiers stay zero, so the
// expected codes must follow from the symbol alone.
SDL_Event keyEvent(bool down, int32_t sym, bool repeat = false)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = sym;
    e.key.repeat = repeat ? 1 : 0;
    return e;
}

SDL_Event textEvent(const char* utf8)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // Text longer than SDL's fixed buffer is cut, possibly inside a UTF-8 sequence, so test
    // strings must be short.
    SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
    return e;
}

SDL_Event buttonEvent(bool down, uint8_t button, int32_t x, int32_t y)
{
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    return e;
}

class EventDispatchTest : public ::testing::Test {
protected:
    // Declaration order matters: the environment exists before the platform is built and outlives
    // it, and the game goes before the platform it refers to.
    UserEnvironment env;
    FakeLoopClock clock;
    SDLPlatform platform{"QV Event Test"};
    RecordingGame game{platform};
    void SetUp() override
    {
        platform.setLoopClock(&clock);
        platform.runGame(game);  // binds the game; its setup quits at once
    }
};

TEST(KeyCodeTest, SdlKeysMapToUsUnshiftedKeys)
{
    // Shifted symbols fold onto the US key that bears them, such as '!' to '1', but braces, bar
    // and tilde give -1. Runs are checked at their ends: F1 to F12 is 256 to 267, keypad 0 to 9 is
    // 176 to 185.
    const std::pair<int32_t, int32_t> cases[] = {
        {SDLK_RETURN, 13},     {SDLK_ESCAPE, 27},     {SDLK_BACKSPACE, 8},  {SDLK_TAB, 9},
        {SDLK_SPACE, 32},      {'a', 'A'},            {'z', 'Z'},           {'7', '7'},
        {'\'', '\''},          {'`', '`'},            {'\\', '\\'},         {'!', '1'},
        {'"', '\''},           {'(', '9'},            {'+', '='},           {':', ';'},
        {'<', ','},            {'?', '/'},            {'@', '2'},           {'^', '6'},
        {'_', '-'},            {SDLK_F1, 256},        {SDLK_F12, 267},      {SDLK_KP_MULTIPLY, 170},
        {SDLK_KP_PLUS, 171},   {SDLK_KP_MINUS, 173},  {SDLK_KP_PERIOD, 174}, {SDLK_KP_DIVIDE, 175},
        {SDLK_KP_0, 176},      {SDLK_KP_9, 185},      {SDLK_KP_ENTER, 141}, {SDLK_PRINTSCREEN, 512},
        {SDLK_NUMLOCKCLEAR, 516}, {SDLK_LSHIFT, 517}, {SDLK_RGUI, 524},     {SDLK_INSERT, 525},
        {SDLK_DELETE, 528},    {SDLK_PAGEDOWN, 530},  {SDLK_UP, 531},       {SDLK_RIGHT, 534},
        {'{', -1},             {'|', -1},             {'}', -1},            {'~', -1},
        {SDLK_F13, -1},        {SDLK_MENU, -1},
    };
    for (auto [sdl, engine] : cases)
        EXPECT_EQ(engineKeyCode(sdl), engine) << "SDL key " << sdl;
}

TEST(KeyCodeTest, ButtonStateBitsAreRearrangedToEngineOrder)
{
    // SDL's bits run left, middle, right; the engine's run left, right, middle. So left with
    // middle goes from 3 to 5, and right with X2 from 20 to 18.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0},
        {SDL_BUTTON_LMASK, 1},
        {SDL_BUTTON_MMASK, 4},
        {SDL_BUTTON_RMASK, 2},
        {SDL_BUTTON_X1MASK, 8},
        {SDL_BUTTON_X2MASK, 16},
        {SDL_BUTTON_LMASK | SDL_BUTTON_MMASK, 5},
        {SDL_BUTTON_RMASK | SDL_BUTTON_X2MASK, 18},
    };
    for (auto [sdl, engine] : cases)
        EXPECT_EQ(engineButtonStateBits(sdl), engine) << "SDL mask " << sdl;
}

TEST_F(EventDispatchTest, ShiftOneGivesTheKeysAndTheShiftedCharacter)
{
    platform.handleEvent(keyEvent(true, SDLK_LSHIFT));
    platform.handleEvent(keyEvent(true, '1'));
    platform.handleEvent(textEvent("!"));
    platform.handleEvent(keyEvent(false, '1'));
    platform.handleEvent(keyEvent(false, SDLK_LSHIFT));
    // In key events `b` is 0 for a press and 1 for a release. The '1' key keeps its code while
    // Shift is held; the '!' comes only from the text event.
    std::vector<Seen> want = {
        {UIEvent::Key, 517, 0, 0}, {UIEvent::Key, '1', 0, 0}, {UIEvent::Character, '!', 0, 0},
        {UIEvent::Key, '1', 1, 0}, {UIEvent::Key, 517, 1, 0},
    };
    EXPECT_EQ(game.seen, want);
    EXPECT_TRUE(platform.getKeysDown().empty());
}

TEST_F(EventDispatchTest, ReturnAlsoDeliversACarriageReturn)
{
    // No text event is sent here: the key press alone must yield both the key and the character.
    platform.handleEvent(keyEvent(true, SDLK_RETURN));
    std::vector<Seen> want = {{UIEvent::Key, 13, 0, 0}, {UIEvent::Character, 13, 0, 0}};
    EXPECT_EQ(game.seen, want);
}

TEST_F(EventDispatchTest, AutoRepeatDispatchesEveryRepeatButListsTheKeyOnce)
{
    platform.handleEvent(keyEvent(true, 'w'));
    platform.handleEvent(keyEvent(true, 'w', true));
    platform.handleEvent(keyEvent(true, 'w', true));
    platform.handleEvent(keyEvent(true, SDLK_UP));
    EXPECT_EQ(game.seen.size(), 4u);
    // Held keys are listed in the order pressed, under engine codes, so 'w' appears as 'W'. One
    // release removes it despite the three presses.
    EXPECT_EQ(platform.getKeysDown(), (std::vector<int32_t>{'W', KeyUp}));
    platform.handleEvent(keyEvent(false, 'w'));
    EXPECT_EQ(platform.getKeysDown(), (std::vector<int32_t>{KeyUp}));
}

TEST_F(EventDispatchTest, UnmappedKeysAreLoggedOnPressAndDroppedOnRelease)
{
    LogCapture log;
    // '~' is symbol 126, the number the log line must carry.
    platform.handleEvent(keyEvent(true, '~'));
    platform.handleEvent(keyEvent(false, '~'));
    EXPECT_TRUE(game.seen.empty());
    EXPECT_TRUE(log.contains("no keycode mapping for SDL_Keycode 126"));
}

TEST_F(EventDispatchTest, TextIsDecodedCodePointByCodePoint)
{
    // Sequences of one, two, three and four bytes, giving one event each. For example C3 A9
    // decodes to (3 << 6) | 0x29 = 0xE9.
    platform.handleEvent(textEvent("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));  // a, é, €, 😀
    std::vector<Seen> want = {
        {UIEvent::Character, 'a', 0, 0},
        {UIEvent::Character, 0xE9, 0, 0},
        {UIEvent::Character, 0x20AC, 0, 0},
        {UIEvent::Character, 0x1F600, 0, 0},
    };
    EXPECT_EQ(game.seen, want);
}

TEST_F(EventDispatchTest, MouseEventsPackPositionsAndButtons)
{
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 300;
    motion.motion.y = 200;
    motion.motion.state = SDL_BUTTON_LMASK | SDL_BUTTON_MMASK;
    platform.handleEvent(motion);
    EXPECT_EQ(platform.getInputState().mouseX, 300);
    EXPECT_EQ(platform.getInputState().mouseY, 200);

    platform.handleEvent(buttonEvent(true, SDL_BUTTON_MIDDLE, 10, 20));
    EXPECT_EQ(platform.getInputState().buttons, 1u << MouseMiddle);
    platform.handleEvent(buttonEvent(false, SDL_BUTTON_MIDDLE, 10, 20));
    EXPECT_EQ(platform.getInputState().buttons, 0u);
    platform.handleEvent(buttonEvent(true, SDL_BUTTON_RIGHT, 1, 2));
    EXPECT_EQ(platform.getInputState().buttons, 1u << MouseRight);

    ASSERT_EQ(game.seen.size(), 4u);
    // `a` holds y in the upper 16 bits and x in the lower; `b` holds the held buttons in engine
    // order, here SDL's 3 turned into 5.
    EXPECT_EQ(game.seen[0], (Seen{UIEvent::MouseMotion, (200 << 16) | 300, 5, 0}));
    // No real mouse here, so SDL's own button state is empty: only the
    // button number and the release bit show.
    EXPECT_EQ(game.seen[1], (Seen{UIEvent::MouseButton, (20 << 16) | 10, 3 << 8, 0}));
    // The button number sits above the low byte, counted from one in engine order, so middle is 3
    // and right is 2. A release adds 256 before the shift, which sets bit 16.
    EXPECT_EQ(game.seen[2], (Seen{UIEvent::MouseButton, (20 << 16) | 10, (3 + 256) << 8, 0}));
    EXPECT_EQ(game.seen[3].b, 2 << 8);
}

TEST_F(EventDispatchTest, WheelNotchesScaleBy120AndHorizontalStepsAreDropped)
{
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.x = 1;
    platform.handleEvent(wheel);
    EXPECT_TRUE(game.seen.empty());
    // The event is reused, so the horizontal step is cleared to leave a purely vertical one.
    wheel.wheel.x = 0;
    wheel.wheel.y = 1;
    platform.handleEvent(wheel);
    wheel.wheel.y = -2;
    platform.handleEvent(wheel);
    ASSERT_EQ(game.seen.size(), 2u);
    // One notch is 120 << 8 = 30720; two notches the other way are -240 * 256 = -61440, the sign
    // kept.
    EXPECT_EQ(game.seen[0].b, 30720);
    EXPECT_EQ(game.seen[1].b, -61440);
}

TEST_F(EventDispatchTest, UnknownButtonsAreLoggedAndDropped)
{
    LogCapture log;
    // SDL names buttons 1 to 5, so 9 has no engine counterpart.
    platform.handleEvent(buttonEvent(true, 9, 0, 0));
    EXPECT_TRUE(game.seen.empty());
    EXPECT_TRUE(log.contains("Unknown mouse button: 9"));
}

TEST_F(EventDispatchTest, TranslatorsAttachTheirFormBeforeTheGameSeesTheEvent)
{
    TagTranslator first, second;
    platform.eventTranslators.insert(&first);
    platform.eventTranslators.insert(&second);
    platform.handleEvent(keyEvent(true, 'q'));
    platform.handleEvent(textEvent("q"));
    // The translators are locals registered by address, while the platform belongs to the fixture
    // and outlives them. Clearing comes before the ASSERT, which may leave the test early.
    platform.eventTranslators.clear();
    ASSERT_EQ(game.seen.size(), 2u);
    // Each translator adds one form to the key event. For the text event both are asked but return
    // null, which must not be attached, hence two calls each and a count of zero.
    EXPECT_EQ(game.seen[0].translations, 2u);
    EXPECT_EQ(game.seen[1].translations, 0u);
    EXPECT_EQ(first.calls, 2);
    EXPECT_EQ(second.calls, 2);
}

TEST_F(EventDispatchTest, DispatchRunsQueuedTasksAndAQuitEventEndsTheLoop)
{
    int ran = 0;
    // The task holds a reference to `ran`, so it has to run before this test returns; enqueueing
    // alone does not run it.
    platform.getMainThreadQueue().enqueue([&] { ++ran; });
    // The game quit in its setup, so dispatch reports the quit after running
    // the queue.
    EXPECT_FALSE(platform.dispatchEvents());
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace vorl
