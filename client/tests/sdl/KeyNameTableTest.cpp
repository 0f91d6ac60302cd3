// Key names of key-binding texts: the table's names by exact bytes, the
// camera's action-map reader (which lower-cases, then looks up), one table
// for every thread, and each name's code against the code the platform
// gives the SDL key it names (SDL events pushed onto SDL's queue and
// dispatched by the real platform).
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client/camera/CameraActionMap.h"
#include "client/ui/KeyNames.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/tests/EngineTestUtil.h"

namespace {

// The table's code for the name, 0 for none.
int32_t keyCodeFromName(std::string_view name) { return client::keyCodeFromName(name).value_or(0); }
using client::keyNameTable;

// Every name with its code, as binding texts write them.
const std::pair<const char*, int32_t> kGolden[] = {
    {"a", 65}, {"m", 77}, {"z", 90}, {"0", 48}, {"5", 53}, {"9", 57}, {"f1", 256}, {"f7", 262}, {"f10", 265},
    {"f12", 267}, {"numpad0", 176}, {"numpad4", 180}, {"numpad9", 185}, {"none", 0}, {"esc", 27},
    {"backspace", 8}, {"tab", 9}, {"enter", 13}, {"space", 32}, {"`", 96}, {"~", 96}, {"-", 45}, {"_", 45},
    {"=", 61}, {"+", 61}, {"[", 91}, {"{", 91}, {"]", 93}, {"}", 93}, {"\\", 92}, {"|", 92}, {";", 59},
    {":", 59}, {"'", 39}, {"\"", 39}, {",", 44}, {"<", 44}, {".", 46}, {">", 46}, {"numpadp+", 171},
    {"numpad/", 175}, {"numpad*", 170}, {"numpad-", 173}, {"numpad+", 171}, {"numpad.", 174},
    {"numpadenter", 141}, {"prtscn", 512}, {"pause", 513}, {"break", 513}, {"scrolllock", 514},
    {"capslock", 515}, {"numlock", 516}, {"leftshift", 517}, {"rightshift", 518}, {"leftctrl", 519},
    {"rightctrl", 520}, {"leftalt", 521}, {"rightalt", 522}, {"leftgui", 523}, {"rightgui", 524},
    {"insert", 525}, {"home", 526}, {"pageup", 527}, {"delete", 528}, {"end", 529}, {"pagedown", 530},
    {"up", 531}, {"uparrow", 531}, {"left", 532}, {"leftarrow", 532}, {"down", 533}, {"downarrow", 533},
    {"right", 534}, {"rightarrow", 534},
};

TEST(KeyNameTable, HoldsTheNamesByExactBytes)
{
    const client::KeyNameMap& t = keyNameTable();
    EXPECT_EQ(t.size(), 119u);
    for (const auto& [name, code] : kGolden) {
        auto it = t.find(name);
        ASSERT_NE(it, t.end()) << name;
        EXPECT_EQ(it->second, code) << name;
    }
    // Every letter, digit, function and numpad key, in order.
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(t.at(std::string(1, char('a' + i))), 65 + i);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(t.at(std::string(1, char('0' + i))), 48 + i);
        EXPECT_EQ(t.at("numpad" + std::to_string(i)), 176 + i);
    }
    for (int i = 1; i <= 12; ++i)
        EXPECT_EQ(t.at("f" + std::to_string(i)), 255 + i);
    // The table itself folds no case.
    for (const char* absent : {"A", "Space", "F1", "ESC", "f13", "f0", "numpad10", "", " ", "space "})
        EXPECT_EQ(t.count(absent), 0u) << '"' << absent << '"';
}

TEST(KeyNameTable, TheActionMapLowerCasesAndUnknownNamesAreNoKey)
{
    // Through the "zoom_in" action, the map's 13th.
    const std::pair<const char*, int32_t> cases[] = {
        {"Space", 32}, {"SPACE", 32}, {"space", 32}, {"A", 65}, {"PageUp", 527}, {"NumPadEnter", 141},
        {"F12", 267}, {"numpad+", 171}, {"numpadp+", 171}, {"Break", 513}, {"UpArrow", 531}, {"~", 96},
        {"f13", 0}, {"", 0}, {"none", 0}, {"spacebar", 0}, {"return", 0}, {"\xC3\x89", 0},
    };
    for (const auto& [name, code] : cases) {
        client::parseCameraActionMap(std::string(R"({"zoom_in": ")") + name + "\"}");
        EXPECT_EQ(client::cameraActionMap()[12], code) << '"' << name << '"';
    }
    client::setCameraActionMap(client::defaultCameraActionMap());
    // A text with a NUL byte is not its prefix.
    EXPECT_EQ(keyCodeFromName(std::string_view("a\0b", 3)), 0);
}

TEST(KeyNameTable, EveryThreadSeesTheOneTable)
{
    // The first use races here: each thread must get the same, whole table.
    std::vector<const client::KeyNameMap*> seen(8);
    std::vector<int32_t> codes(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            seen[i] = &keyNameTable();
            codes[i] = keyCodeFromName("rightarrow");
        });
    for (std::thread& t : threads)
        t.join();
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], &keyNameTable());
        EXPECT_EQ(codes[i], 534);
    }
}

