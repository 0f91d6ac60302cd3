/*
 * Loads a PNG into a renderer texture in a fixed order: decode into a local TextureData, import by
 * the asset's settings, create the texture, upload the levels. Each step works on what the one
 * before left in that data, and a failed decode or creation gives null.
 */
#include "vorl/resources/PngFormat.h"

#include "ky/Log.h"
#include "vorl/render/Texture.h"
#include "vorl/resources/Png.h"
#include "vorl/resources/SettingsFile.h"
#include "vorl/resources/TextureData.h"
#include "vorl/resources/TextureImport.h"
#include "vorl/resources/TextureResource.h"

namespace vorl {

ky::Ref<Resource> PngFormat::load(File& file, ky::StringRange path, ChangeWatcher* watcher, ky::Ref<Filesystem>*)
{
    if (!textureFactory)
        return nullptr;
    TextureData data;
    PngReadResult result = readPng(file, data);
    if (!result.ok) {
        KY_LOG(Error) << path.view() << ": failure reading PNG: " << result.error;
        return nullptr;
    }
    // Has to precede createTexture2D, which takes format, size, mip count and srgb from data.
    // Without a cache the single decoded level is uploaded unchanged.
    if (settingsCache) {
        TextureImportContext context{data, settingsCache->getAssetSettings(path), path, watcher};
        importTexture(context);
    }
    ky::Ref<Texture> texture = textureFactory->createTexture2D(data.format, data.width, data.height, data.mipCount,
                                                               kTextureUsageContent, data.srgb,
                                                               kMemoryCategoryPngTexture);
    if (!texture)
        return nullptr;
    uploadTextureLevels(*texture, data, data.data.data(), int64_t(data.data.size()));
    return ky::Ref<Resource>(new TextureResource(std::move(texture)));
}

}  // namespace vorl
