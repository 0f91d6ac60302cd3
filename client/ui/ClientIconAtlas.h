// client::ClientIconAtlas: the icons the 3D view draws, as one texture that
// a page of the interface draws off screen. The page ("atlas://icon_atlas/
// icon_atlas.html" or the special one) calls handle_icon_list with its icon
// names and their pixel size; the atlas sizes its view to a grid of
// floor(sqrt(count)) columns and count / columns + 1 rows (each side rounded
// up to a multiple of 4), and every frame the page draws is copied, cell by
// cell, into the texture. Entities look icons up by name or by spec path.
//
//   atlas.init(renderer, &platform, [&] { /* bind the game's calls on the view */ });
//   host.createView("atlas://icon_atlas/icon_atlas.html", 8, 8, &atlas, false, "");
//   size_t i = atlas.findIconForSpec("/qv/units/land/tank/tank.json");  // "tank"
//   auto [u, v] = atlas.getIconUV(i);
//
// Bounds: an icon size of 1 to 512 pixels and an atlas of at most 8192
// pixels a side; a list outside them is refused (logged) and the old one
// stays.
//
// Threads: the main thread (the kit's callbacks and the page's call);
// lookups only read, so a list must not change while another thread looks
// up.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/ui/CoherentUI.h"
#include "client/ui/CoherentViewListener.h"
#include "ky/Ref.h"
#include "vorl/render/Texture.h"

namespace vorl {
class Platform;
namespace ren {
class Renderer;
}
}  // namespace vorl

namespace client {

class ClientIconAtlas : public CoherentViewListener {
public:
    static constexpr int32_t kMaxIconSize = 512;
    static constexpr int32_t kMaxSide = 8192;

    explicit ClientIconAtlas(std::string name = "IconAtlas");
    // Ends the view, if the kit still has it.
    ~ClientIconAtlas() override;

    // Throws std::runtime_error "dependencies cannot be null".
    void init(vorl::ren::Renderer* renderer, vorl::Platform* platform, std::function<void()> ready);
    // Ends the view and forgets the host; before the host goes.
    void detach(CoherentUI& host);

    void handleIconList(std::vector<std::string> names, int32_t iconSize);
    size_t findIcon(const std::string& name) const;
    // The icon of a spec path's base name: /qv/units/land/x/x.json gives x.
    size_t findIconForSpec(const std::string& specPath) const;
    // The cell's top-left texture coordinates: worked out once per icon
    // list and texture size, so a lookup is a load (entities ask every
    // frame).
    std::pair<float, float> getIconUV(size_t index) const
    {
        return index < cellUVs.size() ? cellUVs[index] : computeIconUV(index);
    }
    static std::string specBaseName(const std::string& specPath);

    void onViewCreated(Coherent::UI::View* view) override { kitView = view; }
    void onReadyForBindings(int32_t frame, const std::string& path, bool mainFrame) override;
    void createSurface(bool sharedMemory, int32_t width, int32_t height,
                       Coherent::UI::SurfaceResponse& response) override;
    void destroySurface(int32_t handle, bool sharedMemory) override;
    void onDraw(int32_t handle, bool sharedMemory, int32_t width, int32_t height) override;

    ky::Ref<vorl::Texture> getTexture() const { return texture; }
    Coherent::UI::View* getView() const { return kitView; }
    size_t getIconCount() const { return iconCount; }
    int32_t getIconSize() const { return iconSize; }
    size_t getColumns() const { return columns; }
    size_t getRows() const { return rows; }
    int32_t getWidth() const { return width; }
    int32_t getHeight() const { return height; }
    int32_t getDrawCount() const { return draws; }
    // Counts the changes of the cells' coordinates and size (a new list, a
    // new texture): what keeps records made from them knows when to make
    // them again.
    uint32_t getCellGeneration() const { return cellGeneration; }

private:
    std::pair<float, float> computeIconUV(size_t index) const;
    void updateCellUVs();

    Coherent::UI::View* kitView = nullptr;
    vorl::ren::Renderer* renderer = nullptr;
    vorl::Platform* platform = nullptr;
    std::function<void()> ready;
    std::unordered_map<int32_t, SharedMemorySegment> surfaces;
    std::vector<uint8_t> staging;  // the last frame, at its own pitch
    std::vector<uint8_t> texels;   // the texture's image, width x height
    ky::Ref<vorl::Texture> texture;
    size_t iconCount = 0;
    int32_t iconSize = 0;
    size_t columns = 0, rows = 0;
    int32_t width = 0, height = 0;
    std::map<std::string, size_t> indexMap;
    std::vector<std::pair<float, float>> cellUVs;  // computeIconUV of each icon
    int32_t draws = 0;  // frames copied into the texture
    uint32_t cellGeneration = 0;
};

}  // namespace client