class KeyRecorder : public vorl::Game {
public:
    explicit KeyRecorder(vorl::Platform& platform) : Game(platform) {}
    vorl::ren::Renderer* makeRenderer() override { return new vorl::ren::NullRenderer; }
    void dispatch(vorl::UIEvent& e) override
    {
        if (e.type == vorl::UIEvent::Key && e.b == 0)
            pressed.push_back(e.a);
    }
    void setup() override { requestExit(); }
    std::vector<int32_t> pressed;
};

TEST(KeyNameTable, EachNameIsTheCodeThePlatformGivesItsKey)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    vorl::enginetest::UserEnvironment env;
    vorl::enginetest::FakeLoopClock clock;
    vorl::SDLPlatform platform("QV Key Names");
    KeyRecorder game(platform);
    platform.setLoopClock(&clock);
    platform.runGame(game);  // binds the game; its setup quits at once

    // A shifted character names the key it is typed on: the SDL key is the
    // unshifted one.
    const std::pair<const char*, SDL_Keycode> keys[] = {
        {"a", SDLK_a}, {"q", SDLK_q}, {"z", SDLK_z}, {"0", SDLK_0}, {"7", SDLK_7}, {"f1", SDLK_F1},
        {"f12", SDLK_F12}, {"numpad0", SDLK_KP_0}, {"numpad9", SDLK_KP_9}, {"esc", SDLK_ESCAPE},
        {"backspace", SDLK_BACKSPACE}, {"tab", SDLK_TAB}, {"enter", SDLK_RETURN}, {"space", SDLK_SPACE},
        {"`", SDLK_BACKQUOTE}, {"~", SDLK_BACKQUOTE}, {"-", SDLK_MINUS}, {"_", SDLK_MINUS}, {"=", SDLK_EQUALS},
        {"+", SDLK_EQUALS}, {"[", SDLK_LEFTBRACKET}, {"{", SDLK_LEFTBRACKET}, {"]", SDLK_RIGHTBRACKET},
        {"}", SDLK_RIGHTBRACKET}, {"\\", SDLK_BACKSLASH}, {"|", SDLK_BACKSLASH}, {";", SDLK_SEMICOLON},
        {":", SDLK_SEMICOLON}, {"'", SDLK_QUOTE}, {"\"", SDLK_QUOTE}, {",", SDLK_COMMA}, {"<", SDLK_COMMA},
        {".", SDLK_PERIOD}, {">", SDLK_PERIOD}, {"numpad/", SDLK_KP_DIVIDE}, {"numpad*", SDLK_KP_MULTIPLY},
        {"numpad-", SDLK_KP_MINUS}, {"numpad+", SDLK_KP_PLUS}, {"numpadp+", SDLK_KP_PLUS},
        {"numpad.", SDLK_KP_PERIOD}, {"numpadenter", SDLK_KP_ENTER}, {"prtscn", SDLK_PRINTSCREEN},
        {"pause", SDLK_PAUSE}, {"break", SDLK_PAUSE}, {"scrolllock", SDLK_SCROLLLOCK},
        {"capslock", SDLK_CAPSLOCK}, {"numlock", SDLK_NUMLOCKCLEAR}, {"leftshift", SDLK_LSHIFT},
        {"rightshift", SDLK_RSHIFT}, {"leftctrl", SDLK_LCTRL}, {"rightctrl", SDLK_RCTRL},
        {"leftalt", SDLK_LALT}, {"rightalt", SDLK_RALT}, {"leftgui", SDLK_LGUI}, {"rightgui", SDLK_RGUI},
        {"insert", SDLK_INSERT}, {"home", SDLK_HOME}, {"pageup", SDLK_PAGEUP}, {"delete", SDLK_DELETE},
        {"end", SDLK_END}, {"pagedown", SDLK_PAGEDOWN}, {"up", SDLK_UP}, {"uparrow", SDLK_UP},
        {"left", SDLK_LEFT}, {"leftarrow", SDLK_LEFT}, {"down", SDLK_DOWN}, {"downarrow", SDLK_DOWN},
        {"right", SDLK_RIGHT}, {"rightarrow", SDLK_RIGHT},
    };
    for (const auto& [name, sym] : keys) {
        game.pressed.clear();
        for (uint32_t type : {uint32_t(SDL_KEYDOWN), uint32_t(SDL_KEYUP)}) {
            SDL_Event e{};
            e.type = type;
            e.key.type = type;
            e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
            e.key.keysym.sym = sym;
            ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        }
        // The platform's own handler, as its event loop calls it (the loop
        // itself stops once the test game has asked to quit).
        SDL_Event e;
        while (SDL_PollEvent(&e))
            platform.handleEvent(e);
        ASSERT_EQ(game.pressed.size(), 1u) << name;
        EXPECT_EQ(game.pressed[0], keyCodeFromName(name)) << name;
    }
}

}  // namespace
