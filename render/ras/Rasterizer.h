// vorl::ras::Rasterizer: the drawing abstraction of one window. It raises
// vorl::ras::BadDriver (vorl/render/BadDriver.h) when the graphics driver
// cannot do what the engine needs.
//
// States are objects made once from description records and bound; bindings
// take effect when the next draw flushes them. Every resource is counted and
// handed out as a ky::Ref; dropping the last reference never deletes a GPU
// object at once: the rasterizer deletes it at the next endScene.
//
// The base class also keeps the scratch render targets (full-screen targets
// shared by id and size shift, emptied whenever the back buffer's size
// changes) and the memory tracker, which accounts the bytes of every live GPU
// resource by memory category and kind.
//
// Threads: drawing and state calls on the thread that owns the GL context;
// resources may be made and released on any thread; the tracker is locked.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ky/Ref.h"
#include "render/ras/HalObjects.h"
#include "render/ras/RenderTarget.h"
#include "vorl/render/BadDriver.h"

namespace vorl {
class Filesystem;
class IndexBuffer;
class Presenter;
class Texture;
class TextureBuffer;
class TextureBufferFactory;
class TextureFactory;
class VertexBuffer;
class WrappedVertexBuffer;
}  // namespace vorl

namespace vorl::ras {

// What a resource is for; every creating call names one.
enum MemoryCategory : int32_t {
    MemoryUncategorized = 0,
    MemoryTrash = 1,  // buffers waiting in a reuse pool
    MemoryVirtualTexture = 2,
    MemoryVirtualTextureAtlas = 3,
    MemoryVirtualTexturePageMap = 4,
    MemoryShadowMap = 5,
    MemoryRenderTarget = 6,
    MemoryDepthBuffer = 7,
    MemoryCharacterBitmap = 8,
    MemoryPngTexture = 9,
    MemoryBatchTransform = 10,
    MemoryBatchTransformIndex = 11,
    // 12 has no name
    MemoryUI = 13,
    MemoryLighting = 14,
    MemoryParticles = 15,
    MemoryPlanet = 16,
    MemoryDebug = 17,
};

// What kind of resource; a compressed texture's kind has bit 31 set.
enum MemoryKind : uint32_t {
    MemoryTexture2D = 0,
    MemoryCubemap = 1,
    MemoryTexture3D = 2,
    MemoryVertexBuffer = 3,
    MemoryIndexBuffer = 4,
    MemoryTextureBuffer = 5,
    MemoryCompressed = 0x80000000u,
    MemoryCompressedTexture2D = 0x80000000u,
    MemoryCompressedCubemap = 0x80000001u,
};

// The tracker's key: category in the high 32 bits, kind in the low.
constexpr uint64_t memoryKey(int32_t category, uint32_t kind)
{
    return (uint64_t(uint32_t(category)) << 32) | kind;
}

// Set once by initialize; logged under these names.
enum RasterizerCapability : uint32_t {
    CapabilityBufferTextures = 0x1,
    CapabilityRangedMapping = 0x2,          // "Ranged mapping"
    CapabilityAdvancedInstancing = 0x4,     // "Advanced instancing"
    CapabilityAdvancedShaders = 0x8,        // "Advanced shaders"
    CapabilityComputeShaders = 0x10,        // "Compute shaders"
    CapabilityGammaCorrect = 0x20,          // "Gamma correct pipeline"
    CapabilityPersistentMapping = 0x40,     // "Persistent buffer mapping"
};

// Bytes of live GPU resources by key. Totals are 64-bit: a large client's
// textures pass 2 GiB.
class RasterizerMemoryTracker {
public:
    RasterizerMemoryTracker();
    // Adds to the key's total, creating it.
    void add(uint64_t key, int64_t bytes);
    // Subtracts from an existing key's total; erases it at 0 or below.
    void remove(uint64_t key, int64_t bytes);
    void setCategoryName(int32_t id, std::string name);
    // Every non-zero total in key order, labelled "<category> : <kind>", or
    // "Unnamed Category : <kind>" for a category without a name.
    std::vector<std::pair<std::string, int64_t>> report();
    // The key's total; 0 when absent.
    int64_t total(uint64_t key);

