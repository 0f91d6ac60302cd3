/*
 * Keeps the off-screen targets a scene is drawn into and runs the full-screen passes that carry
 * the picture from them to the output. updateTargets creates the G-buffer, two companions and the
 * pass elements when the size changes, and wireStages then fixes what each element reads and
 * writes. The stages therefore have to run in the wired order, ambient, HDR, final, since each one
 * picks up where the one before it left the picture. Post passes go through drawPass to drawQuad,
 * which draws one quad with the chosen technique. Debug views, quads, the overlay and frame
 * capture are drawn onto or from the finished output.
 */
#include "render/viewport/RasRenRenderChain.h"

#include <algorithm>
#include <cmath>

#include "ky/Log.h"
#include "render/ras/HalObjects.h"
#include "vorl/render/Mesh.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/lighting/RasRenHdrPipeline.h"
#include "render/lighting/RasRenSSAOPipeline.h"
#include "render/scene/RasRenTexture.h"
#include "render/ras/Rasterizer.h"
#include "render/vt/RasRenVirtualTextureEngine.h"
#include "vorl/render/Texture.h"
#include "vorl/render/TextureFormat.h"

namespace vorl {

namespace {

constexpr int32_t kAddressClamp = 1;
constexpr int32_t kTargetFilterFlags = 7;

// Unwraps a renderer texture to the rasterizer's own, which is what the passes bind. Any other
// texture, and null, comes back as it was.
ky::Ref<Texture> rasterizerTexture(ky::Ref<Texture> texture)
{
    if (auto* own = dynamic_cast<RasRenTexture*>(texture.get()))
        return own->getRasterizerTexture();
    return texture;
}

// Clamping keeps a filter that samples past the edge of the picture from fetching texels of the
// opposite side.
void clampColors(ras::RenderTarget& target)
{
    for (int32_t i = 0; i < target.getColorCount(); ++i)
        if (ky::Ref<Texture> t = target.getColorTexture(i))
            t->setAddressMode(kAddressClamp, kAddressClamp);
}

}  // namespace

RasRenRenderChainElement::RasRenRenderChainElement(RasRen& renderer, RasRenRenderChain& chain)
    : renderer(&renderer), rasterizer(&renderer.getRasterizer()), chain(&chain)
{
}

// Called by the chain's wiring, before any apply. Elements get colour 0 of the source only; a null
// source leaves them a null texture.
void RasRenRenderChainElement::setup(ras::RenderTarget* source, ras::RenderTarget* target)
{
    sourceTexture = source ? source->getColorTexture(0).get() : nullptr;
    destination = target;
}

RasRenPostFinalize::RasRenPostFinalize(RasRen& renderer, RasRenRenderChain& chain, bool antialias)
    : RasRenRenderChainElement(renderer, chain), antialias(antialias)
{
}

void RasRenPostFinalize::apply(float, RasRenSceneViewport*)
{
    chain->drawPostPass(antialias ? "FXAA" : "Default", sourceTexture, destination, PassRect{});
}

RasRenRenderChain::RasRenRenderChain(RasRen& renderer, float resolutionScale, bool hdr,
                                     ky::Ref<Texture> exposureWeighting, ky::Ref<Texture> dither)
    : renderer(&renderer), rasterizer(&renderer.getRasterizer()), hdr(hdr), resolutionScale(resolutionScale),
      startTime(std::chrono::steady_clock::now())
{
    ras::ShaderParameterRegistry& registry = rasterizer->getShaderParameterRegistry();
    // A name's place here is its place in parameterIndices, so reordering the list changes what
    // each stored index means.
    const char* names[5] = {"PosAndScale", "cameraPos", "Time", "PostSourceTexture", "UVOffsetAndScale"};
    for (int i = 0; i < 5; ++i)
        parameterIndices[i] = registry.getIndex(names[i]);
    // Looked up once for the chain's lifetime; if it is null, drawPass returns early and the post
    // passes draw nothing.
    postEffect = renderer.findEffect("Post", false);
    quadMesh = renderer.getUnitQuadMesh();
    this->exposureWeighting = rasterizerTexture(std::move(exposureWeighting));
    this->dither = rasterizerTexture(std::move(dither));
}

RasRenRenderChain::~RasRenRenderChain() = default;

void RasRenRenderChain::setDebugView(int32_t mode)
{
    debugView = mode;
    for (const auto& element : hdrElements)
        element->setDebugView(mode);
}

void RasRenRenderChain::setOverlayTexture(int32_t nativeTexture)
{
    // Going through uint32_t stops sign extension: -1 becomes 0xFFFFFFFF, not a value with all 64
    // bits set.
    overlayTexture = rasterizer->getTextureFactory()->wrapNativeTexture(uint64_t(uint32_t(nativeTexture)));
}

void RasRenRenderChain::setResolutionScale(float scale)
{
    resolutionScale = scale;
    updateTargets();
}

// Drops everything that depends on the size but keeps the output. With width and height at 0 the
// next updateTargets can't take its unchanged-size exit, and convert knows that there is no size
// to divide by.
void RasRenRenderChain::releaseTargets()
{
    ambientElements.clear();
    hdrElements.clear();
    finalElements.clear();
    // Points into an element that ambientElements owned, so it has to go together with that list.
    ambientOcclusionElement = nullptr;
    companionA = nullptr;
    companionB = nullptr;
    gBuffer = nullptr;
    width = 0;
    height = 0;
}

// Brings targets, elements and wiring in line with the output's size times the scale, or releases
// them all when that gives no usable size.
void RasRenRenderChain::updateTargets()
{
    int32_t w = 0, h = 0;
    if (output && std::isfinite(resolutionScale) && resolutionScale > 0) {
        double sw = double(output->getWidth()) * resolutionScale;
        double sh = double(output->getHeight()) * resolutionScale;
        // Checked as doubles, because converting a value beyond the int32_t range is undefined. A
        // refused size leaves w and h at 0; an accepted one is cut, not rounded: 1281 at scale 0.5
        // gives 640.
        if (sw < 2147483648.0 && sh < 2147483648.0) {
            w = int32_t(sw);
            h = int32_t(sh);
        }
    }
    if (w <= 0 || h <= 0) {
        // Nothing to draw into: GL would get an incomplete framebuffer.
        if (!warnedSize)
            KY_LOG(Error) << "RasRenRenderChain: no targets for an output of "
                          << (output ? output->getWidth() : 0) << " x " << (output ? output->getHeight() : 0)
                          << " at scale " << resolutionScale;
        // Logs once for a run of unusable sizes rather than on each call; the next usable size
        // arms the message again.
        warnedSize = true;
        releaseTargets();
        return;
    }
    warnedSize = false;
    // The same size keeps targets, elements and wiring. Whatever else needs a rebuild has to reset
    // the size first, as releaseTargets does.
    if (w == width && h == height)
        return;
    width = w;
    height = h;

    // Colour 0 is the scene's picture: with HDR it is 16-bit float, holding linear values above 1,
    // and so has no sRGB flag. Colour 2 is the one the debug views show as depth.
    const int32_t formats[4] = {hdr ? TF_RGBA16F : TF_A8R8G8B8, TF_A8R8G8B8, TF_R32F, TF_A8R8G8B8};
    const bool srgb[4] = {!hdr, !rasterizer->isMrtSrgbDisabled(), false, false};
    gBuffer = rasterizer->createRenderTarget(4, formats, srgb, TF_D24S8, w, h, 1, kTargetFilterFlags);
    // Releasing also zeroes the size stored above, so the next call tries again instead of finding
    // the size unchanged.
    if (!gBuffer) {
        releaseTargets();
        return;
    }
    clampColors(*gBuffer);
    // The companions have 8 bits a channel even under HDR, so what an element writes to one is
    // clipped to the range 0 to 1.
    const int32_t companionFormat = TF_A8R8G8B8;
    const bool companionSrgb = true;
    const int32_t ownColor = -1;
    companionA = gBuffer->createSharing(1, &companionFormat, &companionSrgb, &ownColor, TF_D24S8, true);
    companionB = gBuffer->createSharing(1, &companionFormat, &companionSrgb, &ownColor, TF_D24S8, true);
    if (companionA)
        clampColors(*companionA);
    if (companionB)
        clampColors(*companionB);

    // Elements are made anew because setup handed the old ones targets of the previous size.
    ambientElements.clear();
    hdrElements.clear();
    finalElements.clear();
    ambientOcclusionElement = nullptr;
    if (hdr)
        hdrElements.push_back(
            ky::Ref<RasRenRenderChainElement>(new RasRenHdrPipeline(*renderer, *this, exposureWeighting, dither)));
    if (ambientOcclusion) {
        auto* ssao = new RasRenSSAOPipeline(*renderer, *this);
        ambientElements.push_back(ky::Ref<RasRenRenderChainElement>(ssao));
        ambientOcclusionElement = ssao;
    }
    finalElements.push_back(ky::Ref<RasRenRenderChainElement>(new RasRenPostFinalize(*renderer, *this, antialiasing)));
    wireStages();
    // The new HDR elements haven't seen an earlier setDebugView, so the current mode is passed on
    // again.
    for (const auto& element : hdrElements)
        element->setDebugView(debugView);
}

// Walks the elements in the order the stages run. With one HDR element that neither reads the
// G-buffer by request nor works in place, it goes from the G-buffer to companion A, and the final
// element then goes from A to the output.
void RasRenRenderChain::wireStages()
{
    currentSource = gBuffer.get();
    currentDestination = companionA.get();
    for (const auto& element : ambientElements)
        wire(*element);
    for (const auto& element : hdrElements)
        wire(*element);
    for (size_t i = 0; i < finalElements.size(); ++i) {
        // The last final element writes to the output instead of a companion, which ends the
        // chain.
        if (i + 1 == finalElements.size())
            currentDestination = output.get();
        wire(*finalElements[i]);
    }
    // Both are used during wiring only; clearing them leaves no pointer to targets that a later
    // rebuild frees.
    currentSource = nullptr;
    currentDestination = nullptr;
}

void RasRenRenderChain::wire(RasRenRenderChainElement& element)
{
    ras::RenderTarget* source = element.readsGBuffer() ? gBuffer.get() : currentSource;
    ras::RenderTarget* destination = element.worksInPlace() ? currentSource : currentDestination;
    element.setup(source, destination);
    if (!element.worksInPlace()) {
        // After an ordinary element its destination becomes the next source. The G-buffer leaves
        // the rotation at its first turn and companion B takes its place, so later elements can
        // still read it: source and destination go (G, A), (A, B), (B, A). An element that works
        // in place writes to the current source and leaves the pair alone.
        ras::RenderTarget* oldSource = currentSource == gBuffer.get() ? companionB.get() : currentSource;
        currentSource = currentDestination;
        currentDestination = oldSource;
    }
}

// Milliseconds since the chain was created, on a steady clock, so that setting the system time
// can't make effects jump.
float RasRenRenderChain::timeMs() const
{
    return float(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - startTime).count());
}

