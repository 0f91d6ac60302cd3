/*
 * Keeps a grid of page slots in one cache render target and fills it with the virtual texture
 * pages that the screen needs. A viewport draws page numbers into the target from beginFeedback;
 * downloadFeedbackBuffer reads an earlier one back, and updateActivePages turns it into queued
 * pages. updatePages takes queued and dirty pages, lets the mappers supply their geometry, assigns
 * slots, draws, and records each slot in the texture's page map. endFrame then advances the frame
 * counter that ages pages and adapts the level bias. The methods call each other with the lock
 * held, so it must be recursive.
 */
#include "render/vt/RasRenVirtualTextureEngine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <utility>

#include "ky/Log.h"
#include "ky/Mat4.h"
#include "ky/Probe.h"
#include "render/scene/RasRen.h"
#include "render/viewport/RasRenDrawCall.h"
#include "render/scene/RasRenEffect.h"
#include "render/vt/RasRenPagedBuffer.h"
#include "render/scene/RasRenTexture.h"
#include "render/vt/RasRenVirtualTexture.h"
#include "render/ras/Rasterizer.h"
#include "render/ras/RenderTarget.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/fonts/Font.h"
#include "vorl/resources/BoundParameterBlock.h"

namespace vorl {

namespace {

// Used with draw buffer mask 5 (binary 101), the diffuse and material layers.
constexpr float kDiffuseClear[4] = {0, 0, 0, 0};
// Used with draw buffer mask 2, the normal layer: one half is the middle of its range in both
// channels.
constexpr float kNormalClear[4] = {0.5f, 0.5f, 0.5f, 1.0f};

}  // namespace

// FNV-1 in 64 bits, multiplying before the xor, over six bytes: x and y low byte first, then level
// and texture id. Writing the bytes out one by one keeps padding and byte order out of the hash.
uint64_t RasRenVirtualTextureEngine::hashKey(const PageKey& key)
{
    const uint8_t bytes[6] = {uint8_t(key.x), uint8_t(key.x >> 8), uint8_t(key.y), uint8_t(key.y >> 8), key.level,
                              key.textureId};
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) {
        hash *= 0x100000001b3ull;
        hash ^= b;
    }
    return hash == 0 ? 1 : hash;  // 0 marks a hash not yet computed
}

// Makes no cache target yet; configure does that, or the first createVirtualTexture when there is
// none.
RasRenVirtualTextureEngine::RasRenVirtualTextureEngine(RasRen& renderer)
    : renderer(&renderer), lock(std::make_shared<ky::CriticalSection>())
{
    ras::ShaderParameterRegistry& registry = renderer.getRasterizer().getShaderParameterRegistry();
    textureIdParameter = registry.getIndex("VT_ID");
    // The order is fixed by the index used elsewhere: 0 to 2 are the cache layers, 3 to 6 the
    // vectors of bindCacheParameters, 7 to 9 the matrices of drawPage. A name moved here moves its
    // value to another shader parameter.
    const char* names[] = {"VTDiffuse",     "VTNormal",          "VTMaterial",
                           "VT_CACHE_PARAMS", "VT_UV_PARAMS",    "VT_SAMPLE_ADJ",
                           "VT_MIP_PARAMS",   "ViewProjTransform", "WorldViewProjTransform",
                           "WorldTransform"};
    for (size_t i = 0; i < parameters.size(); ++i)
        parameters[i] = registry.getIndex(names[i]);
    pageVerticesParameter = registry.getIndex("PageVertices");
    // One page of this buffer is 262144 × 16 bytes, or 4 MiB.
    pageVertexBuffer = ky::Ref<RasRenPagedBuffer>(new RasRenPagedBuffer(renderer, 262144, ras::MemoryVirtualTexture));
}

RasRenVirtualTextureEngine::~RasRenVirtualTextureEngine()
{
    {
        ky::CriticalSectionLock hold(*lock);
        // Textures can live longer than the engine. Without detach their destructors would call
        // releaseTextureId on an engine that is gone.
        for (RasRenVirtualTexture* t : textures)
            if (t)
                t->detach();
        textures.clear();
    }
    pageVertexBuffer = nullptr;
    // These lists hold plain pointers to pages that the page map owns, so they are emptied before
    // the pages are destroyed.
    for (auto& list : requestedLists)
        list.clear();
    for (auto& list : dirtyLists)
        list.clear();
    slotTable.clear();
    pages.clear();
    cacheTarget = nullptr;
    clearedPage = nullptr;
    feedbackStates.clear();
}

void RasRenVirtualTextureEngine::configure(int32_t width, int32_t height, int32_t page)
{
    ky::CriticalSectionLock hold(*lock);
    cacheWidth = width;
    cacheHeight = height;
    pageSize = page;
    // A new size invalidates the slot grid, so the cache is rebuilt at once; reset takes the lock
    // a second time.
    reset();
}

// Rebuilds the cache for the current sizes. The order matters: page maps are marked not resident
// while the slot table still tells which pages they show, then the slotless pages are dropped, and
// only then are the targets and the table replaced.
void RasRenVirtualTextureEngine::reset()
{
    ky::CriticalSectionLock hold(*lock);
    for (int32_t id = 0; id < int32_t(textures.size()); ++id)
        flushCacheLayer(id, false);
    purgeUnresidentPages();
    // flushDownloads erases the entry it is given, so taking the first one each time ends with an
    // empty map.
    while (!feedbackStates.empty())
        flushDownloads(feedbackStates.begin()->first);

    // The layers in order are diffuse, normal and material; only the diffuse one is sRGB, and
    // there is no depth buffer.
    const int32_t formats[3] = {TF_A8R8G8B8, TF_R8G8, TF_A8R8G8B8};
    const bool srgb[3] = {true, false, false};
    // A page size below 1 makes a cache of no slots: nothing is ever resident.
    bool usable = pageSize > 0 && cacheWidth >= pageSize && cacheHeight >= pageSize;
    cacheTarget = usable ? renderer->getRasterizer().createRenderTarget(3, formats, srgb, TF_D0, cacheWidth,
                                                                        cacheHeight, 1, 7)
                         : nullptr;
    cacheCleared = false;
    clearedPage = cacheTarget ? renderer->getRasterizer().createRenderTarget(3, formats, srgb, TF_D0, pageSize,
                                                                             pageSize, 1, 7)
                              : nullptr;
    clearedPageReady = false;
    // Whole pages only: a cache of 4096 × 2048 with a page size of 128 has 32 × 16 = 512 slots,
    // and a remainder at an edge stays unused.
    pagesAcross = usable ? cacheWidth / pageSize : 0;
    pagesDown = usable ? cacheHeight / pageSize : 0;
    slotCount = pagesAcross * pagesDown;
    slotTable.assign(size_t(slotCount), nullptr);
    freeSlots.clear();
    // Pushed from the highest down because allocatePageSlot takes from the back, so slot 0 is
    // handed out first.
    for (int32_t s = slotCount - 1; s >= 0; --s)
        freeSlots.push_back(s);
    adaptiveBias = 0;
}

