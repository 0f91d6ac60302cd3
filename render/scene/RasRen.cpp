/*
 * Creates the scenes, viewports, textures and effects of one window and runs its frame. Callers
 * list viewports from bottom to top; beginFrame walks that list from the top to find the ones not
 * hidden, and present draws those from the bottom up, ends the scenes' frame and shows the window.
 * Scenes, viewports and textures are linked into lists under one lock that they share with the
 * renderer, so each side can be destroyed first. Effects have a reader-writer lock of their own,
 * because draws look them up while loading adds to them. Quad buffers handed out during a frame
 * return to their pools when the next one begins.
 */
#include "render/scene/RasRen.h"

#include <cmath>
#include <cstring>
#include <exception>

#include "ky/Fatal.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/Region.h"
#include "vorl/canvas/MeshBuilder.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"
#include "render/batching/CharBitmapCache.h"
#include "vorl/render/ParticleSystem.h"
#include "vorl/render/Presenter.h"
#include "render/scene/RasRenEffect.h"
#include "render/scene/RasRenMeshInstance.h"
#include "render/scene/RasRenScene.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "render/lighting/RasRenLightingShared.h"
#include "render/particles/RasRenParticleEngine.h"
#include "render/viewport/RasRenRenderChain.h"
#include "render/scene/RasRenTexture.h"
#include "render/vt/RasRenVirtualTextureEngine.h"
#include "render/ras/Rasterizer.h"
#include "vorl/render/RenderChain.h"
#include "render/ras/RenderTarget.h"
#include "vorl/render/Scene.h"
#include "vorl/render/TextureFormat.h"

