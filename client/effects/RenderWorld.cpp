/*
 * Turns specs of mesh parts into instances in a renderer scene and keeps them in step with their
 * owners. A spec gathers parts and level starts; a component reads it through a plain pointer,
 * makes one instance per part plus an LOD group, and holds them until they are released or remade.
 * A new spec, environment or world remakes the instances at once, while transforms and materials
 * wait for the next world update. The world links components and batched holders in intrusive
 * lists, walks them once per update and detaches what is left when it is destroyed.
 */
#include "client/effects/RenderWorld.h"

#include <cstring>

#include "ky/Probe.h"
#include "vorl/canvas/MeshBuilder.h"
#include "vorl/geometry/OBB.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/Scene.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/resources/VexaMemo.h"
#include "vorl/resources/VexaResource.h"

namespace vorl {

namespace {

ky::Mat4 toMat4(const std::array<float, 16>& a)
{
    ky::Mat4 m;
    // A raw copy without a transpose: the array must already have the element order of ky::Mat4.
    std::memcpy(m.m, a.data(), sizeof m.m);
    return m;
}

Material meshMaterial(Mesh* mesh)
{
    // Only the first group's material is taken, to match slot 0, the one slot that update writes.
    // A null mesh or one without groups gives an empty material.
    const std::vector<MeshMaterialGroup>* groups = mesh ? mesh->materialGroups() : nullptr;
    return groups && !groups->empty() ? groups->front().material : Material();
}

// Whether setting `next` over `current` changes anything: not for the same
// data, nor for equal values where one of them may still change.
bool sameMaterial(const Material& current, const Material& next)
{
    if (current.get() == next.get())
        return true;
    if (current && next && (!current.isFrozen() || !next.isFrozen()))
        return current->equals(*next.get());
    // Two distinct frozen materials end here uncompared and count as different, so even equal
    // values cost one more push to the instances.
    return false;
}

}  // namespace

void growByVertices(ky::AABB& box, const VexaMesh& mesh, const ky::Mat4& m)
{
    const VexaVertexBuffer* vb = mesh.vertexBuffer;
    if (!vb)
        return;
    const VertexFormatInfo* info = vertexFormatInfo(vb->format);
    // The three position floats (12 bytes) must fit inside one vertex: with a stride of 32, offset
    // 20 passes and 24 does not. A stride of 0 fails too, which keeps the division below from
    // dividing by zero.
    if (!info || info->position < 0 || uint64_t(info->position) + 12 > uint64_t(info->stride))
        return;
    const uint64_t stride = uint64_t(info->stride);
    // The lower of the claimed count and the whole vertices present: 100 bytes at a stride of 32
    // hold 3, even if the buffer claims 4.
    const uint64_t count = std::min<uint64_t>(vb->count, vb->data.size() / stride);
    for (uint64_t v = 0; v < count; ++v) {
        ky::Vec3<float> p;
        // Copied rather than read through a cast pointer, since a position at an arbitrary byte
        // offset need not be aligned for floats.
        std::memcpy(&p, vb->data.data() + v * stride + uint64_t(info->position), sizeof p);
        box.extend(m.transformPoint(p));
    }
}

// --- RenderComponentSpec

void RenderComponentSpec::appendModel(const ky::Ref<VexaResource>& resource, const VexaModel& model, float d,
                                      VexaMemo& memo, const ky::Mat4& transform)
{
    if (resource)
        keepAlive = resource;
    for (const VexaMeshBinding& b : model.bindings) {
        Part part;
        part.mesh = memo.getMesh(b.mesh);
        // A mesh the memo could not make draws nothing, and as its level's
        // first part it would be the reference the level is chosen by.
        if (!part.mesh)
            continue;
        // Runs before the part is appended, so parts.size() is the index the part will get. Two
        // bindings per call with d of 200, 200 and 0 give starts 0 and 4: the second call joins
        // the first level. A model without a usable mesh opens no level.
        if (lodStarts.empty() || parts[size_t(lodStarts.back())].lodDistance != d)
            lodStarts.push_back(parts.size());
        part.matrix = transform * toMat4(b.transform);
        part.lodDistance = d;
        // The level's switch size is its LOD value: with every threshold
        // infinite no level would ever be chosen over another.
        part.lodSwitchValue = d;
        part.drawValue = 0;
        if (b.mesh)
            growByVertices(bounds, *b.mesh, part.matrix);
        parts.push_back(std::move(part));
    }
}

// --- RenderComponent

RenderComponent::RenderComponent(RenderWorld* w, const ky::Mat4& t) : transform(t), world(w)
{
    // The world's list head is an item itself, so inserting before it appends at the tail and
    // keeps registration order.
    if (world)
        insertBefore(&world->components);
    createInstances();
}

RenderComponent::~RenderComponent()
{
    releaseInstances();
    lightingEnvironment = nullptr;
    material = Material();
    // A component that outlived its world was already unlinked by the world's destructor, so
    // unlink has to accept an item that is in no list.
    unlink();
}

void RenderComponent::setSpec(const RenderComponentSpec* s)
{
    if (s == spec)
        return;
    releaseInstances();
    // Held as a plain pointer: the spec must outlive its use here, because update reads its parts
    // every frame. The test above compares addresses, so a spec edited in place is not noticed.
    spec = s;
    createInstances();
}

void RenderComponent::setMaterial(Material m)
{
    if (sameMaterial(material, m))
        return;
    material = std::move(m);
    materialDirty = true;
}

void RenderComponent::setLightingEnvironment(ren::LightingEnvironment* environment)
{
    if (environment == lightingEnvironment.get())
        return;
    // The environment is handed over when an instance is created, so a change means making the
    // instances again.
    releaseInstances();
    lightingEnvironment = environment;
    createInstances();
}

void RenderComponent::moveTo(RenderWorld* w, ren::LightingEnvironment* environment)
{
    if (w == world && environment == lightingEnvironment.get())
        return;
    // Must be read before the release below empties both. A component whose instances were
    // released stays without them in the new world.
    const bool shown = !instances.empty() || lodGroup;
    releaseInstances();
    unlink();
    world = w;
    if (world)
        insertBefore(&world->components);
    lightingEnvironment = environment;
    if (shown)
        createInstances();
}

void RenderComponent::releaseInstances()
{
    // Entries can be null: createInstances leaves a gap where the scene made no instance.
    for (auto& i : instances)
        if (i)
            i->removeFromScene();
    instances.clear();
    if (lodGroup) {
        lodGroup->removeFromScene();
        lodGroup = nullptr;
    }
}

void RenderComponent::createInstances()
{
    // A component holds one set: instances made before (by setSpec, say)
    // leave the scene first, or they would draw on beside the new ones with
    // nothing left to remove them.
    releaseInstances();
    // The enabled flag is read here and not in update, so changing it has no effect until
    // instances are next made.
    if (!spec || !world || !enabled || !world->scene)
        return;
    ren::Scene& scene = *world->scene;
    ky::Ref<ren::LODGroup> group = scene.createLODGroup();
    // Sized up front so that instance i belongs to part i even when an earlier one could not be
    // made; update pairs them by index.
    std::vector<ky::Ref<ren::MeshInstance>> made(spec->parts.size());
    std::vector<float> thresholds;
    size_t level = 0;
    const ky::Mat4 identity;
    for (size_t i = 0; i < spec->parts.size(); ++i) {
        const RenderComponentSpec::Part& part = spec->parts[i];
        // With starts 0 and 3, part 3 raises the level to 1. Together with the insert for part 0
        // this gives one threshold per level, in level order.
        if (level + 1 < spec->lodStarts.size() && spec->lodStarts[level + 1] == i) {
            ++level;
            thresholds.push_back(part.lodSwitchValue);
        }
        if (i == 0)
            thresholds.insert(thresholds.begin(), part.lodSwitchValue);
        // Created at identity; the real placement is written by update.
        ky::Ref<ren::MeshInstance> instance =
            scene.createMeshInstance(part.mesh.get(), lightingEnvironment.get(), &identity, 0);
        if (!instance)
            continue;
        instance->setRenderMode(part.drawValue);
        if (!part.instanceMatrices.empty())
            instance->setInstanceTransforms(part.instanceMatrices.data(), 1, int32_t(part.instanceMatrices.size()));
        // Each part draws in its own level only: without a level every part
        // of every level would draw at once.
        if (group)
            instance->setLODGroup(group.get(), int32_t(level), int32_t(level));
        if (i == 0 && group)
            group->setReference(instance.get(), {0, 0, 0});
        made[i] = std::move(instance);
    }
    if (group)
        group->setThresholds(thresholds);
    lodGroup = std::move(group);
    instances = std::move(made);
    // New instances have not received a material set earlier, so it is marked for the next update.
    // Without one they keep what their meshes bring.
    if (material)
        materialDirty = true;
}

void RenderComponent::update()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RenderComponent::update");
    probe::ScopedZone scope(zone);
    if (!spec) {
        // Dropping the flag loses nothing: createInstances raises it again if a material is set
        // once a spec arrives.
        materialDirty = false;
        return;
    }
    for (size_t i = 0; i < instances.size() && i < spec->parts.size(); ++i) {
        if (!instances[i])
            continue;
        // Written on every update, so an owner can change the transform without telling anyone.
        instances[i]->setTransform(transform * spec->parts[i].matrix);
        if (materialDirty) {
            static const uint32_t dirtyZone = probe::registerZoneName("vorl::RenderComponent::update Dirty Material");
            probe::ScopedZone dirty(dirtyZone);
            instances[i]->setMaterial(0, material ? material : meshMaterial(spec->parts[i].mesh.get()));
        }
    }
    materialDirty = false;
}

