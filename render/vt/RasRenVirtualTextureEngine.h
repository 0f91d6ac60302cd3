// vorl::RasRenVirtualTextureEngine: the renderer's virtual texture engine.
// Virtual textures (vorl::RasRenVirtualTexture) are far larger than any real
// texture; only the pages that some viewport needs are drawn, into one cache
// render target that every virtual texture shares, cut into square slots of
// the page size. Each texture's page map holds, for every page at every
// level, the slot it lies in (or none), so that shaders find it. One engine
// per vorl::RasRen, configured at construction with a 4096 x 4096 cache of
// 128-texel pages (1024 slots).
//
// Cache target: three colour attachments, no depth:
//   0 A8R8G8B8 sRGB  "VTDiffuse"   cleared to (0, 0, 0, 0)
//   1 R8G8           "VTNormal"    cleared to (0.5, 0.5, 0.5, 1)
//   2 A8R8G8B8       "VTMaterial"  cleared to (0, 0, 0, 0)
// Slot s is column s mod pages across, row s div pages across; on a
// rasterizer whose boolean capability answers true (GL: rows counted from
// the bottom) the row is flipped in the target, never in the page map.
//
// Page map texel of a resident page at level L (bytes red to alpha): slot
// column bits 0-7, slot row bits 0-7, column bits 8-11 | row bits 8-11 << 4,
// the texture's level count - L. 0xFFFFFFFF is "not resident".
//
// Slots: free ones first (slot 0 first after a reset), then the oldest page
// by frames since feedback last named it; a page named in this frame or the
// one before is never evicted, and among pages unseen for more than 5 frames
// finer levels go first. A page marked for redrawing may be taken when no
// page is old enough.
//
// At most 16 virtual textures live at once (the feedback format holds a
// four-bit id): a 17th is refused, logged, and its caller draws without.
//
// Feedback: each scene viewport draws its virtual textured geometry at low
// resolution into a feedback target of one texel per pixel naming the page
// it samples (x and y at level 0, 12 bits each, in bits 0-7, 8-15, 16-19 and
// 20-23; level in 24-27; texture id in 28-31; 0xFFFFFFFF none). The engine
// reads targets back once their fence has passed and turns them into
// requested lists per level, each page bringing its parent; pages outside
// their texture's grid are skipped. The scene viewport's page-mapping pass
// drives it.
//
// Page update (updatePages, at the end of each viewport's page-mapping
// pass): at most 16 pages per viewport and frame, within 8 ms scaled by the
// viewport's share of the viewport area. Odd frames take a dirty page before
// a requested one, even frames the other way round; requested pages come
// coarsest level first, each level in the order feedback named them. Each
// page's texture mapper is asked for its geometry (with the lock held: a
// mapper's own locks come after the engine's), then the page gets a slot
// and is drawn into it with its items' "RenderVTPage" techniques, inside a
// border of 2 texels. A page that finds no slot raises the adaptive bias by
// 0.5 and ends the update.
//
// Threads: the engine's recursive lock is also every virtual texture's lock
// (a texture keeps its share after the engine is gone). Every operation that
// reads the tables takes it, endFrame and bindCacheParameters included:
// client threads make and drop textures, and dropping one drops every
// viewport's feedback state while the rendering thread walks them.
// allocatePageSlot, mapPage, flushCacheLayer and purgeUnresidentPages run
// inside locked operations. GL work (feedback, the cache target) stays on
// the rendering thread.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ky/CriticalSection.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "render/viewport/RasRenTargetPool.h"
#include "vorl/render/VTPageMapper.h"
#include "vorl/render/VirtualTexture.h"

namespace vorl {

class RasRen;
struct RasRenDrawCall;
class RasRenPagedBuffer;
class RasRenTechnique;
class RasRenVirtualTexture;
namespace ras {
class Fence;
class RenderTarget;
}
namespace ren {
class SceneViewport;
}

class RasRenVirtualTextureEngine : public ren::VirtualTextureEngine {
public:
    static constexpr int32_t kPagesPerUpdate = 16;
    static constexpr double kPageBudgetMs = 8.0;
    static constexpr int32_t kMaxTextures = 16;
    static constexpr int32_t kLevels = 14;
    static constexpr uint32_t kNotResident = 0xFFFFFFFFu;

