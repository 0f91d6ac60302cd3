/*
 * Carries vertex, index and buffer-texture data from CPU memory to GL. Vertex and index writes
 * gather in a staging vector until upload or bindForDraw sends it, while a texture buffer goes by
 * its kind: a GL mapping, a lasting mapping, or a CPU copy that finalize sends. GL is reached
 * through the owner's function table, so detaching deletes the GL objects first and clears the
 * owner last. Each object has its own recursive mutex, because methods such as map call upload
 * while holding it. The mutex shared with the rasterizer outlives either side through a
 * shared_ptr, and destroy hands the object back under that arrangement or deletes it.
 */
#include "render/gl/GLBuffers.h"

#include <algorithm>
#include <cstring>

#include "ky/Log.h"
#include "ky/Probe.h"
#include "render/ras/Rasterizer.h"
#include "render/gl/GLRasterizer.h"

namespace vorl::ras {

// --- vertex and index buffers ---

GLBufferBase::GLBufferBase(GLRasterizer& owner, int64_t size, int32_t usage, uint64_t key)
    : owner(&owner), resources(owner.resourceMutex()), size(size), usageKind(usage), key(key)
{
}

// Both kinds of buffer pass this to glBufferData as a hint; any usage other than dynamic or stream
// counts as static.
GLenum GLBufferBase::glUsage() const
{
    return usageKind == UsageDynamic ? GL_DYNAMIC_DRAW : usageKind == UsageStream ? GL_STREAM_DRAW : GL_STATIC_DRAW;
}

// Does no bounds check of its own: setData clamps the length to the size and updateRange refuses a
// range outside it before calling. The caller holds the mutex.
void GLBufferBase::stage(const void* data, int64_t offset, int64_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    // A write of the whole buffer needs no zero fill first, so it is copied in one step.
    if (staging.empty() && offset == 0 && length == size) {
        staging.assign(bytes, bytes + length);
        return;
    }
    // The copy must span the full size, because upload and bindForDraw send size bytes from it.
    // With a size of 100 and a first write of 40 bytes at offset 0, bytes 40 to 99 go out as
    // zeros.
    if (staging.empty())
        staging.assign(size_t(size), 0);
    std::memcpy(staging.data() + offset, data, size_t(length));
}

// A dynamic buffer is written again every frame: its copy keeps its memory
// (up to 64 KiB), which would otherwise go back to the heap and come again
// as fresh pages each frame.
void GLBufferBase::releaseStaging()
{
    // clear keeps the vector's capacity, while swapping with an empty vector gives the memory
    // back. A dynamic buffer with 4096 bytes of capacity keeps them; one with 100000 does not.
    if (usageKind == UsageDynamic && staging.capacity() <= 65536)
        staging.clear();
    else
        std::vector<uint8_t>().swap(staging);
}

// May be called again without effect, since the name is 0 after the first call. Staged bytes are
// dropped as well, so data not yet uploaded is lost.
void GLBufferBase::deleteBuffer()
{
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (name != 0 && owner)
        owner->glFunctions().glDeleteBuffers(1, &name);
    name = 0;
    std::vector<uint8_t>().swap(staging);
}

void GLBufferBase::detachBuffer()
{
    // Must come before owner is cleared: deleteBuffer reaches glDeleteBuffers through it, and
    // would otherwise forget the name without freeing the GL buffer.
    deleteBuffer();
    std::lock_guard<std::recursive_mutex> hold(mutex);
    owner = nullptr;
    resources.reset();
}

GLVertexBuffer::~GLVertexBuffer()
{
    unlink();
}

bool GLVertexBuffer::onGLThread(const char* what)
{
    // A detached buffer fails this test too, so the message below also appears for a buffer whose
    // owner is gone.
    if (owner && owner->onGLThread())
        return true;
    KY_LOG(Error) << "GLVertexBuffer::" << what << " off the GL thread, refused";
    return false;
}

// Reaches no GL, so it may run on any thread. Bytes beyond the size are ignored, and a count of
// zero or less changes nothing.
void GLVertexBuffer::setData(const void* data, int64_t byteCount)
{
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (!owner || byteCount <= 0)
        return;
    stage(data, 0, std::min(byteCount, size));
}

// Leaves the buffer bound to GL_ARRAY_BUFFER on both paths, which map, mapRange and updateRange
// rely on. With nothing staged and a name already made, it does no more than bind.
void GLVertexBuffer::upload()
{
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (!owner)
        return;
    const GLEntryPoints& gl = owner->glFunctions();
    if (name != 0) {
        gl.glBindBuffer(GL_ARRAY_BUFFER, name);
        if (!staging.empty()) {
            // glBufferSubData is an optional entry, so a driver without it gets the bytes through
            // glMapBuffer, which is a required one.
            if (gl.glBufferSubData) {
                gl.glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(size), staging.data());
            } else if (void* p = gl.glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY)) {
                std::memcpy(p, staging.data(), size_t(size));
                gl.glUnmapBuffer(GL_ARRAY_BUFFER);
            }
        }
    } else {
        gl.glGenBuffers(1, &name);
        gl.glBindBuffer(GL_ARRAY_BUFFER, name);
        // With nothing staged the null pointer still reserves size bytes, whose contents are
        // undefined until written.
        gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size), staging.empty() ? nullptr : staging.data(), glUsage());
    }
    releaseStaging();
}

