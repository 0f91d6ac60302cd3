// The half of each main-loop pass that runs main-thread tasks and turns SDL's
// events into UIEvents for the game.
#include <SDL.h>

#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/Utf.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/KeyCodes.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/platform/sdl/SDLWindowWrapper.h"

namespace vorl {

namespace {

// SDL's buttons 1 left, 2 middle, 3 right, 4 X1, 5 X2; 0 for any other.
int32_t engineButton(uint8_t sdlButton)
{
    static const int32_t map[6] = {0, MouseLeft, MouseMiddle, MouseRight, MouseX1, MouseX2};
    return sdlButton >= 1 && sdlButton <= 5 ? map[sdlButton] : 0;
}

}  // namespace

// SDL's state mask (bit 0 left, 1 middle, 2 right, 3 X1, 4 X2) in the engine's
// order (bit 0 left, 1 right, 2 middle, 3 X1, 4 X2).
uint32_t engineButtonStateBits(uint32_t sdlMask)
{
    uint32_t bits = 0;
    if (sdlMask & SDL_BUTTON_LMASK)
        bits |= 1u << 0;
    if (sdlMask & SDL_BUTTON_RMASK)
        bits |= 1u << 1;
    if (sdlMask & SDL_BUTTON_MMASK)
        bits |= 1u << 2;
    if (sdlMask & SDL_BUTTON_X1MASK)
        bits |= 1u << 3;
    if (sdlMask & SDL_BUTTON_X2MASK)
        bits |= 1u << 4;
    return bits;
}

void SDLPlatform::dispatchToGame(UIEvent& event, const SDL_Event& raw)
{
    for (PlatformEventTranslator* translator : eventTranslators) {
        if (ky::Ref<EventTranslation> t = translator->translate(raw))
            event.translations[translator] = std::move(t);
    }
    if (game)
        game->dispatch(event);
}

void SDLPlatform::applyCursorWishes()
{
    int shown = SDL_ShowCursor(SDL_QUERY);
    if ((shown == SDL_ENABLE) != inputState.cursorVisible)
        SDL_ShowCursor(inputState.cursorVisible ? SDL_ENABLE : SDL_DISABLE);
    if (inputState.grabCursor != cursorGrabbed && window) {
        SDL_SetWindowGrab(window->sdlWindow(), inputState.grabCursor ? SDL_TRUE : SDL_FALSE);
        cursorGrabbed = inputState.grabCursor;
    }
}

bool SDLPlatform::dispatchEvents()
{
    static const uint32_t zone = probe::registerZoneName("vorl::SDLPlatform::dispatchEvents");
    static const uint32_t queueZone = probe::registerZoneName("vorl::SDLPlatform::dispatchEvents UI Queue");
    static const uint32_t eventsCounter = probe::registerZoneName("eventsCounter");
    static const uint32_t inputCounter = probe::registerZoneName("inputEventsCounter");
    static const uint32_t windowCounter = probe::registerZoneName("windowEventsCounter");
    probe::ScopedZone scope(zone);
    {
        probe::ScopedZone queueScope(queueZone);
        mainThreadQueue->runAll();
    }
    applyCursorWishes();

    uint32_t events = 0, inputEvents = 0, windowEvents = 0;
    SDL_Event event;
    while (!isQuitRequested() && SDL_PollEvent(&event)) {
        ++events;
        switch (event.type) {
        case SDL_WINDOWEVENT:
            ++windowEvents;
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
        case SDL_TEXTINPUT:
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL:
            ++inputEvents;
            break;
        default:
            break;
        }
        handleEvent(event);
    }
    probe::writeCounter(scope.token(), eventsCounter, events);
    probe::writeCounter(scope.token(), inputCounter, inputEvents);
    probe::writeCounter(scope.token(), windowCounter, windowEvents);
    return !isQuitRequested();
}

void SDLPlatform::handleEvent(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_QUIT:
        if (game)
            game->requestExit();
        else
            requestQuit();
        break;

    case SDL_WINDOWEVENT: {
        SDL_SetCursor(nullptr);
        // The alternate window style is a Windows frame style; X11 windows
        // have nothing to correct.
        switch (event.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            if (!window)
                break;
            int32_t w = event.window.data1, h = event.window.data2;
            uint32_t flags = SDL_GetWindowFlags(window->sdlWindow());
            bool plain = false;
            if ((flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP) {
                windowSettings.display = SDL_GetWindowDisplayIndex(window->sdlWindow());
                windowSettings.fullscreen = true;
            } else if (flags & SDL_WINDOW_MAXIMIZED) {
                windowSettings.maximized = true;
            } else {
                plain = true;
            }
            int32_t cw = 0, ch = 0;
            window->getWindowRasterizer().getBackBufferSize(cw, ch);
            if (cw == w && ch == h)
                break;
            window->getWindowRasterizer().resize(w, h);
            UIEvent resize;
            resize.type = UIEvent::Resize;
            resize.a = w;
            resize.b = h;
            dispatchToGame(resize, event);
            if (plain) {
                windowSettings.width = w;
                windowSettings.height = h;
                windowSettings.fullscreen = false;
                windowSettings.maximized = false;
            }
            break;
        }
        case SDL_WINDOWEVENT_MAXIMIZED:
            if (!window || (SDL_GetWindowFlags(window->sdlWindow()) & SDL_WINDOW_FULLSCREEN_DESKTOP) !=
                               SDL_WINDOW_FULLSCREEN_DESKTOP)
                windowSettings.maximized = true;
            break;
        case SDL_WINDOWEVENT_RESTORED:
            windowSettings.maximized = false;
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST: {
            UIEvent focus;
            focus.type = UIEvent::Focus;
            focus.a = event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED ? 1 : 0;
            dispatchToGame(focus, event);
            break;
        }
        default:
            break;
        }
        break;
    }

    case SDL_KEYDOWN: {
        int32_t code = engineKeyCode(event.key.keysym.sym);
        if (code < 0) {
            KY_LOG(Info) << "no keycode mapping for SDL_Keycode " << event.key.keysym.sym;
            break;
        }
        bool held = false;
        for (int32_t k : keysDown)
            held = held || k == code;
        if (!held)
            keysDown.push_back(code);
        UIEvent key;
        key.type = UIEvent::Key;
        key.a = code;
        key.b = 0;
        dispatchToGame(key, event);
        if (code == KeyReturn) {
            // SDL sends no text for Return; the UI expects a carriage return.
            UIEvent ch;
            ch.type = UIEvent::Character;
            ch.a = '\r';
            dispatchToGame(ch, event);
        }
        break;
    }

    case SDL_KEYUP: {
        int32_t code = engineKeyCode(event.key.keysym.sym);
        if (code < 0)
            break;
        for (auto it = keysDown.begin(); it != keysDown.end(); ++it) {
            if (*it == code) {
                keysDown.erase(it);
                break;
            }
        }
        UIEvent key;
        key.type = UIEvent::Key;
        key.a = code;
        key.b = 1;
        dispatchToGame(key, event);
        break;
    }

    case SDL_TEXTINPUT: {
        const char* pos = event.text.text;
        const char* end = pos + SDL_strlen(pos);
        while (pos < end) {
            UIEvent ch;
            ch.type = UIEvent::Character;
            ch.a = int32_t(ky::utf8DecodeNext(pos, end));
            dispatchToGame(ch, event);
        }
        break;
    }

    case SDL_MOUSEMOTION: {
        inputState.mouseX = event.motion.x;
        inputState.mouseY = event.motion.y;
        UIEvent motion;
        motion.type = UIEvent::MouseMotion;
        motion.a = packMousePosition(event.motion.x, event.motion.y);
        motion.b = int32_t(engineButtonStateBits(event.motion.state));
        dispatchToGame(motion, event);
        break;
    }

    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        int32_t n = engineButton(event.button.button);
        if (n == 0) {
            KY_LOG(Error) << "Unknown mouse button: " << int(event.button.button);
            break;
        }
        bool released = event.type == SDL_MOUSEBUTTONUP;
        if (released)
            inputState.buttons &= ~(1u << n);
        else
            inputState.buttons |= 1u << n;
        uint32_t state = engineButtonStateBits(SDL_GetMouseState(nullptr, nullptr));
        UIEvent button;
        button.type = UIEvent::MouseButton;
        button.a = packMousePosition(event.button.x, event.button.y);
        button.b = int32_t(state | (uint32_t(released ? n + 256 : n) << 8));
        dispatchToGame(button, event);
        break;
    }

    case SDL_MOUSEWHEEL: {
        if (event.wheel.y == 0)
            break;
        int x = 0, y = 0;
        uint32_t state = engineButtonStateBits(SDL_GetMouseState(&x, &y));
        UIEvent wheel;
        wheel.type = UIEvent::MouseWheel;
        wheel.a = packMousePosition(x, y);
        wheel.b = int32_t(state + uint32_t(event.wheel.y * 120 * 256));
        dispatchToGame(wheel, event);
        break;
    }

    default:
        break;
    }
}

}  // namespace vorl
