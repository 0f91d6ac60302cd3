/*
 * Turns depth, rasterizer, blend and stencil records into GL enums when a state object is
 * constructed, and issues the matching GL calls later. The constructors go through the public
 * translators, which share one bounds-checked table lookup. The four apply methods work against
 * the single GLStateRecord the owner hands out, so they are right only while its fields equal what
 * GL really holds. Each apply therefore writes a field straight after the call that changed it.
 * Code elsewhere that changes the same GL state has to update that record too, or a needed call is
 * skipped.
 */
#include "render/gl/GlHalStates.h"

#include "ky/Log.h"
#include "render/gl/GLRasterizer.h"

namespace vorl::ras {

namespace {

// N comes from the array itself, so a table can grow without a separate bound to update. With the
// four entries of kBlendOp, value 3 gives GL_MAX, while 4 or -1 logs a warning and gives the
// fallback.
template <size_t N>
GLenum lookup(const GLenum (&table)[N], int32_t value, GLenum fallback, const char* what)
{
    if (value >= 0 && size_t(value) < N)
        return table[value];
    KY_LOG(Warn) << what << " " << value << " is not a known value; using the default";
    return fallback;
}

// The position in each table is the record's value, so the order must not change. kStencilFunc
// lists the same eight functions in another order: 0 is GL_EQUAL here and GL_NEVER there, so the
// two tables cannot be merged.
constexpr GLenum kCompare[] = {GL_EQUAL, GL_NOTEQUAL, GL_LESS, GL_LEQUAL, GL_GEQUAL, GL_GREATER, GL_NEVER, GL_ALWAYS};
constexpr GLenum kBlendFactor[] = {GL_ZERO,
                                   GL_ONE,
                                   GL_SRC_COLOR,
                                   GL_DST_COLOR,
                                   GL_ONE_MINUS_SRC_COLOR,
                                   GL_ONE_MINUS_DST_COLOR,
                                   GL_SRC_ALPHA,
                                   GL_DST_ALPHA,
                                   GL_ONE_MINUS_SRC_ALPHA,
                                   GL_ONE_MINUS_DST_ALPHA};
constexpr GLenum kBlendOp[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_MIN, GL_MAX};
constexpr GLenum kStencilFunc[] = {GL_NEVER, GL_ALWAYS, GL_EQUAL, GL_NOTEQUAL, GL_LESS, GL_LEQUAL, GL_GEQUAL, GL_GREATER};
constexpr GLenum kStencilOp[] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_INCR_WRAP, GL_DECR, GL_DECR_WRAP, GL_INVERT};

void setEnabled(const GLEntryPoints& gl, GLenum cap, bool on)
{
    if (on)
        gl.glEnable(cap);
    else
        gl.glDisable(cap);
}

}  // namespace

GLenum glCompareFunc(int32_t value)
{
    return lookup(kCompare, value, GL_LESS, "Compare function");
}
GLenum glBlendFactor(int32_t value)
{
    return lookup(kBlendFactor, value, GL_ONE, "Blend factor");
}
GLenum glBlendOp(int32_t value)
{
    return lookup(kBlendOp, value, GL_FUNC_ADD, "Blend operation");
}
GLenum glStencilFunc(int32_t value)
{
    return lookup(kStencilFunc, value, GL_ALWAYS, "Stencil function");
}
GLenum glStencilOp(int32_t value)
{
    return lookup(kStencilOp, value, GL_KEEP, "Stencil operation");
}

GlHalDepthState::GlHalDepthState(GLRasterizer& owner, const DepthStateDesc& desc)
    : owner(&owner), record(desc), func(glCompareFunc(desc.compare)), write(desc.writeEnabled),
      test(desc.testEnabled)
{
}

void GlHalDepthState::apply()
{
    const GLEntryPoints& gl = owner->glFunctions();
    GLStateRecord& s = owner->glState();
    if (s.depthFunc != func) {
        gl.glDepthFunc(func);
        s.depthFunc = func;
    }
    if (s.depthWrite != write) {
        gl.glDepthMask(write ? GL_TRUE : GL_FALSE);
        s.depthWrite = write;
    }
    if (s.depthTest != test) {
        setEnabled(gl, GL_DEPTH_TEST, test);
        s.depthTest = test;
    }
}

GlHalRasterizerState::GlHalRasterizerState(GLRasterizer& owner, const RasterizerStateDesc& desc)
    : owner(&owner), record(desc)
{
    // cullFace gets a valid face even for CullNone, because apply compares and sends it whether or
    // not culling is on. A mode outside the four culls back faces.
    switch (desc.cullMode) {
    case CullFront: cullEnabled = true; cullFace = GL_FRONT; break;
    case CullBack: cullEnabled = true; cullFace = GL_BACK; break;
    case CullBoth: cullEnabled = true; cullFace = GL_FRONT_AND_BACK; break;
    case CullNone: cullEnabled = false; cullFace = GL_BACK; break;
    default: cullEnabled = true; cullFace = GL_BACK; break;
    }
}

