/*
 * Keeps a shared cache of fixed-size texture pages and decides which page holds which slot. Pages
 * are found by key in one table that owns them, while the slot table and the request and dirty
 * lists hold plain pointers into it, so a page must leave those before it is erased. Giving a page
 * a slot may evict another, whose page map texel is then rewritten so that shaders stop finding
 * it. Per-viewport feedback states and per-frame counts steer a mip bias, which endFrame adapts
 * and bindCacheParameters hands to techniques. Configuring or resetting drops all residency and
 * rebuilds the slots from the cache and page sizes.
 */
#include "vorl/render/RasRenVirtualTextureEngine.h"

#include <algorithm>
#include <limits>

#include "ky/Log.h"
#include "ky/Probe.h"
#include "vorl/render/RasRen.h"
#include "vorl/render/RasRenEffect.h"
#include "vorl/render/RasRenPagedBuffer.h"
#include "vorl/render/RasRenTexture.h"
#include "vorl/render/RasRenVirtualTexture.h"
#include "vorl/render/Rasterizer.h"
#include "vorl/render/RenderTarget.h"
#include "vorl/render/TextureFormat.h"

namespace vorl {

namespace {

// Also clears the third cache target, not just the diffuse one: invalidateCache clears both in one
// pass.
constexpr float kDiffuseClear[4] = {0, 0, 0, 0};
constexpr float kNormalClear[4] = {0.5f, 0.5f, 0.5f, 1.0f};

}  // namespace

// 64-bit FNV-1 over the six key bytes, multiplying before the xor. The coordinates are split low
// byte first by shifts, so the result does not depend on the machine's byte order.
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

RasRenVirtualTextureEngine::RasRenVirtualTextureEngine(RasRen& renderer)
    : renderer(&renderer), lock(std::make_shared<ky::CriticalSection>())
{
    ras::ShaderParameterRegistry& registry = renderer.getRasterizer().getShaderParameterRegistry();
    textureIdParameter = registry.getIndex("VT_ID");
    // The order matters: bindCacheParameters uses entries 0 to 2 as the cache textures and 3 to 6
    // as its four vectors, by position.
    const char* names[] = {"VTDiffuse",     "VTNormal",          "VTMaterial",
                           "VT_CACHE_PARAMS", "VT_UV_PARAMS",    "VT_SAMPLE_ADJ",
                           "VT_MIP_PARAMS",   "ViewProjTransform", "WorldViewProjTransform",
                           "WorldTransform"};
    for (size_t i = 0; i < parameters.size(); ++i)
        parameters[i] = registry.getIndex(names[i]);
    pageVertexBuffer = ky::Ref<RasRenPagedBuffer>(new RasRenPagedBuffer(renderer, 262144, ras::MemoryVirtualTexture));
}

RasRenVirtualTextureEngine::~RasRenVirtualTextureEngine()
{
    {
        // Textures can outlive the engine through their callers' references, so each is detached
        // before the engine's state goes.
        ky::CriticalSectionLock hold(*lock);
        for (RasRenVirtualTexture* t : textures)
            if (t)
                t->detach();
        textures.clear();
    }
    pageVertexBuffer = nullptr;
    // The lists and the slot table point into pages, so they are emptied before the pages are
    // destroyed.
    for (auto& list : requestedLists)
        list.clear();
    for (auto& list : dirtyLists)
        list.clear();
    slotTable.clear();
    pages.clear();
    cacheTarget = nullptr;
    feedbackStates.clear();
}

void RasRenVirtualTextureEngine::configure(int32_t width, int32_t height, int32_t page)
{
    ky::CriticalSectionLock hold(*lock);
    cacheWidth = width;
    cacheHeight = height;
    pageSize = page;
    // Runs with the lock already held and takes it again, so the lock must be re-entrant for one
    // thread. The new sizes must be set first, as the slot counts are worked out from them.
    reset();
}

void RasRenVirtualTextureEngine::reset()
{
    ky::CriticalSectionLock hold(*lock);
    // Flushing takes the slot from each texture's pages and marks them not resident in the page
    // maps. Only then does the purge find them without a slot and erase them.
    for (int32_t id = 0; id < int32_t(textures.size()); ++id)
        flushCacheLayer(id, false);
    purgeUnresidentPages();
    // Ends because each call erases the entry it is given.
    while (!feedbackStates.empty())
        flushDownloads(feedbackStates.begin()->first);

    const int32_t formats[3] = {TF_A8R8G8B8, TF_R8G8, TF_A8R8G8B8};
    const bool srgb[3] = {true, false, false};
    // A page size below 1 makes a cache of no slots: nothing is ever resident.
    bool usable = pageSize > 0 && cacheWidth >= pageSize && cacheHeight >= pageSize;
    cacheTarget = usable ? renderer->getRasterizer().createRenderTarget(3, formats, srgb, TF_D0, cacheWidth,
                                                                        cacheHeight, 1, 7)
                         : nullptr;
    cacheCleared = false;
    // Whole pages only: a 4096 x 4096 cache of 128-texel pages gives 32 across, 32 down and 1024
    // slots, and a remainder at the edge stays unused.
    pagesAcross = usable ? cacheWidth / pageSize : 0;
    pagesDown = usable ? cacheHeight / pageSize : 0;
    slotCount = pagesAcross * pagesDown;
    slotTable.assign(size_t(slotCount), nullptr);
    freeSlots.clear();
    // Pushed from the highest down, because slots are taken from the back: slot 0 is handed out
    // first.
    for (int32_t s = slotCount - 1; s >= 0; --s)
        freeSlots.push_back(s);
    adaptiveBias = 0;
}

ky::Ref<ren::VirtualTexture> RasRenVirtualTextureEngine::createVirtualTexture(int32_t width, int32_t height,
                                                                              int32_t maxLevels)
{
    ky::CriticalSectionLock hold(*lock);
    // The cache is made on first use. While the configured sizes allow no cache, this reset runs
    // again on every creation.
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
        // Released ids are reused, latest first, before the table grows, which keeps ids within
        // kMaxTextures.
        id = freeIds.back();
        freeIds.pop_back();
    }
    // A side under one page still has one page: no page map of no texels.
    int32_t page = std::max(pageSize, 1);
    // Division drops a partial page: with 128-texel pages, 1000 x 64 becomes 7 x 1 pages.
    int32_t across = std::max(width / page, 1);
    int32_t down = std::max(height / page, 1);
    auto* texture = new RasRenVirtualTexture(*this, id, across, down, maxLevels);
    textures[size_t(id)] = texture;
    newIds.push_back(id);
    return ky::Ref<ren::VirtualTexture>(texture);
}

