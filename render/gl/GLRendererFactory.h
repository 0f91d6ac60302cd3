// vorl::GLRendererFactory: the renderer factory of a program that draws. Its
// windows' rasterizer is the OpenGL one (vorl::ras::GLRasterizer) and
// vorl::Game's default renderer is vorl::RasRen over it. A program installs
// it once, before its window opens:
//
//   int main(int argc, char** argv)
//   {
//       vorl::installGLRenderer();
//       return vorl::programEntry(argc, argv);
//   }
//
// Threads: the main thread, like the window it serves.
#pragma once

#include <memory>

#include "vorl/platform/RendererFactory.h"

namespace vorl {

class GLRendererFactory : public RendererFactory {
public:
    std::unique_ptr<WindowRasterizer> makeWindowRasterizer(Profiler& profiler,
                                                           ky::ThreadSafeTaskQueue& mainThreadQueue) override;
    ren::Renderer* makeRenderer(ras::Rasterizer& rasterizer, Presenter& presenter,
                                ky::RefNoCount<Filesystem> filesystem, Profiler& profiler,
                                AsyncParallelForDriver& parallelFor) override;
};

// Installs the process's one GLRendererFactory (vorl::installRendererFactory);
// a later call installs the same one again.
void installGLRenderer();

}  // namespace vorl
