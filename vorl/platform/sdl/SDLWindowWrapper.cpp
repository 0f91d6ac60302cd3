/*
 * Brings up SDL video, the window, an OpenGL context and the rasterizer, or throws with all of it
 * undone. Each step of the constructor needs the one before it, so its catch block and the
 * destructor both release in reverse order. The context comes from the first entry of kGLConfigs
 * the driver accepts, and present() then finishes each frame on it.
 */
#include "vorl/platform/sdl/SDLWindowWrapper.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <stdexcept>

#include "ky/CommandLineOption.h"
#include "ky/Log.h"
#include "vorl/platform/WindowSettings.h"
#include "vorl/render/BadDriver.h"

namespace vorl {

namespace {

ky::CommandLineOption alternateStyleOption("", "--use-alternate-window-style", ky::OptionKind::Flag,
                                           "Use WS_OVERLAPPED and not WS_POPUP.");

// An option that find does not know counts as not set.
bool flagSet(const char* name)
{
    ky::CommandLineOption* option = ky::CommandLineOption::find(name, ky::OptionKind::Flag);
    return option && option->isSet;
}

}  // namespace

// Newest first, so the first success is the highest version on offer. The last two entries differ
// only in the profile: 3.1 is tried with the core mask, then with none.
const SDLWindowWrapper::GLConfig SDLWindowWrapper::kGLConfigs[11] = {
    {4, 6, 1}, {4, 5, 1}, {4, 4, 1}, {4, 3, 1}, {4, 2, 1}, {4, 1, 1},
    {4, 0, 1}, {3, 3, 1}, {3, 2, 1}, {3, 1, 1}, {3, 1, 0},
};

const char* SDLWindowWrapper::profileName(int32_t profile)
{
    switch (profile) {
    case 1:
        return "core";
    case 2:
        return "compatibility";
    default:
        return "no profile specified";
    }
}

SDLWindowWrapper::SDLWindowWrapper(const std::string& title, Profiler& profiler,
                                   ky::ThreadSafeTaskQueue& mainThreadQueue, const WindowSettings& settings)
{
    alternateStyle = alternateStyleOption.isSet;
    // Checked before video starts, so this throw has nothing to undo.
    RendererFactory* factory = installedRendererFactory();
    if (!factory)
        throw std::runtime_error("No renderer is installed in this program");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        throw std::runtime_error(std::string("Could not initialize video:\n") + SDL_GetError());
    videoStarted = true;
    try {
        int displays = SDL_GetNumVideoDisplays();
        for (int i = 0; i < displays; ++i) {
            SDL_DisplayMode mode;
            // A display whose mode cannot be read is logged and skipped; it does not stop the
            // start.
            if (SDL_GetDesktopDisplayMode(i, &mode) != 0) {
                const char* name = SDL_GetDisplayName(i);
                KY_LOG(Warn) << "Unable to get display mode for display #" << (i + 1) << " ("
                             << (name ? name : "") << ")";
                continue;
            }
            // A 16-bit RGB565 desktop gives 16 and is refused, while the usual 32-bit layout
            // without alpha counts as 24 and passes. One refused display is enough to stop,
            // whichever one the window would open on.
            int bits = SDL_BITSPERPIXEL(mode.format);
            if (bits < 24)
                throw std::runtime_error("One or more of your monitors are set to use " + std::to_string(bits) +
                                         "-bit mode.\nQV requires all monitors to be in True Color mode.");
        }

        int width = 1280, height = 720;
        // The saved size is used only when both sides are at least 1; 1920 by 0 falls back to 1280
        // by 720.
        if (settings.width >= 1 && settings.height >= 1) {
            width = settings.width;
            height = settings.height;
        }

        // SDL reads the buffer attributes when it creates the window, so they must be set before
        // SDL_CreateWindow. The version and profile are set again for each attempt below.
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 6);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, flagSet("--gl-debug") ? SDL_GL_CONTEXT_DEBUG_FLAG : 0);

        uint32_t flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
        // Fullscreen wins when both settings are saved.
        if (settings.fullscreen)
            flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        else if (settings.maximized)
            flags |= SDL_WINDOW_MAXIMIZED;
        // The macro packs the display number into a "centred" marker, so one value serves for both
        // x and y.
        int position = int(SDL_WINDOWPOS_CENTERED_DISPLAY(settings.display));
        window = SDL_CreateWindow(title.c_str(), position, position, width, height, flags);
        if (!window)
            throw std::runtime_error(std::string("SDL_CreateWindow failed:\n") + SDL_GetError());
        if (settings.fullscreen)
            SDL_RaiseWindow(window);

        const int32_t count = int32_t(sizeof kGLConfigs / sizeof kGLConfigs[0]);
        for (int32_t i = 0; i < count && !glContext; ++i) {
            const GLConfig& c = kGLConfigs[i];
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, c.major);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, c.minor);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, c.profile == 1 ? SDL_GL_CONTEXT_PROFILE_CORE : 0);
            glContext = SDL_GL_CreateContext(window);
            if (glContext) {
                // If 4.6 down to 4.0 all fail and 3.3 works, i is 7 and the log reads 8/11.
                configNumber = i + 1;
                KY_LOG(Info) << "Successfully created context with configuration " << (i + 1) << "/" << count
                             << ": v" << c.major << "." << c.minor << " (" << profileName(c.profile) << ")";
            }
        }
        // Thrown as BadDriver so that SDLPlatform::createWindow can add its advice on drivers. The
        // SDL error text comes from the last attempt.
        if (!glContext)
            throw ras::BadDriver(std::string("Unable to start graphics system: ") + SDL_GetError());
        if (alternateStyle)
            KY_LOG(Info) << "Using alternate (WS_OVERLAPPED instead of WS_POPUP) window style";

        // SDL_GL_CreateContext has left the context current on this thread, so the rasterizer can
        // use OpenGL from its construction.
        rasterizer = factory->makeWindowRasterizer(profiler, mainThreadQueue);
        // The size is asked for again because a fullscreen or maximized window need not have the
        // size requested.
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        KY_LOG(Info) << "initial size " << w << "x" << h;
        rasterizer->resize(w, h);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the clean-up is done here. The
        // rasterizer member would be destroyed by itself, but only after the context had gone,
        // hence the explicit reset first.
        rasterizer.reset();
        if (glContext)
            SDL_GL_DeleteContext(glContext);
        if (window)
            SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        throw;
    }
}

SDLWindowWrapper::~SDLWindowWrapper()
{
    rasterizer.reset();
    if (glContext)
        SDL_GL_DeleteContext(glContext);
    if (window)
        SDL_DestroyWindow(window);
    // SDL counts subsystem starts, so this balances the constructor's one start and leaves SDL's
    // events running.
    if (videoStarted)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void SDLWindowWrapper::present()
{
    // The rasterizer must finish the frame before the swap, or its last work would miss the buffer
    // being shown.
    rasterizer->endFrame();
    SDL_GL_SwapWindow(window);
}

void* SDLWindowWrapper::getNativeHandle()
{
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo checks this version to learn the caller's struct layout and fails if it
    // is not filled in.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info))
        return nullptr;
#if defined(SDL_VIDEO_DRIVER_X11)
    // The X11 id is a number carried in a pointer; it must not be dereferenced.
    if (info.subsystem == SDL_SYSWM_X11)
        return reinterpret_cast<void*>(uintptr_t(info.info.x11.window));
#endif
    return nullptr;
}

}  // namespace vorl
