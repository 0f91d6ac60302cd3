// The headless resources under threads: loaders make and drop textures and
// texture buffers while another thread does the same and the factories die
// with some still held (ThreadSanitizer and AddressSanitizer check the lock
// order and the late releases).
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "vorl/render/NullResources.h"
#include "vorl/render/TextureFormat.h"

namespace vorl {
namespace {

TEST(NullResourcesTest, ThreadsMakeAndDropWhileTheFactoriesDie)
{
    for (int round = 0; round < 20; ++round) {
        auto textures = std::make_unique<NullTextureFactory>();
        auto buffers = std::make_unique<NullTextureBufferFactory>();
        std::vector<ky::Ref<Texture>> keptTextures[2];
        std::vector<ky::Ref<TextureBuffer>> keptBuffers[2];
        auto work = [&](int id) {
            for (int i = 0; i < 200; ++i) {
                ky::Ref<Texture> t = textures->createTexture2D(TF_A8R8G8B8, i + 1, 2, 1, 7, false, 0);
                ky::Ref<TextureBuffer> b = buffers->createTextureBuffer(TF_RGBA32F, i, true, 0);
                EXPECT_EQ(t->width(), i + 1);
                EXPECT_EQ(b->getElementCount(), i);
                if (i % 10 == 0) {
                    keptTextures[id].push_back(t);
                    keptBuffers[id].push_back(b);
                }
            }
        };
        std::thread a(work, 0), b(work, 1);
        a.join();
        b.join();
        EXPECT_EQ(textures->liveCount(), 40u);
        // One thread drops what it kept while the factories die on this one.
        std::thread dropper([&] {
            keptTextures[0].clear();
            keptBuffers[0].clear();
        });
        textures.reset();
        buffers.reset();
        dropper.join();
        for (ky::Ref<Texture>& t : keptTextures[1])
            EXPECT_EQ(t->factory(), nullptr);
        for (ky::Ref<TextureBuffer>& t : keptBuffers[1])
            EXPECT_EQ(t->getFactory(), nullptr);
    }
}

}  // namespace
}  // namespace vorl
