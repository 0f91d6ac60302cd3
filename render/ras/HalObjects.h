// The rasterizer's state objects (HAL objects) and the records they are made
// from: depth, rasterizer, blend and stencil states, vertex and pixel shaders,
// shader programs with their parameter block, texture block and vertex
// layout, fences, and the registry of shader parameter indices.
//
// State objects are immutable and shared: the rasterizer makes one per
// distinct description record, keyed by the record's bytes, so every record
// starts zeroed (the member initialisers below, pads included) before its
// fields are set.
//
// Threads: made and applied on the thread that owns the GL context; the
// parameter registry may be asked from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "ky/Counted.h"
#include "ky/Ref.h"
#include "vorl/render/ParameterLayout.h"

namespace vorl {
class Texture;
class TextureBuffer;
}  // namespace vorl

namespace vorl::ras {

class HalStateObject : public ky::Counted {
public:
    // Sends the object's settings to the driver; called by the state flush.
    virtual void apply() = 0;

protected:
    ~HalStateObject() override = default;
};

class HalDepthState : public HalStateObject {};
class HalRasterizerState : public HalStateObject {};
class HalBlendState : public HalStateObject {};
class HalStencilState : public HalStateObject {};
class HalVertexShader : public HalStateObject {};
class HalPixelShader : public HalStateObject {};

// Values of a program's non-sampler uniforms by shader parameter index.
// Indices the program does not use are ignored.
class HalParameterBlock : public HalStateObject {
public:
    virtual void setMatrix4(int32_t index, const float* m16) = 0;
    virtual void setMatrix4Array(int32_t index, const float* m16s, int32_t count) = 0;
    virtual void setMatrix3(int32_t index, const float* m9) = 0;
    virtual void setInt4(int32_t index, const int32_t* v4) = 0;
    virtual void setFloat4(int32_t index, const float* v4) = 0;
    // Whether the program reads the parameter: one its shaders declare but
    // never use is gone once they are compiled, and setting it does nothing.
    virtual bool uses(int32_t) const { return true; }
};

// The texture or texture buffer of each sampler by shader parameter index.
// The objects are not held: the caller keeps them alive until applied.
class HalTextureBlock : public HalStateObject {
public:
    virtual void setTexture(int32_t index, Texture* texture) = 0;
    virtual void setTextureBuffer(int32_t index, TextureBuffer* buffer) = 0;
    // Whether the program samples the parameter (see HalParameterBlock).
    virtual bool uses(int32_t) const { return true; }
};

// Maps a program's attributes onto the elements of the bound vertex sources.
class HalVertexLayout : public HalStateObject {
public:
    // Picks the bindings for the bound vertex sources; apply sends them.
    virtual void select() = 0;
};

class HalShaderProgram : public HalStateObject {
public:
    virtual HalVertexLayout* getVertexLayout() = 0;
    virtual HalParameterBlock* getParameterBlock() = 0;
    virtual HalTextureBlock* getTextureBlock() = 0;
};

// A point in the command stream; signalled once the GPU has passed it.
class Fence : public ky::Counted {
public:
    virtual bool isSignalled() = 0;
};

enum CompareFunc : int32_t {
    CompareEquals = 0,
    CompareNotEquals = 1,
    CompareLess = 2,
    CompareLessEquals = 3,
    CompareGreaterEquals = 4,
    CompareGreater = 5,
    CompareNever = 6,
    CompareAlways = 7,
};

enum CullMode : int32_t { CullFront = 0, CullBack = 1, CullBoth = 2, CullNone = 3 };

enum BlendFactor : int32_t {
    BlendZero = 0,
    BlendOne = 1,
    BlendSrc = 2,
    BlendDest = 3,
    BlendInvSrcColor = 4,
    BlendInvDstColor = 5,
    BlendSrcAlpha = 6,
    BlendDstAlpha = 7,
    BlendInvSrcAlpha = 8,
    BlendInvDstAlpha = 9,
};

enum BlendOp : int32_t { BlendOpAdd = 0, BlendOpSubtract = 1, BlendOpMin = 2, BlendOpMax = 3 };

// Its own order, not CompareFunc's.
enum StencilFunc : int32_t {
    StencilNever = 0,
    StencilAlways = 1,
    StencilEqual = 2,
    StencilNotEqual = 3,
    StencilLess = 4,
    StencilLessEqual = 5,
    StencilGreaterEqual = 6,
    StencilGreater = 7,
};

enum StencilOp : int32_t {
    StencilKeep = 0,
    StencilZero = 1,
    StencilReplace = 2,
    StencilIncr = 3,
    StencilIncrWrap = 4,
    StencilDecr = 5,
    StencilDecrWrap = 6,
    StencilInvert = 7,
};

struct DepthStateDesc {
    bool testEnabled = false;
    bool writeEnabled = false;
    uint8_t pad[2] = {};
    int32_t compare = CompareEquals;
};

struct RasterizerStateDesc {
    bool solid = false;  // false: wireframe
    bool dither = false;
    uint8_t colorWriteMask = 0;  // bit 3 red, 2 green, 1 blue, 0 alpha
    uint8_t pad = 0;
    int32_t cullMode = CullFront;
    int32_t depthBias = 0;
    float depthBiasClamp = 0;
    float slopeScaledDepthBias = 0;
};

struct BlendStateDesc {
    bool enabled = false;
    uint8_t pad[3] = {};
    int32_t source = BlendZero;
    int32_t dest = BlendZero;
    int32_t op = BlendOpAdd;
};

struct StencilFaceDesc {
    int32_t func = StencilNever;
    int32_t failOp = StencilKeep;       // the stencil test fails
    int32_t passOp = StencilKeep;       // stencil and depth tests pass
    int32_t depthFailOp = StencilKeep;  // stencil passes, depth fails
    int32_t ref = 0;
    uint32_t mask = 0;
};

struct StencilStateDesc {
    bool enabled = false;
    uint8_t pad[3] = {};
    StencilFaceDesc front;
    StencilFaceDesc back;
};

static_assert(std::has_unique_object_representations_v<DepthStateDesc>);
static_assert(std::has_unique_object_representations_v<BlendStateDesc>);
static_assert(std::has_unique_object_representations_v<StencilStateDesc>);
static_assert(sizeof(RasterizerStateDesc) == 20);

// The hash of a description record's bytes: FNV-1a 64 of each whole 8-byte
// word, then of each remaining byte, folded together.
uint64_t descriptionHash(const void* data, size_t size);

enum VertexSemantic : int32_t {
    SemanticPosition = 0,
    SemanticNormal = 1,
    SemanticTangent = 2,
    SemanticBinormal = 3,
    SemanticColor = 4,
    SemanticTexCoord = 5,
    SemanticWeights = 6,
    SemanticBones = 7,
    SemanticFloatColor = 8,
    SemanticUnknown = -1,
};

enum ComponentType : int32_t {
    ComponentFloat = 0,
    ComponentHalf = 1,
    ComponentInt32 = 2,
    ComponentUInt32 = 3,
    ComponentInt16 = 4,
    ComponentUInt16 = 5,
    ComponentInt8 = 6,
    ComponentUInt8 = 7,
    ComponentInt8Norm = 8,
    ComponentUInt8Norm = 9,
    ComponentPacked1010102 = 10,
    ComponentPacked111110F = 11,
};

// An active vertex attribute of a linked program, or an element of a vertex
// stream (then `location` is the element's byte offset, -1 when absent).
struct ShaderAttribute {
    std::string name;
    int32_t semanticIndex = 0;
    int32_t componentType = ComponentFloat;
    int32_t componentCount = 0;
    int32_t location = -1;
    int32_t semantic = SemanticUnknown;
};

// One uniform of a program under its parameter name (the GLSL name without a
// leading "u_" and a trailing "[0]").
struct ShaderUniform {
    std::string name;
    int32_t location = -1;
    int32_t arraySize = 0;
    uint32_t glType = 0;
    int32_t textureUnit = -1;         // samplers only
    int32_t sizeParameterIndex = -1;  // a sampler's "_size" companion
};

// Dense indices for shader parameter names, in first-use order, for the
// whole run. Names are never removed. It is the renderer's parameter layout
// too: a material bound for it (vorl::Material::getBoundParameters) holds
// these indices, which a technique copies straight into its program's blocks.
class ShaderParameterRegistry : public ParameterLayout {
public:
    int32_t getIndex(std::string_view name) { return getSlot(name); }
    int32_t count() { return size(); }
};

}  // namespace vorl::ras