// Returns null when every id is taken. The engine's table keeps a plain pointer, so the returned
// reference is what keeps the texture alive, and its destructor clears the table entry through
// releaseTextureId.
ky::Ref<ren::VirtualTexture> RasRenVirtualTextureEngine::createVirtualTexture(int32_t width, int32_t height,
                                                                              int32_t maxLevels)
{
    ky::CriticalSectionLock hold(*lock);
    if (!cacheTarget)
        reset();
    int32_t id;
    if (freeIds.empty()) {
        if (int32_t(textures.size()) >= kMaxTextures) {
            // The feedback's four-bit id holds no more: the caller draws
            // without this texture rather than the program stopping.
            KY_LOG(Error) << "Too many virtual textures allocated";
            return nullptr;
        }
        id = int32_t(textures.size());
        textures.push_back(nullptr);
    } else {
        // A released id is reused before the table grows, which keeps ids within the four bits
        // that feedback has for them.
        id = freeIds.back();
        freeIds.pop_back();
    }
    // A side under one page still has one page: no page map of no texels.
    int32_t page = std::max(pageSize, 1);
    // Rounds down to whole pages: a width of 1000 with a page size of 128 gives 7 pages across.
    int32_t across = std::max(width / page, 1);
    int32_t down = std::max(height / page, 1);
    auto* texture = new RasRenVirtualTexture(*this, id, across, down, maxLevels);
    textures[size_t(id)] = texture;
    // Remembered until the texture is first drawn; notePageMappingDraw then throws away the
    // feedback drawn before that.
    newIds.push_back(id);
    return ky::Ref<ren::VirtualTexture>(texture);
}

// Called from a texture's destructor, on whatever thread drops the last reference, so it does
// bookkeeping only. The last id shrinks the table, and one in the middle leaves a null entry that
// createVirtualTexture fills again.
void RasRenVirtualTextureEngine::releaseTextureId(int32_t id)
{
    ky::CriticalSectionLock hold(*lock);
    if (id < 0 || id >= int32_t(textures.size()))
        return;
    if (id == int32_t(textures.size()) - 1)
        textures.pop_back();
    else {
        textures[size_t(id)] = nullptr;
        freeIds.push_back(id);
    }
    // The slots are not given back here; updateActivePages does it from this list when it next
    // handles feedback.
    releasedIds.push_back(id);
    // Feedback drawn before now may name this id, which a new texture can
    // take: it is all dropped, on the rendering thread (cancelling a download
    // is GL work; the last reference may go on any thread), before the next
    // feedback step or frame end.
    feedbackStale = true;
}

// Does the work that releaseTextureId put off. Must run on the rendering thread, since
// flushDownloads may cancel read-backs.
void RasRenVirtualTextureEngine::dropStaleFeedback()
{
    if (!feedbackStale)
        return;
    feedbackStale = false;
    while (!feedbackStates.empty())
        flushDownloads(feedbackStates.begin()->first);
}

// Finds the feedback size by halving the scaled area until it has at most 76800 texels, starting
// at a quarter of each side. For 1920 × 1080 at scale 1, a shift of 2 gives 480 × 270 = 129600,
// which is too many, and 3 gives 240 × 135. Returns false for an empty area, and also for one so
// thin that a side shifts to 0, such as 3 pixels.
bool RasRenVirtualTextureEngine::feedbackSize(int32_t x0, int32_t y0, int32_t x1, int32_t y1, float scale,
                                              int32_t& width, int32_t& height, int32_t& shift)
{
    // Each edge is scaled and truncated by itself, as the target pool does for its own size;
    // scaling the difference could be one pixel off. The 64-bit subtraction cannot overflow.
    int64_t w = int64_t(int32_t(float(x1) * scale)) - int64_t(int32_t(float(x0) * scale));
    int64_t h = int64_t(int32_t(float(y1) * scale)) - int64_t(int32_t(float(y0) * scale));
    if (w <= 0 || h <= 0)
        return false;
    int32_t k = 2;
    while ((w >> k) * (h >> k) > 76800)
        ++k;
    width = int32_t(w >> k);
    height = int32_t(h >> k);
    shift = k;
    return width > 0 && height > 0;
}

RasRenVirtualTextureEngine::FeedbackState* RasRenVirtualTextureEngine::getFeedbackState(
    const ren::SceneViewport* viewport)
{
    auto it = feedbackStates.find(viewport);
    return it == feedbackStates.end() ? nullptr : &it->second;
}

// Borrows a target for this frame's feedback and queues it for read-back; null means no feedback
// this time. The size is settled when the viewport's state is first made and later calls keep it
// whatever rectangle they pass, so a changed area takes effect after flushDownloads.
ky::Ref<ras::RenderTarget> RasRenVirtualTextureEngine::beginFeedback(const ren::SceneViewport* viewport,
                                                                     int32_t left, int32_t top, int32_t right,
                                                                     int32_t bottom, float resolutionScale,
                                                                     RasRenTargetPool& pool)
{
    ky::CriticalSectionLock hold(*lock);
    dropStaleFeedback();
    FeedbackState* state = getFeedbackState(viewport);
    if (!state) {
        int32_t w = 0, h = 0, shift = 0;
        if (!feedbackSize(left, top, right, bottom, resolutionScale, w, h, shift))
            return nullptr;
        state = &feedbackStates[viewport];
        state->targetKey = {w, h, TF_A8R8G8B8, TF_D24S8, false};
        // For the 1920 × 1080 example the shift of 3 gives an offset of 2, which
        // bindCacheParameters takes off the level bias.
        state->mipOffset = shift - 1;
        state->x0 = left;
        state->y0 = top;
        state->x1 = right;
        state->y1 = bottom;
        state->resolutionScale = resolutionScale;
    }
    // Kept so that the target can be given back after its read-back; the pool therefore has to
    // outlive this state.
    state->pool = &pool;
    ky::Ref<ras::RenderTarget> target = pool.acquire(state->targetKey);
    if (!target)
        return nullptr;
    // The empty fence says that no read-back has been started for this target yet.
    state->downloads.push_back({nullptr, target});
    return target;
}

// Watches for the first draw of a newly created texture, recognised by the VT_ID vector in the
// draw's parameters. A draw without that vector leaves id at -1, which matches no new id.
void RasRenVirtualTextureEngine::notePageMappingDraw(const RasRenDrawCall& drawCall)
{
    if (newIds.empty())
        return;
    int32_t id = -1;
    if (drawCall.parameters)
        for (const BoundParameterBlock::Vector& v : drawCall.parameters->vectors)
            if (v.slot == textureIdParameter) {
                id = int32_t(v.value[0]);
                break;
            }
    auto it = std::find(newIds.begin(), newIds.end(), id);
    if (it == newIds.end())
        return;
    newIds.erase(it);
    // Feedback drawn before the texture was will not name its pages.
    while (!feedbackStates.empty())
        flushDownloads(feedbackStates.begin()->first);
}

