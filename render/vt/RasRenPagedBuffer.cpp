/*
 * Hands out consecutive pieces of mapped texture-buffer pages to a frame's producers and reuses
 * the pages once the GPU is done with them. beginUpdate settles which frame record is the newest,
 * getNextChunk takes elements from that record's last page and has getNextPage map another when
 * none is open, and endUpdate unmaps what was written so that it can be drawn. A null writePointer
 * is the shared sign that no page is open for writing.
 */
#include "render/vt/RasRenPagedBuffer.h"

#include <algorithm>
#include <limits>

#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "render/ras/HalObjects.h"
#include "render/scene/RasRen.h"
#include "vorl/render/TextureBuffer.h"
#include "vorl/render/TextureFormat.h"

namespace vorl {

namespace {

// The upper limit comes from makePage and endUpdate, which pass element counts on as int32_t; a
// larger capacity would not survive those casts.
bool usableCapacity(uint64_t capacity)
{
    return capacity > 0 && capacity <= uint64_t(std::numeric_limits<int32_t>::max());
}

}  // namespace

RasRenPagedBuffer::RasRenPagedBuffer(RasRen& renderer, uint64_t pageCapacity, int32_t memoryTag)
    : renderer(&renderer), pageCapacity(pageCapacity), memoryTag(memoryTag)
{
    if (!usableCapacity(pageCapacity))
        KY_LOG(Error) << "RasRenPagedBuffer: a page capacity of " << pageCapacity
                      << " elements makes no pages; every chunk is refused";
}

RasRenPagedBuffer::~RasRenPagedBuffer() = default;

ky::Ref<TextureBuffer> RasRenPagedBuffer::makePage()
{
    return renderer->getTextureBufferFactory()->createTextureBuffer(TF_RGBA32F, int32_t(pageCapacity), true,
                                                                    memoryTag);
}

void RasRenPagedBuffer::beginUpdate()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenPagedBuffer::beginUpdate");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> hold(lock);
    frameThread = std::this_thread::get_id();
    // The last record gets its fence only now, when its frame is over; one that already has a
    // fence keeps it.
    if (!frames.empty() && !frames.back().fence)
        frames.back().fence = renderer->getFrameFence();
    if (frames.empty()) {
        frames.emplace_back();
    } else if (Frame& oldest = frames.front(); !oldest.fence || oldest.fence->isSignalled()) {
        // The fence must go with the recycling: the next beginUpdate sets one only where none is
        // held, and the old, already signalled one would free the new pages too early.
        oldest.fence = nullptr;
        for (Page& page : oldest.pages)
            freePages.push_back(std::move(page));
        oldest.pages.clear();
        // The recycled record becomes the newest, which getNextChunk and endUpdate reach through
        // frames.back().
        frames.splice(frames.end(), frames, frames.begin());
    } else {
        // The GPU still reads every kept page: this frame gets a new one,
        // which joins the free pages when its record is recycled.
        Frame& frame = frames.emplace_back();
        if (usableCapacity(pageCapacity))
            if (ky::Ref<TextureBuffer> buffer = makePage())
                frame.pages.push_back(Page{std::move(buffer), 0});
    }
    ++updateCount;
}

// May grant less than was asked, and the caller then asks again for the rest. With a capacity of
// 1024, 1000 elements taken and 100 wanted, it returns offset 1000, a pointer 16000 bytes in and
// 24 granted; the other 76 come from a new page.
bool RasRenPagedBuffer::getNextChunk(uint64_t count, uint64_t& offset, TextureBuffer*& buffer, void*& pointer,
                                     uint64_t& granted)
{
    if (count == 0)
        return false;
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenPagedBuffer::getNextChunk");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> hold(lock);
    if (!writePointer) {
        if (!usableCapacity(pageCapacity) || frames.empty())
            return false;
        getNextPage();
        if (!writePointer)
            return false;
    }
    offset = writePosition;
    buffer = currentPageBuffer;
    pointer = static_cast<uint8_t*>(writePointer) + kElementSize * writePosition;
    granted = std::min(count, pageCapacity - writePosition);
    writePosition += granted;
    frames.back().pages.back().used = writePosition;
    // The page is full: the next call has to open another one.
    if (granted < count || writePosition == pageCapacity)
        writePointer = nullptr;
    return true;
}

// Reports failure by leaving writePointer null, which getNextChunk checks straight afterwards.
void RasRenPagedBuffer::getNextPage()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenPagedBuffer::getNextPage");
    probe::ScopedZone scope(zone);
    // Mapping is a GL call: producers on other threads may fill the current
    // page, but only the frame's thread starts a new one.
    KY_CHECK(std::this_thread::get_id() == frameThread);
    Frame& newest = frames.back();
    if (!newest.pages.empty())
        newest.pages.back().used = writePosition;
    writePosition = 0;
    currentPageBuffer = nullptr;
    if (freePages.empty()) {
        ky::Ref<TextureBuffer> made = makePage();
        if (!made)
            return;
        newest.pages.push_back(Page{std::move(made), 0});
    } else {
        newest.pages.push_back(Page{std::move(freePages.back().buffer), 0});
        freePages.pop_back();
    }
    currentPageBuffer = newest.pages.back().buffer.get();
    writePointer = currentPageBuffer->map();
    if (!writePointer) {
        // Not mappable now: the page waits in the free list, so asking again
        // does not make a page per try.
        freePages.push_back(std::move(newest.pages.back()));
        newest.pages.pop_back();
        currentPageBuffer = nullptr;
    }
}

void RasRenPagedBuffer::endUpdate()
{
    if (frames.empty())
        return;
    Frame& newest = frames.back();
    // Pages with nothing used were never mapped, such as the spare one beginUpdate adds, so they
    // must not be unmapped.
    for (Page& page : newest.pages)
        if (page.used > 0) {
            page.buffer->unmap();
            page.buffer->finalize(int32_t(page.used));
        }
    // With the counts back at zero, a second endUpdate finds nothing to unmap.
    for (Page& page : newest.pages)
        page.used = 0;
    if (!newest.pages.empty()) {
        writePointer = nullptr;
        writePosition = 0;
        currentPageBuffer = nullptr;
    }
}

uint32_t RasRenPagedBuffer::getUpdateCount()
{
    std::lock_guard<std::mutex> hold(lock);
    return updateCount;
}

size_t RasRenPagedBuffer::pageCount()
{
    std::lock_guard<std::mutex> hold(lock);
    size_t n = 0;
    for (const Frame& frame : frames)
        n += frame.pages.size();
    return n;
}

size_t RasRenPagedBuffer::freePageCount()
{
    std::lock_guard<std::mutex> hold(lock);
    return freePages.size();
}

size_t RasRenPagedBuffer::frameCount()
{
    std::lock_guard<std::mutex> hold(lock);
    return frames.size();
}

}  // namespace vorl