void* GLVertexBuffer::map()
{
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (!onGLThread("map"))
        return nullptr;
    // Sends and drops staged bytes before mapping. Were they kept, the next upload would write
    // them over what the caller puts through the pointer.
    upload();
    void* p = owner->glFunctions().glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY);
    mapped = p != nullptr;
    return p;
}

void* GLVertexBuffer::mapRange(int64_t offset, int64_t length)
{
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (!onGLThread("mapRange") || !owner->glFunctions().glMapBufferRange)
        return nullptr;
    // A length of zero is refused here because GL rejects an empty mapping; updateRange accepts it
    // as nothing to do.
    if (offset < 0 || length <= 0 || offset + length > size) {
        KY_LOG(Error) << "GLVertexBuffer::mapRange(" << offset << ", " << length << ") outside " << size
                      << " bytes, refused";
        return nullptr;
    }
    upload();
    // GL_MAP_INVALIDATE_RANGE_BIT lets the driver discard the old bytes of this range, so the
    // caller must write all of it. Bytes outside the range keep their values.
    void* p = owner->glFunctions().glMapBufferRange(GL_ARRAY_BUFFER, offset, length,
                                                    GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
    mapped = p != nullptr;
    return p;
}

void GLVertexBuffer::unmap()
{
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (!mapped || !onGLThread("unmap"))
        return;
    const GLEntryPoints& gl = owner->glFunctions();
    // glUnmapBuffer acts on whatever is bound to the target, and another buffer may have been
    // bound since map.
    gl.glBindBuffer(GL_ARRAY_BUFFER, name);
    gl.glUnmapBuffer(GL_ARRAY_BUFFER);
    mapped = false;
}

void GLVertexBuffer::updateRange(int64_t offset, int64_t length, const void* data)
{
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (!owner)
        return;
    if (offset < 0 || length < 0 || offset + length > size) {
        KY_LOG(Error) << "GLVertexBuffer::updateRange(" << offset << ", " << length << ") outside " << size
                      << " bytes, refused";
        return;
    }
    if (length == 0)
        return;
    // While bytes are staged the new range must join them: written straight to GL, it would be
    // overwritten by the older staged copy at the next upload. This path needs no GL thread, hence
    // the thread test only after it.
    if (name == 0 || !staging.empty()) {
        stage(data, offset, length);  // reaches GL with the first upload
        return;
    }
    if (!onGLThread("updateRange"))
        return;
    // Nothing is staged and the name exists at this point, so this call only binds the buffer for
    // the write below.
    upload();
    const GLEntryPoints& gl = owner->glFunctions();
    if (gl.glBufferSubData)
        gl.glBufferSubData(GL_ARRAY_BUFFER, offset, length, data);
}

void GLVertexBuffer::destroy()
{
    std::shared_ptr<std::recursive_mutex> res;
    {
        std::lock_guard<std::recursive_mutex> hold(mutex);
        // The local shared_ptr keeps the shared mutex alive even if detachBuffer resets the member
        // after this lock is let go.
        res = resources;
    }
    // A false result means that no rasterizer took the buffer, so it deletes itself. After a true
    // result this object must not be touched here.
    if (!releaseToRasterizer(res, owner, [&](GLRasterizer& r) { r.vertexBufferReleased(this, countForDestroy()); }))
        delete this;
}

GLIndexBuffer::~GLIndexBuffer()
{
    unlink();
}

void GLIndexBuffer::setData(const void* data, int64_t byteCount)
{
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (!owner || byteCount <= 0)
        return;
    stage(data, 0, std::min(byteCount, size));
}

// Unlike upload, this respecifies the whole storage with glBufferData whenever data is staged, so
// the driver need not wait for draws still reading the old indices.
void GLIndexBuffer::bindForDraw()
{
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (!owner)
        return;
    const GLEntryPoints& gl = owner->glFunctions();
    bool made = false;
    if (name == 0) {
        gl.glGenBuffers(1, &name);
        made = true;
    }
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name);
    // A buffer drawn before any data still gets its storage.
    if (!staging.empty() || made)
        gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(size), staging.empty() ? nullptr : staging.data(),
                        glUsage());
    releaseStaging();
}