// Starts the read-back of the newest feedback target and handles the oldest one if its fence has
// passed, so the render thread does not wait for the GPU. The result lags by as many frames as the
// GPU does. At most one target is handled per call.
void RasRenVirtualTextureEngine::downloadFeedbackBuffer(const ren::SceneViewport* viewport)
{
    static const uint32_t zone =
        probe::registerZoneName("vorl::RasRenVirtualTextureEngine::downloadFeedbackBuffer");
    probe::ScopedZone scope(zone);
    ky::CriticalSectionLock hold(*lock);
    dropStaleFeedback();
    // Comes before the feedback is read, so that notePage also queues resident pages that have
    // just become dirty. It also runs for a viewport without feedback, which keeps the textures'
    // region lists from growing.
    updateDirtyPages();
    FeedbackState* state = getFeedbackState(viewport);
    if (!state || state->downloads.empty())
        return;
    // One read is done at once, without a fence, and the flag is then used up.
    if (state->readNextNow) {
        readFeedbackNow(*state);
        state->readNextNow = false;
        return;
    }
    PendingDownload& newest = state->downloads.back();
    ras::Rasterizer& r = renderer->getRasterizer();
    newest.fence = r.createFence();
    // The read-back starts from the bound target; the pass may have left
    // another one bound.
    ky::Ref<ras::RenderTarget> previous = r.setRenderTarget(newest.target);
    newest.target->prepareAsyncDownload(0);
    r.setRenderTarget(previous);
    PendingDownload& oldest = state->downloads.front();
    // No read-back was ever started for this target, for example after two beginFeedback calls
    // without a download between them, so it can only be read directly.
    if (!oldest.fence) {
        readFeedbackNow(*state);
        return;
    }
    if (!oldest.fence->isSignalled())
        return;
    // The reference is copied first because pop_front destroys the queue's own.
    ky::Ref<ras::RenderTarget> target = oldest.target;
    state->downloads.pop_front();
    size_t count = size_t(target->getWidth()) * size_t(target->getHeight());
    target->processAsyncDownload(
        0, [&](const void* data) { updateActivePages(static_cast<const uint32_t*>(data), count); });
    // Returned under the key it was acquired with, so that a later beginFeedback finds it again.
    if (state->pool)
        state->pool->release(state->targetKey, target);
}

// Reads the oldest target synchronously. The caller makes sure the queue is not empty. If the read
// fails the feedback is skipped, but the target still goes back to its pool.
void RasRenVirtualTextureEngine::readFeedbackNow(FeedbackState& state)
{
    ky::Ref<ras::RenderTarget> target = state.downloads.front().target;
    state.downloads.pop_front();
    std::vector<uint32_t> values(size_t(target->getWidth()) * size_t(target->getHeight()));
    if (target->readPixels(0, values.data()))
        updateActivePages(values.data(), values.size());
    if (state.pool)
        state.pool->release(state.targetKey, target);
}

// Forgets a viewport's feedback, including its size. Only entries with a fence had a read-back
// started, so only those are cancelled. The targets are let go with the state instead of being
// returned to the pool. An unknown viewport is ignored.
void RasRenVirtualTextureEngine::flushDownloads(const ren::SceneViewport* viewport)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenVirtualTextureEngine::flushDownloads");
    probe::ScopedZone scope(zone);
    auto it = feedbackStates.find(viewport);
    if (it == feedbackStates.end())
        return;
    for (PendingDownload& d : it->second.downloads)
        if (d.fence)
            d.target->cancelAsyncDownload(0);
    feedbackStates.erase(it);
}

// Packs a page into one feedback texel: the low bytes of x and y, then their upper four bits, then
// level and id. x and y are in pages of level 0, up to 4095. For x 300, y 5, level 2 and id 3 the
// texel is 0x3201052C. updateActivePages is the reverse and must change together with it.
uint32_t RasRenVirtualTextureEngine::feedbackTexel(int32_t x, int32_t y, int32_t level, int32_t textureId)
{
    return uint32_t(x & 0xff) | uint32_t(y & 0xff) << 8 | uint32_t((x >> 8) & 0xf) << 16 |
           uint32_t((y >> 8) & 0xf) << 20 | uint32_t(level & 0xf) << 24 | uint32_t(textureId & 0xf) << 28;
}

// Marks a page as seen in this frame and queues it if it has to be drawn. Returns true only the
// first time in a frame, which lets the caller skip the parent for repeats. countSeen is false for
// parents, so they do not count towards the cache load that endFrame measures.
bool RasRenVirtualTextureEngine::notePage(const PageKey& key, bool countSeen)
{
    // A page outside its texture's grid would be drawn for nothing: feedback
    // of a stale or bad shader, or a level the texture does not have.
    if (RasRenVirtualTexture* texture = getTexture(key.textureId)) {
        // The same rounding as in pageRect: a texture of 8 × 2 pages has 2 × 1 at level 2, not 2 ×
        // 0.
        int32_t w = std::max(texture->getWidthInPages() >> key.level, 1);
        int32_t h = std::max(texture->getHeightInPages() >> key.level, 1);
        if (key.level >= texture->getLevelCount() || key.x >= w || key.y >= h)
            return false;
    }
    Page& page = findOrCreatePage(key);
    if (page.lastSeen == frameCounter)
        return false;
    if (countSeen)
        ++seenCount;
    page.lastSeen = frameCounter;
    // The requested flag keeps a page from being listed twice. A resident page is queued only when
    // it is dirty.
    if (!page.requested && (page.dirty || page.slot == -1)) {
        page.requested = true;
        ++queuedCount;
        requestedLists[page.level].push_back(&page);
    }
    return true;
}

