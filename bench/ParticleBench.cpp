// The particle path beside bare drawing, on Mesa: 100,000 records of two
// elements (position and size, colour) a frame, written into 25 groups of
// 4,000 through allocate, given chunks by preCommit, copied by commit and
// drawn by render (25 instanced draws), beside one memcpy of the same bytes
// into a mapped texture buffer and one instanced draw of 100,000 with the
// same program. Each frame ends with glFinish. The argument is the sort
// mode: 4 (no sort, the goal's case) or 0 (farthest first). The window is
// SDL's offscreen one (EGL) unless a display is set.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vorl/fs/Filesystem.h"
#include "vorl/geometry/Frustum.h"
#include "render/ras/HalObjects.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/particles/RasRenParticleEngine.h"
#include "render/vt/RasRenPagedBuffer.h"
#include "vorl/render/TextureBuffer.h"
#include "vorl/render/TextureFormat.h"
#include "render/gl/GLRasterizer.h"
#include "vorl/resources/Material.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLBenchWindow.h"

namespace {

using namespace vorl;

// Must stay a multiple of kPerGroup: the number of groups is the integer quotient, 100,000 / 4,000
// = 25, and a remainder would be counted as items but never drawn.
constexpr uint64_t kRecords = 100000;
constexpr uint64_t kPerGroup = 4000;
// An element is one RGBA32F texel of 16 bytes, so a record is 32 bytes or 8 floats. The shader's
// "* 2" and the stride of 8 where the source is filled repeat this number and must change with it.
constexpr uint64_t kRecordSize = 2;  // elements

// The x of u_InstanceBufferParams is the first texel of a draw's records. With x = 8000, instance
// 3 starts at 8000 + 3 * 2 = 8006, and takes position and size from texel 8006 and colour from
// 8007.
const char kVs[] = R"(#version 330 core
uniform mat4 u_WorldViewProjTransform;
uniform ivec4 u_InstanceBufferParams;
uniform samplerBuffer u_ParticleInstanceData;
in vec3 a_Position;
out vec4 v_Color;
void main()
{
    int base = u_InstanceBufferParams.x + gl_InstanceID * 2;
    vec4 p = texelFetch(u_ParticleInstanceData, base);
    v_Color = texelFetch(u_ParticleInstanceData, base + 1);
    gl_Position = u_WorldViewProjTransform * vec4(p.xyz + a_Position * p.w, 1.0);
}
)";
const char kPs[] = R"(#version 330 core
in vec4 v_Color;
out vec4 fragColor;
void main()
{
    fragColor = v_Color;
}
)";
// Depth is neither read nor written, so overlapping quads don't hide one another and the order of
// the records doesn't change how many fragments are shaded.
const char kEffects[] = R"({"effects": [
  {"name": "bench_particle", "hdr": false, "transparent": true, "techniques": [
     {"name": "Default", "vertex": "p.vs", "pixel": "p.ps",
      "depth": {"read": false, "write": false, "compare": "always"}, "rast": {"cullmode": "none"}}]}]})";

