// The renderer benchmarks' window: SDL's offscreen driver unless a display is
// set, a 3.3 core context, and the rasterizer started on it at 16 × 16.
#include "bench/GLBenchWindow.h"

#include <SDL.h>

#include <cstdlib>

namespace vorl::bench {

GLBenchWindow::GLBenchWindow()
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

GLBenchWindow::~GLBenchWindow()
{
    rasterizer.reset();
    if (context)
        SDL_GL_DeleteContext(context);
    if (window)
        SDL_DestroyWindow(window);
}

}  // namespace vorl::bench
