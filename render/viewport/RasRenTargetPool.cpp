/*
 * Keeps idle render targets for reuse, grouped by a key of size, formats and sRGB flag. A target
 * leaves the pool on acquire and comes back through release under the same key; rotate ages the
 * idle ones over two generations and frees those not taken again in time. A key size of 0 means
 * the scaled area, so setArea empties the pool when that size changes.
 */
#include "render/viewport/RasRenTargetPool.h"

#include <cmath>

#include "ky/Log.h"
#include "render/ras/Rasterizer.h"

namespace vorl {

namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

uint64_t fnv1a(const uint8_t* bytes, size_t size)
{
    uint64_t h = kFnvOffset;
    for (size_t i = 0; i < size; ++i) {
        h ^= bytes[i];
        h *= kFnvPrime;
    }
    return h;
}

// Little-endian bytes of a value, whatever the host's order.
template <class T>
uint64_t fnvOfValue(T value, size_t size)
{
    // The buffer limits size to 8. The value 0x0102 with size 4 is hashed as the bytes 02 01 00
    // 00.
    uint8_t bytes[8];
    uint64_t v = uint64_t(value);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(v >> (8 * i));
    return fnv1a(bytes, size);
}

// The shifts make the result depend on the order of folding, so swapping width and height
// generally changes the hash, which a plain XOR would not.
void fold(uint64_t& h, uint64_t v)
{
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 12) + (h >> 4);
}

// int(x) for x within int32, else nothing: NaN, infinities and overflow.
bool truncated(double x, int32_t& out)
{
    if (!std::isfinite(x) || x <= -2147483648.0 || x >= 2147483648.0)
        return false;
    out = int32_t(x);
    return true;
}

}  // namespace

uint64_t RenderTargetKeyHash::operator()(const RenderTargetKey& key) const
{
    uint64_t h = fnvOfValue(uint32_t(key.width), 4);
    fold(h, fnvOfValue(uint32_t(key.height), 4));
    fold(h, fnvOfValue(int64_t(key.colorFormat), 8));
    fold(h, fnvOfValue(int64_t(key.depthFormat), 8));
    fold(h, fnvOfValue(uint8_t(key.srgb ? 1 : 0), 1));
    return h;
}

RasRenTargetPool::RasRenTargetPool(ras::Rasterizer& rasterizer) : rasterizer(&rasterizer), current(8), previous(8)
{
    current.max_load_factor(1.0f);
    previous.max_load_factor(1.0f);
}

RasRenTargetPool::~RasRenTargetPool()
{
    flush();
}

void RasRenTargetPool::setArea(int32_t l, int32_t t, int32_t r, int32_t b, float s)
{
    int32_t w = 0, h = 0;
    int32_t x0, x1, y0, y1;
    // Edges are scaled and truncated one by one and then subtracted: from 1 to 4 at scale 0.5
    // gives 2 - 0 = 2, not the 1 that scaling the width 3 would give. Any failed check leaves the
    // size at 0 x 0.
    if (std::isfinite(s) && s > 0 && truncated(float(r) * s, x1) && truncated(float(l) * s, x0) &&
        truncated(float(b) * s, y1) && truncated(float(t) * s, y0) && int64_t(x1) - x0 > 0 &&
        int64_t(y1) - y0 > 0 && int64_t(x1) - x0 <= INT32_MAX && int64_t(y1) - y0 <= INT32_MAX) {
        w = x1 - x0;
        h = y1 - y0;
    }
    // NaN never equals itself; without the second test a NaN scale would count as a change, and
    // flush the pool, on every call.
    bool sameScale = s == scale || (std::isnan(s) && std::isnan(scale));
    bool changed = int64_t(r) - l != int64_t(right) - left || int64_t(b) - t != int64_t(bottom) - top ||
                   !sameScale || w != scaledWidth || h != scaledHeight;
    left = l;
    top = t;
    right = r;
    bottom = b;
    scale = s;
    scaledWidth = w;
    scaledHeight = h;
    if (changed) {
        flush();
        warned = false;
    }
}

void RasRenTargetPool::scaledSize(int32_t& width, int32_t& height) const
{
    width = scaledWidth;
    height = scaledHeight;
}

// Looks in the current generation, then the previous one, and creates a target only when both have
// none. A reused target still holds its old contents. Null means there is no usable size, and
// callers must handle it.
ky::Ref<ras::RenderTarget> RasRenTargetPool::acquire(const RenderTargetKey& key)
{
    std::vector<ky::Ref<ras::RenderTarget>>& entry = current[key];
    if (entry.empty())
        if (auto it = previous.find(key); it != previous.end() && !it->second.empty()) {
            entry.push_back(std::move(it->second.back()));
            it->second.pop_back();
        }
    if (!entry.empty()) {
        ky::Ref<ras::RenderTarget> target = std::move(entry.back());
        entry.pop_back();
        return target;
    }
    int32_t width = key.width != 0 ? key.width : scaledWidth;
    int32_t height = key.height != 0 ? key.height : scaledHeight;
    if (width <= 0 || height <= 0) {
        // A zero-size or broken area (or a negative key) would reach GL as
        // an incomplete framebuffer; the pass draws nothing instead.
        if (!warned)
            KY_LOG(Error) << "RasRenTargetPool: no render target of " << width << " x " << height
                          << " (area " << left << ", " << top << ", " << right << ", " << bottom << " at scale "
                          << scale << ")";
        warned = true;
        return nullptr;
    }
    const int32_t format = key.colorFormat;
    const bool srgb = key.srgb;
    return rasterizer->createRenderTarget(1, &format, &srgb, key.depthFormat, width, height, 1, 7);
}

void RasRenTargetPool::release(const RenderTargetKey& key, ky::Ref<ras::RenderTarget> target)
{
    if (!target)
        return;  // what a failed acquire gave
    current[key].push_back(std::move(target));
}

// Clearing first frees what was not taken since the last rotation, and the swap then leaves
// current empty. A target released once and never acquired again therefore goes at the second
// rotation.
void RasRenTargetPool::rotate()
{
    previous.clear();
    previous.swap(current);
}

// Drops only idle targets; one that is handed out lives on through its holder's reference.
void RasRenTargetPool::flush()
{
    previous.clear();
    current.clear();
}

size_t RasRenTargetPool::count(const Pool& pool)
{
    size_t n = 0;
    for (const auto& [key, targets] : pool)
        n += targets.size();
    return n;
}

size_t RasRenTargetPool::currentCount() const
{
    return count(current);
}

size_t RasRenTargetPool::previousCount() const
{
    return count(previous);
}

}  // namespace vorl