void GLIndexBuffer::destroy()
{
    std::shared_ptr<std::recursive_mutex> res;
    {
        std::lock_guard<std::recursive_mutex> hold(mutex);
        res = resources;
    }
    if (!releaseToRasterizer(res, owner, [&](GLRasterizer& r) { r.indexBufferReleased(this, countForDestroy()); }))
        delete this;
}

// --- texture buffers ---

GLenum glTextureBufferFormat(int32_t format)
{
    switch (format) {
    case TF_R32F: return GL_R32F;
    case TF_RG32F: return GL_RG32F;
    case TF_RGBA32F: return GL_RGBA32F;
    case TF_R16F: return GL_R16F;
    case TF_RG16F: return GL_RG16F;
    case TF_RGBA16F: return GL_RGBA16F;
    case TF_R8I: return GL_R8I;
    case TF_R16I: return GL_R16I;
    case TF_R16UI: return GL_R16UI;
    case TF_RG8I: return GL_RG8I;
    case TF_RG8UI: return GL_RG8UI;
    case TF_RG16I: return GL_RG16I;
    case TF_RG16UI: return GL_RG16UI;
    case TF_R32I: return GL_R32I;
    case TF_R32UI: return GL_R32UI;
    case TF_A8B8G8R8: return GL_RGBA8;
    default: return 0;
    }
}

// Makes no GL objects; createGLObjects does that later from the values stored here. A negative
// element count becomes 0.
GLTextureBuffer::GLTextureBuffer(GLRasterizer& owner, Kind kind, int32_t format, int32_t elementCount, bool dynamic)
    : owner(&owner), resources(owner.resourceMutex()), variant(kind), elementFormat(format),
      elementBytes(textureFormatInfo(format).bytesPerBlock), internalFormat(glTextureBufferFormat(format)),
      dynamic(dynamic), elements(std::max(elementCount, 0))
{
}

GLTextureBuffer::~GLTextureBuffer()
{
    unlink();
}

bool GLTextureBuffer::onGLThread(const char* what)
{
    if (owner && owner->onGLThread())
        return true;
    KY_LOG(Error) << "GLTextureBuffer::" << what << " off the GL thread, refused";
    return false;
}

TextureBufferFactory* GLTextureBuffer::getFactory()
{
    std::lock_guard<std::recursive_mutex> hold(mutex);
    return owner ? owner->getTextureBufferFactory() : nullptr;
}