// What both rows draw with: the window's rasterizer, a renderer on top of it, and the source
// records. The renderer is given the rasterizer, fs and parallelFor by reference or pointer, so
// these have to outlive it.
struct Device : bench::GLBenchWindow {
    Device()
    {
        // Leaves renderer null, which ready() then reports; nothing has been written to disk yet.
        if (!rasterizer)
            return;
        // The process id keeps two runs at the same time out of each other's files.
        dir = std::filesystem::temp_directory_path() / ("qv-particle-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "shaders");
        // Each stream is a temporary that closes at the end of its statement, so the files are
        // complete before the mount and loadEffects read them.
        std::ofstream(dir / "shaders" / "p.vs") << kVs;
        std::ofstream(dir / "shaders" / "p.ps") << kPs;
        std::ofstream(dir / "shaders" / "bench.json") << kEffects;
        fs = createNativeFilesystem(false);
        fs->mount(dir.string(), "/", false);
        renderer = std::make_unique<RasRen>(*rasterizer, rasterizer->getPresenter(), fs.get(), profiler, parallelFor);
        renderer->loadEffects("/shaders/bench.json");
        source.resize(kRecords * kRecordSize * 4);
        for (uint64_t i = 0; i < kRecords; ++i) {
            float* r = source.data() + i * 8;
            // The transforms are identity, so these are clip-space values: x and y run from -1 to
            // just under 1, z from 0 to 0.6. As 317 and 211 are primes, an x, y pair returns only
            // after 317 * 211 = 66,887 records.
            const float at[8] = {float(i % 317) / 158.5f - 1, float(i % 211) / 105.5f - 1, float(i % 7) * 0.1f,
                                 0.01f, 1, float(i % 5) / 5, 0, 1};
            std::memcpy(r, at, sizeof at);
        }
    }
    ~Device()
    {
        // Goes first, while the filesystem, the driver and the base's rasterizer still exist.
        renderer.reset();
        std::error_code ignored;
        // The overload with an error code doesn't throw for a file it can't remove, which would
        // end the program inside a destructor.
        std::filesystem::remove_all(dir, ignored);
    }
    bool ready() const { return renderer && renderer->findEffect("bench_particle", false); }

    std::filesystem::path dir;
    AsyncParallelForDriver parallelFor{1};
    ky::Ref<Filesystem> fs;
    std::unique_ptr<RasRen> renderer;
    std::vector<float> source;
};

Device* openDevice(benchmark::State& state)
{
    // Built on the first call and shared by the rows after it, so shader loading and filling the
    // source stay out of the timed loops.
    static Device d;
    if (d.ready())
        return &d;
    // Only marks the row as failed; the caller must still return on the null pointer.
    state.SkipWithError("no OpenGL context or effect");
    return nullptr;
}

void BM_Particles_PreCommitCommitRender(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    Device& d = *device;
    RasRenParticleEngine& engine = d.renderer->getParticleEngine();
    ky::Ref<ren::ParticleSystem> system = d.renderer->createParticleSystem(nullptr, nullptr);
    ky::Ref<ren::ParticleGroupCollection> collection = system->createGroupCollection(false);
    std::vector<ky::Ref<ren::ParticleGroup>> groups;
    // The groups are made once and refilled each frame, so their creation isn't timed.
    for (uint64_t g = 0; g < kRecords / kPerGroup; ++g) {
        Material m(MaterialData::create("bench_particle"));
        groups.push_back(collection->createGroup(kRecordSize, m, "Default", int32_t(state.range(0)), 1e6f));
        groups.back()->setBounds(0, 0, 0, 2);
    }
    // An unchecked downcast, which holds because the system came from a RasRen; render is called
    // through the concrete type.
    auto* c = static_cast<RasRenParticleGroupCollection*>(collection.get());
    const ky::Mat4 identity;
    const auto* bytes = reinterpret_cast<const char*>(d.source.data());
    // 4,000 * 2 * 16 = 128,000 bytes. Group 24 starts at 3,072,000 and ends at 3,200,000, exactly
    // the size of the source.
    const uint64_t groupBytes = kPerGroup * kRecordSize * 16;
    int64_t drawn = 0;
    for (auto _ : state) {
        // The calls of a frame keep this order: room is filled before preCommit, commit comes
        // before endUpdates, and render follows once the updates are closed.
        engine.beginFrame();
        for (size_t g = 0; g < groups.size(); ++g) {
            void* room = groups[g]->allocate(kPerGroup);
            if (!room) {
                state.SkipWithError("no room");
                return;
            }
            std::memcpy(room, bytes + g * groupBytes, groupBytes);
        }
        c->preCommit();
        c->commit({0, 0, -5}, ky::Frustum{});
        engine.endUpdates();
        // Overwritten each frame, so the "draws" counter is the last frame's count and not a sum.
        drawn = c->render(identity, identity, identity, {0, 0, -5}, identity, 16, 16, 1, 0);
        // Waits for the drawing to end, so the iteration's time includes it. The fence made next
        // therefore follows work that is already complete.
        d.rasterizer->glFunctions().glFinish();
        d.renderer->setFrameFence(d.rasterizer->createFence());
        d.rasterizer->endScene();
        engine.endFrame();
    }
    state.counters["draws"] = double(drawn);
    state.SetItemsProcessed(state.iterations() * int64_t(kRecords));
    // The device outlives this row, so the last frame's fence is taken back from the renderer
    // before another row uses it.
    d.renderer->setFrameFence(nullptr);
}

void BM_Particles_BareMemcpyAndOneDraw(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    Device& d = *device;
    ras::Rasterizer& r = *d.rasterizer;
    ky::Ref<RasRenEffect> effect = d.renderer->findEffect("bench_particle", false);
    effect->selectTechnique("Default");
    RasRenTechnique& t = *effect->getCurrentTechnique();
    ras::ShaderParameterRegistry& registry = r.getShaderParameterRegistry();
    // Looked up once, outside the loop, by the uniform's name without its u_ prefix.
    const int32_t wvp = registry.getIndex("WorldViewProjTransform");
    const int32_t params = registry.getIndex("InstanceBufferParams");
    const int32_t data = registry.getIndex("ParticleInstanceData");
    // The length is in texels: 100,000 * 2 = 200,000, which at 16 bytes each is the 3,200,000
    // bytes copied below.
    ky::Ref<TextureBuffer> buffer =
        d.renderer->createTextureBuffer(TF_RGBA32F, int32_t(kRecords * kRecordSize), true, ras::MemoryParticles);
    ky::Ref<Mesh> quad = d.renderer->getUnitQuadMesh();
    const ky::Mat4 identity;
    const int32_t zero[4] = {0, 0, 0, 0};
    for (auto _ : state) {
        void* p = buffer->map();
        if (!p) {
            state.SkipWithError("no mapping");
            return;
        }
        std::memcpy(p, d.source.data(), kRecords * kRecordSize * 16);
        // The mapping is closed before the draw, as GL doesn't let a draw read a buffer that is
        // mapped in the ordinary way.
        buffer->unmap();
        buffer->finalize(int32_t(kRecords * kRecordSize));
        t.getParameterBlock()->setMatrix4(wvp, identity.m);
        // Base 0, because one draw covers the whole buffer and instance i reads texels 2i and 2i +
        // 1.
        t.getParameterBlock()->setInt4(params, zero);
        t.getTextureBlock()->setTextureBuffer(data, buffer.get());
        t.apply();
        r.setIndexBuffer(quad->indexBuffer());
        r.setVertexBuffer(quad->vertexBuffer().get());
        // One quad of 4 vertices and 2 triangles, repeated for 100,000 instances.
        r.drawIndexedPrimitiveInstanced(ras::PrimitiveTriangles, 0, 0, 4, 0, 2, int32_t(kRecords));
        d.rasterizer->glFunctions().glFinish();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kRecords));
}

// Paired and interleaved: ours, the anchor, ours, ...
BENCHMARK(BM_Particles_PreCommitCommitRender)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Particles_BareMemcpyAndOneDraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Particles_PreCommitCommitRender)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Particles_BareMemcpyAndOneDraw)->Unit(benchmark::kMicrosecond);
// The sorted mode does ordering work that the bare row has no equivalent for, so its time is not a
// like-for-like ratio.
BENCHMARK(BM_Particles_PreCommitCommitRender)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