    static const char* kindLabel(uint32_t kind);

private:
    std::mutex mutex;
    std::map<uint64_t, int64_t> totals;
    std::map<int32_t, std::string> names;
};

enum PrimitiveType : int32_t { PrimitivePoints = 0, PrimitiveLines = 1, PrimitiveTriangles = 2 };

enum ClearFlags : int32_t { ClearColor = 1, ClearDepth = 2, ClearStencil = 4 };

enum BufferUsage : int32_t { UsageStatic = 0, UsageDynamic = 1, UsageStream = 2 };

class Rasterizer {
public:
    enum Vendor : int32_t { VendorAmd = 0, VendorNvidia = 1, VendorIntel = 2, VendorOther = 3 };

    Rasterizer();
    virtual ~Rasterizer();
    Rasterizer(const Rasterizer&) = delete;
    Rasterizer& operator=(const Rasterizer&) = delete;

    // With the context current, once, right after construction.
    virtual void initialize() = 0;
    virtual int32_t queryCapability(int32_t a, int32_t b, int32_t c) = 0;
    virtual bool needsHalfPixelOffset() = 0;
    virtual bool queryBooleanCapability() = 0;
    virtual TextureFactory* getTextureFactory() = 0;
    virtual TextureBufferFactory* getTextureBufferFactory() = 0;
    virtual ShaderParameterRegistry& getShaderParameterRegistry() = 0;
    // Usage: BufferUsage. Category: MemoryCategory.
    virtual ky::Ref<VertexBuffer> createVertexBuffer(int64_t size, int32_t usage, int32_t category) = 0;
    // Format: 0 16-bit, 1 32-bit indices.
    virtual ky::Ref<IndexBuffer> createIndexBuffer(int32_t format, int64_t size, int32_t usage,
                                                   int32_t category) = 0;
    // Paths are relative to "/shaders/"; cached by path.
    virtual ky::Ref<HalVertexShader> createVertexShader(ky::RefNoCount<Filesystem> fs, std::string_view path) = 0;
    virtual ky::Ref<HalPixelShader> createPixelShader(ky::RefNoCount<Filesystem> fs, std::string_view path) = 0;
    // Null when linking fails.
    virtual ky::Ref<HalShaderProgram> createShaderProgram(ky::Ref<HalVertexShader> vs,
                                                          ky::Ref<HalPixelShader> ps) = 0;
    virtual ky::Ref<HalDepthState> createDepthState(const DepthStateDesc& desc) = 0;
    virtual ky::Ref<HalRasterizerState> createRasterizerState(const RasterizerStateDesc& desc) = 0;
    virtual ky::Ref<HalBlendState> createBlendState(const BlendStateDesc& desc) = 0;
    virtual ky::Ref<HalStencilState> createStencilState(const StencilStateDesc& desc) = 0;
    // 0 depth, 1 rasterizer, 2 blend, 3 stencil.
    virtual ky::Ref<HalStateObject> getDefaultState(int32_t index) = 0;
    virtual void setDepthState(HalDepthState* state) = 0;
    virtual void setRasterizerState(HalRasterizerState* state) = 0;
    virtual void setBlendState(HalBlendState* state) = 0;
    virtual void setStencilState(HalStencilState* state) = 0;
    // Also binds the program's vertex layout, parameter block and texture block.
    virtual void setShaderProgram(HalShaderProgram* program) = 0;
    virtual void setVertexBuffer(VertexBuffer* source) = 0;
    virtual void setVertexBuffers(const std::vector<VertexBuffer*>& sources) = 0;
    virtual void setWrappedVertexBuffer(ky::Ref<WrappedVertexBuffer> source) = 0;
    virtual void setIndexBuffer(ky::Ref<IndexBuffer> buffer) = 0;
    // Units 0 to 63; with applyNow the unit is sent at once.
    virtual void setTexture(int32_t unit, Texture* texture, bool applyNow) = 0;
    virtual void setTextureBuffer(int32_t unit, TextureBuffer* buffer, bool applyNow) = 0;
    // Depth format TF_D0 for none. Null without framebuffer objects.
    virtual ky::Ref<RenderTarget> createRenderTarget(int32_t colorCount, const int32_t* colorFormats,
                                                     const bool* colorSrgb, int32_t depthFormat, int32_t width,
                                                     int32_t height, int32_t levels, int32_t filterFlags) = 0;
    // Returns the target bound before.
    virtual ky::Ref<RenderTarget> setRenderTarget(ky::Ref<RenderTarget> target) = 0;
    // A full-screen target of the back buffer's size >> shift, shared by id
    // and shift; null when a side would be 0.
    virtual ky::Ref<RenderTarget> getScratchRenderTarget(int32_t id, int32_t shift);
    virtual void getBackBufferSize(int32_t& width, int32_t& height) const = 0;
    virtual ky::Ref<RenderTarget> getBackBuffer() = 0;
    virtual bool bindBackBuffer() = 0;
    virtual void setFramebufferSrgb(bool enabled) = 0;
    virtual bool isGammaCorrectPipeline() = 0;
    virtual bool isMrtSrgbDisabled() = 0;
    // Flags: ClearFlags; rgba: four floats.
    virtual void clear(int32_t flags, const float* rgba, float depth, int32_t stencil) = 0;
    virtual void drawIndexedPrimitive(int32_t type, int32_t baseVertexIndex, int32_t minVertexIndex,
                                      int32_t vertexCount, int32_t startIndex, int32_t primitiveCount) = 0;
    virtual void drawPrimitive(int32_t type, int32_t startVertex, int32_t primitiveCount) = 0;
    virtual void drawIndexedPrimitiveInstanced(int32_t type, int32_t baseVertexIndex, int32_t minVertexIndex,
                                               int32_t vertexCount, int32_t startIndex, int32_t primitiveCount,
                                               int32_t instanceCount) = 0;
    virtual void drawPrimitiveInstanced(int32_t type, int32_t startVertex, int32_t primitiveCount,
                                        int32_t instanceCount) = 0;
    // Ends the frame: released GPU objects are deleted.
    virtual void endScene() = 0;
    // Marks dirty-state bit (n mod 32).
    virtual void invalidateState(int32_t bit) = 0;
    virtual Presenter& getPresenter() = 0;
    // Re-creates the back buffer when the size changed.
    virtual void resize(int32_t width, int32_t height) = 0;
    virtual ky::Ref<Fence> createFence() = 0;
    virtual void pushDebugGroup(const char* name) = 0;
    virtual void popDebugGroup() = 0;
    // Vendor.
    virtual int32_t getVendor() const = 0;
    virtual std::string getVersionString() const = 0;
    virtual std::string getRendererString() const = 0;
    virtual std::string getShadingLanguageVersion() const = 0;
    // Whether framebuffer writes are sRGB-encoded now (the last
    // setFramebufferSrgb); false where the back end does not say.
    virtual bool isFramebufferSrgb() const { return false; }

    uint32_t getCapabilities() const { return capabilities; }
    RasterizerMemoryTracker& memoryTracker() { return tracker; }

protected:
    // Empties the scratch cache (the back buffer's size changed).
    void clearScratchRenderTargets() { scratchTargets.clear(); }

    uint32_t capabilities = 0;

private:
    std::map<uint32_t, ky::Ref<RenderTarget>> scratchTargets;
    RasterizerMemoryTracker tracker;
};

}  // namespace vorl::ras
