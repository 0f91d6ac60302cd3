// A renderer for tests that keeps what the null renderer throws away: the
// bytes written into vertex and index buffers, the groups of each mesh, and
// every instance placed in a scene with its arguments, draw order, transform
// and removal; viewports keep their rectangle and projection, and the
// renderer its list of drawn viewports. Everything else is the null
// renderer's.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ky/Ref.h"
#include "vorl/fonts/Font.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"

namespace vorl::test {

// Content reaches this buffer only through setData. map and mapRange return null and updateRange
// drops its bytes, so code that fills a buffer in those ways leaves `bytes` as it was.
class RecordingBuffer : public VertexBuffer {
public:
    RecordingBuffer(int32_t format, int32_t count, int32_t usage, int32_t category)
        : format(format), count(count), usage(usage), category(category)
    {
    }
    void setData(const void* data, int64_t byteCount) override
    {
        // Each upload replaces the one before. The copy is sized by byteCount and is not checked
        // against count, so a test can see an upload shorter or longer than the buffer was created
        // for.
        bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + byteCount);
    }
    void* map() override { return nullptr; }
    void* mapRange(int64_t, int64_t) override { return nullptr; }
    void unmap() override {}
    bool isMapped() override { return false; }
    void updateRange(int64_t, int64_t, const void*) override {}

    // Reads the upload back as an array of T, which must be trivially copyable and laid out as the
    // writer laid out its vertices. A remainder is dropped: 40 bytes read as a 16-byte T give 2
    // elements, and the last 8 bytes are not returned.
    template <class T>
    std::vector<T> as() const
    {
        std::vector<T> out(bytes.size() / sizeof(T));
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (!out.empty())
            std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
        return out;
    }

    // The creation arguments, stored as given and not interpreted, for tests to compare.
    int32_t format, count, usage, category;
    std::vector<uint8_t> bytes;
};

// Holds 16-bit indices whatever format it was created with, since format is kept but not consulted
// when data arrives.
class RecordingIndexBuffer : public IndexBuffer {
public:
    RecordingIndexBuffer(int32_t format, int32_t count, int32_t usage, int32_t category)
        : format(format), count(count), usage(usage), category(category)
    {
    }
    void setData(const void* data, int64_t byteCount) override
    {
        // Two bytes make one index, so 12 bytes give 6 entries and an odd last byte is dropped.
        indices.assign(size_t(byteCount) / 2, 0);
        if (!indices.empty())
            std::memcpy(indices.data(), data, indices.size() * 2);
    }
    int32_t format, count, usage, category;
    std::vector<uint16_t> indices;
};

class RecordingMesh : public Mesh {
public:
    // Both casts are unchecked, so the buffers must be the ones RecordingMeshFactory makes. The n
    // groups are copied, and the caller's array need not outlive the call.
    RecordingMesh(VertexBuffer* vb, IndexBuffer* ib, const MeshMaterialGroup* g, int32_t n)
        : vertices(static_cast<RecordingBuffer*>(vb)), indexBuffer_(static_cast<RecordingIndexBuffer*>(ib)),
          groups(g, g + n)
    {
    }
    ky::Ref<VertexBuffer> vertexBuffer() override { return vertices.get(); }
    ky::Ref<IndexBuffer> indexBuffer() override { return indexBuffer_.get(); }
    const std::vector<MeshMaterialGroup>* materialGroups() override { return &groups; }
    // The box and the sphere are not computed from the vertices: callers get what default
    // construction left in them, or what a test has stored there.
    const ky::AABB* boundingBox() override { return &box; }
    const BoundingSphere* boundingSphere() override { return &sphere; }

    const std::vector<uint16_t>& indices() const { return indexBuffer_->indices; }

    // These references keep the uploaded bytes readable for as long as the mesh lives, even after
    // the code that built it has let its buffers go.
    ky::Ref<RecordingBuffer> vertices;
    ky::Ref<RecordingIndexBuffer> indexBuffer_;
    std::vector<MeshMaterialGroup> groups;
    ky::AABB box;
    BoundingSphere sphere;
};

