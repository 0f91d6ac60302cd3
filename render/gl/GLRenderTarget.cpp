/*
 * Keeps a set of colour textures and an optional depth texture behind one GL framebuffer, to draw
 * into, blit from and read back. The constructor only records formats and sizes; makeTextures
 * supplies the textures and build the framebuffer, which bind asks for when there is none. Draw
 * mask and viewport live in plain fields and reach GL while the target is bound, so they outlast
 * an unbind. Viewports and blits count rows from the top and are turned over for GL, which counts
 * from the bottom. An async download is prepared first, then processed or cancelled. After detach
 * the owner is null and drawing and copying do nothing.
 */
#include "render/gl/GLRenderTarget.h"

#include <algorithm>

#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "render/ras/Rasterizer.h"
#include "vorl/render/TextureFormat.h"
#include "render/gl/GLRasterizer.h"
#include "render/gl/GLTexture.h"

namespace vorl::ras {

GLRenderTarget::GLRenderTarget(GLRasterizer& owner, int32_t colorCount, const int32_t* formats, const bool* srgb,
                               int32_t depthFormat, int32_t width, int32_t height, int32_t levels,
                               int32_t filterFlags)
    : owner(&owner), resources(owner.resourceMutex()), depthFormat(depthFormat), w(width), h(height),
      levelCount(levels), filterFlags(filterFlags), right(width), bottom(height)
{
    // A null srgb array means that no attachment is sRGB. The texture slots start out null, which
    // lets createSharing fill some of them before makeTextures creates the rest.
    for (int32_t i = 0; i < colorCount; ++i)
        colors.push_back({formats[i], srgb ? srgb[i] : false, nullptr});
}

GLRenderTarget::~GLRenderTarget() = default;

GLTexture* GLRenderTarget::colorTexture(int32_t attachment)
{
    // Null stands both for an index out of range and for a texture not made yet. The cast relies
    // on every slot holding a texture of this GL rasterizer, so nothing else may be stored in
    // colors.
    if (attachment < 0 || attachment >= int32_t(colors.size()))
        return nullptr;
    return static_cast<GLTexture*>(colors[size_t(attachment)].texture.get());
}

void GLRenderTarget::build()
{
    if (!owner)
        return;
    // A rebuild drops the old framebuffer and download buffers first, as their names would be lost
    // when glGenFramebuffers writes a new one. The textures are kept and attached again below.
    if (built)
        releaseGLObjects();
    const GLEntryPoints& gl = owner->glFunctions();
    if (!colors.empty() || depthFormat != TF_D0) {
        gl.glGenFramebuffers(1, &framebuffer);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    }
    // Runs before the attach loop, which needs a texture in each slot. Slots that createSharing
    // has already filled are left as they are.
    makeTextures();
    // A texture gets its GL name and storage when first bound: one made
    // off the GL thread is bound here, before it is attached.
    for (size_t i = 0; i < colors.size(); ++i) {
        Attachment& a = colors[i];
        // A handle of 0 marks a texture that GL has not seen. Attaching 0 would detach the point
        // instead, so the texture is bound first, colour i through unit i.
        if (a.texture && a.texture->nativeHandle() == 0)
            owner->setTexture(int32_t(i), a.texture.get(), true);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), GL_TEXTURE_2D,
                                  GLuint(a.texture ? a.texture->nativeHandle() : 0), 0);
    }
    // createSharing can hand a depth texture to a target whose own format is TF_D0; it is let go
    // here and never attached.
    if (depthFormat == TF_D0) {
        depth = nullptr;
    } else {
        // Depth takes the unit after the colours: with two colour attachments they pass through
        // units 0 and 1, and depth through unit 2.
        if (depth && depth->nativeHandle() == 0)
            owner->setTexture(int32_t(colors.size()), depth.get(), true);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER,
                                  depthFormat == TF_D24S8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                  GL_TEXTURE_2D, GLuint(depth ? depth->nativeHandle() : 0), 0);
    }
    // A depth-only framebuffer has no colour to write or read. GL has to be told before the
    // completeness check, since some versions count a draw or read buffer without an attachment as
    // incomplete.
    if (colors.empty()) {
        gl.glDrawBuffers(0, nullptr);
        gl.glReadBuffer(GL_NONE);
    }
    if (framebuffer != 0 && gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        KY_LOG(Info) << "creating frame buffer failed";
    // Set even when the check above failed: the failure is only logged, and ensureBuilt will not
    // try again by itself.
    built = true;
}

