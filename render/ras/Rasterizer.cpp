/*
 * Totals GPU bytes under one mutex, shares full-screen scratch targets between callers, and hashes
 * description bytes into the keys that RasterizerImpl's state caches use. The tracker joins
 * category and kind into one key, and report splits it again to build a label from the names table
 * and kindLabel. A scratch target is made on first request through the virtual getBackBufferSize
 * and createRenderTarget, then served from the map until that is cleared.
 */
#include "render/ras/Rasterizer.h"

#include "vorl/render/TextureFormat.h"

namespace vorl::ras {

RasterizerMemoryTracker::RasterizerMemoryTracker()
{
    static const char* const kNames[] = {
        "Uncategorized", "Trash", "Virtual Texture", "Virtual Texture Atlas", "Virtual Texture PageMap",
        "Shadow Map", "Render Target", "Depth Buffer", "Character Bitmap", "PNG-sourced texture",
        "Batch Transform", "Batch Transform Index", nullptr, "UI", "Lighting", "Particles", "Planet", "Debug",
    };
    for (int32_t id = 0; id < int32_t(sizeof kNames / sizeof kNames[0]); ++id)
        if (kNames[id])
            names[id] = kNames[id];
}

void RasterizerMemoryTracker::add(uint64_t key, int64_t bytes)
{
    std::lock_guard<std::mutex> hold(mutex);
    totals[key] += bytes;
}

void RasterizerMemoryTracker::remove(uint64_t key, int64_t bytes)
{
    std::lock_guard<std::mutex> hold(mutex);
    auto it = totals.find(key);
    if (it == totals.end())
        return;
    it->second -= bytes;
    // With 100 bytes recorded, removing 150 erases the key; the excess is not carried over, so a
    // later add of 30 gives 30.
    if (it->second <= 0)
        totals.erase(it);
}

void RasterizerMemoryTracker::setCategoryName(int32_t id, std::string name)
{
    std::lock_guard<std::mutex> hold(mutex);
    names[id] = std::move(name);
}

const char* RasterizerMemoryTracker::kindLabel(uint32_t kind)
{
    switch (kind) {
    case MemoryTexture2D: return "2D Texture";
    case MemoryCubemap: return "Cubemap";
    case MemoryTexture3D: return "3D Texture";
    case MemoryVertexBuffer: return "Vertex Buffer";
    case MemoryIndexBuffer: return "Index Buffer";
    case MemoryTextureBuffer: return "Texture Buffer";
    case MemoryCompressedTexture2D: return "Compressed 2D Texture";
    case MemoryCompressedCubemap: return "Compressed Cubemap";
    default: return "Unknown";
    }
}

std::vector<std::pair<std::string, int64_t>> RasterizerMemoryTracker::report()
{
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<std::pair<std::string, int64_t>> out;
    for (const auto& [key, bytes] : totals) {
        if (bytes == 0)
            continue;
        // Key 0x0000000D00000003 splits into category 13 and kind 3: "UI : Vertex Buffer" under
        // the built-in names.
        auto name = names.find(int32_t(key >> 32));
        std::string label = name != names.end() ? name->second + " : " : std::string("Unnamed Category : ");
        out.emplace_back(label + kindLabel(uint32_t(key)), bytes);
    }
    return out;
}

int64_t RasterizerMemoryTracker::total(uint64_t key)
{
    std::lock_guard<std::mutex> hold(mutex);
    auto it = totals.find(key);
    return it == totals.end() ? 0 : it->second;
}

Rasterizer::Rasterizer() = default;

Rasterizer::~Rasterizer()
{
    // The tracker is declared after scratchTargets and so would be destroyed first; clearing here
    // drops these references while it still exists.
    scratchTargets.clear();
}

ky::Ref<RenderTarget> Rasterizer::getScratchRenderTarget(int32_t id, int32_t shift)
{
    // Id 3 with shift 1 gives 0x301; shifts from 0 to 255 keep the keys of different ids apart.
    uint32_t key = (uint32_t(id) << 8) + uint32_t(shift);
    auto it = scratchTargets.find(key);
    if (it != scratchTargets.end())
        return it->second;
    int32_t w = 0, h = 0;
    getBackBufferSize(w, h);
    w >>= shift;
    h >>= shift;
    if (w <= 0 || h <= 0)
        return nullptr;
    const int32_t format = TF_X8R8G8B8;
    const bool srgb = true;
    ky::Ref<RenderTarget> target = createRenderTarget(1, &format, &srgb, TF_D24S8, w, h, 1, 7);
    // A failed creation is not stored, so the next request tries again.
    if (target)
        scratchTargets[key] = target;
    return target;
}

// Mixes an FNV-1a hash of each 8-byte block into the result, then one of each leftover byte: 20
// bytes make two blocks and four single steps. Padding counts like any other byte, and size 0
// gives 0.
uint64_t descriptionHash(const void* data, size_t size)
{
    auto fnv = [](const uint8_t* p, size_t n) {
        uint64_t x = 0xCBF29CE484222325ull;
        for (size_t i = 0; i < n; ++i) {
            x ^= p[i];
            x *= 0x100000001B3ull;
        }
        return x;
    };
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint64_t h = 0;
    size_t i = 0;
    for (; i + 8 <= size; i += 8)
        h ^= fnv(bytes + i, 8) + 0x9E3779B97F4A7C15ull + (h << 12) + (h >> 4);
    for (; i < size; ++i)
        h ^= fnv(bytes + i, 1) + 0x9E3779B97F4A7C15ull + (h << 12) + (h >> 4);
    return h;
}

}  // namespace vorl::ras
