// An OpenGL window for the renderer's benchmarks: SDL's offscreen one (EGL)
// unless a display is set, a 3.3 core context and a vorl::ras::GLRasterizer
// started on it at 16 × 16. Without a context the rasterizer stays null and
// the benchmarks skip themselves.
#pragma once

#include <memory>

#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/profiler/Profiler.h"
#include "render/gl/GLRasterizer.h"

struct SDL_Window;

namespace vorl::bench {

// Made once, in the bench support library (support/GLBenchWindow.cpp): the
// benchmarks that draw need none of SDL's headers.
struct GLBenchWindow {
    GLBenchWindow();
    ~GLBenchWindow();
    GLBenchWindow(const GLBenchWindow&) = delete;
    GLBenchWindow& operator=(const GLBenchWindow&) = delete;

    SDL_Window* window = nullptr;
    void* context = nullptr;  // the window's SDL_GLContext
    Profiler profiler;
    ky::ThreadSafeTaskQueue queue;
    std::unique_ptr<ras::GLRasterizer> rasterizer;
};

}  // namespace vorl::bench