namespace vorl {

// The lock is held by shared pointer because scenes, viewports and textures receive it too and may
// still need it after the renderer is gone. The parts made in the body take the renderer itself,
// so the order in which they are made matters to what they can already ask of it.
RasRen::RasRen(ras::Rasterizer& rasterizer, Presenter& presenter, ky::RefNoCount<Filesystem> filesystem,
               Profiler& profiler, AsyncParallelForDriver& parallelFor)
    : RasMeshFactory(rasterizer), rasterizer(&rasterizer), presenter(&presenter), filesystem(filesystem.get()),
      profiler(&profiler), lock(std::make_shared<ky::CriticalSection>()), effects(8), parallelFor(&parallelFor)
{
    effects.max_load_factor(1.0f);
    lighting = std::make_unique<RasRenLightingShared>(*this);
    charBitmapCache = std::make_unique<CharBitmapCache>(*getTextureFactory());
    virtualTextureEngine = std::make_unique<RasRenVirtualTextureEngine>(*this);
    virtualTextureEngine->configure(4096, 4096, 128);
    particleEngine = std::make_unique<RasRenParticleEngine>(*this);
}

// First cuts every link from surviving objects back to the renderer, under the lock, and then
// releases the renderer's own parts. Each loop ends because unlinking takes the item off the list
// it is emptying.
RasRen::~RasRen()
{
    {
        ky::CriticalSectionLock hold(*lock);
        // Scenes and scene viewports may outlive the renderer: they are
        // unlinked and forget it.
        while (!scenes.empty()) {
            // Held while it detaches: a shadow map's viewport may hold the
            // last reference to its scene, and detaching the map drops it.
            ky::Ref<RasRenScene> scene(scenes.nextItem()->item());
            scene->unlink();
            scene->detachRenderer();
        }
        while (!sceneViewports.empty()) {
            RasRenViewport* viewport = sceneViewports.nextItem()->item();
            viewport->unlink();
            viewport->detach();
        }
        while (!textures.empty()) {
            RasRenTexture* t = textures.nextItem()->item();
            t->unlink();
            t->detach();
        }
    }
    // Released by hand so that the order does not hang on how the members are declared, and after
    // the lock's scope has ended, so that destructors run without it.
    captureChain = nullptr;
    virtualTextureEngine.reset();
    impostorTarget = nullptr;
    frameFence = nullptr;
    particleEngine.reset();
    unitQuadMesh = nullptr;
    freeQuadVertexBuffers.clear();
    usedQuadVertexBuffers.clear();
    freeQuadIndexBuffers.clear();
    usedQuadIndexBuffers.clear();
    lighting.reset();
    charBitmapCache.reset();
    renderList.clear();
    effects.clear();
}

int32_t RasRen::queryCapability(int32_t a, int32_t b, int32_t c)
{
    return rasterizer->queryCapability(a, b, c);
}

ren::VirtualTextureEngine* RasRen::getVirtualTextureEngine()
{
    return virtualTextureEngine.get();
}

void RasRen::pushDebugGroup(ky::StringRange name)
{
    // A string range carries no promise of a terminating zero, which the rasterizer's C string
    // needs, hence the copy.
    std::string text = name.toString();
    rasterizer->pushDebugGroup(text.c_str());
}

void RasRen::popDebugGroup()
{
    rasterizer->popDebugGroup();
}

// --- resources ---

ky::Ref<Texture> RasRen::createTexture(int32_t format, int32_t width, int32_t height, int32_t mipCount, int32_t flags,
                                       bool cube, bool srgb, int32_t memoryCategory)
{
    // Constructed before the lock is taken, so the lock covers no more than the change to the
    // list.
    ky::Ref<RasRenTexture> t =
        new RasRenTexture(this, lock, format, width, height, mipCount, flags, cube, srgb, memoryCategory);
    ky::CriticalSectionLock hold(*lock);
    t->insertBefore(textures.nextItem());  // at the head
    return t;
}

ky::Ref<Texture> RasRen::createTexture2D(int32_t format, int32_t width, int32_t height, int32_t mipCount,
                                         int32_t flags, bool srgb, int32_t memoryCategory)
{
    return createTexture(format, width, height, mipCount, flags, false, srgb, memoryCategory);
}

ky::Ref<Texture> RasRen::createTextureCube(int32_t format, int32_t width, int32_t height, int32_t mipCount,
                                           int32_t flags, bool srgb, int32_t memoryCategory)
{
    return createTexture(format, width, height, mipCount, flags, true, srgb, memoryCategory);
}

size_t RasRen::sceneCount()
{
    ky::CriticalSectionLock hold(*lock);
    size_t n = 0;
    // The list is a ring through its own head, so coming back to the head ends the walk; the count
    // costs one step per scene.
    for (auto* node = scenes.nextItem(); node != &scenes; node = node->nextItem())
        ++n;
    return n;
}

size_t RasRen::textureCount()
{
    ky::CriticalSectionLock hold(*lock);
    size_t n = 0;
    for (auto* node = textures.nextItem(); node != &textures; node = node->nextItem())
        ++n;
    return n;
}

ky::Ref<TextureBuffer> RasRen::createTextureBuffer(int32_t format, int32_t elementCount, bool dynamic,
                                                   int32_t memoryCategory)
{
    return rasterizer->getTextureBufferFactory()->createTextureBuffer(format, elementCount, dynamic, memoryCategory);
}

// Built on the first call and kept. If the builder yields no mesh the result is null and the next
// call tries again.
ky::Ref<Mesh> RasRen::getUnitQuadMesh()
{
    if (unitQuadMesh)
        return unitQuadMesh;
    MeshBuilder builder(this, false, ras::UsageStatic, ras::MemoryUncategorized);
    builder.setMaterial(Material());
    const ky::Color4b white{255, 255, 255, 255};
    auto corner = [&](float x, float y) { return MeshBuilderVertex{{x, y, 0}, white, {x, y}}; };
    // Each corner's position doubles as its texture coordinate, so the quad spans 0 to 1 in both.
    // The triangles (0,0) (1,0) (1,1) and (1,1) (0,1) (0,0) both run counterclockwise seen from
    // positive z with y up; swapping two corners of one would turn it away from the other.
    MeshBuilderVertex a = corner(0, 0), b = corner(1, 1), c = corner(1, 0), d = corner(0, 1);
    builder.addTriangle(a, c, b);
    builder.addTriangle(b, d, a);
    builder.flush();
    if (!builder.getMeshes().empty())
        unitQuadMesh = builder.getMeshes().front();
    return unitQuadMesh;
}

namespace {

// A buffer from `free` (the last one first), or a new one from `make`;
// either way listed in `used` until the next frame gives it back.
template <class B, class Make>
ky::Ref<B> takeFromPool(std::vector<ky::Ref<B>>& free, std::vector<ky::Ref<B>>& used, Make make)
{
    ky::Ref<B> buffer;
    if (free.empty()) {
        buffer = make();
    } else {
        buffer = std::move(free.back());
        free.pop_back();
    }
    // The used list holds a reference of its own, so a buffer survives the caller letting go of it
    // before the frame is over.
    used.push_back(buffer);
    return buffer;
}

}  // namespace

// 340 vertices are 85 quads of 4 corners, and the index buffer's 510 indices are the same 85 quads
// at 6 each. The two sizes and the batch size of the quad batcher have to change together; the
// highest vertex, 339, fits 16-bit indices.
ky::Ref<VertexBuffer> RasRen::acquireQuadVertexBuffer()
{
    return takeFromPool(freeQuadVertexBuffers, usedQuadVertexBuffers, [&] {
        return createVertexBuffer(Position3Color4bTexCoord2, 340, ras::UsageDynamic, ras::MemoryUncategorized);
    });
}

ky::Ref<IndexBuffer> RasRen::acquireQuadIndexBuffer()
{
    return takeFromPool(freeQuadIndexBuffers, usedQuadIndexBuffers, [&] {
        return createIndexBuffer(IF_UInt16, 510, ras::UsageDynamic, ras::MemoryUncategorized);
    });
}

// The first call makes a target three sides wide, 192 by 64, or 96 by 32 at quality 0, and both
// keeps and returns it. Later calls derive further targets from the kept one; the side and level
// count computed here play no part in those, so a changed quality has no effect on this path after
// the first call.
ky::Ref<ras::RenderTarget> RasRen::createImpostorTarget()
{
    const int32_t side = impostorQuality == 0 ? 32 : 64;
    const int32_t levels = int32_t(std::floor(std::log10(double(side)) / std::log10(2.0))) + 1;
    const int32_t formats[2] = {TF_A8R8G8B8, TF_A8R8G8B8};
    const bool srgb[2] = {true, false};
    if (!impostorTarget) {
        impostorTarget = rasterizer->createRenderTarget(2, formats, srgb, TF_D24S8, 3 * side, side, levels, 7);
        return impostorTarget;
    }
    const int32_t share[2] = {-1, -1};
    return impostorTarget->createSharing(2, formats, srgb, share, TF_D24S8, true);
}

// --- effects ---

void RasRen::loadEffects(ky::StringRange effectListPath)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRen::loadEffects");
    probe::ScopedZone scope(zone);
    const std::string path = effectListPath.toString();
    std::unique_ptr<File> file;
    try {
        file = filesystem->open(path, nullptr);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "Unable to open effect list " << path << ": " << e.what();
    }
    // Both ways of failing to open, an exception and a null file, end here. A file that opens but
    // does not parse is only logged further down, and the renderer carries on without its effects.
    if (!file) {
        // The stock lists are part of the program: without one it cannot draw.
        KY_LOG(Info) << "Failed to load effect file " << path;
        ky::fatalf("Failed to load effect file %s", path.c_str());
    }
    KY_LOG(Info) << "Loading effects from file " << path;
    std::string text;
    char buffer[4096];
    // Read in pieces of up to 4096 bytes until a read returns zero or less, so the length need not
    // be known beforehand.
    for (int64_t n; (n = file->read(buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    file.reset();
    ky::Json list;
    try {
        list = ky::Json::parse(text);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "Unable to read effect list " << path << ": " << e.what();
        return;
    }
    ky::Json entries = list.get("effects");
    if (entries.type() != ky::Json::TYPE_Array)
        return;
    for (uint64_t i = 0; i < entries.size(); ++i) {
        ky::Json entry = entries.at(i);
        // Bad content skips its entry; the rest of the list still loads.
        if (entry.type() != ky::Json::TYPE_Object || !entry.has("name")) {
            KY_LOG(Error) << "Invalid effect data. (entry " << i << " of " << path << ")";
            continue;
        }
        std::string name = entry.get("name").toString("null");
        {
            // The first effect of a name wins, within one list as well as across lists loaded one
            // after another. The check comes before the effect is built, so a duplicate costs no
            // shader work.
            std::shared_lock<std::shared_mutex> read(effectsLock);
            if (effects.count(name)) {
                KY_LOG(Error) << "Duplicate effect " << name << " (in " << path << ")";
                continue;
            }
        }
        // Shaders compile outside the lock; only this thread adds entries.
        ky::Ref<RasRenEffect> effect = new RasRenEffect(*rasterizer, filesystem);
        effect->parse(entry);  // kept whatever it reports: lookups find it
        std::unique_lock<std::shared_mutex> write(effectsLock);
        effects.emplace(std::move(name), std::move(effect));
    }
}

// A skinned lookup asks for its own entry: "Mesh" becomes "skinned_Mesh", and there is no falling
// back to the plain effect, so callers must expect null. The reference is taken while the read
// lock is held, so the effect outlives the lookup.
ky::Ref<RasRenEffect> RasRen::findEffect(std::string_view name, bool skinned)
{
    std::string key = skinned ? "skinned_" + std::string(name) : std::string(name);
    {
        std::shared_lock<std::shared_mutex> read(effectsLock);
        auto it = effects.find(key);
        if (it != effects.end())
            return it->second;
    }
    // Draws ask every frame: one line per name is enough.
    std::lock_guard<std::mutex> hold(missesLock);
    // The insert succeeds just once per key, which limits the log to one line. The set does not
    // answer lookups: a name missed now is still found once a later list supplies it.
    if (missedEffects.insert(key).second)
        KY_LOG(Info) << "Error! Failed to find effect " << key;
    return nullptr;
}

// Makes the form of a material that the rasterizer can bind. Textures of this renderer are
// replaced by the rasterizer textures behind them, the rasterizer's own stay as they are, null
// entries stay null, and a texture from elsewhere is fatal. An empty material is merely frozen.
Material RasRen::resolveMaterial(Material material)
{
    Material result = material;
    if (material) {
        // Converted to the base type first, so that the comparison with a texture's factory is
        // between pointers to the same base.
        TextureFactory* own = this;
        TextureFactory* rasterizers = rasterizer->getTextureFactory();
        for (const auto& [name, texture] : material->parameters().textures) {
            if (!texture) {
                result.setTexture(name, nullptr);
                continue;
            }
            TextureFactory* origin = texture->factory();
            // The factory check is what permits the static_cast: a texture that reports this
            // renderer as its factory is taken to be a RasRenTexture.
            if (origin == own)
                result.setTexture(name, static_cast<RasRenTexture*>(texture.get())->getRasterizerTexture());
            else if (origin != rasterizers)
                ky::fatal("Texture didn't originate with this renderer");
        }
    }
    result.freeze();
    return result;
}

// --- scenes and viewports ---

ky::Ref<ren::Scene> RasRen::createScene()
{
    ky::Ref<RasRenScene> scene(new RasRenScene(this, lock));
    ky::CriticalSectionLock hold(*lock);
    scene->insertBefore(&scenes);
    return scene;
}

ky::Ref<ren::RenderChain> RasRen::createRenderChain(float resolutionScale, bool hdr,
                                                    ky::Ref<Texture> exposureWeighting, ky::Ref<Texture> dither)
{
    return ky::Ref<ren::RenderChain>(
        new RasRenRenderChain(*this, resolutionScale, hdr, std::move(exposureWeighting), std::move(dither)));
}

ky::Ref<ren::SceneViewport> RasRen::createSceneViewport(int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                                        ren::Scene* scene)
{
    // Scene and rectangle are set before the viewport is linked, so a walk of the list does not
    // meet a half-prepared one. Being linked does not get it drawn; that takes addViewport.
    ky::Ref<RasRenSceneViewport> viewport(new RasRenSceneViewport(*this, lock));
    viewport->setScene(scene);
    viewport->setRect(x0, y0, x1, y1);
    ky::CriticalSectionLock hold(*lock);
    viewport->insertBefore(&sceneViewports);
    return viewport;
}

ky::Ref<ren::ParticleSystem> RasRen::createParticleSystem(ren::Scene* scene, ren::LightingEnvironment* lighting)
{
    // A null scene, or one of another renderer's type, arrives at the engine as null.
    ky::Ref<RasRenParticleSystem> system = particleEngine->createParticleSystem(dynamic_cast<RasRenScene*>(scene));
    system->setLightingEnvironment(lighting);
    return system;
}

void RasRen::clearViewports()
{
    renderList.clear();
}

// Compares addresses without touching the object passed in, and so returns the derived type
// without a downcast. The lock is released on return, so the result is good only while somebody
// holds a reference to the viewport; for beginFrame the render list does.
RasRenViewport* RasRen::findViewport(ren::Viewport* viewport)
{
    if (!viewport)
        return nullptr;
    ky::CriticalSectionLock hold(*lock);
    for (ky::DListItem<RasRenViewport>* n = sceneViewports.nextItem(); n != &sceneViewports; n = n->nextItem())
        if (static_cast<ren::Viewport*>(n->item()) == viewport)
            return n->item();
    return nullptr;
}

void RasRen::addViewport(ren::Viewport* viewport)
{
    // Only viewports this renderer made can be drawn: anything else is
    // refused, never cast.
    if (!findViewport(viewport)) {
        KY_LOG(Error) << "RasRen::addViewport - not a viewport of this renderer; ignored.";
        return;
    }
    // The render list may hold the last reference, which removeViewport would drop before the
    // viewport is added again. Removing first keeps it from being listed twice and moves a
    // viewport added again to the top.
    ky::Ref<ren::Viewport> held(viewport);
    removeViewport(viewport);
    renderList.push_back(std::move(held));
}

void RasRen::removeViewport(ren::Viewport* viewport)
{
    for (auto it = renderList.begin(); it != renderList.end(); ++it)
        if (it->get() == viewport) {
            renderList.erase(it);
            return;
        }
}

// --- frame ---

void RasRen::beginFrame()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRen::beginFrame");
    static const uint32_t recycleZone = probe::registerZoneName("vorl::RasRen::beginFrame Recycle Quads");
    static const uint32_t opacityZone = probe::registerZoneName("vorl::RasRen::beginFrame Viewport Opacity");
    static const uint32_t clearZone = probe::registerZoneName("vorl::RasRen::beginFrame Clear");
    probe::ScopedZone scope(zone);
    if (!rasterizer->bindBackBuffer())
        return;
    {
        // Last frame's quad buffers are free again.
        probe::ScopedZone recycle(recycleZone);
        for (ky::Ref<VertexBuffer>& b : usedQuadVertexBuffers)
            freeQuadVertexBuffers.push_back(std::move(b));
        usedQuadVertexBuffers.clear();
        for (ky::Ref<IndexBuffer>& b : usedQuadIndexBuffers)
            freeQuadIndexBuffers.push_back(std::move(b));
        usedQuadIndexBuffers.clear();
    }
    int32_t width = 0;
    int32_t height = 0;
    rasterizer->getBackBufferSize(width, height);
    particleEngine->beginFrame();
    visibleViewports.clear();
    ky::Region uncovered = ky::Region::fromRect({0, 0, width, height});
    {
        probe::ScopedZone opacity(opacityZone);
        // From the last viewport, the topmost, down. With an opaque full-window world at index 0
        // and a transparent canvas at index 1, the canvas is taken first, then the world, which
        // leaves nothing uncovered and ends the walk. An opaque full-window viewport at index 2
        // would have ended it at once and hidden both.
        for (size_t i = renderList.size(); i-- > 0;) {
            RasRenViewport* v = findViewport(renderList[i].get());
            if (!v)
                continue;
            ky::Region r =
                ky::Region::intersect(ky::Region::fromRect({v->left, v->top, v->right, v->bottom}), uncovered);
            if (r.empty())
                continue;
            visibleViewports.push_back(v);
            // Only opaque viewports hide what lies below them. The region test above used the part
            // still uncovered, but the whole rectangle can be subtracted here, since the rest of
            // it is gone already.
            if (v->isOpaque() && v->left < v->right && v->top < v->bottom) {
                uncovered.subtract({v->left, v->top, v->right, v->bottom});
                if (uncovered.empty())
                    break;
            }
        }
    }
    {
        probe::ScopedZone clear(clearZone);
        const float black[4] = {0, 0, 0, 0};
        // Opaque viewports that cover the back buffer paint all of its
        // colour, but a viewport drawn through a render chain leaves its
        // depth and stencil as the last frame left them, and the viewports
        // above test against them (the glyphs and interface quads of a
        // canvas over the world do): those are cleared in any case.
        const int32_t flags = uncovered.empty() ? ras::ClearDepth | ras::ClearStencil
                                                : ras::ClearColor | ras::ClearDepth | ras::ClearStencil;
        rasterizer->clear(flags, black, 1.0f, 0);
    }
    // Held for the whole walk, so no scene can be linked or unlinked while the list is being
    // followed.
    ky::CriticalSectionLock hold(*lock);
    for (ky::DListItem<RasRenScene>* n = scenes.nextItem(); n != &scenes; n = n->nextItem())
        n->item()->beginFrame();
}

void RasRen::present()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRen::present");
    probe::ScopedZone scope(zone);
    // visibleViewports was filled from the top down, so walking it backwards draws the bottom one
    // first and lets later ones blend over it.
    for (size_t i = visibleViewports.size(); i-- > 0;) {
        RasRenViewport* v = visibleViewports[i];
        // A failure inside one viewport's drawing is not allowed to abandon
        // the frame: the scenes still end it and the window still shows it.
        try {
            v->beginFrame();
            v->renderPageMapping();
            v->render();
        } catch (const std::exception& e) {
            // Once the flag is set, further failures pass without a line, which keeps a viewport
            // that fails each frame from flooding the log.
            if (!loggedFrameError)
                KY_LOG(Error) << "RasRen::present - a viewport failed to draw: " << e.what();
            loggedFrameError = true;
        }
    }
    // Removed instances die after the lock: their materials and textures
    // take locks of their own, which other threads hold while they take this
    // one.
    std::vector<ky::Ref<ren::SceneInstance>> released;
    {
        ky::CriticalSectionLock hold(*lock);
        for (ky::DListItem<RasRenScene>* n = scenes.nextItem(); n != &scenes; n = n->nextItem())
            n->item()->endFrame(released);
    }
    released.clear();
    rasterizer->endScene();
    virtualTextureEngine->endFrame();
    static const uint32_t presentMarker = probe::registerZoneName("Present");
    probe::writeMarker(presentMarker);
    // The copy has to come before presenter->present(), because a back buffer's contents are not
    // dependable after it has been shown. The index advances after the draw, so readFrameCapture,
    // which asks for it again, gets the target next in turn and not the one just drawn.
    if (captureChain && captureChain->isCaptureEnabled() && captureChain->getCaptureTarget(0) &&
        captureChain->getCaptureTarget(1)) {
        ras::RenderTarget* output = captureChain->getOutputTarget();
        ky::Ref<Texture> source = output ? output->getColorTexture(0) : nullptr;
        const int32_t index = captureChain->getCaptureIndex();
        captureChain->drawPass(captureChain->getPostEffect(), "DefaultFlipped", source.get(),
                               captureChain->getCaptureTarget(index), PassRect{});
        captureChain->advanceCaptureIndex();
    }
    presenter->present();
    charBitmapCache->prune();
    particleEngine->endFrame();
}

void RasRen::setFrameCapture(bool enable, int32_t width, int32_t height)
{
    if (!enable) {
        captureChain = nullptr;
        return;
    }
    if (!captureChain)
        captureChain = new RasRenRenderChain(*this, 1.0f, false, nullptr, nullptr);
    // Set on every enabling call, not just when the chain is made, so the chain follows the
    // rasterizer's current back buffer.
    captureChain->setOutputTarget(rasterizer->getBackBuffer());
    // Targets of another size would be read into the caller's buffer at
    // their old size: make new ones.
    if (captureChain->getCaptureTarget(0) &&
        (captureChain->getCaptureWidth() != width || captureChain->getCaptureHeight() != height))
        captureChain->setCapture(false, 0, 0);
    captureChain->setCapture(true, width, height);
}

// The caller's buffer must hold width * height * 4 bytes of the capture size, 8294400 for 1920 by
// 1080. Without a capture chain or target the pixels are left untouched, and nothing reports it.
void RasRen::readFrameCapture(void* pixels)
{
    if (!captureChain || !pixels)
        return;
    ras::RenderTarget* target = captureChain->getCaptureTarget(captureChain->getCaptureIndex());
    if (!target)
        return;
    // The capture target stays bound afterwards, so later drawing has to set its own target.
    rasterizer->setRenderTarget(ky::Ref<ras::RenderTarget>(target));
    const size_t bytes = size_t(captureChain->getCaptureWidth()) * size_t(captureChain->getCaptureHeight()) * 4;
    target->prepareAsyncDownload(0);
    // The callback refers to local variables, so it must run before processAsyncDownload returns.
    // Null data leaves the caller's pixels as they were.
    target->processAsyncDownload(0, [&](const void* data) {
        if (data)
            std::memcpy(pixels, data, bytes);
    });
}

}  // namespace vorl
