// vorl::PngFormat: the resource format of ".png" files. It decodes the file
// (vorl::readPng), imports it by the asset's settings (vorl::importTexture),
// creates a renderer texture, uploads every level and returns a
// vorl::TextureResource. A change to the file or to a setting it read
// reloads it.
//
// Without a texture factory (the server run with no textures) a load gives
// null: there is nothing to make the texture with.
//
// Threads: any; the format is read-only and every load keeps its state in
// the call.
#pragma once

#include "vorl/resources/ResourceFormat.h"

namespace vorl {

class SettingsCache;
class TextureFactory;

class PngFormat : public ResourceFormat {
public:
    // Both borrowed; either may be null.
    PngFormat(TextureFactory* textureFactory, SettingsCache* settingsCache)
        : textureFactory(textureFactory), settingsCache(settingsCache)
    {
    }

    ky::Ref<Resource> load(File& file, ky::StringRange path, ChangeWatcher* watcher,
                           ky::Ref<Filesystem>* filesystem) override;

private:
    TextureFactory* textureFactory;
    SettingsCache* settingsCache;
};

}  // namespace vorl