// Rebuilds the request lists from one feedback image. Slots of released textures are freed first
// and pages without a slot are dropped, so requests that the screen no longer makes disappear
// here.
void RasRenVirtualTextureEngine::updateActivePages(const uint32_t* values, size_t count)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenVirtualTextureEngine::updateActivePages");
    probe::ScopedZone scope(zone);
    ky::CriticalSectionLock hold(*lock);
    std::vector<int32_t> released = std::exchange(releasedIds, {});
    // The page maps are left alone: the released texture's map is gone with it, and the id may
    // already belong to a new texture.
    for (size_t i = released.size(); i-- > 0;)
        flushCacheLayer(released[i], true);
    purgeUnresidentPages();
    uint32_t previous = kNotResident;
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = values[i];
        // Neighbouring texels mostly name the same page, so a run of equal values costs one
        // lookup.
        if (v == previous || v == kNotResident) {
            previous = v;
            continue;
        }
        previous = v;
        int32_t level = int32_t((v >> 24) & 0xf);
        // Four bits can name a level up to 15, which may lie past the end of the per-level lists.
        if (level >= kLevels)
            continue;
        uint32_t x = (v & 0xff) | ((v >> 16) & 0xf) << 8;
        uint32_t y = ((v >> 8) & 0xff) | ((v >> 20) & 0xf) << 8;
        uint8_t id = uint8_t(v >> 28);
        // Coordinates arrive in level 0 pages and are brought to the page's own level: 300, 5 at
        // level 2 becomes page 75, 1.
        PageKey key{uint16_t(x >> level), uint16_t(y >> level), uint8_t(level), id};
        if (!notePage(key, true) || level + 1 >= kLevels)
            continue;
        // The next coarser page is wanted too: page 75, 1 of level 2 also asks for 37, 0 of level
        // 3. Coarse levels are served first, so there is something to show before the fine page
        // arrives.
        notePage({uint16_t(key.x >> 1), uint16_t(key.y >> 1), uint8_t(level + 1), id}, false);
    }
    // Serving restarts at the coarsest level, since the lists have just been rebuilt.
    requestLevel = kLevels - 1;
    requestPosition = 0;
}

// Turns the regions reported by the textures into dirty marks on resident pages. Pages without a
// slot need none, as they are drawn from scratch when requested. Regions use the 0 to 1 texture
// coordinates of pageRect.
void RasRenVirtualTextureEngine::updateDirtyPages()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenVirtualTextureEngine::updateDirtyPages");
    static const uint32_t sortZone =
        probe::registerZoneName("vorl::RasRenVirtualTextureEngine::updateDirtyPages sort");
    // The textures that had dirty regions, and the resident pages that met
    // one's bounding box.
    static const uint32_t textureCounter = probe::registerZoneName("texture_count");
    static const uint32_t residentCounter = probe::registerZoneName("resident_page_count");
    probe::ScopedZone scope(zone);
    probe::ScopedCounter textureCount(scope, textureCounter);
    probe::ScopedCounter residentCount(scope, residentCounter);
    ky::CriticalSectionLock hold(*lock);
    std::array<bool, kLevels> touched{};
    for (int32_t id = 0; id < int32_t(textures.size()); ++id) {
        RasRenVirtualTexture* texture = textures[size_t(id)];
        if (!texture)
            continue;
        std::vector<ky::Vec4<float>> regions = texture->takeDirtyRegions();
        if (regions.empty())
            continue;
        textureCount.add(1);
        // The box around all regions rejects most pages with one test before the regions are tried
        // one by one.
        ky::Vec4<float> box = regions.front();
        for (const ky::Vec4<float>& r : regions) {
            box.x = std::min(box.x, r.x);
            box.y = std::min(box.y, r.y);
            box.z = std::max(box.z, r.z);
            box.w = std::max(box.w, r.w);
        }
        // The comparisons are strict, so a region that only touches a page's edge does not make it
        // dirty.
        auto overlaps = [](const ky::Vec4<float>& a, const ky::Vec4<float>& b) {
            return a.z > b.x && a.x < b.z && a.w > b.y && a.y < b.w;
        };
        for (Page* page : slotTable) {
            if (!page || page->textureId != id || page->dirty)
                continue;
            ky::Vec4<float> rect = pageRect(*page);
            if (!overlaps(rect, box))
                continue;
            residentCount.add(1);
            for (const ky::Vec4<float>& r : regions)
                if (overlaps(rect, r)) {
                    page->dirty = true;
                    // Moves the cursor back to the finest level that has work; nextDirtyPage never
                    // looks below it.
                    dirtyCursor = std::min<uint64_t>(dirtyCursor, page->level);
                    dirtyLists[page->level % kLevels].push_back(page);
                    touched[page->level % kLevels] = true;
                    break;
                }
        }
    }
    probe::ScopedZone sortScope(sortZone);
    // Sorted with the most recently seen page last, because nextDirtyPage takes from the back.
    // Levels that gained no page keep their order.
    for (int32_t level = 0; level < kLevels; ++level)
        if (touched[size_t(level)])
            std::stable_sort(dirtyLists[size_t(level)].begin(), dirtyLists[size_t(level)].end(),
                             [](const Page* a, const Page* b) { return a->lastSeen < b->lastSeen; });
}

// Null for an id out of range as well as for one whose texture was released.
RasRenVirtualTexture* RasRenVirtualTextureEngine::getTexture(int32_t id) const
{
    return id >= 0 && id < int32_t(textures.size()) ? textures[size_t(id)] : nullptr;
}

const RasRenVirtualTextureEngine::Page* RasRenVirtualTextureEngine::slotPage(int64_t slot) const
{
    return slot >= 0 && slot < int64_t(slotTable.size()) ? slotTable[size_t(slot)] : nullptr;
}

ky::Ref<ras::RenderTarget> RasRenVirtualTextureEngine::getCacheTarget() const
{
    return cacheTarget;
}

// Gives the page a free slot or takes one from a resident page. On failure page.slot stays as it
// was, -1 for a page that needs one, and the caller has to check it.
void RasRenVirtualTextureEngine::allocatePageSlot(Page& page)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenVirtualTextureEngine::allocatePageSlot");
    probe::ScopedZone scope(zone);
    int64_t slot = -1;
    if (!freeSlots.empty()) {
        slot = freeSlots.back();
        freeSlots.pop_back();
    } else {
        int64_t lastDirty = -1;
        int64_t best = -1;
        uint64_t bestScore = 0;
        for (size_t s = 0; s < slotTable.size(); ++s) {
            Page* resident = slotTable[s];
            if (!resident)
                continue;
            // Dirty pages are not scored; the last one found is kept as a fallback, as its
            // contents are out of date anyway.
            if (resident->dirty) {
                lastDirty = int64_t(s);
                continue;
            }
            uint64_t age = frameCounter - resident->lastSeen;
            // Pages unseen for more than 5 frames get a bit that is higher for finer levels, so
            // fine pages go before coarse ones. At age 6, level 0 scores 6 | 16384 = 16390 and
            // level 3 scores 6 | 2048 = 2054.
            uint64_t score = age > 5 ? age | (uint64_t(1) << (14 - resident->level)) : age;
            if (best < 0 || score > bestScore) {
                best = int64_t(s);
                bestScore = score;
            }
        }
        // A score below 2 means the best candidate was seen in this frame or the one before.
        // Taking it would make the cache swap pages that are on screen, so a dirty page is used
        // instead, if there is one.
        if (best < 0 || bestScore < 2) {
            if (lastDirty < 0)
                return;  // every page is in use: no slot this time
            best = lastDirty;
        }
        slot = best;
        // The victim's page map texel is reset before the slot is reused, or its texture would
        // show the new page's contents. A dirty victim stays in its dirty list, where
        // nextDirtyPage deals with it.
        if (Page* victim = slotTable[size_t(slot)]) {
            victim->slot = -1;
            slotTable[size_t(slot)] = nullptr;
            mapPage(*victim, -1);
        }
    }
    page.slot = slot;
    slotTable[size_t(slot)] = &page;
}

