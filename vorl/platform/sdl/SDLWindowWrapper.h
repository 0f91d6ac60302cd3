// vorl::SDLWindowWrapper: the program's one window, its OpenGL context and the
// rasterizer that draws into it, made by the program's renderer factory
// (vorl/platform/RendererFactory.h); the presenter the renderer is built
// with. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vorl/platform/RendererFactory.h"
#include "vorl/render/Presenter.h"

struct SDL_Window;

namespace ky {
class ThreadSafeTaskQueue;
}

namespace vorl {

class Profiler;
struct WindowSettings;
namespace ras {
class Rasterizer;
}

class SDLWindowWrapper : public Presenter {
public:
    // One OpenGL context configuration; profile 1 core, 0 none.
    struct GLConfig {
        int32_t major;
        int32_t minor;
        int32_t profile;
    };
    // Tried in this order until a context can be made.
    static const GLConfig kGLConfigs[11];

    // Starts SDL video, checks the displays' colour depth, creates the window
    // and the first OpenGL context that works, and the installed factory's
    // rasterizer on it. Throws std::runtime_error (also when no factory is
    // installed), or ras::BadDriver when no context can be made or the
    // rasterizer refuses.
    SDLWindowWrapper(const std::string& title, Profiler& profiler, ky::ThreadSafeTaskQueue& mainThreadQueue,
                     const WindowSettings& settings);
    // Destroys the rasterizer, the context and the window, then stops SDL video.
    ~SDLWindowWrapper() override;

    // The rasterizer's end-of-frame step, then the buffer swap.
    void present() override;
    // The X11 window id, or null when SDL cannot tell (other video drivers).
    void* getNativeHandle();

    SDL_Window* sdlWindow() { return window; }
    ras::Rasterizer& getRasterizer() { return rasterizer->rasterizer(); }
    WindowRasterizer& getWindowRasterizer() { return *rasterizer; }
    bool usesAlternateStyle() const { return alternateStyle; }
    // 1-based number of the configuration that made the context.
    int32_t chosenConfig() const { return configNumber; }

    // "core" for 1, "compatibility" for 2, "no profile specified" otherwise.
    static const char* profileName(int32_t profile);

private:
    SDL_Window* window = nullptr;
    void* glContext = nullptr;
    bool alternateStyle = false;
    bool videoStarted = false;
    int32_t configNumber = 0;
    std::unique_ptr<WindowRasterizer> rasterizer;
};

}  // namespace vorl