void GLRenderTarget::makeTextures()
{
    // Only empty slots are filled, so a second call costs nothing and shared textures are not
    // replaced. That makes it fit both for build and for ensureBuilt off the GL thread.
    for (Attachment& a : colors)
        if (!a.texture)
            a.texture = owner->createTexture2D(a.format, w, h, levelCount, filterFlags, a.srgb, MemoryRenderTarget);
    if (depthFormat != TF_D0 && !depth)
        depth = owner->createTexture2D(depthFormat, w, h, levelCount, filterFlags, false, MemoryDepthBuffer);
}

void GLRenderTarget::releaseGLObjects()
{
    // Without an owner there is no GL to call, and only the names are forgotten. Clearing them
    // matters in either case: bind builds again on framebuffer 0, and prepareAsyncDownload makes
    // new buffers when downloads is empty.
    if (owner) {
        const GLEntryPoints& gl = owner->glFunctions();
        if (framebuffer != 0)
            gl.glDeleteFramebuffers(1, &framebuffer);
        if (!downloads.empty())
            gl.glDeleteBuffers(GLsizei(downloads.size()), downloads.data());
    }
    framebuffer = 0;
    downloads.clear();
    built = false;
}

void GLRenderTarget::detach()
{
    // Has to come before owner is cleared, as the deletes go through the owner's GL functions.
    // Afterwards the null owner is what makes the other methods return early.
    releaseGLObjects();
    owner = nullptr;
    resources.reset();
    bound = false;
}

void GLRenderTarget::bind()
{
    if (!owner)
        return;
    if (framebuffer == 0)
        build();
    // Bound again even straight after build, because the calls below act on whichever framebuffer
    // is bound. Draw buffers are applied before bound is set; the setters look at bound to decide
    // whether GL must hear of a change now.
    owner->glFunctions().glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    applyDrawBuffers();
    applyViewport();
    bound = true;
}

void GLRenderTarget::unbind()
{
    // glDrawBuffers changes the framebuffer bound at the moment, so this has to run while this
    // target still is. Only the GL side goes back to the first attachment; mask keeps its value
    // and the next bind applies it.
    if (owner && colors.size() >= 2) {
        const GLenum first = GL_COLOR_ATTACHMENT0;
        owner->glFunctions().glDrawBuffers(1, &first);
    }
    bound = false;
}

void GLRenderTarget::applyDrawBuffers()
{
    // A target with fewer than two colours keeps the draw buffer GL has for it, and its mask has
    // no effect.
    int32_t n = int32_t(colors.size());
    if (!owner || n < 2)
        return;
    // Fragment output i goes to entry i of this list, not to attachment i. A mask of 4 gives a
    // list holding attachment 2 alone, so output 0 is written there.
    std::vector<GLenum> list;
    uint32_t m = uint32_t(mask);
    // -1 is the default and selects all attachments, however many there are.
    if (mask == -1) {
        for (int32_t i = 0; i < n; ++i)
            list.push_back(GLenum(GL_COLOR_ATTACHMENT0 + i));
    } else if ((m & (m + 1)) == 0) {  // 2^k - 1
        // k counts the low one bits: mask 7 gives 3, and with two attachments min(2, 3) lists
        // both. Mask 0 also lands in this branch, gives k = 0 and an empty list, and so turns
        // colour writes off.
        int32_t k = 0;
        while (k < 32 && (m & (1u << k)))
            ++k;
        for (int32_t i = 0; i < std::min(n, k); ++i)
            list.push_back(GLenum(GL_COLOR_ATTACHMENT0 + i));
    } else if ((m & (m - 1)) == 0) {  // one bit
        // The loop ends because m is not zero here: 0 was taken by the branch above.
        int32_t b = 0;
        while (!(m & (1u << b)))
            ++b;
        list.push_back(GLenum(GL_COLOR_ATTACHMENT0 + b));
    } else {
        for (int32_t i = 0; i < n; ++i)
            if (m & (1u << i))
                list.push_back(GLenum(GL_COLOR_ATTACHMENT0 + i));
    }
    owner->glFunctions().glDrawBuffers(GLsizei(list.size()), list.data());
}

