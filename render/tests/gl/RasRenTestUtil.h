// A vorl::RasRen on the test window's rasterizer, for the renderer parts that
// need one (paged buffers, render chains, the target pool), and a fence the
// test signals by hand, standing for GPU work that is still running.
#pragma once

#include <memory>

#include "render/ras/HalObjects.h"
#include "render/scene/RasRen.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLTestUtil.h"

namespace vorl::gltest {

class RasRenFixture : public GLFixture {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        if (rasterizer)
            renderer = std::make_unique<RasRen>(*rasterizer, rasterizer->getPresenter(), files.fs(), profiler,
                                                parallelFor);
    }
    void TearDown() override
    {
        renderer.reset();
        GLFixture::TearDown();
    }

    ShaderFiles files;
    AsyncParallelForDriver parallelFor{1};
    std::unique_ptr<RasRen> renderer;
};

class HandFence : public ras::Fence {
public:
    bool isSignalled() override { return signalled; }
    bool signalled = false;
};

}  // namespace vorl::gltest