void RasRenRenderChain::runStage(const std::vector<ky::Ref<RasRenRenderChainElement>>& stage,
                                 RasRenSceneViewport* viewport)
{
    // Done once before the stage, so that a stencil test left by earlier draws doesn't mask the
    // quads. The cast is unchecked and relies on kind 3 being a stencil state.
    ky::Ref<ras::HalStateObject> stencil = rasterizer->getDefaultState(3);
    rasterizer->setStencilState(static_cast<ras::HalStencilState*>(stencil.get()));
    // Read once, so that all elements of a stage see the same time.
    const float time = timeMs();
    for (const auto& element : stage)
        element->apply(time, viewport);
}

void RasRenRenderChain::runAmbientStage(RasRenSceneViewport* viewport)
{
    runStage(ambientElements, viewport);
}

void RasRenRenderChain::runHdrStage(RasRenSceneViewport* viewport)
{
    runStage(hdrElements, viewport);
}

ky::Ref<ras::RenderTarget> RasRenRenderChain::runFinalStage(RasRenSceneViewport* viewport)
{
    runStage(finalElements, viewport);
    // Bound again so that what is drawn next lands on the output, whichever targets the elements
    // used.
    rasterizer->setRenderTarget(output);
    return output;
}

Texture* RasRenRenderChain::color(ras::RenderTarget* target, int32_t index)
{
    // The target holds its attachments, so the pointer lives as long as it.
    return target ? target->getColorTexture(index).get() : nullptr;
}