// The texture name marks completion, so a second call returns at once. After deleteGLObjects the
// pair can be made anew.
void GLTextureBuffer::createGLObjects()
{
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (!owner || texture != 0)
        return;
    const GLEntryPoints& gl = owner->glFunctions();
    GLsizeiptr bytes = GLsizeiptr(getSizeInBytes());
    gl.glGenBuffers(1, &buffer);
    gl.glBindBuffer(GL_TEXTURE_BUFFER, buffer);
    if (variant == Coherent) {
        GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
        // glBufferStorage makes storage of fixed size, which is why resize leaves this kind alone.
        // GL rejects a size of 0 here, so an empty buffer gets one byte.
        gl.glBufferStorage(GL_TEXTURE_BUFFER, std::max<GLsizeiptr>(bytes, 1), nullptr, flags);
        persistent = gl.glMapBufferRange(GL_TEXTURE_BUFFER, 0, std::max<GLsizeiptr>(bytes, 1), flags);
    } else {
        gl.glBufferData(GL_TEXTURE_BUFFER, bytes, nullptr, glUsage());
    }
    gl.glGenTextures(1, &texture);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_BUFFER, texture);
    // The texture refers to the buffer object and holds no texels itself, so resize can respecify
    // the storage without attaching it again.
    gl.glTexBuffer(GL_TEXTURE_BUFFER, internalFormat, buffer);
    // Unit 0's GL binding changed behind the cache; what the caller bound
    // there is sent again before the next draw.
    owner->markUnitDirty(0);
    gl.glBindBuffer(GL_TEXTURE_BUFFER, 0);
    if (variant == NoMap)
        cpuCopy.assign(size_t(bytes), 0);
}

// Old contents are not carried over: the GL storage becomes undefined and the CPU copy zero.
// Before the GL objects exist only the count and the CPU copy change.
void GLTextureBuffer::resize(int32_t elementCount)
{
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (variant == Coherent || !owner || elementCount < 0)
        return;
    if (!onGLThread("resize"))
        return;
    {
        std::lock_guard<std::recursive_mutex> outer(*resources);
        // The old size must be removed before elements changes, since getSizeInBytes computes from
        // it. Going from 100 to 250 elements of 4 bytes removes 400 and then adds 1000.
        owner->memoryTracker().remove(key, getSizeInBytes());
        elements = elementCount;
        owner->memoryTracker().add(key, getSizeInBytes());
    }
    const GLEntryPoints& gl = owner->glFunctions();
    if (buffer != 0) {
        gl.glBindBuffer(GL_TEXTURE_BUFFER, buffer);
        gl.glBufferData(GL_TEXTURE_BUFFER, GLsizeiptr(getSizeInBytes()), nullptr, glUsage());
        gl.glBindBuffer(GL_TEXTURE_BUFFER, 0);
    }
    if (variant == NoMap)
        cpuCopy.assign(size_t(getSizeInBytes()), 0);
}

