// vorl::BoundParameterBlock: a material's parameters translated from names to
// the slots of one renderer vorl::ParameterLayout, ready to bind without any
// string work per draw. Built by vorl::Material::getBoundParameters and cached
// on the frozen material for the layout it was built for.
//
// Entries follow the name order of the material's maps (byte-wise ascending).
// A block never changes after construction, so finished blocks are read on
// any thread without locks.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ky/Counted.h"
#include "ky/Ref.h"

namespace vorl {

class ParameterLayout;
class Texture;
struct MaterialParameters;

class BoundParameterBlock : public ky::Counted {
public:
    struct Vector {
        int32_t slot;
        std::array<float, 4> value;
    };
    struct Matrix {
        int32_t slot;
        std::array<float, 16> value;
    };
    struct TextureEntry {
        int32_t slot;
        ky::Ref<Texture> texture;  // may be none
    };

    // With no layout the block stays empty.
    BoundParameterBlock(const MaterialParameters& parameters, ParameterLayout* layout);

    // The process-wide empty block that stands in for no material or no
    // layout; lives as long as the process.
    static BoundParameterBlock* defaultBlock();

    std::vector<Vector> vectors;
    std::vector<Matrix> matrices;
    std::vector<TextureEntry> textures;

protected:
    ~BoundParameterBlock() override;
};

}  // namespace vorl
