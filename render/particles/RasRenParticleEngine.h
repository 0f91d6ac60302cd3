// vorl::RasRenParticleEngine: the renderer's particle engine. It keeps every
// particle system, the two paged buffers the records go through each frame
// (8192 elements a page for sorted collections, 1024 for unsorted ones, both
// memory tag 15) and the frame counter that tells fresh groups from stale.
//
// Systems (vorl::RasRenParticleSystem) hold group collections, sorted and
// unsorted; collections (vorl::RasRenParticleGroupCollection) hold groups
// (vorl::RasRenParticleGroup), each one material, technique and record size
// drawn with one instanced draw. A frame: the renderer's beginFrame starts
// both buffers' updates; the client allocates and writes records; the scene
// viewport's jobs run computeBounds, preCommit and commit on the collections
// of its scenes and render draws them; present advances the frame and every
// system's endFrame empties all groups.
//
// The client's particle worlds (their committers) and direct systems (the
// strategic icons and status bars) fill groups each frame.
//
// A record is recordSize × 16 bytes; the renderer reads its first three
// floats (the position, for distance sorts) and, for sort modes 2 and 3, the
// float at byte 28 or 60. Sorted modes order farthest (or largest key) first;
// a NaN key or distance goes last.
//
// Destruction in any order is safe: an engine, system or collection that dies
// first clears its children's pointers to it. Lock order: engine before
// collection; system before collection; a group's lock last.
//
// Threads: createParticleSystem, createGroupCollection, createGroup and
// setBounds on any thread; allocate and the other group setters on the
// client's thread between present and the viewport's jobs, never beside a
// present (the client game commits its views' records on its main thread
// before it presents); commit of different collections on worker threads at
// once.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ky/Counted.h"
#include "ky/Mat3.h"
#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/render/ParticleSystem.h"
#include "render/viewport/RasRenDrawCall.h"
#include "vorl/resources/Material.h"

namespace vorl {

class Mesh;
class RasMesh;
class RasRen;
class RasRenEffect;
class RasRenPagedBuffer;
class RasRenParticleGroupCollection;
class RasRenParticleSystem;
class RasRenScene;
class RasRenTechnique;
class TextureBuffer;
namespace ras {
class Rasterizer;
}

class RasRenParticleEngine {
public:
    static constexpr uint64_t kPageBytes = 131072;
    static constexpr uint64_t kSmallPageBytes = 16384;

    explicit RasRenParticleEngine(RasRen& renderer);
    ~RasRenParticleEngine();
    RasRenParticleEngine(const RasRenParticleEngine&) = delete;
    RasRenParticleEngine& operator=(const RasRenParticleEngine&) = delete;

    ky::Ref<RasRenParticleSystem> createParticleSystem(RasRenScene* scene);
    // Binds the renderer's unit quad's index and vertex buffers.
    void bindUnitQuad();

    // The renderer's frame: beginUpdate of both buffers (small first), and at
    // present the next frame with every system's endFrame.
    void beginFrame();
    void endFrame();
    // The viewport ends each buffer's update once every collection writing
    // it committed: the small one (unsorted collections), the other (sorted).
    void endSmallUpdate();
    void endUpdate();
    void endUpdates()
    {
        endSmallUpdate();
        endUpdate();
    }

    RasRen& getRenderer() const { return *renderer; }
    RasRenPagedBuffer& getRecordBuffer() const { return *recordBuffer; }
    RasRenPagedBuffer& getSmallRecordBuffer() const { return *smallRecordBuffer; }
    int32_t getFrame();
    // The systems of `scene`, each held, in the engine's order.
    std::vector<ky::Ref<RasRenParticleSystem>> systemsOf(const RasRenScene* scene);
    // A lighting environment is going: every system lit by it, its
    // collections and groups, is lit by none from now on.
    void forgetLightingEnvironment(const ren::LightingEnvironment* environment);
    size_t systemCount();

private:
    friend class RasRenParticleSystem;

    RasRen* renderer;
    ky::Ref<Mesh> unitQuad;
    ky::Ref<RasRenPagedBuffer> recordBuffer;
    ky::Ref<RasRenPagedBuffer> smallRecordBuffer;
    std::vector<RasRenParticleSystem*> systems;  // not owned; under mutex
    std::atomic<int32_t> frame{0};               // written under mutex; read without
    std::mutex mutex;
};

class RasRenParticleGroup;

class RasRenParticleSystem : public ren::ParticleSystem {
public:
    RasRenParticleSystem(RasRenParticleEngine* engine, RasRenScene* scene, uint64_t index);

