/*
 * Keeps a title and the latest profiler text in the top right corner of a viewport, over a box
 * stretched from one unit square. The constructor makes the scene, the viewport and the box once;
 * update then drops the old text instances, formats the provider's last frame into one string,
 * splits it into lines, places them and fits the box to them. The rect feeds both the projection
 * and the layout, so the two agree only while they read the same value. Scene, viewport and box
 * may each be null and are tested before use. Hiding only unlists the viewport: update does the
 * same work either way.
 */
#include "vorl/canvas/StatsOverlay.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <utility>

#include "ky/Mat4.h"
#include "ky/Ticks.h"
#include "vorl/canvas/MeshBuilder.h"
#include "vorl/profiler/ProfileNode.h"
#include "vorl/profiler/ProfilerDataProvider.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"

namespace vorl {

namespace {

constexpr float kMargin = 4;              // pixels between the text and the window's or box's edge
constexpr int32_t kOverlayMemoryCategory = 13;

// Sets only the diagonal and relies on a default Mat4 being the identity, as the identity matrices
// below do.
ky::Mat4 scaling(float x, float y, float z)
{
    ky::Mat4 m;
    m.m[0] = x;
    m.m[5] = y;
    m.m[10] = z;
    return m;
}

}  // namespace

StatsOverlay::StatsOverlay(ren::Renderer* renderer, const Rect& rect, ky::Ref<Font> font)
    : renderer(renderer), rect(rect), font(std::move(font))
{
    scene = renderer->createScene();
    viewport = renderer->createSceneViewport(rect.x0, rect.y0, rect.x1, rect.y1, scene.get());
    setProjection();
    if (viewport)
        viewport->setColor({0, 0, 0, 0});

    // The unit square, placed and stretched over the text at each update.
    MeshBuilder builder(renderer->getMeshFactory(), true, 0, kOverlayMemoryCategory);
    Material material = MaterialData::create("solid_unlit_transparent_nohdr");
    material.setVector("Color", {0, 0, 0, 0.75f});
    builder.setMaterial(material);
    const ky::Color4b white{255, 255, 255, 255};
    const MeshBuilderVertex a{{0, 0, -0.1f}, white, {0, 0}};
    const MeshBuilderVertex b{{1, 0, -0.1f}, white, {1, 0}};
    const MeshBuilderVertex c{{1, 1, -0.1f}, white, {1, 1}};
    const MeshBuilderVertex d{{0, 1, -0.1f}, white, {0, 1}};
    // Both triangles share the diagonal from a to c and run the same way round, so together they
    // cover the square once.
    builder.addTriangle(a, b, c);
    builder.addTriangle(c, d, a);
    builder.flush();
    if (scene && !builder.getMeshes().empty()) {
        const ky::Mat4 identity;
        background = scene->createMeshInstance(builder.getMeshes()[0].get(), nullptr, &identity, 0);
        // Beneath the texts, which keep draw order 0.
        if (background)
            background->setDrawOrder(-1);
    }
}

StatsOverlay::~StatsOverlay()
{
    if (visible && viewport)
        renderer->removeViewport(viewport.get());
}

// Maps one scene unit to one pixel, with the origin at the bottom left and y growing upwards,
// which the layout in update counts on.
void StatsOverlay::setProjection()
{
    if (viewport)
        viewport->setProjection(ky::Mat4::orthographic(renderer->queryCapability(0, 0, 0), 0,
                                                       float(rect.x1 - rect.x0), 0, float(rect.y1 - rect.y0), -1, 1));
}

void StatsOverlay::updateMemoryText(std::ostream& out, const ProfileNode& root)
{
    writeMemoryReport(out, root, 0);
    out << '\n';
}

void StatsOverlay::addText(const std::string& text, float x, float y)
{
    if (!scene)
        return;
    const ky::Mat4 identity;
    if (ky::Ref<ren::TextInstance> t = scene->createTextInstance({x, y, 0}, {1, 0, 0}, {0, 1, 0}, text, font.get(),
                                                                  {1, 1, 1, 1}, &identity, 0))
        texts.push_back(std::move(t));
}

void StatsOverlay::update()
{
    // Runs before the provider is looked at, so a missing provider or frame leaves no stale text
    // in the scene.
    for (const ky::Ref<ren::SceneInstance>& t : texts)
        t->removeFromScene();
    texts.clear();
    if (!provider)
        return;
    const ProfileNode* root = provider->lastFrame();
    if (!root)
        return;

    std::ostringstream text;
    if (root->memoryView != 0) {
        updateMemoryText(text, *root);
    } else {
        const float scale = provider->frameScale();
        // The scale turns the root's time into the time of one frame: 0.5 s at a scale of 0.05 is
        // 0.025 s, printed as " 40.0fps, ". No newline follows, so the rate shares a line with the
        // start of the node report.
        const double frameSeconds = ky::ticksToSeconds(int64_t(root->time)) * scale;
        char rate[64];
        std::snprintf(rate, sizeof rate, "%5.1ffps, ", 1.0 / frameSeconds);
        text << rate;
        writeProfileNode(text, *root, 0, scale);
        text << '\n';
    }

    // Only parts ended by a newline are lines.
    std::vector<std::string> lines;
    const std::string all = text.str();
    // An empty part between two newlines is kept as a blank line: "a\n\nb\n" gives "a", "" and
    // "b". Without its last newline the "b" would be lost, which is why both reports above end
    // with one.
    for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(all.substr(start, end - start));
    float width = 0;
    for (const std::string& line : lines)
        width = std::max(width, font->measureText(line));
    maxWidth = std::max(maxWidth, width);

    const float w = maxWidth;
    const float W = float(rect.x1 - rect.x0);
    const float H = float(rect.y1 - rect.y0);
    const float x = W - kMargin - w;
    // These are baselines, not top edges. With H 600, ascent 15 and line height 20, the title sits
    // at 581 and the first line at 561.
    float y = H - kMargin - font->ascent;
    addText(title, x, y);
    for (const std::string& line : lines) {
        y -= font->lineHeight;
        // A blank line still moves y down but needs no text instance.
        if (!line.empty())
            addText(line, x, y);
    }

    // The extra line is the title. Three lines of height 20 give h 80; with w 200 in an 800 by 600
    // window the box starts at (592, 512), measures 208 by 88 and so ends exactly in the corner.
    const float h = float(lines.size() + 1) * font->lineHeight;
    if (background)
        background->setTransform(ky::Mat4::fromTranslation({W - w - 2 * kMargin, H - h - 2 * kMargin, 0}) *
                                 scaling(w + 2 * kMargin, h + 2 * kMargin, 1));
}

void StatsOverlay::setVisible(bool v)
{
    if (v == visible)
        return;
    if (viewport) {
        if (v)
            renderer->addViewport(viewport.get());
        else
            renderer->removeViewport(viewport.get());
    }
    // Set even without a viewport, so isVisible reports what was asked for.
    visible = v;
}

void StatsOverlay::setRect(const Rect& r)
{
    if (viewport)
        viewport->setRect(r.x0, r.y0, r.x1, r.y1);
    // Must come before setProjection, which reads the stored rect.
    rect = r;
    setProjection();
    if (visible && viewport)
        renderer->addViewport(viewport.get());
}

}  // namespace vorl
