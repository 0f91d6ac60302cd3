// Scenes without a renderer: the live lists and scene indices, the frame's
// queue of additions, removals and LOD membership changes, LOD conflicts, the
// LOD measure, and draw-call slots of mesh instances.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/profiler/Profiler.h"
#include "render/scene/RasMesh.h"
#include "render/scene/RasRenLODGroup.h"
#include "render/scene/RasRenMeshInstance.h"
#include "render/scene/RasRenOccluder.h"
#include "render/scene/RasRenScene.h"
#include "vorl/render/VertexFormat.h"
#include "render/gl/GLRasterizer.h"
#include "vorl/tests/LogCapture.h"

namespace vorl {
namespace {

// Meshes need a factory; buffers reach GL only when drawn, so no context.
struct Meshes {
    Profiler profiler;
    ky::ThreadSafeTaskQueue queue;
    ras::GLRasterizer rasterizer{profiler, queue};
    RasMeshFactory factory{rasterizer};

    // A unit quad in z = 0 from (x0, y0), with the given groups' counts
    // (each group one triangle range of the same two triangles).
    ky::Ref<Mesh> quad(std::vector<int32_t> counts = {2}, float size = 1)
    {
        float v[] = {0, 0, 0, size, 0, 0, size, size, 0, 0, size, 0};
        uint16_t idx[] = {0, 1, 2, 0, 2, 3};
        auto vb = factory.createVertexBuffer(Position3, 4, 0, 0);
        vb->setData(v, sizeof v);
        auto ib = factory.createIndexBuffer(IF_UInt16, 6, 0, 0);
        ib->setData(idx, sizeof idx);
        std::vector<MeshMaterialGroup> groups;
        for (size_t i = 0; i < counts.size(); ++i) {
            MeshMaterialGroup g;
            g.name = "Group" + std::to_string(i);
            g.firstIndex = 0;
            g.primitiveCount = counts[i];
            groups.push_back(g);
        }
        return factory.createMesh(vb.get(), ib.get(), groups.data(), int32_t(groups.size()));
    }
};

struct RasRenSceneTest : ::testing::Test {
    Meshes meshes;
    ky::Ref<Mesh> mesh = meshes.quad();
    ky::Ref<RasRenScene> scene{new RasRenScene(nullptr, nullptr)};