    ky::Ref<ren::ParticleGroupCollection> createGroupCollection(bool unsorted) override;
    void setLightingEnvironment(ren::LightingEnvironment* lighting) override;
    void endFrame() override;
    void setParameter(ky::StringRange name, const ky::Vec4<float>& value) override;
    int32_t classifyMaterial(Material material) override;

    RasRenScene* getScene() const { return scene; }
    // The scene's destructor: the system no longer draws anywhere.
    void detachScene();
    // setLightingEnvironment(nullptr) when lit by `environment`.
    void forgetLightingEnvironment(const ren::LightingEnvironment* environment);
    uint64_t getIndex() const { return index; }
    // Held copies of the sorted or unsorted collections.
    std::vector<ky::Ref<RasRenParticleGroupCollection>> getCollections(bool unsorted);

    enum Parameter : int32_t {
        OrientationTransform,
        WorldViewProjTransform,
        InstanceBufferParams,
        ParticleInstanceData,
        CameraPos,
        WorldViewTransform,
        FlipbookParams,
        ScreenSize,
        Time,
        ParameterCount,
    };
    int32_t parameter(Parameter p) const { return parameters[p]; }

protected:
    ~RasRenParticleSystem() override;

private:
    friend class RasRenParticleEngine;
    friend class RasRenParticleGroupCollection;

    // The system, its collections and their groups lit by `environment`;
    // under the system's mutex.
    void lightAllLocked(ren::LightingEnvironment* environment);

    RasRenParticleEngine* engine;
    std::vector<RasRenParticleGroupCollection*> sorted;    // not owned; under mutex
    std::vector<RasRenParticleGroupCollection*> unsorted;  // not owned; under mutex
    ren::LightingEnvironment* lighting = nullptr;
    RasRenScene* scene;  // under the engine's mutex once made
    std::mutex mutex;
    int32_t parameters[ParameterCount] = {};
    uint64_t index;
};

class RasRenParticleGroupCollection : public ren::ParticleGroupCollection {
public:
    RasRenParticleGroupCollection(RasRenParticleEngine* engine, RasRenScene* scene, RasRenParticleSystem* system,
                                  uint64_t index, bool unsorted);

    ky::Ref<ren::ParticleGroup> createGroup(uint64_t recordSize, Material material, ky::StringRange technique,
                                            int32_t sortMode, float maxDrawDistance) override;
    void computeBounds() override;
    void preCommit() override;
    void commit(const ky::Vec3<float>& camera, const ky::Frustum& frustum) override;
    void setPassFlag(bool flag) override { passFlag.store(flag, std::memory_order_relaxed); }
    void setParameter(ky::StringRange name, const ky::Vec4<float>& value) override;

    bool isUnsorted() const { return unsorted; }
    bool getPassFlag() const { return passFlag.load(std::memory_order_relaxed); }
    RasRenParticleSystem* getSystem() const { return system; }
    // The effect of the first group, or null (no groups, or no effect).
    RasRenEffect* firstEffect();
    // The system's lighting environment as the collection last took it.
    ren::LightingEnvironment* getLightingEnvironment();
    // Held copies of the groups in creation order.
    std::vector<ky::Ref<RasRenParticleGroup>> getGroups();
    // Whether it holds a group (one without has nothing to commit or draw).
    bool hasGroups();
    // Every group's render, under the collection's lock; the number drawn.
    int64_t render(const ky::Mat4& worldView, const ky::Mat4& inverseWorldView, const ky::Mat4& worldViewProj,
                   const ky::Vec3<float>& camera, const ky::Mat4& projection, float width, float height,
                   float resolutionScale, float time);
    float boundsMin[3];
    float boundsMax[3];

protected:
    ~RasRenParticleGroupCollection() override;

private:
    friend class RasRenParticleSystem;

    // A group is found by its key; the entry holds the material the key was
    // made from, so its address cannot come back for another material while
    // the entry lives.
    struct Entry {
        ky::Ref<RasRenParticleGroup> group;
        Material material;
        uint64_t recordSize;
        std::string technique;
    };

