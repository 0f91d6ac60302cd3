// vorl::RasRen: the renderer drawn through the window's rasterizer, which the
// game framework builds by default. Each frame is beginFrame, the game's
// drawing, then present, which hands the frame to the presenter (the window).
// Main thread only.
#pragma once

#include "ky/Ref.h"
#include "vorl/render/Renderer.h"

namespace vorl {

class AsyncParallelForDriver;
class Filesystem;
class Presenter;
class Profiler;
namespace ras {
class Rasterizer;
}

class RasRen : public ren::Renderer {
public:
    RasRen(ras::Rasterizer& rasterizer, Presenter& presenter, ky::RefNoCount<Filesystem> filesystem,
           Profiler& profiler, AsyncParallelForDriver& parallelFor);
    ~RasRen() override;

    void loadEffects(ky::StringRange effectListPath) override;
    void beginFrame() override;
    void present() override;

private:
    ras::Rasterizer* rasterizer;
    Presenter* presenter;
    ky::Ref<Filesystem> filesystem;
    Profiler* profiler;
    AsyncParallelForDriver* parallelFor;
};

}  // namespace vorl