    ky::Ref<RasRenMeshInstance> add()
    {
        ky::Ref<ren::MeshInstance> m = scene->createMeshInstance(mesh.get(), nullptr, nullptr, 0);
        return ky::Ref<RasRenMeshInstance>(static_cast<RasRenMeshInstance*>(m.get()));
    }
    ky::Ref<RasRenLODGroup> group()
    {
        ky::Ref<ren::LODGroup> g = scene->createLODGroup();
        return ky::Ref<RasRenLODGroup>(static_cast<RasRenLODGroup*>(g.get()));
    }
    // Every instance is listed once, in the group it names, at its index.
    void expectConsistent()
    {
        for (size_t i = 0; i < scene->meshInstances.size(); ++i) {
            RasRenMeshInstance* m = scene->meshInstances[i].get();
            EXPECT_EQ(m->sceneIndex, int64_t(i));
            int listed = 0;
            for (auto& g : scene->lodGroups)
                for (RasRenMeshInstance* member : g->instances)
                    listed += member == m;
            EXPECT_EQ(listed, m->lodGroup ? 1 : 0) << "instance " << i;
            if (m->lodGroup) {
                EXPECT_TRUE(m->lodGroup->lists(m)) << "instance " << i;
            }
        }
    }
};

TEST_F(RasRenSceneTest, NewSceneHasItsDefaultGroupAndInstancesJoinIt)
{
    ASSERT_EQ(scene->lodGroups.size(), 1u);
    auto a = add();
    auto b = add();
    EXPECT_EQ(a->sceneIndex, 0);
    EXPECT_EQ(b->sceneIndex, 1);
    EXPECT_EQ(a->lodGroup, scene->defaultLODGroup());
    EXPECT_EQ(scene->defaultLODGroup()->instances, (std::vector<RasRenMeshInstance*>{a.get(), b.get()}));
    EXPECT_EQ(scene->getTime(), 0.0);
    expectConsistent();
}

TEST_F(RasRenSceneTest, RemovingTheMiddleInstanceMovesTheLastIntoItsPlace)
{
    auto a = add();
    auto b = add();
    auto c = add();
    b->removeFromScene();
    ASSERT_EQ(scene->meshInstances.size(), 2u);
    EXPECT_EQ(scene->meshInstances[0], a);
    EXPECT_EQ(scene->meshInstances[1], c);
    EXPECT_EQ(b->sceneIndex, -1);
    EXPECT_EQ(b->scene, nullptr);
    expectConsistent();
    // A second removal of a removed instance touches nothing.
    b->removeFromScene();
    EXPECT_EQ(scene->meshInstances.size(), 2u);
}

TEST_F(RasRenSceneTest, AStaleSceneIndexIsLoggedAndRepaired)
{
    auto a = add();
    auto b = add();
    auto c = add();
    b->sceneIndex = 7;
    test::LogCapture log;
    b->removeFromScene();
    int lines = 0;
    for (const std::string& l : log.lines)
        lines += l.find("RasRenScene::removeMesh - Invalid scene index encountered.") != std::string::npos;
    EXPECT_EQ(lines, 1);
    ASSERT_EQ(scene->meshInstances.size(), 2u);
    EXPECT_EQ(scene->meshInstances[0], a);
    EXPECT_EQ(scene->meshInstances[1], c);
    expectConsistent();
}

TEST_F(RasRenSceneTest, ChangesDuringAFrameWaitForItsEnd)
{
    auto a = add();
    scene->beginFrame();
    auto b = add();
    auto g = group();
    ky::Ref<ren::Occluder> o = scene->createOccluder();
    EXPECT_EQ(b->sceneIndex, -1);
    EXPECT_EQ(scene->meshInstances.size(), 1u);
    EXPECT_EQ(scene->lodGroups.size(), 1u);
    EXPECT_TRUE(scene->occluders.empty());
    // Made and let go in the same frame: appended at the end, then removed.
    {
        auto gone = add();
        gone->removeFromScene();
    }
    a->removeFromScene();
    EXPECT_EQ(scene->meshInstances.size(), 1u);
    o->removeFromScene();
    scene->endFrame();
    ASSERT_EQ(scene->meshInstances.size(), 1u);
    EXPECT_EQ(scene->meshInstances[0], b);
    EXPECT_EQ(scene->lodGroups.size(), 2u);
    EXPECT_TRUE(scene->occluders.empty());
    EXPECT_EQ(scene->defaultLODGroup()->instances, std::vector<RasRenMeshInstance*>{b.get()});
    expectConsistent();
}

TEST_F(RasRenSceneTest, ALODChangeInAFrameAppliesOnceAtItsEnd)
{
    auto a = add();
    auto g = group();
    scene->beginFrame();
    a->setLODGroup(g.get(), 1, 2);
    EXPECT_EQ(scene->defaultLODGroup()->instances.size(), 1u);
    EXPECT_TRUE(g->instances.empty());
    scene->endFrame();
    EXPECT_TRUE(scene->defaultLODGroup()->instances.empty());
    EXPECT_EQ(g->instances, std::vector<RasRenMeshInstance*>{a.get()});
    EXPECT_EQ(a->lowestLevel, 1);
    EXPECT_EQ(a->highestLevel, 2);
    scene->beginFrame();
    scene->endFrame();
    EXPECT_EQ(g->instances, std::vector<RasRenMeshInstance*>{a.get()});
    expectConsistent();
}

// The last group asked for wins, and an instance is listed once, whatever
// its frame asked in between.
TEST_F(RasRenSceneTest, LODConflictsEndInTheLastGroupAskedFor)
{
    struct Case {
        const char* name;
        bool createInFrame;
        std::vector<int> groups;  // 0 default, 1 g, 2 h, in request order
        int expected;
    };
    const Case cases[] = {
        {"created in the frame, then a group", true, {1}, 1},
        {"created in the frame, two groups", true, {1, 2}, 2},
        {"created in the frame, a group then back to the default", true, {1, 0}, 0},
        {"live, there and back", false, {1, 2, 1}, 1},
        {"live, away and home", false, {1, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene = new RasRenScene(nullptr, nullptr);
        auto g = group();
        auto h = group();
        RasRenLODGroup* byIndex[] = {scene->defaultLODGroup(), g.get(), h.get()};
        if (c.createInFrame)
            scene->beginFrame();
        auto m = add();
        if (!c.createInFrame)
            scene->beginFrame();
        for (int k : c.groups)
            m->setLODGroup(byIndex[k], k, k);
        scene->endFrame();
        EXPECT_EQ(m->lodGroup, byIndex[c.expected]);
        EXPECT_EQ(m->lowestLevel, c.expected);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(byIndex[k]->instances.size(), k == c.expected ? 1u : 0u) << "group " << k;
        expectConsistent();
    }
}

TEST_F(RasRenSceneTest, RemovingAGroupLeavesNoInstancePointingAtIt)
{
    auto a = add();
    auto g = group();
    a->setLODGroup(g.get(), 0, 0);
    g->removeFromScene();
    EXPECT_EQ(scene->lodGroups.size(), 1u);
    EXPECT_EQ(a->lodGroup, nullptr);
    EXPECT_EQ(a->lodGroupIndex, -1);
    g = nullptr;
    a->setLODGroup(scene->defaultLODGroup(), 0, 0);
    expectConsistent();
    a->removeFromScene();
    EXPECT_TRUE(scene->defaultLODGroup()->instances.empty());
}

TEST_F(RasRenSceneTest, RemoveInstanceUsesTheHintOrSearches)
{
    auto a = add();
    auto b = add();
    auto c = add();
    RasRenLODGroup* d = scene->defaultLODGroup();
    d->removeInstance(a.get(), 2);  // stale hint: found by search
    EXPECT_EQ(d->instances, (std::vector<RasRenMeshInstance*>{c.get(), b.get()}));
    EXPECT_EQ(c->lodGroupIndex, 0);
    d->removeInstance(b.get(), 1);  // the last: nothing moves
    EXPECT_EQ(d->instances, std::vector<RasRenMeshInstance*>{c.get()});
    d->removeInstance(b.get(), 0);  // not listed
    EXPECT_EQ(d->instances.size(), 1u);
}

TEST_F(RasRenSceneTest, LevelsFollowTheProjectedSize)
{
    auto ref = add();
    auto g = group();
    // The mesh's sphere radius is twice the largest corner distance from the
    // box centre (0.5 × √2), so r × projection factor = √2.
    const float r = float(mesh->boundingSphere()->radius);
    ren::LodViewParams view;
    view.projectionFactor = 1;
    view.viewportWidth = 100;
    view.lodScale = 1;
    auto limit = [&](float t) { return (100.0f / t) * r; };
    bool culled = true;
    EXPECT_EQ(g->selectLevel(view, culled), 0);  // no reference
    EXPECT_TRUE(culled);
    EXPECT_FALSE(g->isCulled(view));
    g->setReference(ref.get(), {0, 0, 0});
    g->setThresholds({100, 20});
    struct Case {
        float distance;
        int32_t level;
    };
    for (Case c : {Case{limit(100) * 0.5f, 0}, Case{(limit(100) + limit(20)) * 0.5f, 1}, Case{limit(20) * 2, 0}}) {
        view.camera = {0, 0, c.distance};
        culled = true;
        EXPECT_EQ(g->selectLevel(view, culled), c.level) << c.distance;
        EXPECT_FALSE(culled);  // cull threshold -1 never culls
    }
    view.camera = {0, 0, 1e6f};
    g->setCullingEnabled(true);
    g->setCullThreshold(0);
    g->selectLevel(view, culled);
    EXPECT_FALSE(culled);  // threshold 0: infinite limit
    g->setCullingEnabled(false);
    g->setCullThreshold(5);
    EXPECT_TRUE(g->isCulled(view));
    g->selectLevel(view, culled);
    EXPECT_FALSE(culled);
    view.camera = {0, 0, limit(5) * 0.5f};
    EXPECT_FALSE(g->isCulled(view));
}

// A group without primitives before the others keeps its own slot: group i
// is draw call i, and setMaterial of the last group stays in bounds.
TEST_F(RasRenSceneTest, EveryMaterialGroupHasItsOwnSlot)
{
    mesh = meshes.quad({0, 2, 1});
    auto m = add();
    ASSERT_EQ(m->drawCalls.size(), 3u);
    ASSERT_EQ(m->materials.size(), 3u);
    EXPECT_EQ(m->drawCalls[0].primitiveCount, 0u);
    EXPECT_EQ(m->drawCalls[1].primitiveCount, 2u);
    EXPECT_EQ(m->drawCalls[2].primitiveCount, 1u);
    m->setMaterial(2, Material(MaterialData::create("solid")));
    m->setMaterial(-1, Material(MaterialData::create("solid")));
    m->setMaterialByName("GROUP1", Material(MaterialData::create("solid")));
    m->setMaterialByName("nothing", Material(MaterialData::create("solid")));
    for (const RasRenDrawCall& d : m->drawCalls)
        EXPECT_EQ(d.effect, nullptr);  // no renderer: nothing resolves
}

TEST_F(RasRenSceneTest, TransformsKeepThePerInstanceOnes)
{
    auto m = add();
    ky::Mat4 t = ky::Mat4::fromTranslation({1, 2, 3});
    m->setTransform(t);
    ASSERT_EQ(m->transforms.size(), 1u);
    EXPECT_EQ(m->transforms[0], t);
    // Instancing without a renderer (no texture factory) still keeps the
    // transforms, which culling reads.
    ky::Mat4 inst[2] = {ky::Mat4::fromTranslation({10, 0, 0}), ky::Mat4::fromTranslation({20, 0, 0})};
    m->setInstanceTransforms(inst, 1, 2);
    ASSERT_EQ(m->transforms.size(), 3u);
    ky::Mat4 bones[3] = {t, t, t};
    m->setTransforms(bones, 3);
    ASSERT_EQ(m->transforms.size(), 5u);
    EXPECT_EQ(m->transforms[3], inst[0]);
    EXPECT_EQ(m->transforms[4], inst[1]);
    EXPECT_EQ(m->drawCalls[0].transformCount, 3);
    EXPECT_EQ(m->drawCalls[0].transforms, m->transforms.data());
    m->setTransforms(bones, 3);  // same count: values only
    EXPECT_EQ(m->transforms[3], inst[0]);
    m->updateWorldBounds();
    // Instance bounds: x from 10 to 21, in the base transform's space, moved
    // by (1, 2, 3).
    EXPECT_FLOAT_EQ(m->worldBounds.center.x, 1 + 15.5f);
    EXPECT_FLOAT_EQ(m->worldBounds.halfExtents.x, 5.5f);
    m->setInstanceTransforms(nullptr, 0, 0);
    EXPECT_EQ(m->transforms.size(), 3u);
    EXPECT_EQ(m->drawCalls[0].instanceCount, 0);
}

TEST_F(RasRenSceneTest, DestroyingTheSceneLeavesItsObjectsInert)
{
    auto a = add();
    auto g = group();
    ky::Ref<ren::Occluder> o = scene->createOccluder();
    scene = nullptr;
    EXPECT_EQ(a->scene, nullptr);
    EXPECT_EQ(g->scene, nullptr);
    a->removeFromScene();
    a->setLODGroup(g.get(), 0, 1);
    g->removeFromScene();
    o->removeFromScene();
}

}  // namespace
}  // namespace vorl