void RasRenVirtualTextureEngine::releaseTextureId(int32_t id)
{
    ky::CriticalSectionLock hold(*lock);
    if (id < 0 || id >= int32_t(textures.size()))
        return;
    // Only the last id shrinks the table. Any other leaves a null entry, so that the remaining
    // textures keep their ids, and is queued for reuse.
    if (id == int32_t(textures.size()) - 1)
        textures.pop_back();
    else {
        textures[size_t(id)] = nullptr;
        freeIds.push_back(id);
    }
    releasedIds.push_back(id);
    // The feedback of every viewport is dropped, not only of those that showed this texture.
    while (!feedbackStates.empty())
        flushDownloads(feedbackStates.begin()->first);
}

void RasRenVirtualTextureEngine::flushDownloads(const ren::SceneViewport* viewport)
{
    // The feedback's read-back targets and fences go with the state, once
    // the feedback keeps them.
    feedbackStates.erase(viewport);
}

// Null both for an id out of range and for a released one whose entry is still in the table, so
// callers must check.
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

// Takes a free slot if there is one, else evicts the resident page with the highest score. When
// nothing can be evicted it returns with page.slot unchanged, which is how the caller can tell.
// The page must not hold a slot on entry, since its old table entry would stay. Its own page map
// texel is not written here.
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
            // Dirty pages are passed over and only remembered as a last resort; the highest such
            // slot wins.
            if (resident->dirty) {
                lastDirty = int64_t(s);
                continue;
            }
            uint64_t age = frameCounter - resident->lastSeen;
            // Beyond five frames unseen, a high bit that shrinks with the level outweighs small
            // differences in age, so finer pages go first. At age 10, level 0 scores 16384 | 10 =
            // 16394 and level 3 scores 2048 | 10 = 2058.
            uint64_t score = age > 5 ? age | (uint64_t(1) << (14 - resident->level)) : age;
            if (best < 0 || score > bestScore) {
                best = int64_t(s);
                bestScore = score;
            }
        }
        // A score of 0 or 1 means the page was seen in this frame or the one before; evicting it
        // would make pages in view displace each other.
        if (best < 0 || bestScore < 2) {
            if (lastDirty < 0)
                return;  // every page is in use: no slot this time
            best = lastDirty;
        }
        slot = best;
        if (Page* victim = slotTable[size_t(slot)]) {
            // The victim's page map texel must be cleared before the slot changes hands, or
            // lookups for the victim would show the new page's texels.
            victim->slot = -1;
            slotTable[size_t(slot)] = nullptr;
            mapPage(*victim, -1);
        }
    }
    page.slot = slot;
    slotTable[size_t(slot)] = &page;
}

