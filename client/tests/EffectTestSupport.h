// What the effect tests share: a renderer particle system that keeps every
// record its groups are given (the bytes the GPU would read), lights that
// keep their state, and small builders of Vexa files and effect specs.
#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ky/Mat3.h"
#include "ky/Ref.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/ParticleSystem.h"
#include "vorl/render/Texture.h"  // the lighting stand-in returns counted textures
#include "vorl/render/VertexFormat.h"
#include "vorl/resources/Material.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"

namespace effects_test {

// A group that keeps this frame's records as floats; room for `capacity`
// records (0: unlimited).
class MemoryParticleGroup : public vorl::ren::ParticleGroup {
public:
    // One unit is four floats, so a record takes units * 4 floats. The units must not be 0,
    // because records() divides by them.
    MemoryParticleGroup(uint64_t units, vorl::Material material, std::string technique, int32_t sort, float distance)
        : units(units), material(std::move(material)), technique(std::move(technique)), sort(sort), distance(distance)
    {
    }
    bool isDrawable() override { return drawable; }
    // Appends room for n records and returns its start, or null if the group isn't drawable, n is
    // 0 or the records don't all fit. There is no partial grant: with capacity 10 and 8 records
    // held, a request for 3 gets null and one for 2 succeeds.
    void* allocate(uint64_t n) override
    {
        // Counted before the checks, so refused requests show in the number too.
        ++allocations;
        if (!drawable || n == 0 || (capacity && records() + n > capacity))
            return nullptr;
        // The old size is the offset of the new block in floats. It has to be taken before the
        // resize.
        const size_t at = data.size();
        // Poisoned, so that a float the committer leaves unwritten shows.
        data.resize(at + n * units * 4, -12345.0f);
        // Points into the vector, so the next allocate may move the storage and leave this pointer
        // dangling. A caller has to finish writing its records before anyone asks this group for
        // more.
        return data.data() + at;
    }
    void setBounds(float x, float y, float z, float r) override
    {
        bounds[0] = x, bounds[1] = y, bounds[2] = z, bounds[3] = r;
        // Lets a test tell bounds that were set again to the same values from bounds that weren't
        // set.
        ++boundsCalls;
    }
    void setOrientation(const ky::Mat3& m) override
    {
        orientation = m;
        // The matrix alone can't show whether it was ever set, so a flag records it.
        hasOrientation = true;
    }
    void setFlipbook(float a, float b) override { flipbook[0] = a, flipbook[1] = b; }
    void setMesh(vorl::Mesh* m) override { mesh = m; }
    void setParameter(ky::StringRange, const ky::Vec4<float>&) override {}

    // Counts what was allocated since the last clear, whether or not the caller has filled it in.
    uint64_t records() const { return data.size() / (units * 4); }
    // The index isn't checked, so i must be below records(). The pointer lasts only until the next
    // allocate.
    const float* record(size_t i) const { return data.data() + i * units * 4; }
    // Drops the records alone. Bounds, orientation, mesh and the call counters carry on across
    // frames.
    void clear() { data.clear(); }

    uint64_t units;
    vorl::Material material;
    std::string technique;
    int32_t sort;
    float distance;
    std::vector<float> data;
    uint64_t capacity = 0;
    bool drawable = true;
    int allocations = 0;
    // The radius starts at -1, which no real sphere has, so bounds that were never set stand out.
    float bounds[4] = {0, 0, 0, -1};
    int boundsCalls = 0;
    ky::Mat3 orientation;
    bool hasOrientation = false;
    float flipbook[2] = {0, 0};
    vorl::Mesh* mesh = nullptr;
    std::thread::id madeOn = std::this_thread::get_id();  // the thread whose system started it
};

// Keeps a reference to every group it hands out, so a test can still read a group's records after
// the effect has let go of it.
class MemoryParticleCollection : public vorl::ren::ParticleGroupCollection {
public:
    explicit MemoryParticleCollection(bool unsorted) : unsorted(unsorted) {}
    // Hands out one group per combination of material, units and technique, so emitters that agree
    // in these three write into the same records. Sort and distance are not compared: a later
    // caller with other values gets the existing group, which keeps those of the first.
    ky::Ref<vorl::ren::ParticleGroup> createGroup(uint64_t units, vorl::Material material, ky::StringRange technique,
                                                  int32_t sort, float distance) override
    {
        // Held over both the search and the insertion. Otherwise two workers could each miss the
        // same group and add it twice.
        std::lock_guard<std::mutex> hold(mutex);
        for (auto& g : groups)
            if (g->material.get() == material.get() && g->units == units && g->technique == technique.view())
                return g.get();
        ky::Ref<MemoryParticleGroup> g(new MemoryParticleGroup(units, material, technique.toString(), sort, distance));
        groups.push_back(g);
        return g.get();
    }
    void computeBounds() override { ++boundsUpdates; }
    void preCommit() override {}
    void commit(const ky::Vec3<float>&, const ky::Frustum&) override {}
    void setPassFlag(bool) override {}
    void setParameter(ky::StringRange, const ky::Vec4<float>&) override {}

