// vorl::RendererFactory: how the engine reaches the rasterizer of its window
// and the renderer vorl::Game draws with by default, both of which live in the
// render library above vorl. A program that draws installs one factory before
// its window opens (render's OpenGL one, vorl::installGLRenderer); a program
// that installs none (a headless server, the engine's own tests) draws only
// through a renderer of its own making, such as vorl::ren::NullRenderer, and
// asking it for a window is a fatal error ("No renderer is installed in this
// program").
//
//   vorl::installGLRenderer();              // the program's main, first thing
//   ...
//   platform.getWindow();                   // makeWindowRasterizer on its context
//   game.createRenderer();                  // Game::makeRenderer: makeRenderer
//
// Threads: install before the main loop starts; every call of the factory and
// of the rasterizers it makes runs on the main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "ky/Ref.h"

namespace ky {
class ThreadSafeTaskQueue;
}

namespace vorl {

class AsyncParallelForDriver;
class Filesystem;
class Presenter;
class Profiler;
namespace ras {
class Rasterizer;
}
namespace ren {
class Renderer;
}

// The window's rasterizer as the window wrapper, its event dispatch and the
// platform services see it. Destroying it frees the rasterizer's GPU objects,
// so the window's context must still be current.
class WindowRasterizer {
public:
    virtual ~WindowRasterizer() = default;
    // What renderers draw through.
    virtual ras::Rasterizer& rasterizer() = 0;
    // The back buffer's size in pixels, and a new size to draw at.
    virtual void getBackBufferSize(int32_t& width, int32_t& height) const = 0;
    virtual void resize(int32_t width, int32_t height) = 0;
    // The rasterizer's end of a frame, just before the window swaps buffers:
    // the back buffer goes to the window's framebuffer.
    virtual void endFrame() = 0;
    virtual bool isNvidia() const = 0;
};

class RendererFactory {
public:
    virtual ~RendererFactory() = default;
    // The rasterizer of a window whose OpenGL context was just made current,
    // initialised but not yet sized. Throws ras::BadDriver when the driver
    // lacks what the rasterizer needs.
    virtual std::unique_ptr<WindowRasterizer> makeWindowRasterizer(Profiler& profiler,
                                                                   ky::ThreadSafeTaskQueue& mainThreadQueue) = 0;
    // vorl::Game's default renderer, owned by the caller: drawn through the
    // window's rasterizer and presented by the window.
    virtual ren::Renderer* makeRenderer(ras::Rasterizer& rasterizer, Presenter& presenter,
                                        ky::RefNoCount<Filesystem> filesystem, Profiler& profiler,
                                        AsyncParallelForDriver& parallelFor) = 0;
};

// The program's factory, not owned: it must outlive every window and
// renderer it makes. Null removes it.
void installRendererFactory(RendererFactory* factory);
// The installed factory, or null.
RendererFactory* installedRendererFactory();

}  // namespace vorl