// --- BatchedMeshHolder

BatchedMeshHolder::BatchedMeshHolder(RenderWorld* w) : world(w)
{
    if (world)
        insertBefore(&world->batchedHolders);
}

BatchedMeshHolder::~BatchedMeshHolder()
{
    dropGroup();
    lightingEnvironment = nullptr;
    unlink();
}

void BatchedMeshHolder::dropGroup()
{
    // The scene keeps its groups until they leave it: a group only let go
    // of would go on drawing its instances.
    if (group) {
        group->clearInstances();
        group->removeFromScene();
    }
    group = nullptr;
}

void BatchedMeshHolder::setMesh(Mesh* mesh, ren::LightingEnvironment* environment)
{
    lightingEnvironment = environment;
    ky::Ref<ren::BatchedMeshGroup> made;
    // The new group is made before the old one is dropped. Without a world or scene it stays null,
    // and the holder ends up with no group.
    if (world && world->scene)
        made = world->scene->createBatchedMeshGroup(mesh, environment, &transform, 0);
    dropGroup();
    group = std::move(made);
}

// --- RenderWorld

RenderWorld::RenderWorld(ky::Ref<ren::Scene> s) : scene(std::move(s)) {}

RenderWorld::~RenderWorld()
{
    // Each pass takes the first component off the list, which is what ends the loop. With its
    // world null, a surviving component can still be called, but createInstances then makes
    // nothing.
    while (!components.empty()) {
        RenderComponent* c = components.nextItem()->item();
        c->unlink();
        c->releaseInstances();
        c->world = nullptr;
    }
    while (!batchedHolders.empty()) {
        BatchedMeshHolder* h = batchedHolders.nextItem()->item();
        h->unlink();
        h->world = nullptr;
    }
    scene = nullptr;
}