    struct PageKey {
        uint16_t x = 0;
        uint16_t y = 0;
        uint8_t level = 0;
        uint8_t textureId = 0;
        bool operator==(const PageKey&) const = default;
    };
    // 64-bit FNV-1 over x, y (low byte first), level and texture id; never 0.
    static uint64_t hashKey(const PageKey& key);
    struct PageKeyHash {
        size_t operator()(const PageKey& key) const { return size_t(hashKey(key)); }
    };

    // One page of one virtual texture at one level.
    struct Page {
        uint16_t x = 0;
        uint16_t y = 0;
        uint8_t level = 0;
        uint8_t textureId = 0;
        bool requested = false;  // in its level's requested list
        bool dirty = false;      // resident, but to be drawn again
        uint64_t lastSeen = 0;   // frame counter when feedback last named it
        uint64_t keyHash = 0;
        int64_t slot = -1;       // -1: not resident
        PageKey key() const { return {x, y, level, textureId}; }
    };

    // A feedback target on its way back from the GPU.
    struct PendingDownload {
        ky::Ref<ras::Fence> fence;  // empty until the download starts
        ky::Ref<ras::RenderTarget> target;
    };
    // The feedback of one scene viewport: its targets in flight, oldest
    // first, the key they come from the viewport's pool under, and the
    // viewport's pixel rectangle and resolution scale when it was made.
    struct FeedbackState {
        std::deque<PendingDownload> downloads;
        RenderTargetKey targetKey;
        RasRenTargetPool* pool = nullptr;  // the viewport's
        int32_t mipOffset = 0;             // the target's downscale shift - 1
        bool readNextNow = true;           // the first feedback is decoded in its own frame
        float weight = 1;                  // of the page budget, set by endFrame
        int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        float resolutionScale = 1;
    };
    // The feedback target of a viewport: its scaled size shifted down by the
    // smallest shift from 2 up that leaves at most 320 x 240 pixels. False
    // when a side comes out 0.
    static bool feedbackSize(int32_t x0, int32_t y0, int32_t x1, int32_t y1, float scale, int32_t& width,
                             int32_t& height, int32_t& shift);

    explicit RasRenVirtualTextureEngine(RasRen& renderer);
    ~RasRenVirtualTextureEngine() override;
    RasRenVirtualTextureEngine(const RasRenVirtualTextureEngine&) = delete;
    RasRenVirtualTextureEngine& operator=(const RasRenVirtualTextureEngine&) = delete;

    // vorl::ren::VirtualTextureEngine
    void configure(int32_t cacheWidth, int32_t cacheHeight, int32_t pageSize) override;
    void setMipBias(float bias) override { userBias = bias; }
    // An empty reference when 16 textures already live.
    ky::Ref<ren::VirtualTexture> createVirtualTexture(int32_t width, int32_t height, int32_t maxLevels) override;
    bool toggleDebugOverlay() override { return debugOverlay = !debugOverlay; }
    void invalidateCache() override;

    // Once a frame, after every viewport has rendered: viewport weights, the
    // frame counter and the adaptive mip bias.
    void endFrame();

    // Gives the page a slot when one can be found; leaves it at -1 otherwise.
    void allocatePageSlot(Page& page);
    // Writes the page's page map texel for `slot` (-1: not resident).
    void mapPage(const Page& page, int64_t slot);
    // Frees every slot holding a page of the texture.
    void flushCacheLayer(int32_t textureId, bool keepPageMap);
    // Frees everything and makes the cache target anew.
    void reset();
    // Empties the requested lists and deletes every page without a slot.
    void purgeUnresidentPages();
    Page& findOrCreatePage(const PageKey& key);
    // The page's rectangle (x0, y0, x1, y1) in its texture's 0 to 1
    // coordinates; an empty one, overlapping nothing, for a missing texture.
    ky::Vec4<float> pageRect(const Page& page);
    // Sets the cache's textures and parameters on a technique of a virtual
    // textured effect, for draw calls of `viewport`: the scene viewport's
    // draw-call rendering calls it whenever it selects such a technique.
    void bindCacheParameters(const ren::SceneViewport* viewport, RasRenTechnique& technique);
    // A virtual texture is going (any thread): its id is free, its pages are
    // freed at the next decode, and every viewport's feedback is dropped at
    // the next feedback step or frame end.
    void releaseTextureId(int32_t id);