bool RasRenRenderChain::convert(DebugQuad& quad) const
{
    if (quad.converted)
        return true;
    if (width <= 0 || height <= 0)
        return false;
    const float w = float(width), h = float(height);
    const int32_t* p = quad.pixels;
    // Pixels count down from the top left, while the rectangle is a lower-left corner plus a size
    // in clip space, -1 to 1 with y up. In a 200 x 100 chain, pixels 0, 0, 100, 50 give x -1, y 1
    // - 1 = 0, width 1 and height 1: the upper left quarter.
    quad.rect.x = float(p[0]) / w * 2 - 1;
    quad.rect.y = -(float(p[1]) / h * 2 - 1) - 2 * float(p[3] - p[1]) / h;
    quad.rect.width = 2 * float(p[2] - p[0]) / w;
    quad.rect.height = 2 * float(p[3] - p[1]) / h;
    // Converted once only: after a resize the quad keeps its share of the view, not its size in
    // pixels.
    quad.converted = true;
    return true;
}

int32_t RasRenRenderChain::addDebugQuad(int32_t left, int32_t top, int32_t right, int32_t bottom, Texture* texture,
                                        ky::StringRange technique)
{
    DebugQuad quad;
    // Ids count up and a removed quad's id isn't given out again.
    quad.id = nextDebugQuadId++;
    quad.texture = texture;
    quad.technique.assign(technique.view());
    quad.pixels[0] = left;
    quad.pixels[1] = top;
    quad.pixels[2] = right;
    quad.pixels[3] = bottom;
    // A chain without targets has no size to divide by: the quad waits for
    // the first draw that has one.
    convert(quad);
    const int32_t id = quad.id;
    debugQuads.emplace(id, std::move(quad));
    return id;
}

