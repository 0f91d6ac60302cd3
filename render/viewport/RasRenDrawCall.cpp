/*
 * Digests a parameter block's slots and values into 64 bits for sorting, and compares two blocks
 * entry by entry for an exact answer. Equal blocks give equal keys, but unequal ones can collide,
 * so matching keys have to be confirmed with sameParameterContent.
 */
#include "render/viewport/RasRenDrawCall.h"

#include <cstring>

#include "vorl/resources/BoundParameterBlock.h"

namespace vorl {

namespace {

// Takes the running digest and returns it extended, so calls chain and the order of the bytes
// matters.
uint64_t mix(uint64_t h, const void* data, size_t size)
{
    // FNV-1a over the bytes: a digest to group by, never trusted alone.
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

uint64_t parameterContentKey(const BoundParameterBlock* block)
{
    if (!block)
        return 0;
    // FNV-1a's 64-bit starting value; a block without entries keeps it and so differs from the 0
    // of a null block.
    uint64_t h = 14695981039346656037ull;
    for (const BoundParameterBlock::Vector& v : block->vectors) {
        h = mix(h, &v.slot, sizeof v.slot);
        h = mix(h, v.value.data(), sizeof v.value);
    }
    for (const BoundParameterBlock::Matrix& m : block->matrices) {
        h = mix(h, &m.slot, sizeof m.slot);
        h = mix(h, m.value.data(), sizeof m.value);
    }
    for (const BoundParameterBlock::TextureEntry& t : block->textures) {
        // The address stands for the texture: two textures with equal pixels give different keys.
        const Texture* texture = t.texture.get();
        h = mix(h, &t.slot, sizeof t.slot);
        h = mix(h, &texture, sizeof texture);
    }
    // 0 stays "none computed".
    return h ? h : 1;
}

bool sameParameterContent(const BoundParameterBlock* a, const BoundParameterBlock* b)
{
    if (a == b)
        return true;
    // Equal counts let the loops below index both blocks with one i. Entries are compared by
    // position, so the same slots in another order count as different.
    if (!a || !b || a->vectors.size() != b->vectors.size() || a->matrices.size() != b->matrices.size() ||
        a->textures.size() != b->textures.size())
        return false;
    // Bytes, not floats: a NaN equals itself here, and -0 differs from 0,
    // as the shader would tell them apart.
    for (size_t i = 0; i < a->vectors.size(); ++i)
        if (a->vectors[i].slot != b->vectors[i].slot ||
            std::memcmp(a->vectors[i].value.data(), b->vectors[i].value.data(), sizeof a->vectors[i].value) != 0)
            return false;
    for (size_t i = 0; i < a->matrices.size(); ++i)
        if (a->matrices[i].slot != b->matrices[i].slot ||
            std::memcmp(a->matrices[i].value.data(), b->matrices[i].value.data(), sizeof a->matrices[i].value) != 0)
            return false;
    for (size_t i = 0; i < a->textures.size(); ++i)
        if (a->textures[i].slot != b->textures[i].slot || a->textures[i].texture.get() != b->textures[i].texture.get())
            return false;
    return true;
}

}  // namespace vorl
