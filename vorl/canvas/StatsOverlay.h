// vorl::StatsOverlay: a block of statistics text (the frame rate and the
// profiler's report of the last frame, or its memory report) in the top
// right corner of the window, on a translucent black box, in a scene and
// viewport of its own drawn on top of the others. It makes its renderer
// instances itself; it does not use the canvas.
//
// The box grows with the widest line ever seen and never shrinks; its height
// follows the current line count. The title is drawn above the lines but not
// measured, so a long title runs past the box.
//
//   vorl::StatsOverlay overlay(renderer, {0, 0, 0, 0}, font);
//   overlay.title = "server";
//   overlay.provider = &profiler;
//   overlay.setRect({0, 0, width, height});
//   overlay.setVisible(true);
//   ... once a frame: overlay.update();
//
// A renderer that gives no scene, viewport or mesh factory (the windowed one,
// until it draws scenes) leaves the overlay with nothing to draw; every
// operation still works.
//
// Threads: the thread that owns the renderer and the provider.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "ky/Ref.h"
#include "vorl/fonts/Font.h"

namespace vorl {

class ProfilerDataProvider;
struct ProfileNode;

namespace ren {
class MeshInstance;
class Renderer;
class Scene;
class SceneInstance;
class SceneViewport;
}  // namespace ren

class StatsOverlay {
public:
    struct Rect {
        int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // pixels
    };

    // The renderer is borrowed and must outlive the overlay; `font` must not
    // be null. Hidden until setVisible(true).
    StatsOverlay(ren::Renderer* renderer, const Rect& rect, ky::Ref<Font> font);
    // Takes the viewport out of the renderer's list when visible.
    ~StatsOverlay();
    StatsOverlay(const StatsOverlay&) = delete;
    StatsOverlay& operator=(const StatsOverlay&) = delete;

    std::string title;                           // drawn above the statistics
    ProfilerDataProvider* provider = nullptr;    // borrowed; none: update only clears

    // Rebuilds the text from the provider's last frame; once a frame.
    void update();
    // Adds the viewport to, or removes it from, the drawn viewports; a
    // repeated call does nothing.
    void setVisible(bool visible);
    // The viewport's new place; texts and box follow at the next update.
    void setRect(const Rect& rect);

    bool isVisible() const { return visible; }
    float getMaxWidth() const { return maxWidth; }
    ren::SceneViewport* getViewport() const { return viewport.get(); }

private:
    void setProjection();
    // The memory report of a tree a reader has marked for it.
    void updateMemoryText(std::ostream& out, const ProfileNode& root);
    void addText(const std::string& text, float x, float y);

    ren::Renderer* renderer;  // borrowed
    Rect rect;
    ky::Ref<Font> font;
    ky::Ref<ren::Scene> scene;
    ky::Ref<ren::SceneViewport> viewport;
    ky::Ref<ren::MeshInstance> background;
    std::vector<ky::Ref<ren::SceneInstance>> texts;  // those of the last update
    float maxWidth = 0;  // pixels, the widest line so far
    bool visible = false;
};

}  // namespace vorl