// Packs a slot into four bytes: low column, low row, the high four bits of each, and the number of
// levels from this one to the end. Slot 70 with 32 pages across is column 6, row 2; at level 2 of
// 6 the last byte is 4, giving 0x04000206. Columns and rows above 4095 do not fit.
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

// Writes the one texel that stands for this page in its texture's page map; slot -1 writes
// kNotResident. Does nothing when the texture is gone or has no map.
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

// Frees the slots of one texture's pages but keeps the page objects, which purgeUnresidentPages
// can erase later. With keepPageMap the map texels go on naming the old slots.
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

void RasRenVirtualTextureEngine::undirty(Page& page)
{
    // The list is chosen by level modulo kLevels, so whatever adds a dirty page must choose it the
    // same way.
    std::vector<Page*>& list = dirtyLists[page.level % kLevels];
    list.erase(std::remove(list.begin(), list.end(), &page), list.end());
    page.dirty = false;
}

void RasRenVirtualTextureEngine::purgeUnresidentPages()
{
    for (std::vector<Page*>& list : requestedLists) {
        for (Page* p : list)
            p->requested = false;
        list.clear();
    }
    // The request cursor points into the lists just emptied, so it starts over.
    requestLevel = 0;
    requestPosition = 0;
    for (auto it = pages.begin(); it != pages.end();) {
        Page& page = *it->second;
        if (page.slot != -1) {
            ++it;
            continue;
        }
        // The dirty list would otherwise keep a pointer to the erased page.
        if (page.dirty)
            undirty(page);
        it = pages.erase(it);
    }
}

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
    // The table owns the page through a pointer, so the returned reference survives rehashing and
    // ends only when the page is erased.
    pages.emplace(key, std::move(page));
    return made;
}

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
    // The page's rectangle as fractions of the whole texture. For 8 x 2 pages at level 2, w is 2
    // and h is held at 1, so page (1, 0) covers 0.5 to 1 across and 0 to 1 down.
    float x = float(page.x) / w;
    float y = float(page.y) / h;
    return {x, y, x + 1 / w, y + 1 / h};
}

std::array<int32_t, 4> RasRenVirtualTextureEngine::slotRect(int64_t slot)
{
    if (pagesAcross <= 0)
        return {0, 0, 0, 0};
    int32_t column = int32_t(slot % pagesAcross);
    int32_t row = int32_t(slot / pagesAcross);
    // With this capability rows count from the other edge: in a 32 x 32 cache of 128-texel pages,
    // slot 33 moves from row 1 to row 30, so its top is 3840 instead of 128.
    if (renderer->getRasterizer().queryBooleanCapability())
        row = pagesDown - 1 - row;
    return {column * pageSize, row * pageSize, (column + 1) * pageSize, (row + 1) * pageSize};
}

