// vorl::ras::RasterizerImpl: the back-end-neutral half of the rasterizer, its
// state cache. It makes each state object and shader once and shares it,
// remembers what is bound, and defers every binding until a draw flushes it:
// binding only records the object and sets a dirty bit; flushState sends the
// dirty parts in a fixed order (vertex layout select and apply; depth,
// rasterizer, blend, stencil, program, parameter block, texture block; then
// the dirty texture units in ascending order).
//
// vorl::ras::HalObjectFactory is what the back end supplies the objects
// through.
//
// The bound objects and units are not held. An object that dies while bound
// is cleared from every slot by forgetObject (the back end calls it when it
// deletes a texture, and a program or block when it dies), so a new object at
// the same address is never taken for the old one.
//
// Threads: the thread that owns the GL context only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/ras/Rasterizer.h"

namespace vorl::ras {

class HalObjectFactory {
public:
    virtual ~HalObjectFactory() = default;
    // Null when the shader cannot be built.
    virtual ky::Ref<HalVertexShader> createVertexShader(ky::RefNoCount<Filesystem> fs, std::string_view path) = 0;
    virtual ky::Ref<HalPixelShader> createPixelShader(ky::RefNoCount<Filesystem> fs, std::string_view path) = 0;
    // Nothing calls it; always empty.
    virtual ky::Ref<HalStateObject> reservedCreate() { return nullptr; }
    virtual ky::Ref<HalDepthState> createDepthState(const DepthStateDesc& desc) = 0;
    virtual ky::Ref<HalRasterizerState> createRasterizerState(const RasterizerStateDesc& desc) = 0;
    virtual ky::Ref<HalBlendState> createBlendState(const BlendStateDesc& desc) = 0;
    virtual ky::Ref<HalStencilState> createStencilState(const StencilStateDesc& desc) = 0;
};

// Dirty-state bits.
enum DirtyState : uint32_t {
    DirtyDepth = 0x1,
    DirtyRasterizer = 0x2,
    DirtyBlend = 0x4,
    DirtyStencil = 0x8,
    DirtyProgram = 0x10,
    DirtyParameterBlock = 0x20,
    DirtyTextureBlock = 0x40,
    DirtyVertexLayout = 0x100,
};

class RasterizerImpl : public Rasterizer {
public:
    static constexpr int32_t kTextureUnits = 64;

    struct TextureUnit {
        int64_t kind = 0;  // 0 texture, 1 texture buffer
        const void* object = nullptr;
        Texture* texture() const { return kind == 0 ? static_cast<Texture*>(const_cast<void*>(object)) : nullptr; }
        TextureBuffer* buffer() const
        {
            return kind == 1 ? static_cast<TextureBuffer*>(const_cast<void*>(object)) : nullptr;
        }
    };

    explicit RasterizerImpl(HalObjectFactory& factory);
    ~RasterizerImpl() override;

    ky::Ref<HalVertexShader> createVertexShader(ky::RefNoCount<Filesystem> fs, std::string_view path) override;
    ky::Ref<HalPixelShader> createPixelShader(ky::RefNoCount<Filesystem> fs, std::string_view path) override;
    ky::Ref<HalDepthState> createDepthState(const DepthStateDesc& desc) override;
    ky::Ref<HalRasterizerState> createRasterizerState(const RasterizerStateDesc& desc) override;
    ky::Ref<HalBlendState> createBlendState(const BlendStateDesc& desc) override;
    ky::Ref<HalStencilState> createStencilState(const StencilStateDesc& desc) override;
    ky::Ref<HalStateObject> getDefaultState(int32_t index) override;
    void setDepthState(HalDepthState* state) override;
    void setRasterizerState(HalRasterizerState* state) override;
    void setBlendState(HalBlendState* state) override;
    void setStencilState(HalStencilState* state) override;
    void setShaderProgram(HalShaderProgram* program) override;
    void setVertexBuffer(VertexBuffer* source) override;
    void setVertexBuffers(const std::vector<VertexBuffer*>& sources) override;
    void setWrappedVertexBuffer(ky::Ref<WrappedVertexBuffer> source) override;
    void setTexture(int32_t unit, Texture* texture, bool applyNow) override;
    void setTextureBuffer(int32_t unit, TextureBuffer* buffer, bool applyNow) override;
    void invalidateState(int32_t bit) override;

    // Sends one unit's binding to the driver.
    virtual void applyTextureUnit(int32_t unit) = 0;

    // The texture's contents changed: re-send the lowest unit holding it.
    void markTextureDirty(const Texture* texture);
    // The unit's GL binding was changed behind the cache: re-send it.
    void markUnitDirty(int32_t unit) { dirtyUnits |= 1ull << (uint32_t(unit) & 63u); }
    // Clears every binding naming the object (units, bound objects, vertex
    // sources): it is about to be deleted.
    void forgetObject(const void* object);
    // The first step of every draw.
    void flushState(int32_t primitiveType, int32_t first, int32_t count);

    uint32_t dirtyStateFlags() const { return dirtyState; }
    uint64_t dirtyUnitMask() const { return dirtyUnits; }
    const TextureUnit& textureUnit(int32_t unit) const { return units[size_t(unit)]; }
    HalShaderProgram* boundProgram() const { return bound.program; }
    HalDepthState* boundDepthState() const { return bound.depth; }
    const std::vector<VertexBuffer*>& boundVertexSources() const { return vertexSources; }
    WrappedVertexBuffer* boundWrappedSource() const { return wrappedSource.get(); }

protected:
    // The state cache's part of initialize: binds the default states and
    // marks everything dirty.
    void initializeStateCache();

private:
    template <class T>
    using StateCache = std::unordered_map<uint64_t, ky::Ref<T>>;

    struct Bound {
        HalDepthState* depth = nullptr;
        HalRasterizerState* rasterizer = nullptr;
        HalBlendState* blend = nullptr;
        HalStencilState* stencil = nullptr;
        HalShaderProgram* program = nullptr;
        HalParameterBlock* parameters = nullptr;
        HalTextureBlock* textures = nullptr;
    };

    HalObjectFactory* factory;
    std::unordered_map<std::string, ky::Ref<HalVertexShader>> vertexShaders;
    std::unordered_map<std::string, ky::Ref<HalPixelShader>> pixelShaders;
    StateCache<HalDepthState> depthStates;
    StateCache<HalRasterizerState> rasterizerStates;
    StateCache<HalBlendState> blendStates;
    StateCache<HalStencilState> stencilStates;
    Bound bound;
    std::array<ky::Ref<HalStateObject>, 7> defaults;
    HalVertexLayout* layout = nullptr;
    std::vector<VertexBuffer*> vertexSources;
    ky::Ref<WrappedVertexBuffer> wrappedSource;
    std::array<TextureUnit, kTextureUnits> units{};
    uint64_t dirtyUnits = ~0ull;
    uint32_t dirtyState = ~0u;
};

}  // namespace vorl::ras
