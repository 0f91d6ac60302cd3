/*
 * Lays the page's icons out as a grid and copies each frame the page draws into one texture.
 * handleIconList fixes the grid and resizes the view, the kit then asks for shared memory through
 * createSurface, and onDraw finds that memory by its handle and moves the cells across. Lookups
 * turn a name into an index and the index into texture coordinates, which are worked out again
 * whenever the list or the texture changes. init has to come before the first surface is asked
 * for.
 */
#include "client/ui/ClientIconAtlas.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "client/ui/kit/EventHandler.h"
#include "ky/Log.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/Texture.h"
#include "vorl/render/TextureFormat.h"

namespace client {

namespace {

// Integer division drops the remainder after the 3 is added: 150 gives 152, while 152 stays 152.
int32_t roundUp4(int64_t v) { return int32_t((v + 3) / 4 * 4); }

}  // namespace

ClientIconAtlas::ClientIconAtlas(std::string name) : CoherentViewListener(std::move(name)) {}

ClientIconAtlas::~ClientIconAtlas()
{
    if (kitView)
        kitView->destroy();
    kitView = nullptr;
    for (auto& [handle, segment] : surfaces)
        segment.release();
}

void ClientIconAtlas::init(vorl::ren::Renderer* r, vorl::Platform* p, std::function<void()> readyCallback)
{
    // Tested before anything is stored, so a refused call leaves the earlier pointers and callback
    // in place.
    if (!r || !p)
        throw std::runtime_error("dependencies cannot be null");
    renderer = r;
    platform = p;
    ready = std::move(readyCallback);
}

void ClientIconAtlas::detach(CoherentUI& host)
{
    if (kitView)
        kitView->destroy();
    kitView = nullptr;
    host.forgetListener(this);
    for (auto& [handle, segment] : surfaces)
        segment.release();
    // Emptied after the release, so the destructor finds no segment to release a second time.
    surfaces.clear();
}

std::string ClientIconAtlas::specBaseName(const std::string& specPath)
{
    const size_t slash = specPath.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    // The search starts behind the last slash, so dots in folder names do not count, and it stops
    // at the first dot: "/a.b/tank.v2.json" gives "tank".
    const size_t dot = specPath.find('.', start);
    return specPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
}

size_t ClientIconAtlas::findIcon(const std::string& name) const
{
    auto found = indexMap.find(name);
    // An unknown name gives 0, which is also the index of the first icon in a list, so a caller
    // cannot tell the two apart.
    return found == indexMap.end() ? 0 : found->second;
}

size_t ClientIconAtlas::findIconForSpec(const std::string& specPath) const { return findIcon(specBaseName(specPath)); }

std::pair<float, float> ClientIconAtlas::computeIconUV(size_t index) const
{
    if (iconCount == 0 || columns == 0)
        return {0.0f, 0.0f};
    // The real texture's size counts once there is one, the planned size before that. With 10
    // icons of 50 pixels the atlas is 152 x 200, and index 4 lies in column 1, row 1: u is 50/152
    // and v is 50/200.
    const float w = float(texture ? texture->width() : width), h = float(texture ? texture->height() : height);
    if (w <= 0 || h <= 0)
        return {0.0f, 0.0f};
    return {float(iconSize) * float(index % columns) / w, float(iconSize) * float(index / columns) / h};
}

void ClientIconAtlas::updateCellUVs()
{
    cellUVs.resize(iconCount);
    for (size_t i = 0; i < iconCount; ++i)
        cellUVs[i] = computeIconUV(i);
    ++cellGeneration;
}

void ClientIconAtlas::handleIconList(std::vector<std::string> names, int32_t size)
{
    const size_t count = names.size();
    size_t cols = count == 0 ? 0 : size_t(std::floor(std::sqrt(double(count))));
    // Ten icons give 3 columns and 10 / 3 + 1 = 4 rows; nine also give 4, the last one empty. An
    // empty list takes 0 for both and so never divides by zero columns.
    size_t rowCount = count == 0 ? 0 : count / cols + 1;
    const int64_t w = int64_t(cols) * size, h = int64_t(rowCount) * size;
    // The page's numbers size a view and a texture: within reason only.
    if (count > 0 && (size < 1 || size > kMaxIconSize || w > kMaxSide || h > kMaxSide)) {
        KY_LOG(Error) << "handle_icon_list error: " << count << " icons of " << size << " pixels do not fit an atlas of "
                      << kMaxSide << " pixels a side";
        return;
    }
    for (size_t i = 0; i < count; ++i)
        indexMap[names[i]] = i;
    iconCount = count;
    iconSize = size;
    columns = cols;
    rows = rowCount;
    width = roundUp4(w);
    height = roundUp4(h);
    updateCellUVs();
    if (kitView) {
        kitView->resize(width, height);
        kitView->redraw();
    }
}

void ClientIconAtlas::onReadyForBindings(int32_t, const std::string&, bool mainFrame)
{
    if (!mainFrame || !kitView)
        return;
    // The page's call is bound before ready runs, so the callback can add its own bindings to a
    // view that already takes the icon list.
    Coherent::UI::bindMethod(*kitView, "handle_icon_list", this, &ClientIconAtlas::handleIconList);
    if (ready)
        ready();
}

void ClientIconAtlas::createSurface(bool, int32_t w, int32_t h, Coherent::UI::SurfaceResponse& response)
{
    if (!renderer || !platform) {
        // Raised in the kit's own update, the error would end the frame: the
        // view gets no surface instead.
        KY_LOG(Error) << "call init before loading a scene.";
        response.signal(0);
        return;
    }
    // At least 8 pixels a side, so a view of zero size still gets memory. The byte count is
    // multiplied in 64 bits, since the product of two sides and 4 can exceed 32.
    const int32_t sw = std::max(8, w), sh = std::max(8, h);
    SharedMemorySegment segment = createSharedMemorySegment(
        "icon-atlas-" + std::to_string(sw) + "-" + std::to_string(sh), uint64_t(sw) * uint64_t(sh) * 4, response);
    if (segment.handle != 0)
        surfaces[segment.handle] = segment;
}

void ClientIconAtlas::destroySurface(int32_t handle, bool)
{
    auto found = surfaces.find(handle);
    if (found == surfaces.end()) {
        KY_LOG(Warn) << "ClientIconAtlas::DestroySurface() called for unregistered handle";
        return;
    }
    found->second.release();
    surfaces.erase(found);
}

void ClientIconAtlas::onDraw(int32_t handle, bool, int32_t frameWidth, int32_t frameHeight)
{
    auto found = surfaces.find(handle);
    if (found == surfaces.end()) {
        KY_LOG(Warn) << "ClientIconAtlas::OnDraw() called for unregistered handle";
        return;
    }
    SharedMemorySegment& segment = found->second;
    // The frame's rows are the frame's own width apart (the pitch), also
    // when the surface was made wider: a narrow atlas copies right.
    const uint64_t n = frameWidth > 0 && frameHeight > 0 ? uint64_t(frameWidth) * uint64_t(frameHeight) * 4 : 0;
    if (n == 0)
        return;
    // Reallocated only when the frame's byte count changes; otherwise the buffer is reused from
    // frame to frame.
    if (n != staging.size())
        staging.assign(size_t(n), 0);
    if (!segment.map())
        KY_LOG(Error) << "Unable to map handle for reading into buffer!";
    else
        std::memcpy(staging.data(), segment.view, size_t(std::min<uint64_t>(n, segment.size)));
    if (iconCount == 0)
        return;
    // A new list changes width and height, and the texture follows here at the next drawn frame.
    // If creation fails the pointer stays null, so the following frame tries again.
    if (!texture || texture->width() != width || texture->height() != height) {
        texture = renderer->getTextureFactory()->createTexture2D(vorl::TF_A8R8G8B8, width, height, 1,
                                                                 vorl::kTextureUsageContent, false, 0);
        updateCellUVs();  // the cells' coordinates follow the texture's size
        if (!texture) {
            KY_LOG(Error) << "Failed to create texture for icon atlas, texture size " << width << " x " << height;
            return;
        }
    }
    // The cells are gathered into the texture's own image, which goes up
    // whole: a small texture is packed into a shared one by the renderer,
    // which takes its pixels only whole (parts written before it is first
    // drawn would be lost).
    const size_t imageBytes = size_t(width) * size_t(height) * 4;
    if (texels.size() != imageBytes)
        texels.assign(imageBytes, 0);
    for (size_t i = 0; i < iconCount; ++i) {
        const int32_t x = int32_t(i % columns) * iconSize, y = int32_t(i / columns) * iconSize;
        // A frame of the size before the last list holds no such cell.
        if (x + iconSize > frameWidth || y + iconSize > frameHeight || x + iconSize > width || y + iconSize > height)
            continue;
        // Source and target rows have different pitches, so each row is copied by itself. For a
        // frame 160 wide and a texture 152 wide, row 1 starts at byte 640 in staging and at byte
        // 608 in texels.
        for (int32_t row = 0; row < iconSize; ++row)
            std::memcpy(texels.data() + (size_t(y + row) * size_t(width) + size_t(x)) * 4,
                        staging.data() + (size_t(y + row) * size_t(frameWidth) + size_t(x)) * 4, size_t(iconSize) * 4);
    }
    texture->setBits(0, texels.data(), width * 4, 0);
    ++draws;
}

}  // namespace client
