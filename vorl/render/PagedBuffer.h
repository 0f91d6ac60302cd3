// vorl::ren::PagedBuffer: per-frame data streamed to the GPU through pages of
// texture buffers. A producer asks for a chunk, writes its elements straight
// into the page's mapped memory and draws from the page's texture buffer at
// the element offset it was given. Pages stay reserved until the GPU is done
// with the frame that wrote them, then are reused.
//
// Threads: beginUpdate and endUpdate on the frame's (main) thread; chunks from
// any producer while the current page has room. A chunk that needs a new page
// maps it, which is a GL call, so only the frame's thread may ask for that.
#pragma once

#include <cstdint>

#include "ky/Counted.h"

namespace vorl {
class TextureBuffer;
}

namespace vorl::ren {

class PagedBuffer : public ky::Counted {
public:
    // Starts a frame: recycles the oldest frame's pages once its fence passed.
    virtual void beginUpdate() = 0;
    // Unmaps and finalises the frame's written pages; after every producer.
    virtual void endUpdate() = 0;
    // Reserves up to `count` elements of the current page. `granted` may be
    // less than asked (the page filled up): ask again for the rest. False for
    // a count of 0 or when no page could be mapped.
    virtual bool getNextChunk(uint64_t count, uint64_t& offset, TextureBuffer*& buffer, void*& writePointer,
                              uint64_t& granted) = 0;

protected:
    ~PagedBuffer() override = default;
};

}  // namespace vorl::ren