// The pointer means something different for each kind. Writes to the CPU copy stay there until
// finalize, and the persistent pointer is null until createGLObjects has run.
void* GLTextureBuffer::map()
{
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (variant == NoMap) {
        mapped = true;
        return cpuCopy.empty() ? nullptr : cpuCopy.data();
    }
    if (variant == Coherent)
        return persistent;
    if (!onGLThread("map") || texture == 0)
        return nullptr;
    const GLEntryPoints& gl = owner->glFunctions();
    gl.glBindBuffer(GL_TEXTURE_BUFFER, buffer);
    // GL_MAP_UNSYNCHRONIZED_BIT means that the driver does not wait for pending draws, so the
    // caller must not overwrite elements the GPU may still be reading.
    void* p = gl.glMapBufferRange(GL_TEXTURE_BUFFER, 0, GLsizeiptr(getSizeInBytes()),
                                  GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
    mapped = p != nullptr;
    return p;
}

void* GLTextureBuffer::mapRange(int32_t first, int32_t count)
{
    std::lock_guard<std::recursive_mutex> hold(mutex);
    // The sum is taken in 64 bits: first 2147483000 with count 1000 would overflow an int32_t and
    // could pass as a small number.
    if (first < 0 || count <= 0 || int64_t(first) + count > elements) {
        KY_LOG(Error) << "GLTextureBuffer::mapRange(" << first << ", " << count << ") outside " << elements
                      << " elements, refused";
        return nullptr;
    }
    int64_t offset = int64_t(first) * elementBytes;
    if (variant == NoMap) {
        mapped = true;
        return cpuCopy.empty() ? nullptr : cpuCopy.data() + offset;
    }
    if (variant == Coherent)
        return persistent ? static_cast<uint8_t*>(persistent) + offset : nullptr;
    if (!onGLThread("mapRange") || texture == 0)
        return nullptr;
    const GLEntryPoints& gl = owner->glFunctions();
    gl.glBindBuffer(GL_TEXTURE_BUFFER, buffer);
    // GL_MAP_INVALIDATE_BUFFER_BIT discards the whole buffer, not just this range, so elements
    // outside the range are undefined afterwards.
    void* p = gl.glMapBufferRange(GL_TEXTURE_BUFFER, offset, GLsizeiptr(int64_t(count) * elementBytes),
                                  GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    mapped = p != nullptr;
    return p;
}

void GLTextureBuffer::unmap()
{
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (variant == NoMap) {
        mapped = false;
        return;
    }
    // A persistent mapping stays in place until deleteGLObjects.
    if (variant == Coherent || !mapped || !onGLThread("unmap"))
        return;
    const GLEntryPoints& gl = owner->glFunctions();
    gl.glBindBuffer(GL_TEXTURE_BUFFER, buffer);
    gl.glUnmapBuffer(GL_TEXTURE_BUFFER);
    gl.glBindBuffer(GL_TEXTURE_BUFFER, 0);
    mapped = false;
}

// Sends elements from the start of the CPU copy, whatever range was mapped: after writing elements
// 10 to 19 the count must be at least 20. A count of 300 on 256 elements of 16 bytes sends 4096
// bytes. The other kinds return at once.
void GLTextureBuffer::finalize(int32_t count)
{
    static const uint32_t zone = probe::registerZoneName("vorl::ras::GLTextureBufferNoMap::finalize");
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (variant != NoMap || count <= 0 || texture == 0 || !onGLThread("finalize"))
        return;
    probe::ScopedZone scope(zone);
    const GLEntryPoints& gl = owner->glFunctions();
    gl.glBindBuffer(GL_TEXTURE_BUFFER, buffer);
    gl.glBufferSubData(GL_TEXTURE_BUFFER, 0, GLsizeiptr(int64_t(std::min(count, elements)) * elementBytes),
                       cpuCopy.data());
    gl.glBindBuffer(GL_TEXTURE_BUFFER, 0);
}

// Only stores the key. The memory tracker is not told, and resize uses the key held at that moment
// for both its removal and its addition.
void GLTextureBuffer::setMemoryKey(uint64_t k)
{
    std::lock_guard<std::recursive_mutex> hold(mutex);
    key = k;
}

void GLTextureBuffer::deleteGLObjects()
{
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (owner) {
        const GLEntryPoints& gl = owner->glFunctions();
        // The lasting mapping is ended before its buffer is deleted, and the pointer handed out by
        // map is invalid from then on.
        if (persistent && buffer != 0) {
            gl.glBindBuffer(GL_TEXTURE_BUFFER, buffer);
            gl.glUnmapBuffer(GL_TEXTURE_BUFFER);
            gl.glBindBuffer(GL_TEXTURE_BUFFER, 0);
        }
        if (texture != 0)
            gl.glDeleteTextures(1, &texture);
        if (buffer != 0)
            gl.glDeleteBuffers(1, &buffer);
    }
    persistent = nullptr;
    texture = buffer = 0;
    std::vector<uint8_t>().swap(cpuCopy);
}

void GLTextureBuffer::detach()
{
    // Runs while owner is still set, as the GL calls need its function table. Leaving the list
    // comes last.
    deleteGLObjects();
    std::lock_guard<std::recursive_mutex> hold(mutex);
    owner = nullptr;
    resources.reset();
    unlink();
}

void GLTextureBuffer::destroy()
{
    std::shared_ptr<std::recursive_mutex> res;
    {
        std::lock_guard<std::recursive_mutex> hold(mutex);
        res = resources;
    }
    if (!releaseToRasterizer(res, owner, [&](GLRasterizer& r) { r.textureBufferReleased(this); }))
        delete this;
}

}  // namespace vorl::ras
