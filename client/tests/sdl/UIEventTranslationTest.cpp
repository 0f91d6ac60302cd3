// Window events as the kit's records: the key table, the modifier keys'
// own flags, text, the mouse; and the listener's and log handler's lines.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "client/ui/CoherentUIEventTranslator.h"
#include "client/ui/CoherentViewListener.h"
#include "client/ui/sdl/SdlEventFill.h"
#include "vorl/platform/Platform.h"
#include "vorl/tests/LogCapture.h"

namespace {

namespace ui = Coherent::UI;

// Builds an SDL key event by hand, with no window or queue behind it. The event is zeroed first,
// so whatever a test leaves out reads as an unknown scancode, no modifiers and no repeat.
SDL_Event key(uint32_t type, SDL_Keycode sym, SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN, uint16_t mod = 0,
              uint8_t repeat = 0)
{
    SDL_Event e{};
    e.type = type;
    e.key.type = type;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = scancode;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return e;
}

// Runs one event through a translator of its own and copies the key record out while the reference
// still holds the wrapper. No translation, or a record of another type, gives a default
// KeyEventData, so the caller's comparisons run and no null pointer is read.
ui::KeyEventData translated(const SDL_Event& e)
{
    client::CoherentUIEventTranslator translator;
    ky::Ref<vorl::EventTranslation> t = translator.translate(e);
    auto* w = dynamic_cast<client::CoherentUIEventTranslator::EventWrapper<ui::KeyEventData>*>(t.get());
    return w ? w->data : ui::KeyEventData{};
}

// Each row pairs an SDL key with the code its record must carry. SDLK_F13 stands for keys outside
// the table: it keeps SDL's own value, scancode 104 with bit 30 set, which is 1073741928. Both
// Ctrl keys share 17, while the keypad's Enter (10) and the main one (13) stay apart.
TEST(UIEventTranslation, KeysTakeTheTablesCodesAndTheRestTheirOwn)
{
    const struct {
        SDL_Keycode sym;
        int32_t code;
    } kKeys[] = {
        {SDLK_a, 65},         {SDLK_z, 90},        {SDLK_1, '1'},         {SDLK_SPACE, ' '},   {SDLK_ESCAPE, 27},
        {SDLK_TAB, 9},        {SDLK_RSHIFT, 16},   {SDLK_LSHIFT, 160},    {SDLK_LCTRL, 17},    {SDLK_RCTRL, 17},
        {SDLK_RALT, 18},      {SDLK_LGUI, 91},     {SDLK_RGUI, 93},       {SDLK_KP_ENTER, 10}, {SDLK_RETURN, 13},
        {SDLK_F1, 112},       {SDLK_F12, 123},     {SDLK_F13, SDLK_F13},  {SDLK_LEFT, 37},     {SDLK_UP, 38},
        {SDLK_SEMICOLON, 186}, {SDLK_EQUALS, 187}, {SDLK_COMMA, 188},     {SDLK_MINUS, 189},   {SDLK_PERIOD, 190},
        {SDLK_SLASH, 191},    {SDLK_BACKQUOTE, 192}, {SDLK_LEFTBRACKET, 219}, {SDLK_BACKSLASH, 220},
        {SDLK_RIGHTBRACKET, 221}, {SDLK_QUOTE, 222}, {SDLK_KP_0, 96},     {SDLK_KP_9, 105},    {SDLK_KP_PERIOD, 110},
        {SDLK_KP_DIVIDE, 111}, {SDLK_INSERT, 45},  {SDLK_PAUSE, 19},      {SDLK_SCROLLLOCK, 145},
    };
    for (const auto& k : kKeys) {
        const ui::KeyEventData d = translated(key(SDL_KEYDOWN, k.sym));
        EXPECT_EQ(d.keyCode, k.code) << SDL_GetKeyName(k.sym);
        EXPECT_EQ(d.kind, ui::KeyEventData::KeyDown);
    }
    EXPECT_EQ(translated(key(SDL_KEYUP, SDLK_a)).kind, ui::KeyEventData::KeyUp);
    // This event and the next differ only in SDL's repeat byte, 1 against 0, so that byte alone
    // must decide autoRepeat.
    EXPECT_TRUE(translated(key(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A, 0, 1)).autoRepeat);
    EXPECT_FALSE(translated(key(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A)).autoRepeat);
    // Both keys type a 5; the flag has to tell the keypad's from the number row's.
    EXPECT_TRUE(translated(key(SDL_KEYDOWN, SDLK_KP_5, SDL_SCANCODE_KP_5)).numericKeypad);
    EXPECT_FALSE(translated(key(SDL_KEYDOWN, SDLK_5, SDL_SCANCODE_5)).numericKeypad);
}

// For Ctrl, Alt and Gui the modifier state passed in says the opposite of what the key is doing,
// so a flag taken from the state would fail here.
TEST(UIEventTranslation, ModifierKeysCarryTheirOwnStateAndOthersTheModifiers)
{
    // Left Ctrl: set on its press, clear on its release, whatever the state.
    EXPECT_TRUE(translated(key(SDL_KEYDOWN, SDLK_LCTRL, SDL_SCANCODE_LCTRL, 0)).control);
    EXPECT_FALSE(translated(key(SDL_KEYUP, SDLK_LCTRL, SDL_SCANCODE_LCTRL, KMOD_LCTRL)).control);
    EXPECT_TRUE(translated(key(SDL_KEYDOWN, SDLK_RALT, SDL_SCANCODE_RALT, 0)).alt);
    EXPECT_FALSE(translated(key(SDL_KEYUP, SDLK_LGUI, SDL_SCANCODE_LGUI, KMOD_LGUI)).meta);
    // Shift keys keep the state's flag.
    EXPECT_FALSE(translated(key(SDL_KEYDOWN, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, 0)).shift);
    // An ordinary key takes its flags from the state. One side is enough, right Shift or left Alt,
    // and Ctrl and Num Lock, whose bits are not in the mask, must stay clear.
    const ui::KeyEventData d = translated(key(SDL_KEYDOWN, SDLK_x, SDL_SCANCODE_X, KMOD_RSHIFT | KMOD_LALT | KMOD_CAPS));
    EXPECT_TRUE(d.shift);
    EXPECT_TRUE(d.alt);
    EXPECT_TRUE(d.capsLock);
    EXPECT_FALSE(d.control);
    EXPECT_FALSE(d.numLock);
}

TEST(UIEventTranslation, TextAndMouseEvents)
{
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    // The bytes C3 A9 are UTF-8 for 3 * 64 + 41 = 233, the 0xE9 expected below. The record carries
    // the first character only, so the z must not change the code.
    SDL_strlcpy(text.text.text, "\xc3\xa9z", sizeof text.text.text);  // é then z
    const ui::KeyEventData t = translated(text);
    EXPECT_EQ(t.kind, ui::KeyEventData::Char);
    EXPECT_EQ(t.keyCode, 0xE9);

    client::CoherentUIEventTranslator translator;
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 130;
    motion.motion.y = 70;
    // The state is a mask with one bit for each held button, so left and right are held together
    // and the middle one is not.
    motion.motion.state = SDL_BUTTON_LMASK | SDL_BUTTON_RMASK;
    auto m = translator.translate(motion);
    auto* mw = dynamic_cast<client::CoherentUIEventTranslator::EventWrapper<ui::MouseEventData>*>(m.get());
    // A fatal assertion, because the lines below dereference mw. It points into the record that m
    // owns, so m has to stay alive until the last check.
    ASSERT_NE(mw, nullptr);
    EXPECT_EQ(mw->data.kind, ui::MouseEventData::Move);
    EXPECT_EQ(mw->data.x, 130);
    EXPECT_EQ(mw->data.y, 70);
    EXPECT_TRUE(mw->data.leftHeld);
    EXPECT_TRUE(mw->data.rightHeld);
    EXPECT_FALSE(mw->data.middleHeld);

    // SDL numbers left, middle and right 1, 2 and 3; the record numbers them 0, 1 and 2. Both
    // extra buttons count as the middle one, and a number outside SDL's five, 9, still yields a
    // record, with button -1.
    const struct {
        uint8_t sdl;
        int32_t button;
    } kButtons[] = {{SDL_BUTTON_LEFT, 0}, {SDL_BUTTON_RIGHT, 2}, {SDL_BUTTON_MIDDLE, 1}, {SDL_BUTTON_X1, 1},
                    {SDL_BUTTON_X2, 1}, {9, -1}};
    for (const auto& b : kButtons) {
        SDL_Event press{};
        press.type = SDL_MOUSEBUTTONUP;
        press.button.button = b.sdl;
        press.button.x = 5;
        auto r = translator.translate(press);
        auto* w = dynamic_cast<client::CoherentUIEventTranslator::EventWrapper<ui::MouseEventData>*>(r.get());
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->data.kind, ui::MouseEventData::ButtonUp);
        EXPECT_EQ(w->data.button, b.button) << int(b.sdl);
    }
    // The wheel is not translated: delivery builds it from the engine event.
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    EXPECT_FALSE(translator.translate(wheel));
}