void GLRenderTarget::applyViewport()
{
    if (!owner)
        return;
    const GLEntryPoints& gl = owner->glFunctions();
    // The rectangle is stored from the top left, GL wants the lower left corner. With h = 720, top
    // = 0 and bottom = 100, y is 620 and the height 100, the topmost strip. The scissor gets the
    // same rectangle, so clears stay inside it as well.
    gl.glViewport(left, h - bottom, right - left, bottom - top);
    gl.glScissor(left, h - bottom, right - left, bottom - top);
    gl.glEnable(GL_SCISSOR_TEST);
    owner->invalidateState(6);
}

void GLRenderTarget::setDrawBufferMask(int32_t m)
{
    mask = m;
    // While the target is not bound the value is only stored, as a GL call now would change some
    // other framebuffer. bind applies it later.
    if (bound)
        applyDrawBuffers();
}

void GLRenderTarget::setViewportRect(int32_t l, int32_t t, int32_t r, int32_t b)
{
    left = l;
    top = t;
    right = r;
    bottom = b;
    if (bound)
        applyViewport();
}

void GLRenderTarget::ensureBuilt()
{
    if (!owner || built)
        return;
    if (!owner->onGLThread()) {
        // built stays false on this path, so a later call on the GL thread still makes the
        // framebuffer.
        makeTextures();
        return;
    }
    // The reference keeps the earlier target alive while this one is bound in its place.
    ky::Ref<RenderTarget> previous = owner->setRenderTarget(this);
    owner->setRenderTarget(previous);
}

ky::Ref<Texture> GLRenderTarget::getColorTexture(int32_t index)
{
    if (index < 0 || index >= int32_t(colors.size()))
        return nullptr;
    if (!colors[size_t(index)].texture)
        ensureBuilt();
    return colors[size_t(index)].texture;
}

ky::Ref<Texture> GLRenderTarget::getDepthTexture()
{
    if (depthFormat == TF_D0)
        return nullptr;
    // As with the colours, a texture that is already there is returned without building the
    // framebuffer.
    if (!depth)
        ensureBuilt();
    return depth;
}

ky::Ref<RenderTarget> GLRenderTarget::createSharing(int32_t colorCount, const int32_t* colorFormats,
                                                    const bool* colorSrgb, const int32_t* shareList,
                                                    int32_t newDepthFormat, bool shareDepth)
{
    if (!owner)
        return nullptr;
    if (colorCount < 0 || (colorCount > 0 && !colorFormats)) {
        KY_LOG(Error) << "Sharing render target: " << colorCount << " colour attachments refused";
        return nullptr;
    }
    // The textures to be shared must exist before they are copied across; otherwise null slots
    // would be handed over and each target would make its own.
    if (framebuffer == 0)
        ensureBuilt();
    ky::Ref<GLRenderTarget> made = static_cast<GLRenderTarget*>(
        owner->createRenderTarget(colorCount, colorFormats, colorSrgb, newDepthFormat, w, h, levelCount, filterFlags)
            .get());
    if (!made)
        return nullptr;
    // Sharing has to happen before the new target makes its textures, since makeTextures only
    // fills what is still null. Both targets then hold a reference to the same texture.
    if (shareDepth)
        made->depth = depth;
    for (int32_t i = 0; shareList && i < colorCount; ++i) {
        // Entries name attachments, and the position in the list does not matter: {1, -1} shares
        // attachment 1 with attachment 1 of the new target and leaves its attachment 0 alone. The
        // whole slot is copied, format and sRGB flag included.
        int32_t p = shareList[i];
        if (p < 0)
            continue;
        if (p >= colorCount || p >= int32_t(colors.size())) {
            KY_LOG(Error) << "Sharing render target: attachment " << p << " is not in both targets, not shared";
            continue;
        }
        made->colors[size_t(p)] = colors[size_t(p)];
    }
    return made.get();
}

