// The UI's brush editing of the selected planet: the mode switches (which
// turn the planet's brushes into editable previews and back into its
// source), the clipboard, a brush carried by the pointer, turning, scaling,
// lifting and flagging the selected brush with its mirrored twin, and the
// "planet_csg" message that tells the UI the list.
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/editor/SystemEditorBrush.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorView.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "vorl/geometry/ManifoldGeometry.h"

namespace client {

namespace {

// Pasted and new brushes come as a mirrored pair on a planet whose build
// mirrors its terrain and its brushes.
bool symmetric(const SystemEditorPlanet& p)
{
    // The builder and its config may both be absent, so each is tested before the symmetry type is
    // read. A planet without them counts as not symmetric, and its new brushes come single.
    return p.builder && p.builder->config && p.builder->config->symmetry_type == SYMMETRY_TerrainAndCsg;
}

// One change to a brush and to its mirrored twin alike, each then placed
// and rebuilt.
template <class Change>
void reshapeWithTwin(SystemEditorPlanet& p, SystemEditorBrush& b, Change change)
{
    // twinOf gives null for a brush without a twin, and the test in the loop skips that entry. The
    // callers therefore need no branch for single brushes.
    for (SystemEditorBrush* each : {&b, p.twinOf(b)})
        if (each) {
            // The order matters: the change edits the fields, the matrix is computed from those
            // fields, and the solid is rebuilt and drawn last. A rebuild before updateTransform
            // would work with the old placement.
            change(*each);
            each->updateTransform();
            each->rebuild();
        }
}

}  // namespace

// The gate for the brush commands: null unless a planet is selected and in brush editing mode.
// Callers return on null, so a command that arrives outside the mode changes nothing.
SystemEditorPlanet* SystemEditorView::csgPlanet() const
{
    return selectedPlanet && selectedPlanet->csgEditing ? selectedPlanet : nullptr;
}

// The list is made from the live brushes, not from the stored source, so it is right even when the
// source has not been written yet. The "selected" key is present only while a brush is selected;
// the UI must take its absence as no selection.
void SystemEditorView::sendPlanetCsg()
{
    SystemEditorPlanet* p = selectedPlanet;
    if (!p || !send)
        return;
    ky::Json csgs = ky::Json::makeObject();
    csgs.set("brushes", p->brushesToJson());
    ky::Json payload = ky::Json::makeObject();
    payload.set("index", ky::Json(double(selectedPlanetIndex)));
    payload.set("csgs", csgs);
    if (const SystemEditorBrush* b = p->selectedBrush())
        payload.set("selected", b->toJson());
    ky::Json m = ky::Json::makeObject();
    m.set("message_type", ky::Json("planet_csg"));
    m.set("payload", payload);
    send(m);
}

// The usual end of an edit: it stores the brushes in the planet's source and then tells the UI.
// Commands that leave the source alone call sendPlanetCsg by itself.
void SystemEditorView::refreshCsg(SystemEditorPlanet& p)
{
    p.setSourceJson(p.editsToJson());
    sendPlanetCsg();
}

void SystemEditorView::startEditPlanetCsg()
{
    // With nothing selected, the planet the active camera looks at becomes the selection, and it
    // stays selected even if editing does not start below.
    if (!selectedPlanet)
        if (CameraController* c = camera ? camera->activeController() : nullptr)
            selectedPlanet = planetOf(c->planet());
    SystemEditorPlanet* p = selectedPlanet;
    // The mode is entered only while the builder is idle, and only once. Entering again would load
    // the brushes from the source over those being edited.
    if (p && p->isBuildIdle() && !p->csgEditing) {
        if (p->editingMetalSpots)
            p->setMetalSpotEditing(false);
        p->csgEditing = true;
        p->loadBrushesFromSource();
        resetSelectedPlanetBuild();
        // Passing true for editing marks the new build as one that leaves the brushes to their
        // previews; otherwise they would be both in the terrain and in the previews.
        buildSelectedPlanet(true, true);
    }
    updatePlanetsReady();
}

void SystemEditorView::endEditPlanetCsg()
{
    SystemEditorPlanet* p = selectedPlanet;
    // Unlike the start, this uses the camera's planet without selecting it, so p and
    // selectedPlanet can differ from here on.
    if (!p)
        if (CameraController* c = camera ? camera->activeController() : nullptr)
            p = planetOf(c->planet());
    if (!p || !p->csgEditing)
        return;
    // Deselecting comes before the message, so the UI gets the full list with no "selected" entry.
    // Both happen even when the builder is busy; in that case the mode stays on and the brushes
    // are kept.
    p->deselectAllBrushes();
    sendPlanetCsg();
    if (p->isBuildIdle()) {
        // The brushes go into the source before they are dropped.
        p->setSourceJson(p->editsToJson());
        p->csgEditing = false;
        p->brushes.clear();
        grabbingBrush = false;
        // The reset and the build act on selectedPlanet, so p is put there for the two calls and
        // the former selection, possibly null, is restored afterwards.
        SystemEditorPlanet* kept = selectedPlanet;
        selectedPlanet = p;
        resetSelectedPlanetBuild();
        buildSelectedPlanet(true, false);
        selectedPlanet = kept;
    }
    updatePlanetsReady();
}

void SystemEditorView::deleteSelectedCsg()
{
    SystemEditorPlanet* p = csgPlanet();
    if (!p)
        return;
    // A mirrored pair shares one nonzero twin id, so deleting by that id removes both halves. Id 0
    // means no twin and must not be used for the deletion, as it would match every unpaired brush.
    const SystemEditorBrush* b = p->selectedBrush();
    if (b && b->twinId != 0)
        p->deleteBrushesWithTwinId(b->twinId);
    else
        p->deleteSelectedBrushes();
    refreshCsg(*p);
}

void SystemEditorView::copySelectedCsg()
{
    SystemEditorPlanet* p = csgPlanet();
    if (!p)
        return;
    const SystemEditorBrush* b = p->selectedBrush();
    // Copying with no brush selected empties the clipboard, and a later paste then does nothing.
    brushClipboard = b ? std::make_unique<BrushDescription>(BrushDescription::of(*b)) : nullptr;
}

// Casts the pointer's ray at the planet of the active camera, which is not looked up from the
// selection. On failure neither hit nor eye is written, so callers must test the result before
// using them.
bool SystemEditorView::cursorOnPlanetSurface(ky::Vec3<float>& hit, ky::Vec3<float>* eye) const
{
    CameraController* c = camera ? camera->activeController() : nullptr;
    CameraPlanet* planet = c ? c->planet() : nullptr;
    if (!planet)
        return false;
    // The camera's rays are in its controller's frame: the planet's.
    const ky::Ray ray = camera->screenPointToRay(camera->pointerCurrent);
    const std::optional<PlanetRayHit> at = planet->rayCast(ray, 0, 0);
    if (!at)
        return false;
    hit = at->position;
    if (eye)
        *eye = ray.origin;
    return true;
}

void SystemEditorView::pasteCsg()
{
    SystemEditorPlanet* p = csgPlanet();
    if (!p || !brushClipboard)
        return;
    // Keeps the brush's offset from the surface point it was placed on, since the ground may be
    // higher or lower at the new spot. Copied at distance 500 with height 510 and pasted at
    // distance 520, it gets 510 - 500 + 520 = 530, still 10 above. The clipboard takes the new
    // position and height together, so the next paste starts from a matching pair.
    const float d = ky::length(brushClipboard->position);
    const float h = brushClipboard->height;
    ky::Vec3<float> hit;
    if (!cursorOnPlanetSurface(hit))
        return;
    brushClipboard->position = hit;
    brushClipboard->height = h - d + ky::length(hit);
    p->addBrush(*brushClipboard, symmetric(*p));
    refreshCsg(*p);
}

// Replaces whatever brush is being carried with one made from the UI's text. All checks come
// first, so a description that does not parse, is incomplete or has no loadable spec leaves the
// carried brush and the clipboard as they were.
void SystemEditorView::setTargetBrushDescription(const std::string& text)
{
    SystemEditorPlanet* p = csgPlanet();
    if (!p)
        return;
    ky::Json description;
    try {
        description = ky::Json::parse(text);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "systemEditor.set_target_brush_description: the description is not JSON: " << e.what();
        return;
    }
    description = normalizeBrushDescription(description);
    if (!isCompleteBrushDescription(description))
        return;
    {
        // A temporary brush that never joins the planet's list. It exists to resolve the spec name
        // and to apply the defaults and limits of fromJson; its fields then become the clipboard
        // record.
        const SystemEditorBrush made(*p, description);
        if (made.isInert()) {
            KY_LOG(Error) << "systemEditor.set_target_brush_description: no brush spec loads from \""
                          << description.get("spec").toString() << "\"";
            return;
        }
        if (grabbingBrush)
            p->deleteSelectedBrushes();
        brushClipboard = std::make_unique<BrushDescription>(BrushDescription::of(made));
    }
    // The zero position is what grabSelectedCsg will save, and releaseCsg reads that as nothing to
    // go back to. A new brush has no earlier place.
    brushClipboard->position = {0, 0, 0};
    brushClipboard->height = 0;
    p->addBrush(*brushClipboard, symmetric(*p));
    if (SystemEditorBrush* b = p->selectedBrush()) {
        // Held must be set before the rebuild, which then draws nothing. The brush stays hidden
        // until setPosition gives it a surface point.
        b->held = true;
        b->rebuild();
    }
    grabSelectedCsg();
    sendPlanetCsg();
}

void SystemEditorView::rotateSelectedCsg(float radians)
{
    SystemEditorPlanet* p = csgPlanet();
    SystemEditorBrush* b = p ? p->selectedBrush() : nullptr;
    if (!b)
        return;
    // The angle is added to the present rotation and not wrapped to one turn: 6 and then 1 gives 7
    // radians.
    reshapeWithTwin(*p, *b, [radians](SystemEditorBrush& each) { each.rotation += radians; });
    refreshCsg(*p);
}

void SystemEditorView::scaleSelectedCsg(float x, float y, float z)
{
    SystemEditorPlanet* p = csgPlanet();
    SystemEditorBrush* b = p ? p->selectedBrush() : nullptr;
    if (!b)
        return;
    reshapeWithTwin(*p, *b, [x, y, z](SystemEditorBrush& each) {
        // A brush scaled to nothing (or below) could never be seen or
        // picked again.
        const ky::Vec3<float> s = each.scale + ky::Vec3<float>{x, y, z};
        // The amounts are added, not multiplied, and each axis is limited by itself. A scale of
        // 0.5 changed by -0.6 would be -0.1 and becomes 0.01.
        each.scale = {std::max(s.x, SystemEditorBrush::kMinScale), std::max(s.y, SystemEditorBrush::kMinScale),
                      std::max(s.z, SystemEditorBrush::kMinScale)};
    });
    refreshCsg(*p);
}

void SystemEditorView::moveVerticallySelectedCsg(float amount)
{
    SystemEditorPlanet* p = csgPlanet();
    SystemEditorBrush* b = p ? p->selectedBrush() : nullptr;
    if (!b)
        return;
    // Both halves take the same sign: height is applied before the reflection in the matrix, so
    // the mirrored twin also moves away from the planet when the amount is positive.
    reshapeWithTwin(*p, *b, [amount](SystemEditorBrush& each) { each.height += amount; });
    refreshCsg(*p);
}

// Starts the carrying and saves the place to return to. followCursorWithBrush moves the brush from
// then on, until releaseCsg gives it up or placeSelectedCsg accepts it.
void SystemEditorView::grabSelectedCsg()
{
    SystemEditorPlanet* p = csgPlanet();
    if (!p)
        return;
    grabbingBrush = true;
    if (SystemEditorBrush* b = p->selectedBrush())
        b->grabPosition = b->position;
}

void SystemEditorView::releaseCsg()
{
    SystemEditorPlanet* p = csgPlanet();
    if (!p || !grabbingBrush)
        return;
    grabbingBrush = false;
    SystemEditorBrush* b = p->selectedBrush();
    // A saved position of (0, 0, 0) marks a brush that was never placed, so there is nothing to
    // restore.
    if (b && !(b->grabPosition == ky::Vec3<float>{0, 0, 0}))
        b->setPosition(b->grabPosition);
    refreshCsg(*p);
}

// Accepts the brush where followCursorWithBrush last put it; only the carrying ends and the result
// is stored.
void SystemEditorView::placeSelectedCsg()
{
    SystemEditorPlanet* p = csgPlanet();
    if (!p)
        return;
    grabbingBrush = false;
    refreshCsg(*p);
}

// The member pointer lets the four setters below share one path. The flag is set before the
// rebuild so that the preview is drawn with the new value.
void SystemEditorView::setSelectedCsgFlag(bool SystemEditorBrush::*flag, bool on, bool rebuild)
{
    SystemEditorPlanet* p = csgPlanet();
    SystemEditorBrush* b = p ? p->selectedBrush() : nullptr;
    if (!b)
        return;
    b->*flag = on;
    if (rebuild)
        b->rebuild();
    sendPlanetCsg();
}

// Pathable and mergeable change how the preview draws; flooded and
// no-features only what is written.
void SystemEditorView::setPathableCsg(bool on) { setSelectedCsgFlag(&SystemEditorBrush::pathable, on, true); }
void SystemEditorView::setMergeableCsg(bool on) { setSelectedCsgFlag(&SystemEditorBrush::mergeable, on, true); }
void SystemEditorView::setFloodedCsg(bool on) { setSelectedCsgFlag(&SystemEditorBrush::flooded, on, false); }
void SystemEditorView::setNoFeaturesCsg(bool on) { setSelectedCsgFlag(&SystemEditorBrush::no_features, on, false); }

void SystemEditorView::disconnectCsgTwin()
{
    SystemEditorPlanet* p = csgPlanet();
    SystemEditorBrush* b = p ? p->selectedBrush() : nullptr;
    if (!b || b->twinId == 0)
        return;
    // The id is kept in a local and the selected brush leaves the pair before the deletion. With a
    // pair of id 7, the selected brush becomes 0 and deleting id 7 removes the other half alone;
    // in the other order both would go.
    const int32_t twin = b->twinId;
    b->twinId = 0;
    p->deleteBrushesWithTwinId(twin);
    sendPlanetCsg();
}

void SystemEditorView::pickBrushAtCursor()
{
    SystemEditorPlanet* p = csgPlanet();
    ky::Vec3<float> hit, eye;
    if (!p || !cursorOnPlanetSurface(hit, &eye))
        return;
    const float radius = p->params ? p->params->radius : 0.0f;
    // Brushes may lie below the ground, so hits behind the surface point count too, up to one
    // radius less 1 further. With the surface 1000 away and a radius of 500, the limit is 1499,
    // which keeps brushes on the far side out of reach.
    const float limit = ky::length(hit - eye) + radius - 1;
    const ky::Ray ray = camera->screenPointToRay(camera->pointerCurrent);
    SystemEditorBrush* best = nullptr;
    float bestT = std::numeric_limits<float>::infinity();
    std::vector<vorl::TaggedTriangleHit> hits;
    for (const std::unique_ptr<SystemEditorBrush>& b : p->brushes) {
        // A mirrored twin is passed over, so a pair is picked through its unmirrored half. A brush
        // with an empty triangle tree has nothing to hit.
        if (b->mirrored || b->geometry.triangleTree.nodes.empty())
            continue;
        hits.clear();
        vorl::rayCastTriangleTree(b->geometry.triangleTree, 0, ray, b->geometry, hits);
        // The nearest hit over all brushes wins; bestT starts at infinity so that the first hit
        // within the limit is taken.
        for (const vorl::TaggedTriangleHit& h : hits)
            if (h.hit.t < limit + 0.0001f && h.hit.t < bestT) {
                bestT = h.hit.t;
                best = b.get();
            }
    }
    if (!best)
        return;
    p->deselectAllBrushes();
    if (!best->selected) {
        best->selected = true;
        best->rebuild();
    }
    sendPlanetCsg();
}

void SystemEditorView::followCursorWithBrush()
{
    SystemEditorPlanet* p = csgPlanet();
    CameraController* c = camera ? camera->activeController() : nullptr;
    if (!p || !grabbingBrush || !c || c->getKind() != kCameraPlanet)
        return;
    ky::Vec3<float> hit;
    if (!cursorOnPlanetSurface(hit))
        return;
    SystemEditorBrush* b = p->selectedBrush();
    if (!b)
        return;
    // Both halves get the same point: the twin's matrix adds the reflection, so mirroring the
    // point here would cancel it.
    b->setPosition(hit);
    if (SystemEditorBrush* twin = p->twinOf(*b))
        twin->setPosition(hit);
    // The source follows the brush as it moves, but no message goes out; the UI gets the list when
    // the brush is released or placed.
    p->setSourceJson(p->editsToJson());
}

}  // namespace client
