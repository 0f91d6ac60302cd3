// Culling a batched mesh group beside a bare loop, on Mesa: 50,000 copies
// spread over a shell around the group's origin, all in view, culled by
// cell into the pass's mapped texture buffer, beside a loop that maps one
// texture buffer and writes the same two texels per copy from a flat array.
// Each pass ends with glFinish, the group's after the fence its buffers
// wait on, so that the next pass reuses them. The window is SDL's offscreen one (EGL) unless a display is set.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "vorl/fs/Filesystem.h"
#include "render/scene/RasRen.h"
#include "render/batching/RasRenBatchedMeshGroup.h"
#include "render/scene/RasRenScene.h"
#include "vorl/render/TextureBuffer.h"
#include "vorl/render/TextureFormat.h"
#include "render/gl/GLRasterizer.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLBenchWindow.h"

namespace {

using namespace vorl;

constexpr int32_t kInstances = 50000;

struct Device : bench::GLBenchWindow {
    Device()
    {
        if (!rasterizer)
            return;
        fs = createNativeFilesystem(false);
        renderer = std::make_unique<RasRen>(*rasterizer, rasterizer->getPresenter(), fs.get(), profiler, parallelFor);
        scene = renderer->createScene();
        ky::Mat4 identity;
        ky::Ref<ren::BatchedMeshGroup> g =
            scene->createBatchedMeshGroup(renderer->getUnitQuadMesh().get(), nullptr, &identity, 0);
        group = ky::Ref<RasRenBatchedMeshGroup>(static_cast<RasRenBatchedMeshGroup*>(g.get()));
        std::mt19937 random(7);
        std::normal_distribution<float> axis(0, 1);
        for (int32_t i = 0; i < kInstances; ++i) {
            ky::Vec3<float> d{axis(random), axis(random), axis(random)};
            const float n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) + 1e-6f;
            ky::Mat4 m = ky::Mat4::fromTranslation({d.x / n * 100, d.y / n * 100, d.z / n * 100});
            group->addInstance(m);
            float texels[8] = {m.m[12], m.m[13], m.m[14], 1, 0, 0, 0, 1};
            flat.insert(flat.end(), texels, texels + 8);
            flat.insert(flat.end(), {0, 0, 0, 0});  // the record's sphere
        }
        // Six planes of a box around the shell: every cell is tested, none
        // is outside.
        for (int k = 0; k < 3; ++k)
            for (float s : {1.0f, -1.0f}) {
                ky::Plane p;
                (&p.normal.x)[k] = s;
                p.d = 1000;
                planes.push_back(p);
            }
    }
    ~Device()
    {
        group = nullptr;
        scene = nullptr;
        renderer.reset();
    }
    bool ready() const { return bool(group); }

    AsyncParallelForDriver parallelFor{1};
    ky::Ref<Filesystem> fs;
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ren::Scene> scene;
    ky::Ref<RasRenBatchedMeshGroup> group;
    std::vector<float> flat;  // 12 floats a copy, the texels first
    std::vector<ky::Plane> planes;
};

Device* openDevice(benchmark::State& state)
{
    static Device d;
    if (d.ready())
        return &d;
    state.SkipWithError("no OpenGL context");
    return nullptr;
}

void BM_BatchedGroup_Culling(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    Device& d = *device;
    for (auto _ : state) {
        d.group->doRenderCulling({0, 0, 0}, d.planes);
        d.renderer->setFrameFence(d.rasterizer->createFence());
        d.rasterizer->glFunctions().glFinish();
        d.rasterizer->endScene();
    }
    if (d.group->nearInstances() != kInstances)
        state.SkipWithError("not every copy was written");
    state.counters["retired"] = double(d.group->retiredBuffers());
    state.SetItemsProcessed(state.iterations() * kInstances);
    d.renderer->setFrameFence(nullptr);
}

void BM_BatchedGroup_BareLoop(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    Device& d = *device;
    ky::Ref<TextureBuffer> buffer = d.renderer->createTextureBuffer(TF_RGBA32F, 2 * kInstances, true, 10);
    for (auto _ : state) {
        auto* out = static_cast<float*>(buffer->map());
        for (int32_t i = 0; i < kInstances; ++i)
            std::memcpy(out + size_t(i) * 8, d.flat.data() + size_t(i) * 12, 8 * sizeof(float));
        buffer->unmap();
        buffer->finalize(2 * kInstances);
        d.rasterizer->glFunctions().glFinish();
        d.rasterizer->endScene();
    }
    state.SetItemsProcessed(state.iterations() * kInstances);
}

// Paired and interleaved: the machine is shared.
BENCHMARK(BM_BatchedGroup_Culling)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BatchedGroup_BareLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
