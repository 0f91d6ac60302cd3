/*
 * Stands in for real render resources: mesh buffers drop what is written to them, while textures
 * and texture buffers join the list of the factory that made them. An object and its factory may
 * die in either order, on different threads. Whichever goes first takes the object off the list,
 * and since both hold the list's mutex through a shared pointer, the other can still lock it
 * afterwards.
 */
#include "vorl/render/NullResources.h"

#include <limits>

namespace vorl {

namespace {

// Mapping yields null and isMapped stays false, so code that writes through the mapped pointer has
// to check it first.
class NullMeshVertexBuffer : public VertexBuffer {
public:
    void setData(const void*, int64_t) override {}
    void* map() override { return nullptr; }
    void* mapRange(int64_t, int64_t) override { return nullptr; }
    void unmap() override {}
    bool isMapped() override { return false; }
    void updateRange(int64_t, int64_t, const void*) override {}
};

class NullMeshWrappedVertexBuffer : public WrappedVertexBuffer {
public:
    void setBuffer(VertexBuffer*) override {}
};

class NullMeshIndexBuffer : public IndexBuffer {
public:
    void setData(const void*, int64_t) override {}
};

// Unlinks a dying object from its factory's list. The object's own mutex is
// given up before the factory's is taken: the factory's destructor takes them
// in the opposite order.
template <class T>
void unlinkFromFactory(T& object, std::mutex& own, std::shared_ptr<std::mutex>& ownerMutex)
{
    // This copy keeps the mutex alive should the factory die between the two blocks. It is null
    // when the factory has already detached the object, which then has no list to leave.
    std::shared_ptr<std::mutex> factoryMutex;
    {
        std::lock_guard lock(own);
        factoryMutex = ownerMutex;
    }
    if (factoryMutex) {
        std::lock_guard lock(*factoryMutex);
        // If the factory's destructor got the mutex first, the object is already off the list and
        // this is its second unlink.
        object.unlink();
    }
    ownerMutex.reset();
}

}  // namespace

NullTexture::NullTexture(NullTextureFactory* factory, std::shared_ptr<std::mutex> factoryMutex, int32_t width,
                         int32_t height)
    : owner(factory), ownerMutex(std::move(factoryMutex)), w(width), h(height)
{
}

NullTexture::~NullTexture()
{
    unlinkFromFactory(*this, mutex, ownerMutex);
}

TextureFactory* NullTexture::factory()
{
    std::lock_guard lock(mutex);
    return owner;
}

NullTextureFactory::NullTextureFactory() : mutex(std::make_shared<std::mutex>()) {}

NullTextureFactory::~NullTextureFactory()
{
    std::lock_guard lock(*mutex);
    // Each pass takes the first item off, which is what ends the loop. A texture whose own
    // destructor is waiting for this mutex is still intact here, because it cannot finish until
    // the lock is released.
    while (!textures.empty()) {
        auto* object = textures.nextItem()->item();
        std::lock_guard objectLock(object->mutex);
        object->unlink();
        object->owner = nullptr;
        object->ownerMutex.reset();
    }
}

ky::Ref<Texture> NullTextureFactory::make(int32_t width, int32_t height)
{
    // Declared before the lock, so it is destroyed after it: dropping a last reference with the
    // mutex held would run ~NullTexture, which locks the same non-recursive mutex.
    ky::Ref<NullTexture> texture(new NullTexture(this, mutex, width, height));
    std::lock_guard lock(*mutex);
    texture->insertBefore(&textures);
    return texture;
}

ky::Ref<Texture> NullTextureFactory::createTexture2D(int32_t, int32_t width, int32_t height, int32_t, int32_t, bool,
                                                     int32_t)
{
    return make(width, height);
}

ky::Ref<Texture> NullTextureFactory::createTextureCube(int32_t, int32_t width, int32_t height, int32_t, int32_t,
                                                       bool, int32_t)
{
    return make(width, height);
}

ky::Ref<Texture> NullTextureFactory::wrapNativeTexture(uint64_t)
{
    // Listed like every other texture, so that it too forgets the factory
    // when the factory dies instead of pointing at it.
    return make(1, 1);
}

size_t NullTextureFactory::liveCount()
{
    std::lock_guard lock(*mutex);
    size_t n = 0;
    // The list is a ring through its head, so meeting the head again ends the walk and an empty
    // list gives 0. A texture whose destructor still waits for the mutex is counted.
    for (auto* node = textures.nextItem(); node != &textures; node = node->nextItem())
        ++n;
    return n;
}

NullTextureBuffer::NullTextureBuffer(NullTextureBufferFactory* factory, std::shared_ptr<std::mutex> factoryMutex,
                                     int32_t size)
    : owner(factory), ownerMutex(std::move(factoryMutex)), size(size)
{
}

NullTextureBuffer::~NullTextureBuffer()
{
    unlinkFromFactory(*this, mutex, ownerMutex);
}

TextureBufferFactory* NullTextureBuffer::getFactory()
{
    std::lock_guard lock(mutex);
    return owner;
}

NullTextureBufferFactory::NullTextureBufferFactory() : mutex(std::make_shared<std::mutex>()) {}

NullTextureBufferFactory::~NullTextureBufferFactory()
{
    // Follows the same locking and detaching order as ~NullTextureFactory; keep the two in step.
    std::lock_guard lock(*mutex);
    while (!buffers.empty()) {
        auto* object = buffers.nextItem()->item();
        std::lock_guard objectLock(object->mutex);
        object->unlink();
        object->owner = nullptr;
        object->ownerMutex.reset();
    }
}

ky::Ref<TextureBuffer> NullTextureBufferFactory::createTextureBuffer(int32_t, int32_t elementCount, bool, int32_t)
{
    ky::Ref<NullTextureBuffer> buffer(new NullTextureBuffer(this, mutex, elementCount));
    std::lock_guard lock(*mutex);
    buffer->insertBefore(&buffers);
    return buffer;
}

NullMesh::NullMesh(VertexBuffer* vertexBuffer, IndexBuffer* indexBuffer, const MeshMaterialGroup* source,
                   int32_t count)
    : vertices(vertexBuffer), indices(indexBuffer)
{
    // A negative count would give assign an end before its start; with no usable source the group
    // list stays empty.
    if (source && count > 0)
        groups.assign(source, source + count);
    constexpr float inf = std::numeric_limits<float>::infinity();
    // The inverted box is the neutral start for a min/max union: adding a point with x = 2 gives
    // min(inf, 2) = 2 and max(-inf, 2) = 2.
    bounds = {{inf, inf, inf}, {-inf, -inf, -inf}};
    sphere = {{0, 0, 0}, -1};
}

ky::Ref<VertexBuffer> NullMeshFactory::createVertexBuffer(int32_t, int32_t, int32_t, int32_t)
{
    return ky::Ref<VertexBuffer>(new NullMeshVertexBuffer);
}

ky::Ref<WrappedVertexBuffer> NullMeshFactory::createWrappedVertexBuffer(int32_t)
{
    return ky::Ref<WrappedVertexBuffer>(new NullMeshWrappedVertexBuffer);
}

ky::Ref<IndexBuffer> NullMeshFactory::createIndexBuffer(int32_t, int32_t, int32_t, int32_t)
{
    return ky::Ref<IndexBuffer>(new NullMeshIndexBuffer);
}

ky::Ref<Mesh> NullMeshFactory::createMesh(VertexBuffer* vertexBuffer, IndexBuffer* indexBuffer,
                                          const MeshMaterialGroup* groups, int32_t groupCount)
{
    return ky::Ref<Mesh>(new NullMesh(vertexBuffer, indexBuffer, groups, groupCount));
}

}  // namespace vorl