    // Feedback, in the order of a viewport's page-mapping pass: the target
    // to draw this frame's feedback into (cleared to white, then the
    // virtual textured draw calls with their "PageMapping" technique), taken
    // from the viewport's pool and queued for download; empty for a viewport
    // of no feedback size.
    ky::Ref<ras::RenderTarget> beginFeedback(const ren::SceneViewport* viewport, int32_t left, int32_t top,
                                             int32_t right, int32_t bottom, float resolutionScale,
                                             RasRenTargetPool& pool);
    // Run for every draw call of the pass: the first draw of a new texture
    // drops every viewport's queued feedback, drawn without it.
    void notePageMappingDraw(const RasRenDrawCall& drawCall);
    // After a pass that drew: marks the pages under dirty regions, starts the
    // newest target's download and decodes the oldest one whose fence has
    // passed (the first one at once).
    void downloadFeedbackBuffer(const ren::SceneViewport* viewport);
    // After a pass that drew nothing, and when the viewport goes or changes
    // size: drops its feedback state and every target in flight.
    void flushDownloads(const ren::SceneViewport* viewport);
    // Null for a viewport without feedback.
    FeedbackState* getFeedbackState(const ren::SceneViewport* viewport);
    // Decodes a feedback buffer into this frame's wanted pages.
    void updateActivePages(const uint32_t* values, size_t count);
    // Marks the resident pages under the textures' dirty regions for drawing.
    void updateDirtyPages();

    // A page fetched for drawing: the request's rectangle, coordinates and
    // items, moved out of it.
    struct PageRenderEntry {
        ky::Vec4<float> rect{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::min(), std::numeric_limits<float>::min()};
        int32_t x = 0, y = 0, level = 0, textureId = 0;
        std::vector<ren::VTPageDrawItem> items;
    };
    // Draws the most urgent pages into the cache (the rendering thread, with
    // the viewport's target bound; it stays bound afterwards).
    void updatePages(const ren::SceneViewport* viewport);
    // The next page to draw, filled into the request: a dirty or a requested
    // one, by the frame's parity. False when there is none.
    bool getNextRequestedPage(ren::VTPageRequest& request);
    bool nextDirtyPage(ren::VTPageRequest& request);
    bool nextRequestedPage(ren::VTPageRequest& request);
    // Draws one page into its cache slot: clears the slot, then drawPage.
    void renderPage(const PageRenderEntry& entry, int64_t slot);
    // The time a page update may take before its share of the viewports
    // scales it; tests and tools may widen it.
    void setPageTimeBudget(double milliseconds) { pageBudgetMs = milliseconds; }
    // Pages drawn by the last updatePages.
    int32_t getPagesDrawn() const { return pagesDrawn; }

    // A feedback texel: page x and y at level 0 (12 bits each), level, id.
    static uint32_t feedbackTexel(int32_t x, int32_t y, int32_t level, int32_t textureId);

    // The cache texels (x0, y0, x1, y1) of a slot in the cache target.
    std::array<int32_t, 4> slotRect(int64_t slot);
    // The page map texel of a page at `level` in `slot` of a texture of
    // `levelCount` levels, as a little-endian word (red in the low byte).
    static uint32_t pageMapTexel(int64_t slot, int32_t pagesAcross, int32_t levelCount, int32_t level);
    // Doublings from 1 to reach the page size: 7 for 128, -1 for 0.
    int32_t pageSizeLevels() const;

    // Feedback and page rendering report here.
    void addSeenPages(int32_t count) { seenCount += count; }
    void addQueuedPages(int32_t count) { queuedCount += count; }
    void addAdaptiveBias(float delta) { adaptiveBias += delta; }
    const std::vector<Page*>& requestedList(int32_t level) const { return requestedLists[size_t(level)]; }
    const std::vector<Page*>& dirtyList(int32_t level) const { return dirtyLists[size_t(level)]; }
    uint64_t getDirtyCursor() const { return dirtyCursor; }
    int32_t getSeenCount() const { return seenCount; }
    int32_t getQueuedCount() const { return queuedCount; }