// Makes the concrete buffer types that RecordingMesh casts to, so meshes and buffers have to come
// from this factory together.
class RecordingMeshFactory : public MeshFactory {
public:
    ky::Ref<VertexBuffer> createVertexBuffer(int32_t format, int32_t count, int32_t usage, int32_t category) override
    {
        return ky::Ref<VertexBuffer>(new RecordingBuffer(format, count, usage, category));
    }
    // Wrapped buffers are not supported here; callers get a null reference.
    ky::Ref<WrappedVertexBuffer> createWrappedVertexBuffer(int32_t) override { return nullptr; }
    ky::Ref<IndexBuffer> createIndexBuffer(int32_t format, int32_t count, int32_t usage, int32_t category) override
    {
        return ky::Ref<IndexBuffer>(new RecordingIndexBuffer(format, count, usage, category));
    }
    ky::Ref<Mesh> createMesh(VertexBuffer* vb, IndexBuffer* ib, const MeshMaterialGroup* groups,
                             int32_t count) override
    {
        ky::Ref<RecordingMesh> mesh(new RecordingMesh(vb, ib, groups, count));
        // The factory's own reference keeps the mesh open to inspection after the code under test
        // has released it.
        made.push_back(mesh);
        return mesh.get();
    }
    std::vector<ky::Ref<RecordingMesh>> made;  // in creation order
};

// One instance of either kind, with what it was made with.
struct RecordedInstance {
    bool isText = false;
    // Not owned. A mesh made by RecordingMeshFactory stays alive through the factory's `made`
    // list.
    RecordingMesh* mesh = nullptr;
    // Kept for comparing identity only; the untyped pointer is not meant to be followed.
    const void* lighting = nullptr;
    ky::Vec3<float> position, right, up;
    std::string text;
    ky::Ref<Font> font;
    ky::Vec4<float> color;
    ky::Mat4 transform;
    // Tells a creation without a transform from one given a transform equal to the default. A
    // later setTransform does not change it.
    bool transformGiven = false;
    // Stays -1 until RecordingScene::keep stores the flags of the creation call.
    int32_t flags = -1;
    int32_t drawOrder = 0;
    bool removed = false;
    int setTransformCalls = 0;
};

// The calls that mesh and text instances have in common, written once over either interface. Each
// one only updates `record`, which a test can read at any time.
template <class Base>
class RecordingInstanceOf : public Base {
public:
    explicit RecordingInstanceOf(RecordedInstance r) : record(std::move(r)) {}
    void setTransform(const ky::Mat4& t) override
    {
        // Overwrites the transform given at creation. setTransformCalls, which creation does not
        // raise, shows whether that has happened.
        record.transform = t;
        ++record.setTransformCalls;
    }
    void setDrawOrder(int32_t order) override { record.drawOrder = order; }
    // Only marks the record. The instance stays in the scene's lists, so a test can still look at
    // what was removed.
    void removeFromScene() override { record.removed = true; }
    // RecordingScene::all points at this member, so it must stay inside its instance and not be
    // moved out.
    RecordedInstance record;
};

// The setters below leave no trace: a material or an instance transform set after creation cannot
// be seen in the record.
class RecordingMeshInstance : public RecordingInstanceOf<ren::MeshInstance> {
public:
    using RecordingInstanceOf::RecordingInstanceOf;
    void setRenderMode(int32_t) override {}
    void setSortLayer(int32_t) override {}
    void setTransforms(const ky::Mat4*, int32_t) override {}
    void setInstanceTransforms(const ky::Mat4*, int32_t, int32_t) override {}
    void setMaterialByName(ky::StringRange, const Material&) override {}
    void setMaterial(int32_t, const Material&) override {}
    void setLODGroup(ren::LODGroup*, int32_t, int32_t) override {}
    void setDepthSort(bool, float) override {}
};