    RasRenParticleEngine* engine;
    std::vector<RasRenParticleGroup*> groups;  // not owned; under mutex
    std::unordered_multimap<uint64_t, Entry> map;
    RasRenScene* scene;
    RasRenParticleSystem* system;
    ren::LightingEnvironment* lighting = nullptr;
    uint64_t index;
    std::mutex mutex;
    // Set by owners on their thread (a direct system's, once), read by the
    // viewport's classify job.
    std::atomic<bool> passFlag{false};
    bool unsorted;
};

class RasRenParticleGroup : public ren::ParticleGroup {
public:
    RasRenParticleGroup(RasRen& renderer, RasRenParticleSystem* system, RasRenParticleGroupCollection* collection,
                        uint64_t index, Material material, uint64_t recordSize, int32_t sortMode, uint64_t key,
                        float maxDrawDistance, bool smallBuffer);

    bool isDrawable() override { return technique != nullptr; }
    // Null without a technique, for 0 records, or when n records would not
    // fit one page of the group's record buffer (nothing could take them).
    void* allocate(uint64_t recordCount) override;
    void setBounds(float x, float y, float z, float radius) override;
    void setOrientation(const ky::Mat3& orientation) override;
    void setFlipbook(float a, float b) override;
    void setMesh(Mesh* mesh) override;
    void setParameter(ky::StringRange name, const ky::Vec4<float>& value) override;

    // Sorts (modes 0, 2, 3) and copies the whole records that fit the
    // granted chunk, or draws nothing when culled by distance or frustum.
    void commit(const ky::Vec3<float>& camera, const ky::Frustum& frustum);
    // One instanced draw when the group was filled this frame.
    bool render(const ky::Mat4& worldView, const ky::Mat4& inverseWorldView, const ky::Mat4& worldViewProj,
                const ky::Vec3<float>& camera, const ky::Mat4& projection, float width, float height,
                float resolutionScale, float time);

    // Empties the records (the system's endFrame).
    void clearRecords();
    int32_t getDrawCount() const { return drawCount; }
    size_t elementCount() const { return records.size(); }
    RasRenEffect* getEffect() const { return effect.get(); }
    RasRenTechnique* getTechnique() const { return technique; }
    // The viewport's pass picks the technique; only for a group that has one.
    void setTechnique(RasRenTechnique* t)
    {
        if (technique && t)
            technique = t;
    }
    int32_t getSortMode() const { return sortMode; }
    RasRenDrawCall& getDrawCall() { return drawCall; }

    // Sorts `count` records of `recordBytes` bytes at `data` for `mode` (0, 2
    // or 3; others leave them), farthest or largest first, NaN last.
    static void sortRecords(void* data, uint64_t count, uint64_t recordBytes, int32_t mode,
                            const ky::Vec3<float>& camera);

    struct Element {
        float v[4];
    };

protected:
    ~RasRenParticleGroup() override;

private:
    friend class RasRenParticleGroupCollection;
    friend class RasRenParticleSystem;

    ras::Rasterizer* rasterizer;
    RasRenParticleSystem* system;
    RasRenParticleGroupCollection* collection;
    RasRenParticleEngine* engine;
    ren::LightingEnvironment* lighting = nullptr;
    uint64_t index;
    Material material;
    ky::Ref<RasRenEffect> effect;
    ky::Ref<Mesh> mesh;  // a RasMesh, or empty for the unit quad
    RasRenTechnique* technique = nullptr;
    uint64_t recordSize;
    int32_t sortMode;
    float bounds[4] = {0, 0, 0, -1};
    ky::Mat3 orientation;
    std::vector<Element> records;
    TextureBuffer* gpuBuffer = nullptr;
    void* mapped = nullptr;
    uint64_t bufferOffset = 0;
    uint64_t granted = 0;  // elements of the chunk
    int32_t frame = -1;
    int32_t drawCount = 0;
    float flipbook[2] = {0, 0};
    RasRenDrawCall drawCall;
    bool hasOrientation = false;
    uint64_t key;
    std::recursive_mutex lock;
    float maxDistanceSquared;
    bool smallBuffer;
    int32_t textureSlot;  // the registry's slot of the materials' "Texture"
};

}  // namespace vorl