// Calls the listener's callbacks directly and reads the captured log after each. The rows clear
// the log first, so a line left by one row cannot satisfy the next.
TEST(UIViewListener, ViewErrorsConsoleLinesAlertsAndKitLinesReachTheLog)
{
    vorl::test::LogCapture log;
    client::CoherentViewListener listener("main");
    std::vector<std::string> raised;
    listener.fatalErrorHandler = [&](const vorl::FatalError& e) { raised.push_back(e.code); };
    // Kinds 1, 2 and 10 are the fatal ones and must reach the handler exactly once with their
    // code; the others must leave raised empty.
    const struct {
        int32_t kind;
        const char* name;
        const char* fatal;  // null: only logged
    } kKinds[] = {{0, "Success", nullptr},          {1, "FailedCreation", "mint"},
                  {2, "FailedRenderingCreation", "mint"}, {4, "InvalidPath", nullptr},
                  {9, "FrameNotRequeted", nullptr}, {10, "AbnormalTermination", "cilantro"},
                  {11, "QueryNotReady", nullptr},   {12, "UnknownError", nullptr}};
    for (const auto& k : kKinds) {
        raised.clear();
        log.lines.clear();
        listener.onViewError({k.kind, "went\nwrong"});
        // The line feed in the message must come out as a backslash and an n, which keeps one
        // error on one log line.
        EXPECT_TRUE(log.contains(std::string("ERROR [ViewError/main] ") + k.name + ": went\\nwrong")) << k.kind;
        EXPECT_EQ(raised.size(), k.fatal ? 1u : 0u) << k.kind;
        // EXPECT_EQ does not stop the test, so the test for empty keeps raised[0] from reading an
        // element that is not there.
        if (k.fatal && !raised.empty()) {
            EXPECT_EQ(raised[0], k.fatal);
        }
        // A fatal kind leaves a crash report (not set up here: its ERROR line).
        EXPECT_EQ(log.contains("breakpadutil::uploadCurrentStack"), k.fatal != nullptr) << k.kind;
    }
    listener.fatalErrorHandler = nullptr;
    log.lines.clear();
    // Kind 10 is fatal and would call the handler; with none set, the listener must log that and
    // return.
    listener.onViewError({10, "gone"});
    EXPECT_TRUE(log.contains("[ViewError/main] No fatal error handler, letting error slide."));

    const struct {
        int32_t level;
        const char* label;
    } kLevels[] = {{0, "INFO"}, {1, "INFO"}, {2, "WARN"}, {3, "ERROR"}, {7, "WARN"}};
    for (const auto& l : kLevels) {
        log.lines.clear();
        // The u escape takes exactly four digits, so the b after it stays a letter; an x escape
        // would have swallowed it as a hex digit. Both control characters must appear in the log
        // as visible text.
        listener.onConsoleMessage(l.level, u"a\u0001b\r", u"coui://ui/x.js", 12);
        ASSERT_FALSE(log.lines.empty());
        // The console line has to be the last one logged, since level 7 also logs a lookup
        // warning.
        EXPECT_NE(log.lines.back().find(std::string(l.label) + " [JS/main] coui://ui/x.js:12: a\\x01b\\r"),
                  std::string::npos)
            << log.lines.back();
    }
    // The log is cleared at the start of a row, not at its end, so the lines of level 7 are still
    // here. That row must stay last in the table.
    EXPECT_TRUE(log.contains("WARN [JS/main] Unable to look up log-level matching message level 7"));

    listener.onScriptAlert(u"hi", u"coui://ui/a.html");
    EXPECT_TRUE(log.contains("ERROR [JS/main] Got an alert(), which we don't support. URL: coui://ui/a.html, "
                             "message: hi"));
    client::CoherentLogHandler handler;
    const char text[] = "kit line";
    // sizeof counts the terminating NUL, so 9 is passed for 8 characters, yet the expected line
    // ends right after the text. The severity is Error, but the line is logged as INFO.
    handler.writeLog(Coherent::Logging::Error, text, sizeof text);
    EXPECT_TRUE(log.contains("INFO [COUI] kit line\n"));

    // The severities of --coherent-log-level.
    EXPECT_EQ(client::parseCoherentLogSeverity("info"), Coherent::Logging::Info);
    EXPECT_EQ(client::parseCoherentLogSeverity("Warning"), Coherent::Logging::Warning);
    EXPECT_EQ(client::parseCoherentLogSeverity("ASSERTFAILURE"), Coherent::Logging::AssertFailure);
    // Names match in any case but only in full: Warning is accepted, its short form throws.
    EXPECT_THROW(client::parseCoherentLogSeverity("WARN"), std::runtime_error);
}

}  // namespace
