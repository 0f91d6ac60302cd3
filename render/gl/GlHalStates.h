// The OpenGL depth, rasterizer, blend and stencil states. Each translates its
// record once when made; apply compares with the rasterizer's record of the
// last applied GL state and calls GL only for what differs.
//
// A record value outside its table falls back to the table's default (and is
// logged once, at creation) instead of reading past the table.
//
// Threads: apply runs inside the rasterizer's flush, on the GL thread.
#pragma once

#include "render/ras/HalObjects.h"
#include "render/gl/GLEntryPoints.h"

namespace vorl::ras {

class GLRasterizer;

// The GL values of the records' enumerations; `fallback` when out of range.
GLenum glCompareFunc(int32_t value);
GLenum glBlendFactor(int32_t value);
GLenum glBlendOp(int32_t value);
GLenum glStencilFunc(int32_t value);
GLenum glStencilOp(int32_t value);

class GlHalDepthState : public HalDepthState {
public:
    GlHalDepthState(GLRasterizer& owner, const DepthStateDesc& desc);
    void apply() override;
    const DepthStateDesc& desc() const { return record; }

private:
    GLRasterizer* owner;
    DepthStateDesc record;
    GLenum func;
    bool write;
    bool test;
};

class GlHalRasterizerState : public HalRasterizerState {
public:
    GlHalRasterizerState(GLRasterizer& owner, const RasterizerStateDesc& desc);
    void apply() override;

private:
    GLRasterizer* owner;
    RasterizerStateDesc record;
    bool cullEnabled;
    GLenum cullFace;
};

class GlHalBlendState : public HalBlendState {
public:
    GlHalBlendState(GLRasterizer& owner, const BlendStateDesc& desc);
    void apply() override;

private:
    GLRasterizer* owner;
    BlendStateDesc record;
    bool enabled;
    GLenum source;
    GLenum dest;
    GLenum equation;
};

class GlHalStencilState : public HalStencilState {
public:
    GlHalStencilState(GLRasterizer& owner, const StencilStateDesc& desc);
    void apply() override;

private:
    struct Face {
        GLenum func;
        int32_t ref;
        uint32_t mask;
        GLenum failOp;
        GLenum depthFailOp;
        GLenum passOp;
        bool operator==(const Face&) const = default;
    };
    static Face translate(const StencilFaceDesc& d);

    GLRasterizer* owner;
    StencilStateDesc record;
    bool enabled;
    Face front;
    Face back;
    bool facesEqual;
};

}  // namespace vorl::ras
