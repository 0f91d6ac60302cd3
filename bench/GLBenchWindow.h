// An OpenGL window for the renderer's benchmarks: SDL's offscreen one (EGL)
// unless a display is set, a 3.3 core context and a vorl::ras::GLRasterizer
// started on it at 16 × 16. Without a context the rasterizer stays null and
// the benchmarks skip themselves.
#pragma once

#include <SDL.h>

#include <cstdlib>
#include <memory>

#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/gl/GLRasterizer.h"

namespace vorl::bench {

struct GLBenchWindow {
    GLBenchWindow()
    {
        if (!std::getenv("DISPLAY") && !std::getenv("SDL_VIDEODRIVER"))
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            return;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window = SDL_CreateWindow("QV bench", 0, 0, 16, 16, SDL_WINDOW_OPENGL);
        if (!window)
            return;
        context = SDL_GL_CreateContext(window);
        if (!context)
            return;
        rasterizer = std::make_unique<ras::GLRasterizer>(profiler, queue);
        rasterizer->initialize();
        rasterizer->resize(16, 16);
    }
    ~GLBenchWindow()
    {
        rasterizer.reset();
        if (context)
            SDL_GL_DeleteContext(context);
        if (window)
            SDL_DestroyWindow(window);
    }
    GLBenchWindow(const GLBenchWindow&) = delete;
    GLBenchWindow& operator=(const GLBenchWindow&) = delete;

    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    Profiler profiler;
    ky::ThreadSafeTaskQueue queue;
    std::unique_ptr<ras::GLRasterizer> rasterizer;
};

}  // namespace vorl::bench
