#include "render/scene/RasRenTexture.h"

#include <algorithm>
#include <cstring>

#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "render/scene/RasRen.h"
#include "render/ras/Rasterizer.h"
#include "vorl/render/TextureFormat.h"

namespace vorl {

bool RasRenTexture::isAutoAtlased(int32_t format, int32_t width, int32_t height, int32_t mipCount, int32_t flags)
{
    // A side below 1 is no image to pack; the rasterizer refuses it.
    return (format == TF_A8R8G8B8 || format == TF_X8R8G8B8) && width >= 1 && width <= 64 && height >= 1 &&
           height <= 64 && mipCount == 1 && (flags & 1) != 0;
}

RasRenTexture::RasRenTexture(RasRen* renderer, std::shared_ptr<ky::CriticalSection> listLock, int32_t format,
                             int32_t width, int32_t height, int32_t mipCount, int32_t flags, bool cube, bool srgb,
                             int32_t memoryCategory)
    : renderer(renderer), listLock(std::move(listLock)), textureFormat(format), flags(flags), w(width), h(height),
      mips(mipCount), srgb(srgb), atlased(isAutoAtlased(format, width, height, mipCount, flags)),
      category(memoryCategory)
{
    if (atlased && cube)
        ky::fatal("Auto atlased cube textures are not supported");
    if (atlased) {
        const TextureFormatInfo& info = textureFormatInfo(format);
        staging.resize(size_t(mipCount));
        for (int32_t i = 0; i < mipCount; ++i) {
            int32_t lw = std::max(1, (width + (1 << i) - 1) >> i);
            int32_t lh = std::max(1, (height + (1 << i) - 1) >> i);
            staging[size_t(i)].assign(size_t(textureLevelSize(info, lw, lh)), 0);
        }
        return;
    }
    TextureFactory* f = renderer->getRasterizer().getTextureFactory();
    rasterizerTexture = cube ? f->createTextureCube(format, width, height, mipCount, flags, srgb, memoryCategory)
                             : f->createTexture2D(format, width, height, mipCount, flags, srgb, memoryCategory);
}

RasRenTexture::~RasRenTexture()
{
    std::shared_ptr<ky::CriticalSection> lock;
    {
        std::lock_guard<std::mutex> hold(mutex);
        lock = listLock;
    }
    if (lock) {
        ky::CriticalSectionLock hold(*lock);
        unlink();
    }
}

void RasRenTexture::detach()
{
    std::lock_guard<std::mutex> hold(mutex);
    renderer = nullptr;
    listLock.reset();
}

ky::Ref<Texture> RasRenTexture::makeRasterizerTexture()
{
    // Only an auto-atlased texture makes its own late; any other has had its
    // one from the start (none when the rasterizer refused its settings).
    if (rasterizerTexture || !renderer || !atlased)
        return rasterizerTexture;
    TextureFactory* f = renderer->getRasterizer().getTextureFactory();
    // The creation's category, not the default: the texture's bytes are
    // accounted where its owner said.
    rasterizerTexture = f->createTexture2D(textureFormat, w, h, mips, flags, srgb, category);
    if (!rasterizerTexture)
        return nullptr;
    for (size_t i = 0; i < staging.size(); ++i)
        rasterizerTexture->setBits(int32_t(i), staging[i].data(), 0, 0);
    if (memoryKeySet)
        rasterizerTexture->setMemoryCategory(memoryKey);
    if (addressSet)
        rasterizerTexture->setAddressMode(addressU, addressV);
    if (mipmapsWanted)
        rasterizerTexture->generateMipmaps();
    return rasterizerTexture;
}

ky::Ref<Texture> RasRenTexture::getRasterizerTexture()
{
    std::lock_guard<std::mutex> hold(mutex);
    return makeRasterizerTexture();
}

TextureFactory* RasRenTexture::factory()
{
    std::lock_guard<std::mutex> hold(mutex);
    return renderer ? renderer->getTextureFactory() : nullptr;
}

uint64_t RasRenTexture::nativeHandle()
{
    std::lock_guard<std::mutex> hold(mutex);
    return rasterizerTexture ? rasterizerTexture->nativeHandle() : 0;
}

void RasRenTexture::setBits(int32_t level, const void* data, int32_t srcPitch, int32_t face)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenTexture::setBits");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> hold(mutex);
    if (!atlased) {
        if (rasterizerTexture)
            rasterizerTexture->setBits(level, data, srcPitch, face);
        return;
    }
    // The texture has one level: anything else is the caller's slip, and
    // the pixels it holds stay as they were.
    if (level < 0 || level >= int32_t(staging.size())) {
        KY_LOG(Error) << "invalid mip level " << level << ", must be less than " << staging.size();
        return;
    }
    if (!data)
        return;
    rasterizerTexture = nullptr;  // the next request makes one from these pixels
    int32_t lw = std::max(1, w >> level);
    int32_t lh = std::max(1, h >> level);
    copyTextureData(staging[size_t(level)].data(), 0, data, srcPitch, lw, lh, textureFormatInfo(textureFormat));
}