void GLRenderTarget::blitTo(int32_t sourceAttachment, RenderTarget* destination, int32_t destinationAttachment,
                            int32_t flags, int32_t sourceX, int32_t sourceY, int32_t destinationX,
                            int32_t destinationY, int32_t width, int32_t height, int32_t filter)
{
    if (!owner)
        return;
    if (framebuffer == 0)
        ensureBuilt();
    const GLEntryPoints& gl = owner->glFunctions();
    auto* target = static_cast<GLRenderTarget*>(destination);
    if (target && target->framebuffer == 0)
        target->ensureBuilt();
    // Tried before any framebuffer is bound, so that a successful copy can return with nothing to
    // put back.
    if (target && copyColor(sourceAttachment, *target, destinationAttachment, flags, sourceX, sourceY, destinationX,
                            destinationY, width, height))
        return;
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    gl.glReadBuffer(GLenum(GL_COLOR_ATTACHMENT0 + sourceAttachment));
    int32_t destinationHeight = h;
    if (target) {
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target->framebuffer);
        // A colour blit writes to every draw buffer that is enabled, so a target with several is
        // narrowed to the one asked for.
        if (target->colors.size() > 1) {
            const GLenum one = GLenum(GL_COLOR_ATTACHMENT0 + destinationAttachment);
            gl.glDrawBuffers(1, &one);
        }
        destinationHeight = target->h;
    } else {
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        int32_t bw = 0, bh = 0;
        owner->windowSize(bw, bh);
        destinationHeight = bh;  // flipped by the window's own height
    }
    // Flag 1 asks for colour, 2 for depth and 4 for stencil. The last two are dropped when this
    // target has no depth format.
    GLbitfield maskBits = (flags & 1) ? GL_COLOR_BUFFER_BIT : 0;
    if (depthFormat != TF_D0) {
        if (flags & 2)
            maskBits |= GL_DEPTH_BUFFER_BIT;
        if (flags & 4)
            maskBits |= GL_STENCIL_BUFFER_BIT;
    }
    // A blit is clipped by the scissor: open it for the copy.
    gl.glDisable(GL_SCISSOR_TEST);
    // Both rectangles are turned over by the height of their own target. With h = 100, sourceY =
    // 10 and height = 20 the source rows are 70 to 90 in GL's count.
    gl.glBlitFramebuffer(sourceX, h - sourceY - height, sourceX + width, h - sourceY, destinationX,
                         destinationHeight - destinationY - height, destinationX + width,
                         destinationHeight - destinationY, maskBits, filter == 1 ? GL_LINEAR : GL_NEAREST);
    // Goes back to the target's own mask while its framebuffer is still the draw framebuffer;
    // rebinding first would send the list elsewhere.
    if (target && target->colors.size() > 1)
        target->applyDrawBuffers();
    // The cache's current target is bound again, as it believes it is.
    owner->rebindCurrentTarget();
}

bool GLRenderTarget::copyColor(int32_t sourceAttachment, GLRenderTarget& target, int32_t destinationAttachment,
                               int32_t flags, int32_t sourceX, int32_t sourceY, int32_t destinationX,
                               int32_t destinationY, int32_t width, int32_t height)
{
    // Asked for, colour alone (depth and stencil are blitted), between two
    // textures of one format, inside both targets: the blit is one to one
    // and converts nothing, so it is a copy of the texels. Drivers copy
    // without drawing, where a blit may go through the state of a draw.
    // sRGB attachments of one format copy their encoded bytes, as a blit
    // between them gives them back.
    const bool depthAsked = depthFormat != TF_D0 && (flags & 6) != 0;
    // Depth flags on a target without depth do not stand in the way, as the blit would ignore them
    // too.
    if ((flags & BlitMayCopy) == 0 || !owner->canCopyImages() || (flags & 1) == 0 || depthAsked || width <= 0 ||
        height <= 0)
        return false;
    GLTexture* from = colorTexture(sourceAttachment);
    GLTexture* to = target.colorTexture(destinationAttachment);
    // Handles can still be 0 for textures made off the GL thread, and GL has nothing to copy then.
    // Copying a texture onto itself is left to the blit.
    if (!from || !to || from == to || from->glFormat().internalFormat != to->glFormat().internalFormat ||
        from->glFormat().compressed || from->nativeHandle() == 0 || to->nativeHandle() == 0)
        return false;
    // A blit clips what lies outside, while glCopyImageSubData raises an error, so only rectangles
    // wholly inside both targets are copied.
    if (sourceX < 0 || sourceY < 0 || sourceX + width > w || sourceY + height > h || destinationX < 0 ||
        destinationY < 0 || destinationX + width > target.w || destinationY + height > target.h)
        return false;
    // Rows from the top, as the blit takes them; GL's from the bottom.
    owner->glFunctions().glCopyImageSubData(GLuint(from->nativeHandle()), GL_TEXTURE_2D, 0, sourceX,
                                            h - sourceY - height, 0, GLuint(to->nativeHandle()), GL_TEXTURE_2D, 0,
                                            destinationX, target.h - destinationY - height, 0, width, height, 1);
    return true;
}