void RasRenRenderChain::removeDebugQuad(int32_t id)
{
    debugQuads.erase(id);
}

// Returns the pixel corners as they were added, not the converted rectangle. An unknown id leaves
// pixels and technique untouched.
bool RasRenRenderChain::findDebugQuad(int32_t id, int32_t pixels[4], std::string* technique) const
{
    auto it = debugQuads.find(id);
    if (it == debugQuads.end())
        return false;
    std::copy(std::begin(it->second.pixels), std::end(it->second.pixels), pixels);
    if (technique)
        *technique = it->second.technique;
    return true;
}

void RasRenRenderChain::drawDebugViews()
{
    ras::RenderTarget* out = output.get();
    ras::RenderTarget* g = gBuffer.get();
    if (!out || !g)
        return;  // no targets: a pass would draw into whatever is bound
    // A view that returns here replaces the whole picture and also skips the debug quads, the
    // overlay and the capture; one that breaks goes on to them.
    switch (debugView) {
    case 4:
        // Four tiles of 0.99 in a view 2 wide: the left ones end at -0.01 and the right ones begin
        // at 0.01, which leaves a thin gap.
        drawPostPass("Default", color(g, 0), out, PassRect{-1, -1, 0.99f, 0.99f});
        drawPostPass("Default", color(g, 1), out, PassRect{0.01f, -1, 0.99f, 0.99f});
        drawPostPass("PostCopyDepthViz", color(g, 2), out, PassRect{-1, 0.01f, 0.99f, 0.99f});
        drawPostPass("Default", color(g, 3), out, PassRect{0.01f, 0.01f, 0.99f, 0.99f});
        return;
    case 5:
        drawPostPass("Default", color(g, 1), out, PassRect{});
        return;
    case 6:
        drawPostPass("Default", color(g, 3), out, PassRect{});
        return;
    case 7:
        drawPostPass("PostCopyDepthViz", color(g, 2), out, PassRect{});
        return;
    case 11:
        // Without ambient occlusion the view shows the normal picture.
        if (ambientOcclusionElement && ambientOcclusionElement->getBlurTargetB()) {
            drawPostPass("CopyRed", color(ambientOcclusionElement->getBlurTargetB(), 0), out, PassRect{});
            return;
        }
        break;
    case 12:
        // The virtual texture page cache over the left 60 % of the view,
        // under the debug quads and overlay; until a page update has cleared
        // it (no virtual texture drawn yet) it holds nothing to show.
        if (renderer) {
            RasRenVirtualTextureEngine& engine = renderer->getVirtualTextureEngineImpl();
            ky::Ref<ras::RenderTarget> cache = engine.getCacheTarget();
            if (cache && engine.isCacheCleared())
                drawPostPass("Default", color(cache.get(), 0), out, PassRect{-1, -1, 1.2f, 2});
        }
        break;
    default:
        break;  // 8 to 10 are the HDR element's; 0 to 3 the viewport's
    }
    // The quads and the overlay pass a null target, which drawQuad takes as "keep what is bound",
    // so the output has to be bound first.
    rasterizer->setRenderTarget(output);
    for (auto& [id, quad] : debugQuads) {
        if (!convert(quad))
            continue;
        drawPostPass(quad.technique, rasterizerTexture(quad.texture).get(), nullptr, quad.rect);
    }
    if (overlayTexture)
        drawPostPass("Default", overlayTexture.get(), nullptr, PassRect{-1, -1, 1, 1});
    // Copies the finished output, quads and overlay included, into the two targets in turn. After
    // the flip captureIndex names the target to be overwritten next, and the other one holds the
    // newest frame.
    if (captureEnabled && captureTargets[0] && captureTargets[1]) {
        drawPostPass("Default", color(out, 0), captureTargets[captureIndex].get(), PassRect{});
        captureIndex = (captureIndex + 1) % 2;
    }
}

ras::RenderTarget* RasRenRenderChain::getCaptureTarget(int32_t index) const
{
    return index == 0 || index == 1 ? captureTargets[index].get() : nullptr;
}