void RenderWorld::update()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RenderWorld::update");
    probe::ScopedZone scope(zone);
    {
        static const uint32_t components_ = probe::registerZoneName("vorl::RenderWorld::update Render Components");
        probe::ScopedZone inner(components_);
        // The walk ends on returning to the list head. The next link is read after the component's
        // update, so nothing called from there may unlink or destroy that component.
        for (auto* n = components.nextItem(); n != &components; n = n->nextItem())
            n->item()->update();
    }
    {
        static const uint32_t batched = probe::registerZoneName("vorl::RenderWorld::update Batched Components");
        probe::ScopedZone inner(batched);
        for (auto* n = batchedHolders.nextItem(); n != &batchedHolders; n = n->nextItem())
            if (BatchedMeshHolder* h = n->item(); h->group)
                h->group->setTransform(h->transform);
    }
}

ky::Ref<Mesh> buildWireBoxMesh(MeshFactory* factory, Material material, const ky::OBB& box)
{
    ky::Vec3<float> c[8];
    box.corners(c);
    MeshBuilder builder(factory, false, 0, 0);
    builder.setMaterial(std::move(material));
    auto v = [](const ky::Vec3<float>& p) { return MeshBuilderVertex{p, {255, 255, 255, 255}, {0, 0}}; };
    // Relies on corners 0 to 3 running round one face and corner 4 + i lying opposite corner i. At
    // i = 3 the modulo closes the ring back to corner 0; four passes of three lines give the
    // twelve edges.
    for (int i = 0; i < 4; ++i) {
        builder.addLine(v(c[i]), v(c[(i + 1) % 4]));          // the face at the negative end of axis 2
        builder.addLine(v(c[4 + i]), v(c[4 + (i + 1) % 4]));  // the opposite face
        builder.addLine(v(c[i]), v(c[4 + i]));                 // joining them
    }
    builder.flush();
    // Read after the flush, which ends the batch of lines; null if the builder made no mesh.
    return builder.getMeshes().empty() ? ky::Ref<Mesh>() : builder.getMeshes().front();
}

}  // namespace vorl