void GLRenderTarget::copyToTexture(int32_t attachment, Texture* texture, int32_t level, int32_t sourceX,
                                   int32_t sourceY, int32_t destinationX, int32_t destinationY, int32_t width,
                                   int32_t height)
{
    if (!owner || !texture || attachment < 0 || attachment >= int32_t(colors.size())) {
        KY_LOG(Error) << "copyToTexture: attachment " << attachment << " or texture missing, ignored";
        return;
    }
    // glCopyTexSubImage2D reads from the bound framebuffer, so this target is bound for the copy
    // and the earlier one afterwards.
    ky::Ref<RenderTarget> previous = owner->setRenderTarget(this);
    const GLEntryPoints& gl = owner->glFunctions();
    gl.glReadBuffer(GLenum(GL_COLOR_ATTACHMENT0 + attachment));
    // Going through the owner first gives the texture its GL name and storage; the direct bind
    // below then makes it the current one on unit 0 for the copy.
    owner->setTexture(0, texture, true);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, GLuint(texture->nativeHandle()));
    gl.glCopyTexSubImage2D(GL_TEXTURE_2D, level, destinationX, destinationY, sourceX, sourceY, width, height);
    owner->setRenderTarget(previous);
}

bool GLRenderTarget::readPixels(int32_t attachment, void* destination)
{
    GLTexture* t = colorTexture(attachment);
    if (!owner || !t)
        return false;
    // Read from this target whatever is bound, and bind that again after.
    ky::Ref<RenderTarget> previous;
    bool rebind = !bound;
    if (rebind)
        previous = owner->setRenderTarget(this);
    const GLEntryPoints& gl = owner->glFunctions();
    gl.glReadBuffer(GLenum(GL_COLOR_ATTACHMENT0 + attachment));
    // Rows are packed: alignment 4 would pad an R8 row 3 wide and overflow.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The destination must have room for the whole target in unpadded rows; GL delivers the bottom
    // row first.
    gl.glReadPixels(0, 0, w, h, t->glFormat().format, t->glFormat().type, destination);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (rebind)
        owner->setRenderTarget(previous);
    return true;
}

void GLRenderTarget::prepareAsyncDownload(int32_t attachment)
{
    static const uint32_t zone = probe::registerZoneName("vorl::ras::GLRenderTarget::prepareAsyncDownload");
    probe::ScopedZone scope(zone);
    if (!bound)
        ky::fatal("Render target must be bound to perform an async download");
    GLTexture* t = colorTexture(attachment);
    if (!owner || !t || t->glFormat().compressed) {
        KY_LOG(Error) << "prepareAsyncDownload: attachment " << attachment << " cannot be downloaded";
        return;
    }
    const GLEntryPoints& gl = owner->glFunctions();
    // One buffer per colour attachment, made at the first download and reused until
    // releaseGLObjects deletes them.
    if (downloads.empty()) {
        downloads.assign(colors.size(), 0);
        gl.glGenBuffers(GLsizei(downloads.size()), downloads.data());
    }
    const TextureFormatInfo& info = textureFormatInfo(t->format());
    GLsizeiptr size = GLsizeiptr(textureLevelSize(info, w, h));
    gl.glReadBuffer(GLenum(GL_COLOR_ATTACHMENT0 + attachment));
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, downloads[size_t(attachment)]);
    // Fresh storage for each download, sized for unpadded rows. GL need not wait for an earlier
    // read that still uses the old storage.
    gl.glBufferData(GL_PIXEL_PACK_BUFFER, size, nullptr, GL_STREAM_READ);
    // The buffer holds unpadded rows.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // With a pack buffer bound the last argument is an offset into it, here 0, and the call can
    // return before the pixels have arrived.
    gl.glReadPixels(0, 0, w, h, t->glFormat().format, t->glFormat().type, nullptr);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Left bound, the buffer would make readPixels' destination pointer count as an offset.
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