// Packs a slot for the shader: column and row in the two low bytes, their upper four bits in the
// third, and the levels left from this one in the top byte. Slot 70 in a grid 32 across, at level
// 1 of 5, is column 6, row 2 and gives 0x04000206.
uint32_t RasRenVirtualTextureEngine::pageMapTexel(int64_t slot, int32_t pagesAcross, int32_t levelCount,
                                                   int32_t level)
{
    if (slot < 0 || pagesAcross <= 0)
        return kNotResident;
    uint32_t column = uint32_t(slot % pagesAcross);
    uint32_t row = uint32_t(slot / pagesAcross);
    uint32_t b0 = column & 0xff;
    uint32_t b1 = row & 0xff;
    uint32_t b2 = ((column >> 8) & 0xf) | (((row >> 8) & 0xf) << 4);
    uint32_t b3 = uint32_t(levelCount - level) & 0xff;
    return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}

// Writes the one page map texel that belongs to the page, at the page's own level; slot -1 writes
// "not resident". It leaves page.slot unchanged, so callers have to keep the two in step.
void RasRenVirtualTextureEngine::mapPage(const Page& page, int64_t slot)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenVirtualTextureEngine::mapPage");
    probe::ScopedZone scope(zone);
    RasRenVirtualTexture* texture = getTexture(page.textureId);
    if (!texture || !texture->getPageMap())
        return;
    uint32_t texel = pageMapTexel(slot, pagesAcross, texture->getLevelCount(), page.level);
    ky::Ref<Texture> map = texture->getPageMap()->getRasterizerTexture();
    if (map)
        map->updateBits(page.level, page.x, page.y, 1, 1, &texel, 0);
}

// Takes all slots away from one texture. Its pages remain, without slots, until
// purgeUnresidentPages removes them. keepPageMap skips the texel updates where the id's map must
// not be touched.
void RasRenVirtualTextureEngine::flushCacheLayer(int32_t textureId, bool keepPageMap)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenVirtualTextureEngine::flushCacheLayer");
    probe::ScopedZone scope(zone);
    for (size_t s = 0; s < slotTable.size(); ++s) {
        Page* page = slotTable[s];
        if (!page || page->textureId != textureId)
            continue;
        page->slot = -1;
        slotTable[s] = nullptr;
        freeSlots.push_back(int32_t(s));
        if (!keepPageMap)
            mapPage(*page, -1);
    }
}

// Removes the page from its list along with the flag. A pointer left in the list would dangle once
// the page is purged.
void RasRenVirtualTextureEngine::undirty(Page& page)
{
    std::vector<Page*>& list = dirtyLists[page.level % kLevels];
    list.erase(std::remove(list.begin(), list.end(), &page), list.end());
    page.dirty = false;
}

// Resets the flags as well as the lists, since notePage never queues a page whose flag is still
// set.
void RasRenVirtualTextureEngine::clearRequests()
{
    for (std::vector<Page*>& list : requestedLists) {
        for (Page* p : list)
            p->requested = false;
        list.clear();
    }
    requestLevel = 0;
    requestPosition = 0;
}

// The request lists are cleared before anything is erased, and a dirty page leaves its list first,
// because both hold plain pointers to the pages deleted here.
void RasRenVirtualTextureEngine::purgeUnresidentPages()
{
    clearRequests();
    for (auto it = pages.begin(); it != pages.end();) {
        Page& page = *it->second;
        if (page.slot != -1) {
            ++it;
            continue;
        }
        if (page.dirty)
            undirty(page);
        it = pages.erase(it);
    }
}

// The reference stays valid while other pages are added, as each page has its own allocation; it
// ends when the page is erased.
RasRenVirtualTextureEngine::Page& RasRenVirtualTextureEngine::findOrCreatePage(const PageKey& key)
{
    auto it = pages.find(key);
    if (it != pages.end())
        return *it->second;
    auto page = std::make_unique<Page>();
    page->x = key.x;
    page->y = key.y;
    page->level = key.level;
    page->textureId = key.textureId;
    page->keyHash = hashKey(key);
    Page& made = *page;
    pages.emplace(key, std::move(page));
    return made;
}

// The page's rectangle in 0 to 1 texture coordinates. For 8 × 4 pages at level 1, which has 4 × 2,
// page 1, 1 covers 0.25, 0.5 to 0.5, 1. Without a texture the result is inside out, so it overlaps
// no ordinary region.
ky::Vec4<float> RasRenVirtualTextureEngine::pageRect(const Page& page)
{
    RasRenVirtualTexture* texture = getTexture(page.textureId);
    if (!texture)
        return {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                std::numeric_limits<float>::min(), std::numeric_limits<float>::min()};
    // The coarse levels of a texture wider than high are one page high, as
    // their page map levels are: a side shifted to 0 would divide by zero.
    float w = float(std::max(texture->getWidthInPages() >> page.level, 1));
    float h = float(std::max(texture->getHeightInPages() >> page.level, 1));
    float x = float(page.x) / w;
    float y = float(page.y) / h;
    return {x, y, x + 1 / w, y + 1 / h};
}

// The slot's pixels in the cache as left, top, right, bottom. With 32 × 16 slots of 128 pixels,
// slot 70 is 768, 256 to 896, 384. Where the rasterizer's capability asks for it the rows count
// from the other end, so row 2 becomes 13 and the rectangle 768, 1664 to 896, 1792.
std::array<int32_t, 4> RasRenVirtualTextureEngine::slotRect(int64_t slot)
{
    if (pagesAcross <= 0)
        return {0, 0, 0, 0};
    int32_t column = int32_t(slot % pagesAcross);
    int32_t row = int32_t(slot / pagesAcross);
    if (renderer->getRasterizer().queryBooleanCapability())
        row = pagesDown - 1 - row;
    return {column * pageSize, row * pageSize, (column + 1) * pageSize, (row + 1) * pageSize};
}

