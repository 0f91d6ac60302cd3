/*
 * Caches state objects and shaders, records what the caller binds, and sends the changes to the
 * driver when a draw calls flushState. The setters compare or replace a recorded pointer and raise
 * a bit in dirtyState or dirtyUnits; flushState turns those bits into apply calls and clears them.
 * initializeStateCache has to run before drawing, since it creates and binds the default states.
 * The caches own their objects while the bound slots are plain pointers, so forgetObject must run
 * before a bound object's memory can be reused.
 */
#include "render/ras/RasterizerImpl.h"

#include "ky/Log.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/Texture.h"
#include "vorl/render/TextureBuffer.h"

namespace vorl::ras {

namespace {

// The hash of the description is the only key; the description itself is not kept. Whatever make
// returns is stored, null included, so a later request with the same bytes gets that result
// without calling make again.
template <class T, class Desc, class Make>
ky::Ref<T> cached(std::unordered_map<uint64_t, ky::Ref<T>>& cache, const Desc& desc, Make make)
{
    uint64_t key = descriptionHash(&desc, sizeof desc);
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    ky::Ref<T> made = make(desc);
    cache.emplace(key, made);
    return made;
}

template <class T, class Make>
ky::Ref<T> cachedShader(std::unordered_map<std::string, ky::Ref<T>>& cache, std::string_view path, Make make)
{
    auto it = cache.find(std::string(path));
    // An entry holding null counts as a miss, so a shader that could not be built is tried again
    // on the next request.
    if (it != cache.end() && it->second)
        return it->second;
    ky::Ref<T> made = make();
    // Assignment, not emplace: the path may already be present with a null from an earlier
    // failure, and emplace would leave that null in place.
    cache[std::string(path)] = made;
    return made;
}

}  // namespace

RasterizerImpl::RasterizerImpl(HalObjectFactory& factory) : factory(&factory) {}

RasterizerImpl::~RasterizerImpl()
{
    // Releasing in the body means that every member still exists meanwhile, so an object whose end
    // leads to forgetObject finds the units and bound slots intact.
    wrappedSource = nullptr;
    vertexSources.clear();
    for (auto& d : defaults)
        d = nullptr;
    vertexShaders.clear();
    pixelShaders.clear();
    depthStates.clear();
    rasterizerStates.clear();
    blendStates.clear();
    stencilStates.clear();
}

void RasterizerImpl::initializeStateCache()
{
    DepthStateDesc depth;
    depth.testEnabled = true;
    depth.writeEnabled = true;
    depth.compare = CompareLess;
    RasterizerStateDesc raster;
    raster.solid = true;
    raster.dither = false;
    raster.colorWriteMask = 0x0F;
    raster.cullMode = CullBack;
    BlendStateDesc blend;
    blend.enabled = false;
    blend.source = BlendOne;
    blend.dest = BlendZero;
    blend.op = BlendOpAdd;
    StencilStateDesc stencil;
    for (StencilFaceDesc* f : {&stencil.front, &stencil.back}) {
        f->func = StencilAlways;
        f->mask = 0xFFFFFFFFu;
    }
    // The defaults go through the same caches as any caller's states, so a request with identical
    // description bytes returns the very object bound here, and setting it raises no dirty bit.
    ky::Ref<HalDepthState> d = createDepthState(depth);
    ky::Ref<HalRasterizerState> r = createRasterizerState(raster);
    ky::Ref<HalBlendState> b = createBlendState(blend);
    ky::Ref<HalStencilState> s = createStencilState(stencil);
    defaults[0] = d.get();
    defaults[1] = r.get();
    defaults[2] = b.get();
    defaults[3] = s.get();
    // Resetting the whole struct also drops the program and its two blocks, which have no
    // defaults.
    bound = Bound{};
    bound.depth = d.get();
    bound.rasterizer = r.get();
    bound.blend = b.get();
    bound.stencil = s.get();
    layout = nullptr;
    // Covers every DirtyState flag, so the first flush applies all four defaults even though no
    // setter ran.
    dirtyState = 0x7FFFFFFF;
}

ky::Ref<HalVertexShader> RasterizerImpl::createVertexShader(ky::RefNoCount<Filesystem> fs, std::string_view path)
{
    return cachedShader(vertexShaders, path, [&] { return factory->createVertexShader(fs, path); });
}

ky::Ref<HalPixelShader> RasterizerImpl::createPixelShader(ky::RefNoCount<Filesystem> fs, std::string_view path)
{
    return cachedShader(pixelShaders, path, [&] { return factory->createPixelShader(fs, path); });
}

ky::Ref<HalDepthState> RasterizerImpl::createDepthState(const DepthStateDesc& desc)
{
    return cached(depthStates, desc, [&](const auto& d) { return factory->createDepthState(d); });
}

ky::Ref<HalRasterizerState> RasterizerImpl::createRasterizerState(const RasterizerStateDesc& desc)
{
    return cached(rasterizerStates, desc, [&](const auto& d) { return factory->createRasterizerState(d); });
}

ky::Ref<HalBlendState> RasterizerImpl::createBlendState(const BlendStateDesc& desc)
{
    return cached(blendStates, desc, [&](const auto& d) { return factory->createBlendState(d); });
}

ky::Ref<HalStencilState> RasterizerImpl::createStencilState(const StencilStateDesc& desc)
{
    return cached(stencilStates, desc, [&](const auto& d) { return factory->createStencilState(d); });
}

ky::Ref<HalStateObject> RasterizerImpl::getDefaultState(int32_t index)
{
    // The array has seven slots but only 0 to 3 are filled, so indices 4 to 6 pass this test and
    // still give null.
    if (index < 0 || index >= int32_t(defaults.size()))
        return nullptr;
    return defaults[size_t(index)];
}

void RasterizerImpl::setDepthState(HalDepthState* state)
{
    if (state != bound.depth) {
        bound.depth = state;
        dirtyState |= DirtyDepth;
    }
}

void RasterizerImpl::setRasterizerState(HalRasterizerState* state)
{
    if (state != bound.rasterizer) {
        bound.rasterizer = state;
        dirtyState |= DirtyRasterizer;
    }
}

void RasterizerImpl::setBlendState(HalBlendState* state)
{
    if (state != bound.blend) {
        bound.blend = state;
        dirtyState |= DirtyBlend;
    }
}

void RasterizerImpl::setStencilState(HalStencilState* state)
{
    if (state != bound.stencil) {
        bound.stencil = state;
        dirtyState |= DirtyStencil;
    }
}

void RasterizerImpl::setShaderProgram(HalShaderProgram* program)
{
    if (program == bound.program)
        return;
    // Layout, parameter block and texture block all come from the program, so they change with it
    // and four flags go up together: 0x170. A null program empties all of them.
    bound.program = program;
    layout = program ? program->getVertexLayout() : nullptr;
    bound.parameters = program ? program->getParameterBlock() : nullptr;
    bound.textures = program ? program->getTextureBlock() : nullptr;
    dirtyState |= DirtyProgram | DirtyParameterBlock | DirtyTextureBlock | DirtyVertexLayout;
}

void RasterizerImpl::setVertexBuffer(VertexBuffer* source)
{
    // Plain and wrapped sources exclude each other: each setter empties the other's slot. None of
    // the three compares with the old source, so each call marks the layout dirty.
    wrappedSource = nullptr;
    vertexSources.assign(1, source);
    dirtyState |= DirtyVertexLayout;
}

void RasterizerImpl::setVertexBuffers(const std::vector<VertexBuffer*>& sources)
{
    wrappedSource = nullptr;
    // boundVertexSources hands out this same vector, so a caller may pass it back; then there is
    // nothing to copy, only the flag to raise.
    if (&sources != &vertexSources)
        vertexSources = sources;
    dirtyState |= DirtyVertexLayout;
}

void RasterizerImpl::setWrappedVertexBuffer(ky::Ref<WrappedVertexBuffer> source)
{
    vertexSources.clear();
    // Held by reference, unlike the plain sources, which is why forgetObject has no case for it.
    wrappedSource = std::move(source);
    dirtyState |= DirtyVertexLayout;
}

void RasterizerImpl::setTexture(int32_t unit, Texture* texture, bool applyNow)
{
    if (unit < 0 || unit >= kTextureUnits) {
        KY_LOG(Error) << "setTexture: unit " << unit << " out of range, ignored";
        return;
    }
    TextureUnit& u = units[size_t(unit)];
    if (u.object == texture)
        return;
    u.object = texture;
    u.kind = 0;
    if (applyNow) {
        // The bit is dropped before the unit is sent, so the next flush does not send it twice,
        // while a mark made during applyTextureUnit survives. The 64-bit 1ull is needed for units
        // from 32 up.
        dirtyUnits &= ~(1ull << unit);
        applyTextureUnit(unit);
    } else {
        dirtyUnits |= 1ull << unit;
    }
}

void RasterizerImpl::setTextureBuffer(int32_t unit, TextureBuffer* buffer, bool applyNow)
{
    if (unit < 0 || unit >= kTextureUnits) {
        KY_LOG(Error) << "setTextureBuffer: unit " << unit << " out of range, ignored";
        return;
    }
    TextureUnit& u = units[size_t(unit)];
    if (u.object == buffer)
        return;
    u.object = buffer;
    // The kind decides which accessor of the unit answers: with 1, buffer() returns the object and
    // texture() returns null.
    u.kind = 1;
    if (applyNow) {
        dirtyUnits &= ~(1ull << unit);
        applyTextureUnit(unit);
    } else {
        dirtyUnits |= 1ull << unit;
    }
}

void RasterizerImpl::invalidateState(int32_t bit)
{
    // The unsigned remainder keeps the shift in range for any input: 8 marks the vertex layout, 33
    // wraps to bit 1, the rasterizer state, and -1 becomes bit 31.
    dirtyState |= 1u << (uint32_t(bit) % 32u);
}

void RasterizerImpl::markTextureDirty(const Texture* texture)
{
    for (int32_t i = 0; i < kTextureUnits; ++i)
        if (units[size_t(i)].object == texture && units[size_t(i)].kind == 0) {
            dirtyUnits |= 1ull << i;
            return;
        }
}

void RasterizerImpl::forgetObject(const void* object)
{
    // Without this, null would match every empty slot and mark them all dirty.
    if (!object)
        return;
    for (int32_t i = 0; i < kTextureUnits; ++i)
        if (units[size_t(i)].object == object) {
            units[size_t(i)] = TextureUnit{};
            dirtyUnits |= 1ull << i;
        }
    // Addresses are compared as void pointers, so the caller must pass the address as seen through
    // the slot's own pointer type.
    auto clear = [&](auto*& slot, uint32_t bit) {
        if (static_cast<const void*>(slot) == object) {
            slot = nullptr;
            dirtyState |= bit;
        }
    };
    clear(bound.depth, DirtyDepth);
    clear(bound.rasterizer, DirtyRasterizer);
    clear(bound.blend, DirtyBlend);
    clear(bound.stencil, DirtyStencil);
    // The blocks and layout were obtained from this program, so they are dropped with it. The
    // checks below handle one of them going away on its own.
    if (static_cast<const void*>(bound.program) == object) {
        bound.program = nullptr;
        bound.parameters = nullptr;
        bound.textures = nullptr;
        layout = nullptr;
        dirtyState |= DirtyProgram | DirtyParameterBlock | DirtyTextureBlock | DirtyVertexLayout;
    }
    clear(bound.parameters, DirtyParameterBlock);
    clear(bound.textures, DirtyTextureBlock);
    if (static_cast<const void*>(layout) == object) {
        layout = nullptr;
        dirtyState |= DirtyVertexLayout;
    }
    for (VertexBuffer*& v : vertexSources)
        if (static_cast<const void*>(v) == object) {
            // The entry is nulled, not erased, so the sources after it keep their positions.
            v = nullptr;
            dirtyState |= DirtyVertexLayout;
        }
}

void RasterizerImpl::flushState(int32_t, int32_t, int32_t)
{
    if (dirtyState != 0) {
        // The layout has its own flag, 0x100, outside the table below. A program change alone also
        // triggers it.
        if ((dirtyState & (DirtyProgram | DirtyVertexLayout)) && layout) {
            layout->select();
            layout->apply();
        }
        // Position in the table equals bit number: order[4] is the program and 1 << 4 is
        // DirtyProgram. A null slot is skipped, so nothing is sent for it, yet its flag is still
        // cleared.
        HalStateObject* order[7] = {bound.depth,   bound.rasterizer, bound.blend,   bound.stencil,
                                    bound.program, bound.parameters, bound.textures};
        for (uint32_t i = 0; i < 7; ++i)
            if (order[i] && (dirtyState & (1u << i)))
                order[i]->apply();
        dirtyState = 0;
    }
    if (dirtyUnits != 0) {
        // Read after the state objects were applied, so units they mark go out in this same flush.
        // Clearing before the loop keeps marks made by applyTextureUnit for the next one.
        uint64_t pending = dirtyUnits;
        dirtyUnits = 0;
        for (int32_t i = 0; i < kTextureUnits; ++i)
            if (pending & (1ull << i))
                applyTextureUnit(i);
    }
}

}  // namespace vorl::ras
