// The headless renderer's resource factories: vorl::NullTextureFactory,
// vorl::NullTextureBufferFactory and vorl::NullMeshFactory, with the textures,
// buffers and meshes they make. Textures and texture buffers only remember
// their size, meshes hold their buffers and material groups, buffers accept
// and discard data; nothing is drawn.
//
// Textures and texture buffers may outlive their factory: a dying factory
// detaches every one still alive, which then reports no factory and can still
// be released. Each factory's mutex is shared with its objects so that a late
// release can still unlink itself safely.
//
// Threads: any; resource loaders create and release these objects while the
// main thread does the same. Lock order: a factory's mutex, then an object's.
#pragma once

#include <memory>
#include <mutex>

#include "ky/DListItem.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/Texture.h"
#include "vorl/render/TextureBuffer.h"

namespace vorl {

class NullTextureFactory;
class NullTextureBufferFactory;

class NullTexture : public Texture, public ky::DListItem<NullTexture> {
public:
    NullTexture(NullTextureFactory* factory, std::shared_ptr<std::mutex> factoryMutex, int32_t width,
                int32_t height);

    TextureFactory* factory() override;
    int32_t width() override { return w; }
    int32_t height() override { return h; }
    uint64_t nativeHandle() override { return 0; }
    void setBits(int32_t, const void*, int32_t, int32_t) override {}
    void updateBits(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const void*, int32_t) override {}
    void updateBits(int32_t, int32_t, int32_t, int32_t, int32_t, const void*, int32_t) override {}
    void setKeepData(bool) override {}
    void setMemoryCategory(uint64_t) override {}
    void generateMipmaps() override {}
    void setAddressMode(int32_t, int32_t) override {}

protected:
    ~NullTexture() override;

private:
    friend class NullTextureFactory;
    std::mutex mutex;  // guards owner and ownerMutex against the factory's destructor
    NullTextureFactory* owner;
    std::shared_ptr<std::mutex> ownerMutex;
    int32_t w, h;
};

class NullTextureFactory : public TextureFactory {
public:
    NullTextureFactory();
    // Detaches every texture still alive.
    ~NullTextureFactory() override;
    NullTextureFactory(const NullTextureFactory&) = delete;
    NullTextureFactory& operator=(const NullTextureFactory&) = delete;

    // The format and further arguments are ignored.
    ky::Ref<Texture> createTexture2D(int32_t format, int32_t width, int32_t height, int32_t mipCount, int32_t flags,
                                     bool srgb, int32_t memoryCategory) override;
    ky::Ref<Texture> createTextureCube(int32_t format, int32_t width, int32_t height, int32_t mipCount,
                                       int32_t flags, bool srgb, int32_t memoryCategory) override;
    // A 1 × 1 texture.
    ky::Ref<Texture> wrapNativeTexture(uint64_t handle) override;

    // Textures made and still alive.
    size_t liveCount();

private:
    friend class NullTexture;
    ky::Ref<Texture> make(int32_t width, int32_t height);

    std::shared_ptr<std::mutex> mutex;
    ky::DListItem<NullTexture> textures;  // list head; not owned
};

class NullTextureBuffer : public TextureBuffer, public ky::DListItem<NullTextureBuffer> {
public:
    NullTextureBuffer(NullTextureBufferFactory* factory, std::shared_ptr<std::mutex> factoryMutex, int32_t size);

    TextureBufferFactory* getFactory() override;
    int64_t getSizeInBytes() override { return size; }
    int32_t getElementCount() override { return size; }
    void resize(int32_t) override {}
    void* map() override { return nullptr; }
    void* mapRange(int32_t, int32_t) override { return nullptr; }
    void unmap() override {}
    void finalize(int32_t) override {}
    void setMemoryKey(uint64_t) override {}

protected:
    ~NullTextureBuffer() override;

private:
    friend class NullTextureBufferFactory;
    std::mutex mutex;
    NullTextureBufferFactory* owner;
    std::shared_ptr<std::mutex> ownerMutex;
    int32_t size;
};

class NullTextureBufferFactory : public TextureBufferFactory {
public:
    NullTextureBufferFactory();
    // Detaches every buffer still alive, as the texture factory does, so that
    // no buffer is left pointing at a dead factory.
    ~NullTextureBufferFactory() override;
    NullTextureBufferFactory(const NullTextureBufferFactory&) = delete;
    NullTextureBufferFactory& operator=(const NullTextureBufferFactory&) = delete;

    // Only the element count is kept.
    ky::Ref<TextureBuffer> createTextureBuffer(int32_t format, int32_t elementCount, bool dynamic,
                                               int32_t memoryCategory) override;

private:
    std::shared_ptr<std::mutex> mutex;
    ky::DListItem<NullTextureBuffer> buffers;  // list head; not owned
};

class NullMesh : public Mesh {
public:
    NullMesh(VertexBuffer* vertexBuffer, IndexBuffer* indexBuffer, const MeshMaterialGroup* groups, int32_t count);

    ky::Ref<VertexBuffer> vertexBuffer() override { return vertices; }
    ky::Ref<IndexBuffer> indexBuffer() override { return indices; }
    const std::vector<MeshMaterialGroup>* materialGroups() override { return &groups; }
    // The empty box and radius -1, whatever the buffers hold.
    const ky::AABB* boundingBox() override { return &bounds; }
    const BoundingSphere* boundingSphere() override { return &sphere; }

private:
    ky::Ref<VertexBuffer> vertices;
    ky::Ref<IndexBuffer> indices;
    std::vector<MeshMaterialGroup> groups;
    ky::AABB bounds;
    BoundingSphere sphere;
};

class NullMeshFactory : public MeshFactory {
public:
    ky::Ref<VertexBuffer> createVertexBuffer(int32_t format, int32_t vertexCount, int32_t usage,
                                             int32_t memoryCategory) override;
    ky::Ref<WrappedVertexBuffer> createWrappedVertexBuffer(int32_t format) override;
    ky::Ref<IndexBuffer> createIndexBuffer(int32_t format, int32_t indexCount, int32_t usage,
                                           int32_t memoryCategory) override;
    ky::Ref<Mesh> createMesh(VertexBuffer* vertexBuffer, IndexBuffer* indexBuffer, const MeshMaterialGroup* groups,
                             int32_t groupCount) override;
};

}  // namespace vorl