    bool unsorted;
    int boundsUpdates = 0;
    std::vector<ky::Ref<MemoryParticleGroup>> groups;
    std::mutex mutex;  // groups are made on the world's workers
};

// Stands in for the renderer's system. Effects create collections through it, collections create
// groups, and the test then reads the groups through groups(). Everything created stays in the
// lists for the life of this object.
class MemoryParticleSystem : public vorl::ren::ParticleSystem {
public:
    ky::Ref<vorl::ren::ParticleGroupCollection> createGroupCollection(bool unsorted) override
    {
        // Like the renderer's, from any thread: systems start on workers.
        std::lock_guard<std::mutex> hold(mutex);
        ky::Ref<MemoryParticleCollection> c(new MemoryParticleCollection(unsorted));
        collections.push_back(c);
        return c.get();
    }
    void setLightingEnvironment(vorl::ren::LightingEnvironment* l) override { lighting = l; }
    // Empties the records but keeps the groups, so a test has to look at a frame's records before
    // it calls this. It takes no lock, so no worker may be creating groups meanwhile.
    void endFrame() override
    {
        for (auto& c : collections)
            for (auto& g : c->groups)
                g->clear();
    }
    void setParameter(ky::StringRange, const ky::Vec4<float>&) override {}
    // Gives the same answer for every material; a test sets pass to choose it.
    int32_t classifyMaterial(vorl::Material) override { return pass; }

    // Every group of every collection, in creation order.
    std::vector<MemoryParticleGroup*> groups() const
    {
        std::vector<MemoryParticleGroup*> out;
        for (auto& c : collections)
            for (auto& g : c->groups)
                out.push_back(g.get());
        return out;
    }

    int32_t pass = 4;
    vorl::ren::LightingEnvironment* lighting = nullptr;
    std::vector<ky::Ref<MemoryParticleCollection>> collections;
    std::mutex mutex;
};

// Records the calls a test wants to check and ignores the others. Enabled starts out false, so a
// true value shows that the code under test switched the light on.
class KeptLight : public vorl::ren::LightInstance {
public:
    using LightInstance::setTransform;
    // Only notes the call. The object stays in the lighting's list, so a test can see that its
    // light was given back.
    void releaseLight() override { released = true; }
    void setEnabled(bool e) override { enabled = e; }
    void setDiffuse(const ky::Vec4<float>& c) override { color = c; }
    void setSpecular(const ky::Vec4<float>&) override {}
    void setDirection(float, float, float) override {}
    void setPosition(float x, float y, float z) override { position = {x, y, z}; }
    // Overriding one overload hides the base's others of the same name; the using declaration
    // above brings them back into view.
    void setTransform(const ky::Mat4&, const ky::Mat4&, int32_t) override {}
    void setSweep(float, float, float) override {}
    void setRadius(float r) override { radius = r; }
    void setShadowMap(vorl::ren::ShadowMap*) override {}
    void setGobo(vorl::Texture*) override {}
    void setInstanced(bool) override {}
    void setLayer(vorl::ren::LightLayer*) override {}
    void setDebug(bool) override {}