// Frees the occupied slots, forgets all pages and clears the cache's contents, while keeping the
// targets and the grid. Unlike reset it leaves sizes, bias and pending feedback as they are.
void RasRenVirtualTextureEngine::invalidateCache()
{
    ky::CriticalSectionLock hold(*lock);
    clearRequests();
    for (auto& [key, page] : pages) {
        if (page->slot >= 0 && page->slot < int64_t(slotTable.size())) {
            freeSlots.push_back(int32_t(page->slot));
            slotTable[size_t(page->slot)] = nullptr;
        }
    }
    pages.clear();
    for (std::vector<Page*>& list : dirtyLists)
        list.clear();
    // kLevels is past the last list and means that nothing is dirty.
    dirtyCursor = kLevels;
    if (!cacheTarget)
        return;
    ras::Rasterizer& r = renderer->getRasterizer();
    ky::Ref<ras::RenderTarget> previous = r.setRenderTarget(cacheTarget);
    cacheTarget->setViewportRect(0, 0, cacheWidth, cacheHeight);
    const int32_t flags = ras::ClearColor | ras::ClearDepth | ras::ClearStencil;
    cacheTarget->setDrawBufferMask(5);
    r.clear(flags, kDiffuseClear, 1, 0);
    cacheTarget->setDrawBufferMask(2);
    r.clear(flags, kNormalClear, 1, 0);
    cacheTarget->setDrawBufferMask(-1);
    r.setRenderTarget(previous);
}

// The base 2 logarithm of the page size, rounded up: 7 for 128 and also for 100, 0 for 1. A page
// size that is not positive gives -1.
int32_t RasRenVirtualTextureEngine::pageSizeLevels() const
{
    if (pageSize <= 0)
        return -1;
    int32_t n = 0;
    while ((int64_t(1) << n) < pageSize)
        ++n;
    return n;
}

// Closes the frame: shares the page budget among the viewports by area, advances the frame counter
// and adapts the level bias to the cache load. The counter is what makes pages count as unseen
// again, so without this call notePage would ignore them.
void RasRenVirtualTextureEngine::endFrame()
{
    ky::CriticalSectionLock hold(*lock);
    dropStaleFeedback();
    int64_t total = 0;
    std::vector<std::pair<FeedbackState*, int64_t>> areas;
    for (auto& [viewport, state] : feedbackStates) {
        float s = state.resolutionScale;
        int64_t area = int64_t(int32_t(float(state.y1) * s) - int32_t(float(state.y0) * s)) *
                       int64_t(int32_t(float(state.x1) * s) - int32_t(float(state.x0) * s));
        areas.emplace_back(&state, area);
        total += area;
    }
    // Areas of 300000 and 100000 pixels get weights of 0.75 and 0.25; updatePages multiplies its
    // time budget by them.
    for (auto& [state, area] : areas)
        state->weight = total > 0 ? float(double(area) / double(total)) : 0.0f;

    ++frameCounter;
    int32_t slots = slotCount;
    double delta = 0;
    // With 512 slots, more than 682 queued pages add 3 at once, unless the bias is already 1.5 or
    // more. More than 512 seen pages add 0.1, and 128 seen take off (1 − 0.25) × 0.1 = 0.075. From
    // 256 to 512 nothing changes, which keeps the bias from swinging.
    if (adaptiveBias < 1.5f && queuedCount > (4 * slots) / 3)
        delta = 3.0;
    else if (seenCount > slots)
        delta = 0.1;
    else if (seenCount < slots / 2)
        delta = (double(seenCount) / double(std::max(slots, 1)) - 1) * 0.1;
    float bias = float(double(adaptiveBias) + delta);
    bias = std::max(bias, -0.5f);
    // The upper limit is applied last and wins over -0.5. For a page size of 128 it is 6.
    bias = std::min(bias, float(pageSizeLevels() - 1));
    adaptiveBias = bias;
    seenCount = 0;
    queuedCount = 0;
}

// Gives a technique the cache layers and the numbers for finding a page in them. Either block may
// be missing, and the part that needs it is then left out.
void RasRenVirtualTextureEngine::bindCacheParameters(const ren::SceneViewport* viewport, RasRenTechnique& technique)
{
    ky::CriticalSectionLock hold(*lock);
    ras::HalParameterBlock* block = technique.getParameterBlock();
    ras::HalTextureBlock* textureBlock = technique.getTextureBlock();
    if (textureBlock && cacheTarget)
        for (int32_t i = 0; i < 3; ++i) {
            ky::Ref<Texture> colour = cacheTarget->getColorTexture(i);
            textureBlock->setTexture(parameters[size_t(i)], colour.get());
        }
    if (!block)
        return;
    float w = float(cacheWidth), h = float(cacheHeight), p = float(pageSize);
    float cache[4] = {w, h, p, float(pageSizeLevels())};
    // Scale and offset that keep lookups inside the two-texel border drawPage leaves, then the
    // page's share of the cache. For pages of 128 in 4096 × 2048: 0.96875, 0.015625, 0.03125 and
    // 0.0625.
    float uv[4] = {1 - 4 / p, 2 / p, p / w, p / h};
    float adjust[4] = {1 / w, 1 / h, 0.5f / w, 0.5f / h};
    auto it = feedbackStates.find(viewport);
    // A viewport without feedback gets 2, the offset that a shift of 3 would give.
    float offset = it == feedbackStates.end() ? 2.0f : float(it->second.mipOffset);
    float b = userBias + adaptiveBias;
    float mip[4] = {b, b - offset, 0, 0};
    block->setFloat4(parameters[3], cache);
    block->setFloat4(parameters[4], uv);
    block->setFloat4(parameters[5], adjust);
    block->setFloat4(parameters[6], mip);
}

// Alternates by frame which kind goes first, dirty pages in odd frames and missing ones in even
// frames, so neither can use up the budget for good.
bool RasRenVirtualTextureEngine::getNextRequestedPage(ren::VTPageRequest& request)
{
    static const uint32_t zone =
        probe::registerZoneName("vorl::RasRenVirtualTextureEngine::getNextRequestedPage");
    probe::ScopedZone scope(zone);
    ky::CriticalSectionLock hold(*lock);
    if (textures.empty())
        return false;
    if (frameCounter & 1)
        return nextDirtyPage(request) || nextRequestedPage(request);
    return nextRequestedPage(request) || nextDirtyPage(request);
}

namespace {

// Leaves request.items alone; updatePages empties it between pages.
void fillRequest(ren::VTPageRequest& request, const RasRenVirtualTextureEngine::Page& page,
                 const ky::Vec4<float>& rect)
{
    request.rect = rect;
    request.x = page.x;
    request.y = page.y;
    request.level = page.level;
    request.textureId = page.textureId;
}

}  // namespace

// Takes the next dirty page, finest level first. The page leaves the list and loses its flag here,
// before it is redrawn.
bool RasRenVirtualTextureEngine::nextDirtyPage(ren::VTPageRequest& request)
{
    while (dirtyCursor < uint64_t(kLevels)) {
        std::vector<Page*>& list = dirtyLists[size_t(dirtyCursor)];
        if (list.empty()) {
            ++dirtyCursor;
            continue;
        }
        // The most recently seen page of the level comes first.
        Page* page = list.back();
        list.pop_back();
        page->dirty = false;
        // The page lost its slot while it was waiting and nobody has asked for it, so it is
        // deleted. A requested one must stay, because a request list still points to it.
        if (!page->requested && page->slot == -1) {
            pages.erase(page->key());
            continue;
        }
        RasRenVirtualTexture* texture = getTexture(page->textureId);
        if (!texture || page->level >= texture->getUsedLevels())
            continue;
        fillRequest(request, *page, pageRect(*page));
        return true;
    }
    return false;
}