// Text, font, color and axes are recorded as given at creation. The setters below are ignored, so
// record.text does not follow a later setText.
class RecordingTextInstance : public RecordingInstanceOf<ren::TextInstance> {
public:
    using RecordingInstanceOf::RecordingInstanceOf;
    void setBatchKey(int32_t) override {}
    void setOrigin(const ky::Vec3<float>&) override {}
    void setAdvanceAxis(const ky::Vec3<float>&) override {}
    void setUpAxis(const ky::Vec3<float>&) override {}
    void setText(ky::StringRange) override {}
    void setFont(Font*) override {}
    void setColor(const ky::Vec4<float>&) override {}
};

// Mesh and text instances are recorded; every other creation is the null
// scene's.
class RecordingScene : public ren::Scene {
public:
    // Takes over the null scene, which answers the creation calls that are not recorded. The
    // renderer is held by plain pointer and must outlive its use through getRenderer.
    RecordingScene(ren::Renderer& renderer, ky::Ref<ren::Scene> null) : renderer(&renderer), null(std::move(null)) {}
    ren::Renderer* getRenderer() override { return renderer; }
    ky::Ref<ren::LightingEnvironment> createLightingEnvironment() override { return null->createLightingEnvironment(); }
    ky::Ref<ren::MeshInstance> createMeshInstance(Mesh* mesh, ren::LightingEnvironment* lighting,
                                                  const ky::Mat4* transform, int32_t flags) override
    {
        RecordedInstance r;
        // Unchecked cast: the mesh must come from RecordingMeshFactory.
        r.mesh = static_cast<RecordingMesh*>(mesh);
        r.lighting = lighting;
        return keep(std::move(r), transform, flags, meshes);
    }
    ky::Ref<ren::BatchedMeshGroup> createBatchedMeshGroup(Mesh* m, ren::LightingEnvironment* l, const ky::Mat4* t,
                                                          int32_t f) override
    {
        return null->createBatchedMeshGroup(m, l, t, f);
    }
    ky::Ref<ren::TextInstance> createTextInstance(const ky::Vec3<float>& position, const ky::Vec3<float>& right,
                                                  const ky::Vec3<float>& up, ky::StringRange text, Font* font,
                                                  const ky::Vec4<float>& color, const ky::Mat4* transform,
                                                  int32_t flags) override
    {
        RecordedInstance r;
        r.isText = true;
        r.position = position;
        r.right = right;
        r.up = up;
        // The record owns its characters, so it can be read after the caller's string is gone.
        r.text = text.toString();
        r.font = font;
        r.color = color;
        return keep(std::move(r), transform, flags, texts);
    }
    ky::Ref<ren::UIQuadInstance> createUIQuadInstance(const ren::QuadCorner& a, const ren::QuadCorner& b,
                                                      const ren::QuadCorner& c, const ren::QuadCorner& d,
                                                      Texture* t, const ky::Mat4* m, int32_t k) override
    {
        return null->createUIQuadInstance(a, b, c, d, t, m, k);
    }
    ky::Ref<ren::LODGroup> createLODGroup() override { return null->createLODGroup(); }
    ky::Ref<ren::Occluder> createOccluder() override { return null->createOccluder(); }
    void setTime(double) override {}

    // Instances not removed, in creation order.
    std::vector<const RecordedInstance*> live() const
    {
        // Filters `all`, so meshes and texts come out mixed in the order they were made: of three
        // instances with the second removed, the first and third are returned. The pointers lead
        // into instances the scene owns and are valid while the scene lives.
        std::vector<const RecordedInstance*> out;
        for (const RecordedInstance* r : all)
            if (!r->removed)
                out.push_back(r);
        return out;
    }
    std::vector<const RecordedInstance*> liveTexts() const
    {
        std::vector<const RecordedInstance*> out;
        for (const auto& t : texts)
            if (!t->record.removed)
                out.push_back(&t->record);
        return out;
    }