void GlHalRasterizerState::apply()
{
    const GLEntryPoints& gl = owner->glFunctions();
    GLStateRecord& s = owner->glState();
    if (s.fill != record.solid) {
        gl.glPolygonMode(GL_FRONT_AND_BACK, record.solid ? GL_FILL : GL_LINE);
        s.fill = record.solid;
    }
    if (s.cullEnabled != cullEnabled) {
        setEnabled(gl, GL_CULL_FACE, cullEnabled);
        s.cullEnabled = cullEnabled;
    }
    if (s.cullFace != cullFace) {
        gl.glCullFace(cullFace);
        s.cullFace = cullFace;
    }
    // Only the low four bits count; masking first keeps stray higher bits from looking like a
    // change. Bit 8 is red, 4 green, 2 blue and 1 alpha: 0xFE becomes 0x0E, which writes colour
    // and leaves alpha alone.
    uint8_t mask = record.colorWriteMask & 0x0F;
    if (s.colorMask != mask) {
        gl.glColorMask((mask & 8) ? GL_TRUE : GL_FALSE, (mask & 4) ? GL_TRUE : GL_FALSE,
                       (mask & 2) ? GL_TRUE : GL_FALSE, (mask & 1) ? GL_TRUE : GL_FALSE);
        s.colorMask = mask;
    }
    if (s.dither != record.dither) {
        setEnabled(gl, GL_DITHER, record.dither);
        s.dither = record.dither;
    }
}

GlHalBlendState::GlHalBlendState(GLRasterizer& owner, const BlendStateDesc& desc)
    : owner(&owner), record(desc), enabled(desc.enabled)
{
    // A disabled blend ignores the record's factors and operation, so they are neither translated
    // nor logged, and every disabled state carries the same GL_ONE, GL_ZERO and GL_FUNC_ADD.
    // Switching between two disabled states then costs no GL call.
    if (enabled) {
        source = glBlendFactor(desc.source);
        dest = glBlendFactor(desc.dest);
        equation = glBlendOp(desc.op);
    } else {
        source = GL_ONE;
        dest = GL_ZERO;
        equation = GL_FUNC_ADD;
    }
}

void GlHalBlendState::apply()
{
    const GLEntryPoints& gl = owner->glFunctions();
    GLStateRecord& s = owner->glState();
    if (s.blendEnabled != enabled) {
        setEnabled(gl, GL_BLEND, enabled);
        s.blendEnabled = enabled;
    }
    if (s.blendSource != source || s.blendDest != dest) {
        gl.glBlendFunc(source, dest);
        s.blendSource = source;
        s.blendDest = dest;
    }
    if (s.blendEquation != equation) {
        gl.glBlendEquation(equation);
        s.blendEquation = equation;
    }
}

GlHalStencilState::Face GlHalStencilState::translate(const StencilFaceDesc& d)
{
    return Face{glStencilFunc(d.func), d.ref,           d.mask, glStencilOp(d.failOp), glStencilOp(d.depthFailOp),
                glStencilOp(d.passOp)};
}

// facesEqual reads front and back, which works because members are initialised in declaration
// order and both are declared before it.
GlHalStencilState::GlHalStencilState(GLRasterizer& owner, const StencilStateDesc& desc)
    : owner(&owner), record(desc), enabled(desc.enabled), front(translate(desc.front)), back(translate(desc.back)),
      facesEqual(front == back)
{
}

void GlHalStencilState::apply()
{
    const GLEntryPoints& gl = owner->glFunctions();
    GLStateRecord& s = owner->glState();
    // Functions and operations are left alone while the test is off. The record still describes
    // what GL holds for them, so the next enabled state compares against true values.
    if (!enabled) {
        if (s.stencilEnabled) {
            gl.glDisable(GL_STENCIL_TEST);
            s.stencilEnabled = false;
        }
        return;
    }
    if (!s.stencilEnabled) {
        gl.glEnable(GL_STENCIL_TEST);
        s.stencilEnabled = true;
    }
    facesEqual = front == back;
    auto funcDiffers = [](const GLStateRecord::Face& r, const Face& f) {
        return r.func != f.func || r.ref != f.ref || r.mask != f.mask;
    };
    auto opsDiffer = [](const GLStateRecord::Face& r, const Face& f) {
        return r.failOp != f.failOp || r.depthFailOp != f.depthFailOp || r.passOp != f.passOp;
    };
    auto setFunc = [](GLStateRecord::Face& r, const Face& f) {
        r.func = f.func;
        r.ref = f.ref;
        r.mask = f.mask;
    };
    auto setOps = [](GLStateRecord::Face& r, const Face& f) {
        r.failOp = f.failOp;
        r.depthFailOp = f.depthFailOp;
        r.passOp = f.passOp;
    };
    // Both recorded faces are compared with front, since one GL_FRONT_AND_BACK call sets both. If
    // the record matches on the front but not on the back, the call is still made.
    if (facesEqual) {
        if (funcDiffers(s.front, front) || funcDiffers(s.back, front)) {
            gl.glStencilFuncSeparate(GL_FRONT_AND_BACK, front.func, front.ref, front.mask);
            setFunc(s.front, front);
            setFunc(s.back, front);
        }
        if (opsDiffer(s.front, front) || opsDiffer(s.back, front)) {
            gl.glStencilOpSeparate(GL_FRONT_AND_BACK, front.failOp, front.depthFailOp, front.passOp);
            setOps(s.front, front);
            setOps(s.back, front);
        }
        return;
    }
    // With differing faces, functions and operations are compared separately for each side, which
    // gives between zero and four calls.
    if (funcDiffers(s.front, front)) {
        gl.glStencilFuncSeparate(GL_FRONT, front.func, front.ref, front.mask);
        setFunc(s.front, front);
    }
    if (funcDiffers(s.back, back)) {
        gl.glStencilFuncSeparate(GL_BACK, back.func, back.ref, back.mask);
        setFunc(s.back, back);
    }
    if (opsDiffer(s.front, front)) {
        gl.glStencilOpSeparate(GL_FRONT, front.failOp, front.depthFailOp, front.passOp);
        setOps(s.front, front);
    }
    if (opsDiffer(s.back, back)) {
        gl.glStencilOpSeparate(GL_BACK, back.failOp, back.depthFailOp, back.passOp);
        setOps(s.back, back);
    }
}

}  // namespace vorl::ras