// Walks the request lists from the coarsest level to the finest. Level and position are kept
// between calls, so an update that ran out of time is continued by the next one until new feedback
// restarts the walk.
bool RasRenVirtualTextureEngine::nextRequestedPage(ren::VTPageRequest& request)
{
    while (requestLevel >= 0) {
        std::vector<Page*>& list = requestedLists[size_t(requestLevel)];
        if (requestPosition >= int32_t(list.size())) {
            requestPosition = 0;
            --requestLevel;
            continue;
        }
        Page* page = list[size_t(requestPosition++)];
        if (page->slot != -1 && !page->dirty)
            continue;  // drawn meanwhile
        RasRenVirtualTexture* texture = getTexture(page->textureId);
        if (!texture || page->level >= texture->getUsedLevels()) {
            requestPosition = 0;
            --requestLevel;
            continue;
        }
        fillRequest(request, *page, pageRect(*page));
        return true;
    }
    return false;
}

// Works in three steps: fetch pages and let their mappers write geometry, assign slots and page
// map texels, then clear and draw. The slots come before any drawing, because a later page can
// evict an earlier one of the same update.
void RasRenVirtualTextureEngine::updatePages(const ren::SceneViewport* viewport)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenVirtualTextureEngine::updatePages");
    static const uint32_t residentZone =
        probe::registerZoneName("vorl::RasRenVirtualTextureEngine::forcePageResident");
    probe::ScopedZone scope(zone);
    ky::CriticalSectionLock hold(*lock);
    pagesDrawn = 0;
    if (!cacheTarget || textures.empty())
        return;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0 = Clock::now();
    auto spent = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
    ras::Rasterizer& r = renderer->getRasterizer();
    ky::Ref<ras::RenderTarget> previous = r.setRenderTarget(cacheTarget);
    // Done once after each reset, so that slots not drawn yet hold the neutral colours.
    if (!cacheCleared) {
        cacheTarget->setViewportRect(0, 0, cacheWidth, cacheHeight);
        const int32_t flags = ras::ClearColor | ras::ClearDepth | ras::ClearStencil;
        cacheTarget->setDrawBufferMask(5);
        r.clear(flags, kDiffuseClear, 1, 0);
        cacheTarget->setDrawBufferMask(2);
        r.clear(flags, kNormalClear, 1, 0);
        cacheTarget->setDrawBufferMask(-1);
        cacheCleared = true;
    }
    const FeedbackState* state = getFeedbackState(viewport);
    // A viewport with a weight of 0.25 gets a quarter of the time; one without feedback gets all
    // of it.
    const double budget = state ? pageBudgetMs * double(state->weight) : pageBudgetMs;

    std::vector<PageRenderEntry> entries;
    // These references keep the textures, and with them their mappers, alive until pageDone has
    // been called.
    std::vector<ky::Ref<RasRenVirtualTexture>> entryTextures;
    ren::VTPageRequest request;
    pageVertexBuffer->beginUpdate();
    int32_t fetched = 0;
    while (fetched < kPagesPerUpdate && spent() <= budget) {
        if (!getNextRequestedPage(request))
            break;
        RasRenVirtualTexture* texture = getTexture(request.textureId);
        if (!texture)
            continue;
        bool mapped = false;
        // The engine's lock is the texture's: held here, a mapper's own locks
        // always come after it.
        if (ren::VTPageMapper* mapper = texture->getPageMapper())
            mapped = mapper->mapPage(request, *pageVertexBuffer);
        // The entry is kept even when there is no mapper or it returned false: the page still gets
        // a slot and is cleared. Fetching then stops for this update.
        PageRenderEntry& entry = entries.emplace_back();
        entry.rect = request.rect;
        entry.x = request.x;
        entry.y = request.y;
        entry.level = request.level;
        entry.textureId = request.textureId;
        entry.items = std::move(request.items);
        // A moved-from vector has no guaranteed contents, so it is emptied before the next mapper
        // fills it.
        request.items.clear();
        entryTextures.emplace_back(texture);
        ++fetched;
        if (!mapped)
            break;
    }
    // The vertex pages have to be unmapped before the draws below read from them.
    pageVertexBuffer->endUpdate();

    // The pages that get drawn, by entry and slot. A slot given twice (its
    // first page evicted by a later one) keeps the later page only, as if
    // the later clear had wiped the first.
    std::vector<std::pair<size_t, int64_t>> drawn;
    size_t processed = 0;
    {
        probe::ScopedZone residentScope(residentZone);
        for (size_t i = 0; i < entries.size(); ++i) {
            const PageRenderEntry& entry = entries[i];
            Page& page = findOrCreatePage(
                {uint16_t(entry.x), uint16_t(entry.y), uint8_t(entry.level), uint8_t(entry.textureId)});
            // A redrawn dirty page keeps the slot it has.
            if (page.slot == -1)
                allocatePageSlot(page);
            bool full = page.slot == -1;
            if (full) {
                // No slot could be freed. Raising the bias lowers the demand in later frames, and
                // the entries after this one are left for then.
                addAdaptiveBias(0.5f);
            } else {
                const int64_t slot = page.slot;
                std::erase_if(drawn, [&](const std::pair<size_t, int64_t>& d) { return d.second == slot; });
                if (getTexture(entry.textureId))
                    drawn.emplace_back(i, slot);
                mapPage(page, page.slot);
                // The page is drawn from current data below, so an older dirty mark would only
                // cause a second draw.
                if (page.dirty)
                    undirty(page);
                ++pagesDrawn;
            }
            processed = i + 1;
            if (full)
                break;
        }
    }
    // All slots are cleared first, so that the draw buffers change twice an
    // update rather than twice a page, then each page is drawn.
    std::vector<int64_t> slots;
    slots.reserve(drawn.size());
    for (const auto& [i, slot] : drawn)
        slots.push_back(slot);
    clearSlots(slots.data(), slots.size());
    for (const auto& [i, slot] : drawn)
        drawPage(entries[i], slot);
    // Each processed page's mapper hears of it once its page is drawn.
    for (size_t i = 0; i < processed; ++i)
        if (ren::VTPageMapper* mapper = entryTextures[i]->getPageMapper())
            mapper->pageDone(request);
    r.setRenderTarget(previous);
}

