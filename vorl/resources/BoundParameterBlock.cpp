/*
 * Flattens a material's named parameters into arrays of slot and value, asking the layout for each
 * name's slot once, at construction. The shared empty block comes from the same constructor,
 * called without a layout.
 */
#include "vorl/resources/BoundParameterBlock.h"

#include "vorl/render/ParameterLayout.h"
#include "vorl/render/Texture.h"
#include "vorl/resources/Material.h"

namespace vorl {

BoundParameterBlock::BoundParameterBlock(const MaterialParameters& parameters, ParameterLayout* layout)
{
    if (!layout)
        return;
    vectors.reserve(parameters.vectors.size());
    for (const auto& [name, value] : parameters.vectors)
        vectors.push_back({layout->getSlot(name), value});
    matrices.reserve(parameters.matrices.size());
    for (const auto& [name, value] : parameters.matrices)
        matrices.push_back({layout->getSlot(name), value});
    textures.reserve(parameters.textures.size());
    for (const auto& [name, texture] : parameters.textures)
        textures.push_back({layout->getSlot(name), texture});
}

BoundParameterBlock::~BoundParameterBlock() = default;

BoundParameterBlock* BoundParameterBlock::defaultBlock()
{
    // One reference held for the life of the process, never released.
    static BoundParameterBlock* block = [] {
        auto* b = new BoundParameterBlock(MaterialParameters(), nullptr);
        // This extra reference keeps the count above zero when users release theirs, so the shared
        // block is not destroyed.
        b->addRef();
        return b;
    }();
    return block;
}

namespace {
// Forces the block into being during static initialization, not at its first use.
[[maybe_unused]] BoundParameterBlock* earlyDefault = BoundParameterBlock::defaultBlock();
}  // namespace

}  // namespace vorl
