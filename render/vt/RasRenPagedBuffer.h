// vorl::RasRenPagedBuffer: the renderer's paged buffer. Pages are texture
// buffers of `pageCapacity` RGBA32F elements (16 bytes each) made through the
// renderer's texture-buffer factory. Each frame's pages are kept in a frame
// record with the renderer's frame fence; when that fence has passed, a later
// beginUpdate returns the pages to the free list, and the next new page is the
// most recently freed one. While the GPU is behind, each beginUpdate adds one
// new page, so the page count grows by one per outstanding frame.
//
// Made by the renderer for its particle engine (16384 elements, memory tag
// 15), its virtual texture engine (262144, tag 2) and each lighting
// environment (1024, tag 14); those three are still shells that make none.
//
// Threads: see vorl::ren::PagedBuffer. beginUpdate and getNextChunk lock;
// endUpdate does not (the owner calls it after every producer of the frame).
// A new page is mapped only on the thread that runs beginUpdate: asking for
// one on any other thread stops the program.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "ky/Ref.h"
#include "vorl/render/PagedBuffer.h"

namespace vorl {

class RasRen;
class TextureBuffer;
namespace ras {
class Fence;
}

class RasRenPagedBuffer : public ren::PagedBuffer {
public:
    // A capacity of 0 or above 2^31 - 1 elements makes no pages: every chunk
    // is refused (logged once, here).
    RasRenPagedBuffer(RasRen& renderer, uint64_t pageCapacity, int32_t memoryTag);

    void beginUpdate() override;
    void endUpdate() override;
    bool getNextChunk(uint64_t count, uint64_t& offset, TextureBuffer*& buffer, void*& writePointer,
                      uint64_t& granted) override;

    // How many beginUpdate calls so far; instanced light collections compare
    // it with the count of their last upload.
    uint32_t getUpdateCount();
    uint64_t getPageCapacity() const { return pageCapacity; }
    static constexpr uint64_t kElementSize = 16;  // bytes of one RGBA32F element

    // For tests and statistics: pages in frame records and in the free list,
    // and the number of frame records.
    size_t pageCount();
    size_t freePageCount();
    size_t frameCount();

protected:
    ~RasRenPagedBuffer() override;

private:
    struct Page {
        ky::Ref<TextureBuffer> buffer;
        uint64_t used = 0;  // elements written this frame
    };
    struct Frame {
        std::vector<Page> pages;
        ky::Ref<ras::Fence> fence;  // empty until the next beginUpdate sets it
    };

    ky::Ref<TextureBuffer> makePage();
    // Under the lock.
    void getNextPage();

    std::mutex lock;
    RasRen* renderer;
    void* writePointer = nullptr;  // the current page's mapped memory, or null
    uint64_t pageCapacity;         // elements
    uint64_t writePosition = 0;    // elements handed out from the current page
    uint32_t updateCount = 0;
    std::list<Frame> frames;  // oldest first
    std::vector<Page> freePages;
    TextureBuffer* currentPageBuffer = nullptr;  // held by its page
    int32_t memoryTag;
    std::thread::id frameThread;  // the thread of beginUpdate
};

}  // namespace vorl
