// A vorl::RasRen on the stock content's "Post" effect and one render chain
// drawing into an output target of its own, for the tests of the chain's
// stages.
#pragma once

#include <memory>
#include <vector>

#include "vorl/fs/Filesystem.h"
#include "render/scene/RasRen.h"
#include "render/viewport/RasRenRenderChain.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLTestUtil.h"

namespace vorl::gltest {

class PostChainFixture : public GLFixture {
protected:
    // The stock content lies in `media`. False (the test skips) without a
    // window.
    bool startChain(const std::string& media, int width, int height, bool hdr, bool ambientOcclusion)
    {
        GLFixture::SetUp();
        if (!window || !context)
            return false;
        if (!rasterizer)
            start();
        fs = createNativeFilesystem();
        fs->mount(media, "/", false);
        renderer = std::make_unique<RasRen>(*rasterizer, rasterizer->getPresenter(), fs.get(), profiler, parallelFor);
        renderer->loadEffects("/shaders/post.json");
        const int32_t format = TF_A8R8G8B8;
        const bool srgb = false;
        output = rasterizer->createRenderTarget(1, &format, &srgb, TF_D0, width, height, 1, 7);
        ky::Ref<ren::RenderChain> made = renderer->createRenderChain(1, hdr, nullptr, nullptr);
        chain = ky::Ref<RasRenRenderChain>(dynamic_cast<RasRenRenderChain*>(made.get()));
        chain->setAmbientOcclusion(ambientOcclusion);
        chain->setOutputTarget(output);
        chain->updateTargets();
        return true;
    }
    void TearDown() override
    {
        chain = nullptr;
        output = nullptr;
        renderer.reset();
        GLFixture::TearDown();
    }
    // One attachment's pixels as GL packs them.
    std::vector<uint8_t> read(ras::RenderTarget* target, int attachment, size_t bytesPerPixel = 4)
    {
        std::vector<uint8_t> px(size_t(target->getWidth()) * size_t(target->getHeight()) * bytesPerPixel);
        gl().glFinish();
        EXPECT_TRUE(target->readPixels(attachment, px.data()));
        return px;
    }

    ky::Ref<Filesystem> fs;
    AsyncParallelForDriver parallelFor{1};
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ras::RenderTarget> output;
    ky::Ref<RasRenRenderChain> chain;
};

}  // namespace vorl::gltest