    bool enabled = false;
    bool released = false;
    ky::Vec3<float> position;
    ky::Vec4<float> color;
    float radius = 0;
};

// Only lights are kept. The other create calls return null, so code run against this class must
// cope without shadow maps, distance fields, fog or an ambient lookup.
class KeptLighting : public vorl::ren::LightingEnvironment {
public:
    ky::Ref<vorl::Texture> createAmbientLookup(const ky::Vec4<float>[4]) override { return nullptr; }
    void setAmbient(const ky::Vec3<float>&, const ky::Vec3<float>&, vorl::Texture*) override {}
    ky::Ref<vorl::ren::ShadowMap> createShadowMap(int32_t, int32_t, int32_t) override { return nullptr; }
    ky::Ref<vorl::ren::LightDistanceField> createDistanceField(ky::StringRange) override { return nullptr; }
    ky::Ref<vorl::ren::LightInstance> createLight() override
    {
        ky::Ref<KeptLight> l(new KeptLight);
        // The new light belongs to this thread alone until it is listed, so only the insertion
        // needs the lock.
        std::lock_guard<std::mutex> hold(mutex);
        lights.push_back(l);
        return l.get();
    }
    ky::Ref<vorl::ren::FogInstance> createFog() override { return nullptr; }
    void setPrimaryLight(vorl::ren::LightInstance*) override {}
    void setPrimaryFog(vorl::ren::FogInstance*) override {}

    std::vector<ky::Ref<KeptLight>> lights;
    std::mutex mutex;  // point-light committers start on the world's workers
};

// A packed file of one mesh of triangles (format Position3Normal3), one model
// of that name binding it, and optionally a skeleton and an animation.
struct VexaBuilder {
    // Owns every buffer, mesh and model built. The raw pointers that mesh and model return are
    // borrowed from it and hold while the resource lives.
    ky::Ref<vorl::VexaResource> r{new vorl::VexaResource};

    // The indices are stored unchecked, so a test can also build a mesh whose indices pass its
    // vertices. The result can be bound by several models, as long as they are in this same
    // builder.
    vorl::VexaMesh* mesh(const std::vector<ky::Vec3<float>>& positions, const std::vector<uint16_t>& indices)
    {
        auto vb = std::make_unique<vorl::VexaVertexBuffer>();
        vb->format = vorl::Position3Normal3;
        vb->count = uint32_t(positions.size());
        for (const auto& p : positions) {
            // Six floats per vertex: the position and a fixed normal along +z. Their order and
            // size must agree with the format set above, because they are copied as raw bytes.
            const float v[6] = {p.x, p.y, p.z, 0, 0, 1};
            const auto* b = reinterpret_cast<const uint8_t*>(v);
            vb->data.insert(vb->data.end(), b, b + sizeof v);
        }
        auto ib = std::make_unique<vorl::VexaIndexBuffer>();
        ib->format = vorl::IF_UInt16;
        ib->count = uint32_t(indices.size());
        const auto* b = reinterpret_cast<const uint8_t*>(indices.data());
        // Two bytes per index, in keeping with the 16-bit format.
        ib->data.assign(b, b + indices.size() * 2);
        auto m = std::make_unique<vorl::VexaMesh>();
        // The mesh keeps plain pointers while the resource takes ownership below. Moving a
        // unique_ptr doesn't move the object, so they stay valid.
        m->vertexBuffer = vb.get();
        m->indexBuffer = ib.get();
        vorl::VexaMeshGroup g;
        // Three indices make a triangle; one or two left over at the end are not counted.
        g.primitiveCount = uint32_t(indices.size() / 3);
        g.primitiveType = 2;
        m->groups.push_back(g);
        r->vertexBuffers.push_back(std::move(vb));
        r->indexBuffers.push_back(std::move(ib));
        r->meshes.push_back(std::move(m));
        return r->meshes.back().get();
    }
    // A null mesh gives a model without bindings. The binding carries the model's name, so a
    // search by either name finds the same mesh.
    vorl::VexaModel* model(const std::string& name, vorl::VexaMesh* m, std::vector<int32_t> bones = {},
                           vorl::AnimSkeleton* skeleton = nullptr)
    {
        auto model = std::make_unique<vorl::VexaModel>();
        model->name = name;
        // The identity matrix, here and in the binding, so positions in the file are exactly those
        // given to mesh().
        model->transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        model->skeleton = skeleton;
        if (m) {
            vorl::VexaMeshBinding b;
            b.name = name;
            b.mesh = m;
            b.transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            b.boneMap = std::move(bones);
            model->bindings.push_back(std::move(b));
        }
        r->models.push_back(std::move(model));
        return r->models.back().get();
    }
    // Writes what has been added up to this call. Additions made later need another call and
    // another file.
    std::vector<uint8_t> bytes() const { return vorl::writeVexa(*r); }
};

}  // namespace effects_test
