// vorl::TextureBuffer and vorl::TextureBufferFactory: one-dimensional arrays
// of texture-format elements that shaders read by index (particle records,
// instance data).
//
// Threads: any.
#pragma once

#include <cstdint>

#include "ky/Counted.h"
#include "ky/Ref.h"

namespace vorl {

class TextureBufferFactory;

class TextureBuffer : public ky::Counted {
public:
    // Null once the factory that made it is gone.
    virtual TextureBufferFactory* getFactory() = 0;
    virtual int64_t getSizeInBytes() = 0;
    virtual int32_t getElementCount() = 0;
    virtual void resize(int32_t elementCount) = 0;
    // A write pointer to the whole buffer, or null.
    virtual void* map() = 0;
    virtual void* mapRange(int32_t firstElement, int32_t elementCount) = 0;
    virtual void unmap() = 0;
    // The first `elementCount` elements are written and may be uploaded.
    virtual void finalize(int32_t elementCount) = 0;
    virtual void setMemoryKey(uint64_t key) = 0;

protected:
    ~TextureBuffer() override = default;
};

class TextureBufferFactory {
public:
    virtual ~TextureBufferFactory() = default;
    // `format` is a vorl::TextureFormat of one element.
    virtual ky::Ref<TextureBuffer> createTextureBuffer(int32_t format, int32_t elementCount, bool dynamic,
                                                       int32_t memoryCategory) = 0;
};

}  // namespace vorl