void GLRenderTarget::processAsyncDownload(int32_t attachment, const std::function<void(const void*)>& callback)
{
    static const uint32_t zone = probe::registerZoneName("vorl::ras::GLRenderTarget::processAsyncDownload");
    probe::ScopedZone scope(zone);
    if (downloads.empty())
        ky::fatal("Render target has not been prepared for async download");
    if (!owner || attachment < 0 || attachment >= int32_t(downloads.size()))
        return;
    const GLEntryPoints& gl = owner->glFunctions();
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, downloads[size_t(attachment)]);
    // Mapping waits until GL has finished writing the pixels. The pointer holds only during the
    // callback, so whoever needs the data later must copy it. When mapping fails the callback is
    // not called.
    if (const void* p = gl.glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY)) {
        if (callback)
            callback(p);
        gl.glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    // Size 0 gives the memory back, while the buffer name stays for the next prepareAsyncDownload.
    gl.glBufferData(GL_PIXEL_PACK_BUFFER, 0, nullptr, GL_STREAM_READ);
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

void GLRenderTarget::cancelAsyncDownload(int32_t attachment)
{
    static const uint32_t zone = probe::registerZoneName("vorl::ras::GLRenderTarget::cancelAsyncDownload");
    probe::ScopedZone scope(zone);
    if (downloads.empty())
        ky::fatal("Render target has not been prepared for async download");
    if (!owner || attachment < 0 || attachment >= int32_t(downloads.size()))
        return;
    const GLEntryPoints& gl = owner->glFunctions();
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, downloads[size_t(attachment)]);
    // Drops the pixels without mapping, so a cancel does not wait for GL as processing would.
    gl.glBufferData(GL_PIXEL_PACK_BUFFER, 0, nullptr, GL_STREAM_READ);
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

void GLRenderTarget::destroy()
{
    // When the rasterizer does not take the release, nobody else will delete the target, so it
    // deletes itself.
    if (!releaseToRasterizer(resources, owner, [&](GLRasterizer& r) { r.retireRenderTarget(this); }))
        delete this;
}

GLFence::GLFence(GLRasterizer& owner, GLsync sync) : owner(&owner), resources(owner.resourceMutex()), sync(sync) {}

GLFence::~GLFence()
{
    if (owner && sync)
        owner->glFunctions().glDeleteSync(sync);
}

void GLFence::detach()
{
    if (owner && sync)
        owner->glFunctions().glDeleteSync(sync);
    // Cleared so that the destructor, which tests the same fields, does not delete the sync object
    // a second time.
    sync = nullptr;
    owner = nullptr;
    resources.reset();
}

bool GLFence::isSignalled()
{
    // A fence that GL can no longer answer for counts as signalled, so code polling it during
    // teardown does not wait forever.
    if (!owner || !sync)
        return true;
    if (!owner->onGLThread()) {
        KY_LOG(Error) << "GLFence::isSignalled off the GL thread, answered false";
        return false;
    }
    // A timeout of 0 polls without blocking. The flush bit sends the pending commands on their
    // way; without it a fence still sitting in the queue might never signal, however often it is
    // asked.
    GLenum r = owner->glFunctions().glClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, 0);
    return r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED;
}

void GLFence::destroy()
{
    if (!releaseToRasterizer(resources, owner, [&](GLRasterizer& r) { r.fenceReleased(this); }))
        delete this;
}

}  // namespace vorl::ras