// Enabling creates two targets of w x h; enabling again keeps them, ignores w and h, clears both
// and starts over at target 0. A new size therefore needs a disable first, which releases the
// targets.
void RasRenRenderChain::setCapture(bool enable, int32_t w, int32_t h)
{
    if (enable && !captureTargets[0]) {
        if (w <= 0 || h <= 0) {
            KY_LOG(Error) << "RasRenRenderChain: no frame capture of " << w << " x " << h;
            return;
        }
        captureWidth = w;
        captureHeight = h;
        const int32_t format = TF_A8B8G8R8;
        // A linear target would hold the screen's colours decoded, unlike the
        // screen: 0.5 grey on screen read back as 55 instead of 128.
        const bool srgb = rasterizer->isGammaCorrectPipeline();
        for (auto& target : captureTargets)
            target = rasterizer->createRenderTarget(1, &format, &srgb, TF_D0, w, h, 1, kTargetFilterFlags);
        captureEnabled = true;
        captureIndex = 0;
    } else {
        captureEnabled = enable;
        if (!enable) {
            captureTargets[0] = nullptr;
            captureTargets[1] = nullptr;
        }
        captureIndex = 0;
        if (!enable)
            return;
    }
    if (!captureTargets[0] || !captureTargets[1]) {
        // No framebuffers: a missing target would bind (and clear) the window.
        captureTargets[0] = nullptr;
        captureTargets[1] = nullptr;
        captureEnabled = false;
        return;
    }
    const float black[4] = {0, 0, 0, 1};
    // Both start as opaque black, so a reader that comes before the first capture gets a defined
    // picture. The target bound until now is held and put back afterwards.
    ky::Ref<ras::RenderTarget> previous = rasterizer->setRenderTarget(captureTargets[0]);
    rasterizer->clear(ras::ClearColor | ras::ClearDepth | ras::ClearStencil, black, 1.0f, 0);
    rasterizer->setRenderTarget(captureTargets[1]);
    rasterizer->clear(ras::ClearColor | ras::ClearDepth | ras::ClearStencil, black, 1.0f, 0);
    rasterizer->setRenderTarget(previous);
}

void RasRenRenderChain::drawPass(RasRenEffect* effect, std::string_view technique, Texture* source,
                                 ras::RenderTarget* target, const PassRect& rect, const PassSetup& setup)
{
    // A missing effect or technique skips the pass before anything is bound, so the current render
    // target stays as it was.
    if (!effect || !effect->selectTechnique(technique))
        return;
    drawQuad(*effect->getCurrentTechnique(), source, target, rect, setup);
}

void RasRenRenderChain::drawQuad(RasRenTechnique& technique, Texture* source, ras::RenderTarget* target,
                                 const PassRect& rect, const PassSetup& setup)
{
    if (!quadMesh)
        return;
    // A null target means drawing into the one already bound.
    if (target)
        rasterizer->setRenderTarget(target);
    const std::vector<MeshMaterialGroup>* groups = quadMesh->materialGroups();
    if (!groups || groups->empty())
        return;
    rasterizer->setIndexBuffer(quadMesh->indexBuffer());
    rasterizer->setVertexBuffer(quadMesh->vertexBuffer().get());
    // Runs before the source texture and the rectangle are set, so a setup that touches those two
    // is overridden by the arguments.
    if (setup)
        setup(technique);
    if (ras::HalTextureBlock* textures = technique.getTextureBlock())
        textures->setTexture(postSourceTextureIndex(), source);
    if (ras::HalParameterBlock* parameters = technique.getParameterBlock()) {
        const float v[4] = {rect.x, rect.y, rect.width, rect.height};
        parameters->setFloat4(posAndScaleIndex(), v);
    }
    // Has to follow the parameter and texture writes above, so that the draw uses this pass's
    // values.
    technique.apply();
    const MeshMaterialGroup& group = groups->front();
    rasterizer->drawIndexedPrimitive(ras::PrimitiveTriangles, 0, 0, 4, group.firstIndex, group.primitiveCount);
}

void RasRenRenderChain::drawPostPass(std::string_view technique, Texture* source, ras::RenderTarget* target,
                                     const PassRect& rect)
{
    drawPass(postEffect.get(), technique, source, target, rect);
}

void RasRenRenderChain::drawPostPassWithSetup(std::string_view technique, Texture* source, ras::RenderTarget* target,
                                              const PassRect& rect, const PassSetup& setup)
{
    drawPass(postEffect.get(), technique, source, target, rect, setup);
}

}  // namespace vorl