    // Finishes a record and files it, the shared last step of both recorded creations. `list` owns
    // the instance, while `all` gets only a pointer to its record.
    template <class Instance>
    Instance* keep(RecordedInstance r, const ky::Mat4* transform, int32_t flags,
                   std::vector<ky::Ref<Instance>>& list)
    {
        r.transformGiven = transform != nullptr;
        // Without a transform the record keeps the default one, and transformGiven is what tells
        // the two cases apart.
        if (transform)
            r.transform = *transform;
        r.flags = flags;
        ky::Ref<Instance> i(new Instance(std::move(r)));
        list.push_back(i);
        // The address is taken after the record has moved into its instance. It stays valid when
        // `list` grows, because growth moves the references and not the instances.
        all.push_back(&i->record);
        return i.get();
    }

    ren::Renderer* renderer;
    ky::Ref<ren::Scene> null;
    std::vector<ky::Ref<RecordingMeshInstance>> meshes;
    std::vector<ky::Ref<RecordingTextInstance>> texts;
    std::vector<RecordedInstance*> all;  // both kinds, in creation order
};

// Keeps the latest rectangle, projection and color. The other setters do nothing, and setScene
// does not change `scene`, which holds the scene named at creation.
class RecordingViewport : public ren::SceneViewport {
public:
    void setRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) override
    {
        rect[0] = x0, rect[1] = y0, rect[2] = x1, rect[3] = y1;
        ++setRectCalls;
    }
    void setRenderChain(ren::RenderChain*) override {}
    void setColor(const ky::Vec4<float>& c) override { color = c, colorSet = true; }
    void setSkybox(Texture*, const ky::Vec4<float>&, const ky::Vec4<float>&) override {}
    void setScene(ren::Scene*) override {}
    void setView(const ky::Mat4&) override {}
    void setScenes(const std::vector<ren::SceneSpec>&) override {}
    void setFrustum(const ky::Frustum&) override {}
    void setProjection(const ky::Mat4& p) override { projection = p; }
    void setDebugView(int32_t) override {}
    void toggleVirtualTextureDebugView() override {}
    bool toggleVirtualTextureOverlay() override { return false; }
    void flushVirtualTextures() override {}
    void setNormalFittingTexture(Texture*) override {}

    int32_t rect[4] = {0, 0, 0, 0};
    int setRectCalls = 0;
    ky::Mat4 projection;
    // The -1 components differ from ordinary colors, and colorSet tells for certain whether
    // setColor was called.
    ky::Vec4<float> color{-1, -1, -1, -1};
    bool colorSet = false;
    ren::Scene* scene = nullptr;
};

class RecordingRenderer : public ren::NullRenderer {
public:
    MeshFactory* getMeshFactory() override { return &meshFactory; }
    ky::Ref<ren::Scene> createScene() override
    {
        // The base class makes the null scene that the recording scene wraps.
        ky::Ref<RecordingScene> s(new RecordingScene(*this, NullRenderer::createScene()));
        scenes.push_back(s);
        return s.get();
    }
    ky::Ref<ren::SceneViewport> createSceneViewport(int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                                    ren::Scene* scene) override
    {
        ky::Ref<RecordingViewport> v(new RecordingViewport);
        // Written directly and not through setRect, so setRectCalls counts only the changes made
        // after creation.
        v->rect[0] = x0, v->rect[1] = y0, v->rect[2] = x1, v->rect[3] = y1;
        v->scene = scene;
        viewports.push_back(v);
        return v.get();
    }
    void addViewport(ren::Viewport* v) override
    {
        // Taking the viewport out first keeps it from being listed twice and moves it to the end:
        // with A, B drawn, adding A again gives B, A. addCalls still goes up.
        removeViewport(v);
        drawn.push_back(v);
        ++addCalls;
    }
    void removeViewport(ren::Viewport* v) override
    {
        // A viewport that is not in the list leaves it unchanged, which addViewport relies on for
        // a first add.
        drawn.erase(std::remove(drawn.begin(), drawn.end(), v), drawn.end());
    }

    RecordingMeshFactory meshFactory;
    std::vector<ky::Ref<RecordingScene>> scenes;
    std::vector<ky::Ref<RecordingViewport>> viewports;
    // Not owned, in drawing order with the last added at the end.
    std::vector<ren::Viewport*> drawn;
    int addCalls = 0;
};

}  // namespace vorl::test