void RasRenTexture::updateBits(int32_t level, int32_t x, int32_t y, int32_t width, int32_t height,
                               int32_t srcRowLength, const void* data, int32_t face)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenTexture::updateBits");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> hold(mutex);
    stageRect(level, x, y, width, height, srcRowLength, data);
    if (rasterizerTexture)
        rasterizerTexture->updateBits(level, x, y, width, height, srcRowLength, data, face);
}

void RasRenTexture::updateBits(int32_t level, int32_t x, int32_t y, int32_t width, int32_t height, const void* data,
                               int32_t face)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenTexture::updateBits");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> hold(mutex);
    stageRect(level, x, y, width, height, 0, data);
    if (rasterizerTexture)
        rasterizerTexture->updateBits(level, x, y, width, height, data, face);
}

// An update of an atlased texture also lands in its staging block: the
// atlas packs from there, and a rasterizer texture made later (or made
// again after setBits) uploads from there, so a rectangle written before
// either would otherwise be lost. A rectangle outside the level is left to
// the rasterizer texture's own check when there is one, else logged here.
void RasRenTexture::stageRect(int32_t level, int32_t x, int32_t y, int32_t width, int32_t height,
                              int32_t srcRowLength, const void* data)
{
    if (!atlased || !data)
        return;
    if (level < 0 || level >= int32_t(staging.size())) {
        if (!rasterizerTexture)
            KY_LOG(Error) << "invalid mip level " << level << ", must be less than " << staging.size();
        return;
    }
    const int32_t lw = std::max(1, w >> level);
    const int32_t lh = std::max(1, h >> level);
    if (x < 0 || y < 0 || width < 0 || height < 0 || int64_t(x) + width > lw || int64_t(y) + height > lh) {
        if (!rasterizerTexture)
            KY_LOG(Error) << "RasRenTexture::updateBits(): Invalid write (" << x << "," << y << " +" << width << "x"
                          << height << " to mip size " << lw << "x" << lh << "), ignoring.";
        return;
    }
    // Atlased formats are 4-byte pixels, uncompressed.
    const int64_t sourcePitch = int64_t(srcRowLength > 0 ? srcRowLength : width) * 4;
    uint8_t* target = staging[size_t(level)].data();
    const auto* source = static_cast<const uint8_t*>(data);
    for (int32_t r = 0; r < height; ++r)
        std::memcpy(target + (int64_t(y + r) * lw + x) * 4, source + r * sourcePitch, size_t(width) * 4);
}

void RasRenTexture::setKeepData(bool keep)
{
    std::lock_guard<std::mutex> hold(mutex);
    if (rasterizerTexture)
        rasterizerTexture->setKeepData(keep);
}

void RasRenTexture::setMemoryCategory(uint64_t key)
{
    std::lock_guard<std::mutex> hold(mutex);
    memoryKey = key;
    memoryKeySet = true;
    if (rasterizerTexture)
        rasterizerTexture->setMemoryCategory(key);
}

void RasRenTexture::generateMipmaps()
{
    std::lock_guard<std::mutex> hold(mutex);
    mipmapsWanted = true;
    if (rasterizerTexture)
        rasterizerTexture->generateMipmaps();
}

void RasRenTexture::setAddressMode(int32_t u, int32_t v)
{
    std::lock_guard<std::mutex> hold(mutex);
    addressU = u;
    addressV = v;
    addressSet = true;
    if (rasterizerTexture)
        rasterizerTexture->setAddressMode(u, v);
}

}  // namespace vorl