void RasRenVirtualTextureEngine::invalidateCache()
{
    for (std::vector<Page*>& list : requestedLists) {
        for (Page* p : list)
            p->requested = false;
        list.clear();
    }
    requestLevel = 0;
    requestPosition = 0;
    // Slots are returned while the pages still exist, since the slot number is read from each
    // page.
    for (auto& [key, page] : pages) {
        if (page->slot >= 0 && page->slot < int64_t(slotTable.size())) {
            freeSlots.push_back(int32_t(page->slot));
            slotTable[size_t(page->slot)] = nullptr;
        }
    }
    pages.clear();
    for (std::vector<Page*>& list : dirtyLists)
        list.clear();
    dirtyCursor = kLevels;
    if (!cacheTarget)
        return;
    ras::Rasterizer& r = renderer->getRasterizer();
    ky::Ref<ras::RenderTarget> previous = r.setRenderTarget(cacheTarget);
    cacheTarget->setViewportRect(0, 0, cacheWidth, cacheHeight);
    const int32_t flags = ras::ClearColor | ras::ClearDepth | ras::ClearStencil;
    // The mask has one bit per colour target: 5 selects targets 0 and 2, 2 selects the normals,
    // which need a mid-grey clear, and -1 opens all again for later drawing.
    cacheTarget->setDrawBufferMask(5);
    r.clear(flags, kDiffuseClear, 1, 0);
    cacheTarget->setDrawBufferMask(2);
    r.clear(flags, kNormalClear, 1, 0);
    cacheTarget->setDrawBufferMask(-1);
    r.setRenderTarget(previous);
}

// The base-2 logarithm of the page size, rounded up: 128 and 100 both give 7, 1 gives 0. The
// 64-bit shift keeps the loop from overflowing on very large sizes.
int32_t RasRenVirtualTextureEngine::pageSizeLevels() const
{
    if (pageSize <= 0)
        return -1;
    int32_t n = 0;
    while ((int64_t(1) << n) < pageSize)
        ++n;
    return n;
}

void RasRenVirtualTextureEngine::endFrame()
{
    int64_t total = 0;
    std::vector<std::pair<FeedbackState*, int64_t>> areas;
    for (auto& [viewport, state] : feedbackStates) {
        float s = state.resolutionScale;
        // Corners are scaled and cut to whole pixels before subtracting, so the area counts scaled
        // pixels. Each viewport's weight is its share of the total, or 0 when the total is 0.
        int64_t area = int64_t(int32_t(float(state.y1) * s) - int32_t(float(state.y0) * s)) *
                       int64_t(int32_t(float(state.x1) * s) - int32_t(float(state.x0) * s));
        areas.emplace_back(&state, area);
        total += area;
    }
    for (auto& [state, area] : areas)
        state->weight = total > 0 ? float(double(area) / double(total)) : 0.0f;

    ++frameCounter;
    int32_t slots = slotCount;
    double delta = 0;
    // Heavy queueing coarsens at once, slight overuse slowly, and low use sharpens again. With
    // 1024 slots, more than 1365 queued pages add 3 while the bias is under 1.5, more than 1024
    // seen add 0.1, and 256 seen give (0.25 - 1) * 0.1 = -0.075. Between half and full use the
    // bias holds.
    if (adaptiveBias < 1.5f && queuedCount > (4 * slots) / 3)
        delta = 3.0;
    else if (seenCount > slots)
        delta = 0.1;
    else if (seenCount < slots / 2)
        delta = (double(seenCount) / double(std::max(slots, 1)) - 1) * 0.1;
    float bias = float(double(adaptiveBias) + delta);
    bias = std::max(bias, -0.5f);
    // Applied after the lower limit, so this one wins if they cross. For 128-texel pages the bias
    // stays between -0.5 and 6.
    bias = std::min(bias, float(pageSizeLevels() - 1));
    adaptiveBias = bias;
    // The counts cover one frame, so they restart only after the bias has used them.
    seenCount = 0;
    queuedCount = 0;
}

void RasRenVirtualTextureEngine::bindCacheParameters(const ren::SceneViewport* viewport, RasRenTechnique& technique)
{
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
    // The first two values are a scale and an offset that keep two texels clear on each side of a
    // page: for 128 texels, 0.96875 and 0.015625. The others are one page's share of the cache.
    float uv[4] = {1 - 4 / p, 2 / p, p / w, p / h};
    float adjust[4] = {1 / w, 1 / h, 0.5f / w, 0.5f / h};
    auto it = feedbackStates.find(viewport);
    // A viewport with no feedback state yet uses an offset of 2.
    float offset = it == feedbackStates.end() ? 2.0f : it->second.mipOffset;
    float b = userBias + adaptiveBias;
    float mip[4] = {b, b - offset, 0, 0};
    block->setFloat4(parameters[3], cache);
    block->setFloat4(parameters[4], uv);
    block->setFloat4(parameters[5], adjust);
    block->setFloat4(parameters[6], mip);
}

}  // namespace vorl
