// vorl::RasRenTargetPool: the temporary render targets of one scene viewport.
// A pass borrows a target for part of a frame (acquire) and gives it back
// (release); targets given back are handed out again by exact key, so a
// steady frame makes no render targets at all.
//
// Two pools: the current one holds what was given back this frame, the
// previous one what was given back in the frame before and not taken since.
// rotate, at the end of the viewport's render, drops the previous pool's
// targets and makes the current pool the previous one. A target given back in
// frame N can be taken again in frame N or N + 1; after that it is released.
//
// A key's width or height of 0 means the viewport's scaled width or height:
// int(right * scale) - int(left * scale), and the same for top and bottom.
// setArea empties both pools whenever that size or the scale changes, so a
// target made for the old size is never handed out after it.
//
// The viewport's part: setArea from its setRect and its resolution-scale
// check, rotate at the end of its render; passes call acquire and release
// (shadow maps, light distance fields and virtual texture feedback, none of
// them built yet).
//
// Threads: the render thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ky/Ref.h"
#include "render/ras/RenderTarget.h"
#include "vorl/render/TextureFormat.h"

namespace vorl {

namespace ras {
class Rasterizer;
}

struct RenderTargetKey {
    int32_t width = 0;   // pixels; 0: the viewport's scaled width
    int32_t height = 0;  // pixels; 0: the viewport's scaled height
    int32_t colorFormat = TF_A8R8G8B8;
    int32_t depthFormat = TF_D0;  // TF_D0 for none
    bool srgb = false;            // of the one colour attachment

    friend bool operator==(const RenderTargetKey&, const RenderTargetKey&) = default;
};

// FNV-1a 64 of the width's four bytes, then each further field's FNV-1a
// (formats widened to 64 bits with their sign, the flag one byte) folded in
// as h ^= v + 0x9E3779B97F4A7C15 + (h << 12) + (h >> 4).
struct RenderTargetKeyHash {
    uint64_t operator()(const RenderTargetKey& key) const;
};

class RasRenTargetPool {
public:
    explicit RasRenTargetPool(ras::Rasterizer& rasterizer);
    ~RasRenTargetPool();
    RasRenTargetPool(const RasRenTargetPool&) = delete;
    RasRenTargetPool& operator=(const RasRenTargetPool&) = delete;

    // The viewport's rectangle in pixels and its resolution scale. Empties
    // both pools when the rectangle's size, the scale or the scaled size
    // changed.
    void setArea(int32_t left, int32_t top, int32_t right, int32_t bottom, float scale);

    // A target of that key: one given back this frame or the frame before,
    // else a new one (one colour attachment, one level, filter flags 7),
    // which is not pooled until it is given back. Empty when the rasterizer
    // makes none, or when the size is not positive (a zero-size or
    // non-finite area, a negative key size): logged once per area.
    ky::Ref<ras::RenderTarget> acquire(const RenderTargetKey& key);
    // Back into the current pool under the key it was acquired with.
    void release(const RenderTargetKey& key, ky::Ref<ras::RenderTarget> target);
    // End of the viewport's render.
    void rotate();
    // Releases every pooled target, the previous pool's first.
    void flush();

    // The size a key of width and height 0 gets; 0 × 0 when the area gives
    // no usable size.
    void scaledSize(int32_t& width, int32_t& height) const;
    // Targets waiting in the current and the previous pool.
    size_t currentCount() const;
    size_t previousCount() const;

private:
    using Pool = std::unordered_map<RenderTargetKey, std::vector<ky::Ref<ras::RenderTarget>>, RenderTargetKeyHash>;
    static size_t count(const Pool& pool);

    ras::Rasterizer* rasterizer;
    Pool current;
    Pool previous;
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // pixels
    float scale = 1;
    int32_t scaledWidth = 0, scaledHeight = 0;
    bool warned = false;  // an unusable size was logged for this area
};

}  // namespace vorl
