/*
 * Holds pixels in two places: staged byte copies, one per face and level, and a GL texture made at
 * the first bind or direct upload. setBits and updateBits either write to GL at once on its own
 * thread or change the staged copy, which bindAndUpload sends later; stagedDirty tells it that
 * there is something to send. After an upload the copies are freed unless keepData is set. The
 * texture's mutex guards these fields and is not recursive, and where the shared resources mutex
 * is needed too, that one is taken first. External textures wrap a GL name owned elsewhere and are
 * neither written nor deleted here.
 */
#include "render/gl/GLTexture.h"

#include <algorithm>
#include <cstring>

#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "render/gl/GLRasterizer.h"

namespace vorl::ras {

namespace {

constexpr GLenum kDxt1 = 0x83F0;
constexpr GLenum kDxt3 = 0x83F2;
constexpr GLenum kDxt5 = 0x83F3;
constexpr GLenum kSrgbDxt1 = 0x8C4C;
constexpr GLenum kSrgbDxt3 = 0x8C4E;
constexpr GLenum kSrgbDxt5 = 0x8C4F;

}  // namespace

// Fills out with what GL needs to store and upload the format, and returns false for one it has no
// entry for, leaving the defaults. Formats whose entry does not look at srgb, such as the float
// ones, are stored the same way with or without it.
bool glTextureFormat(int32_t format, bool srgb, GLTextureFormat& out)
{
    out = GLTextureFormat{};
    auto set = [&](GLenum internal, GLenum f, GLenum t) {
        out.internalFormat = internal;
        out.format = f;
        out.type = t;
        return true;
    };
    // GL wants the _INTEGER transfer formats for these. The flag is read again in createLocked,
    // which forces nearest filtering.
    auto integer = [&](GLenum internal, GLenum f, GLenum t) {
        out.integer = true;
        return set(internal, f, t);
    };
    // The compressed upload calls take the internal format where others take a transfer format, so
    // both fields get the same value. No type is set, as those calls have none.
    auto compressed = [&](GLenum internal) {
        out.compressed = true;
        out.format = internal;
        out.internalFormat = internal;
        return true;
    };
    switch (format) {
    // The names do not give the byte order in memory: this format is sent as R, G, B, A bytes, and
    // TF_A8B8G8R8 as B, G, R, A.
    case TF_A8R8G8B8: return set(srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    case TF_X8R8G8B8: return set(srgb ? GL_SRGB8 : GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    case TF_A8B8G8R8: return set(srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE);
    case TF_DXT1: return compressed(srgb ? kSrgbDxt1 : kDxt1);
    case TF_DXT3: return compressed(srgb ? kSrgbDxt3 : kDxt3);
    case TF_DXT5: return compressed(srgb ? kSrgbDxt5 : kDxt5);
    case TF_R32F: return set(GL_R32F, GL_RED, GL_FLOAT);
    case TF_RG32F: return set(GL_RG32F, GL_RG, GL_FLOAT);
    case TF_RGBA32F: return set(GL_RGBA32F, GL_RGBA, GL_FLOAT);
    // Two bytes a component: GL_FLOAT would read twice the level.
    case TF_R16F: return set(GL_R16F, GL_RED, GL_HALF_FLOAT);
    case TF_RG16F: return set(GL_RG16F, GL_RG, GL_HALF_FLOAT);
    case TF_RGBA16F: return set(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT);
    case TF_R8: return set(GL_R8, GL_RED, GL_UNSIGNED_BYTE);
    case TF_R8G8: return set(GL_RG8, GL_RG, GL_UNSIGNED_BYTE);
    case TF_D16:
    case TF_Shadow16: return set(GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT);
    case TF_D24:
    case TF_Shadow24:
        // Storage can be made for these, as for a depth attachment, but setBits and updateRect
        // turn pixels away.
        out.uploadable = false;
        return set(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_FLOAT);
    case TF_D24S8: return set(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8);
    case TF_D32:
    case TF_Shadow32: return set(GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_FLOAT);
    case TF_R8I: return integer(GL_R8I, GL_RED_INTEGER, GL_BYTE);
    case TF_R8UI: return integer(GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE);
    case TF_R16I: return integer(GL_R16I, GL_RED_INTEGER, GL_SHORT);
    case TF_R16UI: return integer(GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    case TF_RG8I: return integer(GL_RG8I, GL_RG_INTEGER, GL_BYTE);
    case TF_RG8UI: return integer(GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE);
    case TF_RG16I: return integer(GL_RG16I, GL_RG_INTEGER, GL_SHORT);
    case TF_RG16UI: return integer(GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT);
    case TF_R32I: return integer(GL_R32I, GL_RED_INTEGER, GL_INT);
    case TF_R32UI: return integer(GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT);
    default: return false;
    }
}

GLTexture::GLTexture(GLRasterizer& owner, int32_t format, int32_t width, int32_t height, int32_t levels,
                     int32_t filterFlags, bool cube, bool srgb, uint64_t memoryKey)
    : owner(&owner), resources(owner.resourceMutex()), textureFormat(format), info(&textureFormatInfo(format)),
      filterFlags(filterFlags), w(width), h(height), levelCount(levels), cube(cube), srgb(srgb),
      staged(size_t((cube ? 6 : 1) * std::max(levels, 0))), memoryCategory(memoryKey)
{
    // A texture without a GL format cannot work at all, so this stops the program instead of
    // failing at the first bind.
    if (!glTextureFormat(format, srgb, gl))
        ky::fatal("unsupported pixel format");
    // 0 repeats and any other value clamps to the edge. applyWrapModes sets nothing for cubes, so
    // their value is only a record.
    addressU = addressV = cube ? 2 : 0;
}

GLTexture::GLTexture(GLRasterizer& owner, GLuint external)
    : owner(&owner), textureFormat(TF_A8R8G8B8), info(&textureFormatInfo(TF_A8R8G8B8)), filterFlags(7), w(1),
      h(1), levelCount(1), cube(false), srgb(true), glName(external), memoryCategory(0), external(true)
{
    // staged is left empty for an external texture. That holds because every method that reaches
    // for a staged level returns first when external is set.
    glTextureFormat(TF_A8R8G8B8, true, gl);
}

GLTexture::~GLTexture()
{
    unlink();
}

TextureFactory* GLTexture::factory()
{
    // detach clears owner under the same mutex, so the pointer is tested and used under it too.
    std::lock_guard<std::mutex> hold(mutex);
    return owner ? owner->getTextureFactory() : nullptr;
}

GLenum GLTexture::target() const
{
    return cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
}

int32_t GLTexture::levelWidth(int32_t level) const
{
    // Halves rounding down and stops at 1, as GL sizes its levels: a width of 5 gives 5, 2, 1, 1.
    return std::max(1, w >> level);
}

int32_t GLTexture::levelHeight(int32_t level) const
{
    return std::max(1, h >> level);
}

int64_t GLTexture::levelPitch(int32_t level) const
{
    // Counts whole blocks, rounding up. DXT1 has blocks of 4 by 4 pixels in 8 bytes, so a level 10
    // wide has (10 + 3) / 4 = 3 blocks and a pitch of 24. A level 1 pixel wide still takes one
    // full block.
    return (int64_t(levelWidth(level)) + info->blockWidth - 1) / info->blockWidth * info->bytesPerBlock;
}

int64_t GLTexture::levelRows(int32_t level) const
{
    // Rows of blocks, not of pixels: a DXT1 level 10 high has 3. Pitch times rows is the size of a
    // staged level.
    return (int64_t(levelHeight(level)) + info->blockHeight - 1) / info->blockHeight;
}

int64_t GLTexture::memorySize() const
{
    if (external)
        return 0;
    // A 4x4 texture of 4 bytes a pixel with 3 levels counts 64 + 16 + 4 = 84 bytes, as a cube 504.
    int64_t total = 0;
    for (int32_t l = 0; l < levelCount; ++l)
        total += levelPitch(l) * levelRows(l);
    return cube ? total * 6 : total;
}

std::vector<uint8_t>* GLTexture::stagedLevel(int32_t face, int32_t level)
{
    // All levels of a face lie together: with 3 levels, face 2 level 1 is slot 7. Callers check
    // face and level beforehand, as nothing is checked here.
    return &staged[size_t(face * levelCount + level)];
}

void GLTexture::setBits(int32_t level, const void* data, int32_t srcPitch, int32_t face)
{
    static const uint32_t zone = probe::registerZoneName("vorl::ras::GLTexture::setBits");
    probe::ScopedZone scope(zone);
    bool direct = false;
    // Fatal, because a level out of range would index past the staged copies.
    if (level < 0 || level >= levelCount)
        ky::fatalf("invalid mip level %d, must be less than %d", level, levelCount);
    // A flat texture has one face, so whatever the caller passed is ignored.
    if (!cube)
        face = 0;
    if (face < 0 || face >= 6) {
        KY_LOG(Error) << "GLTexture::setBits: face " << face << " of a cube texture, ignored";
        return;
    }
    if (!gl.uploadable) {
        KY_LOG(Error) << "GLTexture::setBits: " << info->name << " takes no pixels, ignored";
        return;
    }
    GLRasterizer* rasterizer;
    {
        // Held while the texture's state is read and changed, and let go before the rasterizer is
        // told. bindAndUpload takes the same mutex, so a call that leads there from under it would
        // lock up.
        std::lock_guard<std::mutex> hold(mutex);
        if (!owner || external)
            return;
        rasterizer = owner;
        std::vector<uint8_t>& copy = *stagedLevel(face, level);
        int64_t pitch = levelPitch(level);
        // The caller's level is (w + 2^l - 1) >> l wide (halving rounding up),
        // GL's max(1, w >> l): read GL's blocks out of the caller's rows.
        int32_t callerWidth = int32_t((int64_t(w) + (int64_t(1) << level) - 1) >> level);
        int64_t callerPitch = srcPitch != 0
                                  ? srcPitch
                                  : (int64_t(callerWidth) + info->blockWidth - 1) / info->blockWidth *
                                        info->bytesPerBlock;
        // A staged copy rules out the direct way: left behind, it would overwrite the newer pixels
        // at the next bindAndUpload. With keepData the copy stays after the first upload, so later
        // calls are staged even on the GL thread.
        if (copy.empty() && callerPitch == pitch && !gl.compressed && rasterizer->onGLThread()) {
            // On the GL thread with nothing staged for the level, the pixels
            // go straight to GL: no copy of the level is made.
            uploadNow(face, level, data);
            direct = true;
        } else {
            int64_t bytes = pitch * levelRows(level);
            try {
                // When memory runs out the level keeps what it had and the write is dropped.
                copy.resize(size_t(bytes));
            } catch (const std::bad_alloc&) {
                KY_LOG(Error) << "GLTexture::setBits malloc failed";
                return;
            }
            copyTextureData(copy.data(), pitch, data, callerPitch, levelWidth(level), levelHeight(level), *info);
            stagedDirty = true;
        }
    }
    if (direct)
        rasterizer->markUnitDirty(0);  // unit 0 holds this texture in GL now
    else
        rasterizer->textureStaged(this);
}

// With the mutex held, on the GL thread: the level from the caller's pixels,
// making the GL texture first when there is none.
void GLTexture::uploadNow(int32_t face, int32_t level, const void* data)
{
    const GLEntryPoints& f = owner->glFunctions();
    f.glActiveTexture(GL_TEXTURE0);
    GLenum faceTarget = cube ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : GLenum(GL_TEXTURE_2D);
    int64_t pitch = levelPitch(level);
    // GL assumes rows padded to 4 bytes by default. An R8 level 5 wide has rows of 5 bytes, and GL
    // would step 8 from one to the next.
    bool packed = pitch % 4 != 0;
    if (packed)
        f.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // createLocked sets the level count but no storage, and a texture with a level missing cannot
    // be sampled. So all levels and faces are specified here, not only the one being written.
    if (glName == 0) {
        createLocked(f);
        // Every other level and face gets its storage now (staged ones
        // follow at the first bind, as sub-images).
        for (int32_t fc = 0; fc < (cube ? 6 : 1); ++fc)
            for (int32_t l = 0; l < levelCount; ++l) {
                bool mine = fc == face && l == level;
                GLenum t = cube ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + fc) : GLenum(GL_TEXTURE_2D);
                const std::vector<uint8_t>& other = *stagedLevel(fc, l);
                // Levels staged earlier are sent in this pass with their pixels; the rest get
                // storage with undefined contents.
                const void* pixels = mine ? data : (other.empty() ? nullptr : other.data());
                // Smaller levels can need another alignment than the one written: R8 16 wide has
                // pitch 16 at level 0 but 2 at level 3. It is switched for the one call and put
                // back.
                bool otherPacked = levelPitch(l) % 4 != 0;
                if (otherPacked != packed)
                    f.glPixelStorei(GL_UNPACK_ALIGNMENT, otherPacked ? 1 : 4);
                f.glTexImage2D(t, l, GLint(gl.internalFormat), levelWidth(l), levelHeight(l), 0, gl.format, gl.type,
                               pixels);
                if (otherPacked != packed)
                    f.glPixelStorei(GL_UNPACK_ALIGNMENT, packed ? 1 : 4);
                if (!mine && !keepData)
                    std::vector<uint8_t>().swap(*stagedLevel(fc, l));
            }
        // Everything staged has gone out in the loop, so the next bind has nothing to send.
        stagedDirty = false;
    } else {
        f.glBindTexture(target(), glName);
        f.glTexSubImage2D(faceTarget, level, 0, 0, levelWidth(level), levelHeight(level), gl.format, gl.type, data);
    }
    if (packed)
        f.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Reading pitch times rows from data is right because setBits comes here only when the
    // caller's pitch equals GL's.
    if (keepData) {
        std::vector<uint8_t>& copy = *stagedLevel(face, level);
        copy.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + pitch * levelRows(level));
    }
}

void GLTexture::updateBits(int32_t level, int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcRowLength,
                           const void* data, int32_t face)
{
    static const uint32_t zone = probe::registerZoneName("vorl::ras::GLTexture::updateBits");
    probe::ScopedZone scope(zone);
    if (level < 0 || level >= levelCount)
        ky::fatal("invalid mip level");
    // A negative row length is treated like 0, as unpadded rows.
    updateRect(level, x, y, width, height, srcRowLength < 0 ? 0 : srcRowLength, data, face);
}

void GLTexture::updateBits(int32_t level, int32_t x, int32_t y, int32_t width, int32_t height, const void* data,
                           int32_t face)
{
    static const uint32_t zone = probe::registerZoneName("vorl::ras::GLTexture::updateBits");
    probe::ScopedZone scope(zone);
    if (level < 0 || level >= levelCount)
        ky::fatal("invalid mip level");
    updateRect(level, x, y, width, height, 0, data, face);
}

// srcRowLength 0: rows of `width` pixels.
void GLTexture::updateRect(int32_t level, int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcRowLength,
                           const void* data, int32_t face)
{
    if (!cube)
        face = 0;
    if (face < 0 || face >= 6 || !gl.uploadable)
        return;
    GLRasterizer* rasterizer;
    bool direct = false;
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (!owner || external)
            return;
        rasterizer = owner;
        int32_t lw = levelWidth(level), lh = levelHeight(level);
        // The sums are taken in 64 bits, so a huge x or width cannot wrap around and pass the
        // test.
        if (x < 0 || y < 0 || width < 0 || height < 0 || int64_t(x) + width > lw || int64_t(y) + height > lh) {
            KY_LOG(Error) << "GLTexture::updateBits(): Invalid write (" << x << "," << y << " +" << width << "x"
                          << height << " to mip size " << lw << "x" << lh << "), ignoring.";
            return;
        }
        if (width == 0 || height == 0)
            return;
        // Compressed data can only be replaced in whole blocks, save where the write ends at the
        // level's edge. In a level 10 wide with blocks of 4, x = 8 with width 2 is accepted and x
        // = 4 with width 2 refused.
        if (gl.compressed &&
            (x % info->blockWidth || y % info->blockHeight || (width % info->blockWidth && x + width != lw) ||
             (height % info->blockHeight && y + height != lh))) {
            KY_LOG(Error) << "GLTexture::updateBits(): compressed write (" << x << "," << y << " +" << width << "x"
                          << height << ") is not on block bounds, ignoring.";
            return;
        }
        int64_t rowPixels = srcRowLength > 0 ? srcRowLength : width;
        int64_t srcPitch = (rowPixels + info->blockWidth - 1) / info->blockWidth * info->bytesPerBlock;
        std::vector<uint8_t>& copy = *stagedLevel(face, level);
        if (copy.empty() && glName == 0) {
            // Not made yet: what GL would hold is zeros, so stage the level.
            copy.assign(size_t(levelPitch(level) * levelRows(level)), 0);
        }
        // The copy comes first even on the GL thread: if it is still to be uploaded, it would
        // later cover a write made directly to GL.
        if (!copy.empty()) {
            // Counted in blocks. For DXT1 16 wide the pitch is 32, so x = 8, y = 4 gives 32 * 1 +
            // 8 * 2 = 48.
            int64_t offset = levelPitch(level) * (y / info->blockHeight) +
                             int64_t(info->bytesPerBlock) * (x / info->blockWidth);
            copyTextureData(copy.data() + offset, levelPitch(level), data, srcPitch, width, height, *info);
            stagedDirty = true;
        } else if (rasterizer->onGLThread()) {
            direct = true;
        } else {
            // The rest of the level exists only in GL, which this thread cannot read, so there is
            // nothing to merge a partial write into.
            KY_LOG(Error) << "GLTexture::updateBits(): no staged copy of level " << level
                          << " off the GL thread, ignoring.";
            return;
        }
    }
    if (!direct) {
        rasterizer->textureStaged(this);
        return;
    }
    // Unit 0 must hold this texture when the write goes out, whatever the
    // cache thinks it holds.
    rasterizer->setTexture(0, this, true);
    const GLEntryPoints& f = rasterizer->glFunctions();
    f.glActiveTexture(GL_TEXTURE0);
    std::lock_guard<std::mutex> hold(mutex);
    f.glBindTexture(target(), glName);
    GLenum faceTarget = cube ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : GLenum(GL_TEXTURE_2D);
    if (gl.compressed) {
        int64_t rowPixels = srcRowLength > 0 ? srcRowLength : width;
        // The compressed upload is given a byte count and no row length, so it takes only rows as
        // wide as the write.
        if (rowPixels != width) {
            KY_LOG(Error) << "GLTexture::updateBits(): compressed rows of " << rowPixels
                          << " pixels cannot go to GL directly, ignoring.";
            return;
        }
        GLsizei bytes = GLsizei(textureLevelSize(*info, width, height));
        f.glCompressedTexSubImage2D(faceTarget, level, x, y, width, height, gl.format, bytes, data);
    } else {
        int64_t rowBytes = int64_t(srcRowLength > 0 ? srcRowLength : width) * info->bytesPerBlock;
        // Lets GL skip the rest of each source row, counted in pixels. It is set back to 0 below,
        // as other uploads count on unpadded rows.
        if (srcRowLength > 0)
            f.glPixelStorei(GL_UNPACK_ROW_LENGTH, srcRowLength);
        if (rowBytes % 4)
            f.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        f.glTexSubImage2D(faceTarget, level, x, y, width, height, gl.format, gl.type, data);
        if (rowBytes % 4)
            f.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        if (srcRowLength > 0)
            f.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
}

void GLTexture::setKeepData(bool keep)
{
    std::lock_guard<std::mutex> hold(mutex);
    // Works from the next upload on. Copies already kept are not freed here, but when they are
    // next uploaded.
    keepData = keep;
}

void GLTexture::setMemoryCategory(uint64_t key)
{
    std::shared_ptr<std::recursive_mutex> res;
    {
        std::lock_guard<std::mutex> hold(mutex);
        // The pointer is copied under the texture's mutex, which is then released, because the
        // resources mutex has to be locked before it. The copy also keeps that mutex alive if
        // detach drops its own reference meanwhile.
        res = resources;
    }
    // Detached and external textures have no resources mutex and are not tracked, so the key is
    // only noted.
    if (!res) {
        memoryCategory = key;
        return;
    }
    std::lock_guard<std::recursive_mutex> outer(*res);
    std::lock_guard<std::mutex> hold(mutex);
    // Tested again under both locks, as detach may have run in between. The same size is taken
    // from one category and added to the other, so the total does not change.
    if (owner && !external && key != memoryCategory) {
        owner->memoryTracker().remove(memoryCategory, memorySize());
        owner->memoryTracker().add(key, memorySize());
    }
    memoryCategory = key;
}

void GLTexture::generateMipmaps()
{
    if (levelCount < 2 || !owner || !owner->onGLThread())
        return;
    GLRasterizer* rasterizer = owner;
    const GLEntryPoints& f = rasterizer->glFunctions();
    // The entry point can be missing, and the levels then stay as they are.
    if (!f.glGenerateMipmap)
        return;
    // Made and uploaded first, so there is a level 0 to build from.
    rasterizer->setTexture(0, this, true);
    f.glActiveTexture(GL_TEXTURE0);
    {
        std::lock_guard<std::mutex> hold(mutex);
        f.glBindTexture(target(), glName);
        f.glGenerateMipmap(target());
    }
    // Leaves unit 0 empty, through the owner, so that its record and GL agree after the direct
    // bind above.
    rasterizer->setTexture(0, nullptr, true);
}

void GLTexture::setAddressMode(int32_t u, int32_t v)
{
    std::lock_guard<std::mutex> hold(mutex);
    // Makes no GL call, so it works on any thread; the new modes are applied at the next bind.
    // Setting the same values again marks nothing.
    if (u != addressU || v != addressV) {
        addressU = u;
        addressV = v;
        addressDirty = true;
    }
}

void GLTexture::applyWrapModes(const GLEntryPoints& f)
{
    // Acts on the 2D texture bound at the moment, so callers bind this one first.
    if (!cube) {
        f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, addressU == 0 ? GL_REPEAT : GL_CLAMP_TO_EDGE);
        f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, addressV == 0 ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    }
    addressDirty = false;
}

void GLTexture::createLocked(const GLEntryPoints& f)
{
    // Called with the mutex held on the GL thread. It leaves the new texture bound but without
    // storage, and the caller must specify every level and face after it.
    GLenum t = target();
    f.glGenTextures(1, &glName);
    f.glBindTexture(t, glName);
    // GL otherwise expects a chain down to 1x1 and treats a shorter one as incomplete when a
    // mipmap filter is set.
    f.glTexParameteri(t, GL_TEXTURE_MAX_LEVEL, levelCount - 1);
    applyWrapModes(f);
    int32_t flags = gl.integer ? 0 : filterFlags;  // integer textures filter nearest only
    GLint minFilter;
    // Flag 4 filters linearly when shrinking, 2 blends between levels and 1 filters linearly when
    // enlarging. Flags 5 with several levels give GL_LINEAR_MIPMAP_NEAREST and GL_LINEAR. With a
    // single level flag 2 has no effect.
    if (levelCount == 1)
        minFilter = (flags & 4) ? GL_LINEAR : GL_NEAREST;
    else if (flags & 4)
        minFilter = (flags & 2) ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
    else
        minFilter = (flags & 2) ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
    f.glTexParameteri(t, GL_TEXTURE_MIN_FILTER, minFilter);
    f.glTexParameteri(t, GL_TEXTURE_MAG_FILTER, (flags & 1) ? GL_LINEAR : GL_NEAREST);
    if (textureFormat == TF_Shadow16 || textureFormat == TF_Shadow24 || textureFormat == TF_Shadow32) {
        // Sampling these returns the result of a comparison instead of the depth: a reference of
        // 0.6 against a stored 0.5 passes, 0.4 does not.
        f.glTexParameteri(t, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        f.glTexParameteri(t, GL_TEXTURE_COMPARE_FUNC, GL_GEQUAL);
    }
}

void GLTexture::bindAndUpload()
{
    std::lock_guard<std::mutex> hold(mutex);
    if (!owner)
        return;
    const GLEntryPoints& f = owner->glFunctions();
    GLenum t = target();
    bool created = false;
    // Makes the texture on the first bind, on whichever unit is active. One without levels never
    // gets a name, and an external one is only bound.
    if (glName == 0 && levelCount != 0 && !external) {
        createLocked(f);
        created = true;
    } else {
        f.glBindTexture(t, glName);
        if (addressDirty && glName != 0)
            applyWrapModes(f);
    }
    // The usual way out: a texture already in GL with nothing staged costs one bind.
    if (levelCount == 0 || external || (!stagedDirty && !created))
        return;
    int32_t faces = cube ? 6 : 1;
    for (int32_t face = 0; face < faces; ++face)
        for (int32_t level = 0; level < levelCount; ++level) {
            std::vector<uint8_t>& copy = *stagedLevel(face, level);
            // A new texture needs storage for each level, so empty ones are specified too, with
            // null pixels. Later only levels with a staged copy are sent.
            if (copy.empty() && !created)
                continue;
            const void* pixels = copy.empty() ? nullptr : copy.data();
            GLenum faceTarget = cube ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : GLenum(GL_TEXTURE_2D);
            int32_t lw = levelWidth(level), lh = levelHeight(level);
            int64_t pitch = levelPitch(level);
            if (gl.compressed) {
                // Specifies the whole level each time, whether the texture is new or not; the
                // uncompressed path below replaces pixels in the storage it has.
                f.glCompressedTexImage2D(faceTarget, level, gl.format, lw, lh, 0, GLsizei(pitch * levelRows(level)),
                                         pixels);
            } else {
                bool packed = pitch % 4 != 0;
                if (packed)
                    f.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
                if (created)
                    f.glTexImage2D(faceTarget, level, GLint(gl.internalFormat), lw, lh, 0, gl.format, gl.type,
                                   pixels);
                else
                    f.glTexSubImage2D(faceTarget, level, 0, 0, lw, lh, gl.format, gl.type, pixels);
                if (packed)
                    f.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            }
            // Swapping with an empty vector frees the memory, where clear() would keep it
            // allocated.
            if (!keepData)
                std::vector<uint8_t>().swap(copy);
        }
    stagedDirty = false;
}

void GLTexture::deleteGLObjects()
{
    std::lock_guard<std::mutex> hold(mutex);
    // An external name belongs to someone else, so it is forgotten here but not deleted.
    if (!external && glName != 0 && owner)
        owner->glFunctions().glDeleteTextures(1, &glName);
    glName = 0;
    staged.clear();
}

void GLTexture::detach()
{
    // Comes first because it needs the owner, and outside the lock because it takes the same mutex
    // itself.
    deleteGLObjects();
    std::lock_guard<std::mutex> hold(mutex);
    owner = nullptr;
    resources.reset();
    unlink();
}

void GLTexture::destroy()
{
    std::shared_ptr<std::recursive_mutex> res;
    {
        std::lock_guard<std::mutex> hold(mutex);
        // Copied under the mutex so that the resources mutex outlives this call even if detach
        // resets the member at the same time.
        res = resources;
    }
    // External textures skip the rasterizer, having no GL name of their own to delete on its
    // thread.
    if (external || !releaseToRasterizer(res, owner, [&](GLRasterizer& r) { r.textureReleased(this); }))
        delete this;
}

}  // namespace vorl::ras
