// The client's animation world beside a bare loop: 1,000 components of a
// 40-bone chain playing a 30-frame animation (every bone keyed), advanced
// updated and committed by vorl::AnimationWorld once a frame on the calling thread,
// beside a plain loop that does the same work by hand: the blend of two
// keys per bone (nlerp and a lerp), the bone matrix, its parent's product
// and the skin product (bone, inverse bind, mesh placement). The meshes
// are empty (no renderer runs): what is measured is the client's side. The
// goal is within 1.3 times the bare loop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "client/effects/AnimTree.h"
#include "client/effects/AnimationWorld.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/Scene.h"
#include "vorl/resources/VexaRecords.h"

namespace {

using namespace vorl;

// Both benchmarks use these sizes, so one iteration poses 1000 * 40 = 40,000 bones and their items
// per second compare directly as bones per second.
constexpr int kComponents = 1000;
constexpr int kBones = 40;
constexpr int kFrames = 30;

// Bone i hangs from bone i - 1 and the root has parent -1, so a parent comes before its child. The
// bare loop relies on this order and never reads the parent field.
ky::Ref<AnimSkeleton> chain()
{
    ky::Ref<AnimSkeleton> s(new AnimSkeleton);
    for (int i = 0; i < kBones; ++i) {
        AnimBone b;
        b.name = "b" + std::to_string(i);
        b.parent = i - 1;
        b.translation = {0, 1, 0};
        b.rotation = {0, 0, 0, 1};
        // Sixteen floats that the bare loop copies unchanged into a ky::Mat4 as the inverse bind.
        // The last four hold the offset: bone 3 gets y = -3.
        b.matrix4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, float(-i), 0, 1};
        s->bones.push_back(b);
    }
    return s;
}

// Transforms are stored frame by frame, bone i of frame f at f * kBones + i, 1,200 in all. The
// bare loop indexes them that way, so the frame loop has to stay the outer one.
ky::Ref<Animation> sway()
{
    ky::Ref<Animation> a(new Animation);
    a->name = "sway";
    for (int i = 0; i < kBones; ++i)
        a->boneNames.push_back("b" + std::to_string(i));
    a->frameCount = kFrames;
    // 30 frames at 30 / 1 a second make a one-second loop, so a step of 1/60 s moves playback by
    // half a frame.
    a->rateNumerator = 30;
    a->rateDenominator = 1;
    for (int f = 0; f < kFrames; ++f)
        for (int i = 0; i < kBones; ++i) {
            // The swing about z stays within 0.05 radians, and the f + i phase gives neighbouring
            // bones different keys within a frame.
            const ky::Quat<float> q = ky::Quat<float>::fromAxisAngle({0, 0, 1}, 0.05f * std::sin(0.2f * float(f + i)));
            AnimTransform t;
            t.translation = {0, 1, 0};
            t.rotation = {q.x, q.y, q.z, q.w};
            a->transforms.push_back(t);
        }
    return a;
}

void BM_AnimationWorld_Update(benchmark::State& state)
{
    ren::NullRenderer renderer;
    AnimationWorld world(renderer.createScene(), nullptr);
    AnimationComponentSpec spec;
    spec.skeleton = chain();
    AnimationComponentSpec::MeshEntry entry;
    for (int i = 0; i < kBones; ++i)
        entry.bones.push_back(i);
    spec.meshEntries.push_back(entry);
    spec.lodStarts = {0};
    ky::Ref<BoundAnimation> bound(new BoundAnimation(sway(), spec.skeleton));
    // Declared after the world and the spec, so destroyed before them; each component is handed a
    // pointer to both.
    std::vector<std::unique_ptr<AnimationComponent>> components;
    for (int c = 0; c < kComponents; ++c) {
        auto component = std::make_unique<AnimationComponent>(nullptr, nullptr, &spec,
                                                               ky::Mat4::fromTranslation({float(c), 0, 0}));
        component->setAnimTree(std::make_unique<AnimTree>(
            std::make_unique<AnimPlaybackNode>(bound, nullptr, std::vector<AnimEvent>{}, true, 1, true)));
        component->visible = true;
        component->setWorld(&world, nullptr);
        components.push_back(std::move(component));
    }
    for (auto _ : state) {
        world.advance(1.0f / 60.0f);
        world.update();
        world.commit();
        benchmark::DoNotOptimize(components.back()->getBoneMatrices().data());
    }
    state.SetItemsProcessed(state.iterations() * kComponents * kBones);
}

void BM_AnimationWorld_BareLoop(benchmark::State& state)
{
    ky::Ref<AnimSkeleton> skeleton = chain();
    ky::Ref<Animation> animation = sway();
    std::vector<ky::Mat4> inverseBind(kBones);
    for (int i = 0; i < kBones; ++i)
        std::memcpy(inverseBind[size_t(i)].m, skeleton->bones[size_t(i)].matrix4.data(), sizeof(float) * 16);
    std::vector<float> positions(kComponents, 0);
    // Flat arrays: bone i of component c is at c * kBones + i.
    std::vector<ky::Mat4> bones(size_t(kComponents) * kBones);
    std::vector<ky::Mat4> skins(size_t(kComponents) * kBones);
    const ky::Mat4 placement;
    for (auto _ : state) {
        for (int c = 0; c < kComponents; ++c) {
            float& x = positions[size_t(c)];
            // Half a frame a step, the same pace as 1/60 s in the other benchmark. 29.5 + 0.5
            // wraps to 0, so f stays within 0 to 29.
            x = std::fmod(x + 30.0f / 60.0f, float(kFrames));
            const int f = int(x);
            // The last frame blends back into the first: at x = 29.5, f is 29, g is 0 and t is
            // 0.5.
            const int g = f + 1 < kFrames ? f + 1 : 0;
            const float t = x - float(f);
            const ky::Mat4 world = ky::Mat4::fromTranslation({float(c), 0, 0});
            ky::Mat4* out = &bones[size_t(c) * kBones];
            for (int i = 0; i < kBones; ++i) {
                const AnimTransform& a = animation->transforms[size_t(f * kBones + i)];
                const AnimTransform& b = animation->transforms[size_t(g * kBones + i)];
                const ky::Quat<float> q = ky::Quat<float>::nlerp({a.rotation[0], a.rotation[1], a.rotation[2], a.rotation[3]},
                                                                 {b.rotation[0], b.rotation[1], b.rotation[2], b.rotation[3]}, t);
                const ky::Vec3<float> p{a.translation[0] * (1 - t) + b.translation[0] * t,
                                        a.translation[1] * (1 - t) + b.translation[1] * t,
                                        a.translation[2] * (1 - t) + b.translation[2] * t};
                const ky::Mat4 local = ky::Quat<float>::toMat4(q, p);
                // The root takes the component's placement, and each later bone multiplies the
                // matrix just written for its parent, so the bones must be computed in ascending
                // order. This holds only for a single chain; a branching skeleton would need the
                // parent index.
                out[i] = i == 0 ? world * local : out[i - 1] * local;
                skins[size_t(c) * kBones + size_t(i)] = out[i] * inverseBind[size_t(i)] * placement;
            }
        }
        benchmark::DoNotOptimize(skins.data());
    }
    state.SetItemsProcessed(state.iterations() * kComponents * kBones);
}

BENCHMARK(BM_AnimationWorld_Update)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnimationWorld_BareLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