// Resets slots to the neutral colours, by copying a page cleared earlier or, without one, by
// clearing each rectangle. The second way clears the bound target, so the caller must have bound
// the cache.
void RasRenVirtualTextureEngine::clearSlots(const int64_t* slots, size_t count)
{
    static const uint32_t clearZone =
        probe::registerZoneName("vorl::RasRenVirtualTextureEngine::renderPage Clear");
    if (count == 0 || !cacheTarget)
        return;
    probe::ScopedZone clearScope(clearZone);
    ras::Rasterizer& r = renderer->getRasterizer();
    const int32_t flags = ras::ClearColor | ras::ClearDepth | ras::ClearStencil;
    if (clearedPage) {
        // Filled on first use after a reset and then reused. The caller's target is bound again
        // afterwards.
        if (!clearedPageReady) {
            ky::Ref<ras::RenderTarget> previous = r.setRenderTarget(clearedPage);
            clearedPage->setViewportRect(0, 0, pageSize, pageSize);
            clearedPage->setDrawBufferMask(5);
            r.clear(flags, kDiffuseClear, 1, 0);
            clearedPage->setDrawBufferMask(2);
            r.clear(flags, kNormalClear, 1, 0);
            clearedPage->setDrawBufferMask(-1);
            r.setRenderTarget(previous);
            clearedPageReady = true;
        }
        // Every layer of the slot takes the cleared page's bytes; the cache
        // has no depth or stencil to clear.
        for (size_t i = 0; i < count; ++i) {
            const std::array<int32_t, 4> square = slotRect(slots[i]);
            for (int32_t layer = 0; layer < 3; ++layer)
                clearedPage->blitTo(layer, cacheTarget.get(), layer, ras::ClearColor | ras::BlitMayCopy, 0, 0,
                                    square[0], square[1], pageSize, pageSize, 0);
        }
        return;
    }
    auto clearEach = [&](const float* colour) {
        for (size_t i = 0; i < count; ++i) {
            const std::array<int32_t, 4> square = slotRect(slots[i]);
            // clear takes no rectangle of its own, so it has to be set before each one.
            cacheTarget->setViewportRect(square[0], square[1], square[2], square[3]);
            r.clear(flags, colour, 1, 0);
        }
    };
    // Black is the same bits with or without the colour layer's sRGB
    // encoding (the other two layers have none), and a clear of part of a
    // target is drawn texel by texel: the slots clear without encoding.
    const bool encoded = r.isFramebufferSrgb();
    if (encoded)
        r.setFramebufferSrgb(false);
    cacheTarget->setDrawBufferMask(5);
    clearEach(kDiffuseClear);
    cacheTarget->setDrawBufferMask(2);
    clearEach(kNormalClear);
    cacheTarget->setDrawBufferMask(-1);
    if (encoded)
        r.setFramebufferSrgb(true);
}

// Clears and draws a single page. The cache target must already be bound, and the slot already
// assigned.
void RasRenVirtualTextureEngine::renderPage(const PageRenderEntry& entry, int64_t slot)
{
    if (!getTexture(entry.textureId) || !cacheTarget)
        return;
    clearSlots(&slot, 1);
    drawPage(entry, slot);
}

// Draws a page's items into its slot, on top of what clearSlots left. It draws into the bound
// target, which must be the cache.
void RasRenVirtualTextureEngine::drawPage(const PageRenderEntry& entry, int64_t slot)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenVirtualTextureEngine::renderPage");
    probe::ScopedZone scope(zone);
    RasRenVirtualTexture* texture = getTexture(entry.textureId);
    if (!texture || !cacheTarget)
        return;
    ras::Rasterizer& r = renderer->getRasterizer();
    const std::array<int32_t, 4> square = slotRect(slot);
    cacheTarget->setViewportRect(square[0], square[1], square[2], square[3]);

    // The page transform, rows for row vectors: texture coordinates to the
    // page (a), the page into the slot inside its border (b), 0..1 to clip
    // space (c).
    const float w = float(std::max(texture->getWidthInPages() >> entry.level, 1));
    const float h = float(std::max(texture->getHeightInPages() >> entry.level, 1));
    const float p = float(pageSize);
    // The page is shrunk by four texels, two on each side. With 128 texels q is 0.96875 and o is
    // 0.015625: page 3 of 8 starts at clip position -0.96875 and ends at 0.96875, so texels 2 to
    // 126 hold the page itself and the rest is border for filtering.
    const float q = 1 - 4 / p;
    const float o = (r.needsHalfPixelOffset() ? 2.5f : 2.0f) / p;
    // a × b × c worked out: x' = ((u·w − x)·q + o)·2 − 1.
    const float sx = w * q * 2, sy = h * q * 2;
    const float tx = (-float(entry.x) * q + o) * 2 - 1;
    const float ty = (-float(entry.y) * q + o) * 2 - 1;
    const float transform[16] = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, tx, ty, 0, 1};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    ras::ShaderParameterRegistry& registry = r.getShaderParameterRegistry();
    TextureBuffer* boundBuffer = nullptr;
    for (const ren::VTPageDrawItem& item : entry.items) {
        if (!item.material || !item.vertexBuffer || item.triangleCount == 0)
            continue;
        ky::Ref<RasRenEffect> effect = renderer->findEffect(item.material->shaderName(), false);
        // Effects without this technique have no form for drawing into a page, so their items are
        // left out.
        if (!effect || !effect->selectTechnique("RenderVTPage"))
            continue;
        RasRenTechnique& technique = *effect->getCurrentTechnique();
        // The vertices stay in the paged buffer: the technique reads them
        // from it by vertex number.
        if (ras::HalTextureBlock* textureBlock = technique.getTextureBlock())
            if (item.vertexBuffer != boundBuffer) {
                textureBlock->setTextureBuffer(pageVerticesParameter, item.vertexBuffer);
                boundBuffer = item.vertexBuffer;
            }
        if (ras::HalParameterBlock* block = technique.getParameterBlock()) {
            // The world matrix is the identity, so both products are the same transform.
            block->setMatrix4(parameters[7], transform);
            block->setMatrix4(parameters[8], transform);
            block->setMatrix4(parameters[9], identity);
        }
        Material material = item.material;
        ky::Ref<BoundParameterBlock> bound = material.getBoundParameters(&registry);
        // The values have to be bound before apply, and apply has to come before the draw that
        // uses them.
        technique.bindParameters(bound.get(), true, true);
        technique.apply();
        r.drawPrimitive(ras::PrimitiveTriangles, int32_t(item.firstVertex), int32_t(item.triangleCount));
    }

    // Writes the page's level and position over it at three heights, for example "2:75,1", in a
    // projection measured in the slot's pixels.
    if (debugOverlay) {
        const ky::Mat4 ortho = ky::Mat4::orthographic(renderer->queryCapability(0, 0, 0), 0, p, 0, p, -1, 1);
        char text[48];
        std::snprintf(text, sizeof text, "%d:%d,%d", entry.level, entry.x, entry.y);
        const FontDesc font{"sansserif", 30};
        for (float y : {0.0f, 50.0f, 100.0f})
            renderer->drawText(text, "vttext", {0, y, 0}, font, ortho);
    }
}

}  // namespace vorl