    RasRen& getRenderer() const { return *renderer; }
    const std::shared_ptr<ky::CriticalSection>& getLock() const { return lock; }
    int32_t getCacheWidth() const { return cacheWidth; }
    int32_t getCacheHeight() const { return cacheHeight; }
    int32_t getPageSize() const { return pageSize; }
    int32_t getPagesAcross() const { return pagesAcross; }
    int32_t getSlotCount() const { return slotCount; }
    uint64_t getFrameCounter() const { return frameCounter; }
    float getAdaptiveBias() const { return adaptiveBias; }
    float getUserBias() const { return userBias; }
    bool getDebugOverlay() const { return debugOverlay; }
    ky::Ref<ras::RenderTarget> getCacheTarget() const;
    // False until the page update has cleared the cache once: before that
    // its texels are whatever the driver left.
    bool isCacheCleared() const { return cacheCleared; }
    RasRenPagedBuffer* getPageVertexBuffer() const { return pageVertexBuffer.get(); }
    // Null for a free id.
    RasRenVirtualTexture* getTexture(int32_t id) const;
    size_t pageCount() const { return pages.size(); }
    size_t freeSlotCount() const { return freeSlots.size(); }
    const Page* slotPage(int64_t slot) const;
    const std::vector<int32_t>& getReleasedIds() const { return releasedIds; }
    const std::vector<int32_t>& getNewIds() const { return newIds; }

private:
    // Clears slots of the cache target, which is bound: attachments 0 and 2
    // to transparent black, 1 to the flat normal, by copying the cleared
    // page into them; without it, by clear passes that change the draw
    // buffers once for every slot given.
    void clearSlots(const int64_t* slots, size_t count);
    // Draws a page's items (and the debug overlay) into its cleared slot.
    void drawPage(const PageRenderEntry& entry, int64_t slot);
    // Removes a page from its level's dirty list.
    void undirty(Page& page);
    // Empties the requested lists, clearing their pages' flags.
    void clearRequests();
    // Drops every viewport's feedback after a texture was released.
    void dropStaleFeedback();
    // Pops the oldest download, reads it back at once and decodes it.
    void readFeedbackNow(FeedbackState& state);
    // Notes a page (and then its parent) as wanted this frame.
    bool notePage(const PageKey& key, bool countSeen);

    RasRen* renderer;
    std::shared_ptr<ky::CriticalSection> lock;
    int32_t pageSize = 0;
    // From 1: a new page record, last seen 0, is never taken as seen.
    uint64_t frameCounter = 1;
    std::unordered_map<const ren::SceneViewport*, FeedbackState> feedbackStates;
    int32_t cacheWidth = 0;
    int32_t cacheHeight = 0;
    int32_t pagesAcross = 0;
    int32_t pagesDown = 0;
    int32_t slotCount = 0;
    ky::Ref<ras::RenderTarget> cacheTarget;
    bool cacheCleared = false;
    // One page of the cache's formats, cleared once as a slot is: copied
    // into a slot, it clears it. A partial clear of a target draws a quad on
    // some drivers (llvmpipe), where a copy moves bytes.
    ky::Ref<ras::RenderTarget> clearedPage;
    bool clearedPageReady = false;
    int32_t seenCount = 0;
    int32_t queuedCount = 0;
    std::unordered_map<PageKey, std::unique_ptr<Page>, PageKeyHash> pages;
    std::array<std::vector<Page*>, kLevels> requestedLists;
    int32_t requestLevel = 0;
    int32_t requestPosition = 0;
    std::array<std::vector<Page*>, kLevels> dirtyLists;
    uint64_t dirtyCursor = kLevels;
    std::vector<Page*> slotTable;
    std::vector<int32_t> freeSlots;        // a stack: taken from the back
    std::vector<RasRenVirtualTexture*> textures;  // by id; not owned
    std::vector<int32_t> freeIds;          // a stack
    std::vector<int32_t> releasedIds;      // destroyed, pages still cached
    std::vector<int32_t> newIds;           // not yet drawn by the page-mapping pass
    bool feedbackStale = false;            // a texture went: drop all feedback
    float adaptiveBias = 0;
    float userBias = 0;
    int32_t textureIdParameter = -1;
    // Page mappers write page geometry here; page rendering reads it.
    ky::Ref<RasRenPagedBuffer> pageVertexBuffer;
    bool debugOverlay = false;
    double pageBudgetMs = kPageBudgetMs;
    int32_t pagesDrawn = 0;
    // Reads page vertices ("PageVertices"): a texture buffer bound as the
    // items' buffers change.
    int32_t pageVerticesParameter = -1;
    // "VTDiffuse", "VTNormal", "VTMaterial", "VT_CACHE_PARAMS", "VT_UV_PARAMS",
    // "VT_SAMPLE_ADJ", "VT_MIP_PARAMS", "ViewProjTransform",
    // "WorldViewProjTransform", "WorldTransform".
    std::array<int32_t, 10> parameters{};
};

}  // namespace vorl
