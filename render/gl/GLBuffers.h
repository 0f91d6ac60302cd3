// The OpenGL rasterizer's vertex, index and texture buffers.
//
// Vertex and index buffers are made without GPU storage: data given before
// the first upload waits in a staging copy, which any thread may fill. Calls
// that reach GL (map, mapRange, updateRange of a buffer with GPU storage)
// belong to the GL thread; made elsewhere they are refused and logged.
// Released buffers of at most 1 MiB wait in the rasterizer's pools (under
// "Trash") for a request of the same size; larger ones, and pooled ones
// nobody took for four frames, are deleted at endScene.
//
// Texture buffers make their GL objects when made on the GL thread, or before
// the next draw when made elsewhere. Three kinds: a plain buffer mapped
// through GL, a persistently mapped one (dynamic buffers where the driver can
// map persistently) and one written through a CPU copy (NVidia drivers).
//
// Threads: as above; releases may happen anywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ky/DListItem.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/TextureBuffer.h"
#include "vorl/render/TextureFormat.h"
#include "render/gl/GLEntryPoints.h"

namespace vorl::ras {

class GLRasterizer;

inline constexpr int64_t kPooledBufferLimit = 0x100000;

// Common to vertex and index buffers.
class GLBufferBase {
public:
    int64_t sizeInBytes() const { return size; }
    GLuint glName() const { return name; }
    uint64_t memoryKey() const { return key; }
    void setMemoryKey(uint64_t k) { key = k; }
    int32_t usage() const { return usageKind; }
    bool hasStaging() const { return !staging.empty(); }
    // Teardown: GL objects gone, no rasterizer.
    void detachBuffer();
    void deleteBuffer();

protected:
    GLBufferBase(GLRasterizer& owner, int64_t size, int32_t usage, uint64_t key);
    GLenum glUsage() const;
    void stage(const void* data, int64_t offset, int64_t length);
    void releaseStaging();

    std::recursive_mutex mutex;
    GLRasterizer* owner;
    std::shared_ptr<std::recursive_mutex> resources;
    int64_t size;
    int32_t usageKind;
    GLuint name = 0;
    std::vector<uint8_t> staging;
    uint64_t key;
};

class GLVertexBuffer : public VertexBuffer, public GLBufferBase, public ky::DListItem<GLVertexBuffer> {
public:
    GLVertexBuffer(GLRasterizer& owner, int64_t size, int32_t usage, uint64_t key)
        : GLBufferBase(owner, size, usage, key)
    {
    }
    void setData(const void* data, int64_t byteCount) override;
    void* map() override;
    void* mapRange(int64_t offset, int64_t length) override;
    void unmap() override;
    bool isMapped() override { return mapped; }
    void updateRange(int64_t offset, int64_t length, const void* data) override;
    // GL thread: gives the buffer its GPU storage and staged data, and binds
    // it to GL_ARRAY_BUFFER.
    void upload();

protected:
    void destroy() override;
    ~GLVertexBuffer() override;

private:
    friend class GLRasterizer;
    bool onGLThread(const char* what);
    bool mapped = false;
};

class GLIndexBuffer : public IndexBuffer, public GLBufferBase, public ky::DListItem<GLIndexBuffer> {
public:
    GLIndexBuffer(GLRasterizer& owner, int32_t format, int64_t size, int32_t usage, uint64_t key)
        : GLBufferBase(owner, size, usage, key), indexFormat(format)
    {
    }
    void setData(const void* data, int64_t byteCount) override;
    int32_t format() const { return indexFormat; }
    void setFormat(int32_t format) { indexFormat = format; }
    // GL thread: binds to GL_ELEMENT_ARRAY_BUFFER, specifying staged data.
    void bindForDraw();

protected:
    void destroy() override;
    ~GLIndexBuffer() override;

private:
    friend class GLRasterizer;
    int32_t indexFormat;
};

// The buffer-texture internal format of an element format; 0 when it has none.
GLenum glTextureBufferFormat(int32_t format);

class GLTextureBuffer : public TextureBuffer, public ky::DListItem<GLTextureBuffer> {
public:
    enum Kind { Mapped, NoMap, Coherent };

    GLTextureBuffer(GLRasterizer& owner, Kind kind, int32_t format, int32_t elementCount, bool dynamic);

    TextureBufferFactory* getFactory() override;
    int64_t getSizeInBytes() override { return int64_t(elements) * elementBytes; }
    int32_t getElementCount() override { return elements; }
    void resize(int32_t elementCount) override;
    void* map() override;
    void* mapRange(int32_t firstElement, int32_t elementCount) override;
    void unmap() override;
    void finalize(int32_t elementCount) override;
    void setMemoryKey(uint64_t key) override;

    Kind kind() const { return variant; }
    GLuint glTexture() const { return texture; }
    GLuint glBuffer() const { return buffer; }
    uint64_t memoryKey() const { return key; }
    bool hasGLObjects() const { return texture != 0; }
    // GL thread.
    void createGLObjects();
    void detach();
    void deleteGLObjects();

protected:
    void destroy() override;
    ~GLTextureBuffer() override;

private:
    friend class GLRasterizer;
    bool onGLThread(const char* what);
    GLenum glUsage() const { return dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW; }

    std::recursive_mutex mutex;
    GLRasterizer* owner;
    std::shared_ptr<std::recursive_mutex> resources;
    Kind variant;
    int32_t elementFormat;
    int32_t elementBytes;
    GLenum internalFormat;
    bool dynamic;
    int32_t elements;
    GLuint buffer = 0;
    GLuint texture = 0;
    uint64_t key = 0;
    bool mapped = false;
    std::vector<uint8_t> cpuCopy;  // NoMap
    void* persistent = nullptr;     // Coherent
};

}  // namespace vorl::ras
