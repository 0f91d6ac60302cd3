// vorl::TextureResource: a renderer texture loaded through the resource
// system (".png" files, through vorl::PngFormat).
#pragma once

#include "ky/Ref.h"
#include "vorl/render/Texture.h"
#include "vorl/resources/Resource.h"

namespace vorl {

class TextureResource : public Resource {
public:
    explicit TextureResource(ky::Ref<Texture> texture) : texture(std::move(texture)) {}

    ky::Ref<Texture> texture;

protected:
    ~TextureResource() override = default;
};

}  // namespace vorl
