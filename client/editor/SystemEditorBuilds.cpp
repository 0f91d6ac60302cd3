// The editor view's previews and builds: whether a request needs a new
// build at all, the limit of 16 planets holding builds, resets, removal and
// replacing the whole system.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/editor/SystemEditorJson.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorView.h"
#include "ky/Log.h"
#include "planet/PlanetBP.h"

namespace client {

// Brings the selected planet to the wanted state with as little work as possible. buildStatus is 0
// for no build, 1 for a preview and 2 for a full build; a new terrain is installed only when there
// is none or it is out of date.
void SystemEditorView::buildSelectedPlanet(bool full, bool editing)
{
    SystemEditorPlanet* p = selectedPlanet;
    if (!p)
        return;
    // A new build from here on leaves the brushes to the previews.
    p->buildForBrushEditing = editing;
    // An archetype without terrain never gets a full build: the request is lowered to a preview,
    // and status 1 then counts as what was asked for.
    const bool wantFull = full && archetypeHasTerrain(p->params.get());
    // Settled means a build exists, its terrain is current and its kind is the wanted one. Status
    // 1 with a full request is not settled, even with current terrain.
    const bool settled = p->buildStatus != 0 && !p->terrainDirty && wantFull == (p->buildStatus == 2);
    if (!settled) {
        const size_t building = size_t(std::count_if(world.planets.begin(), world.planets.end(),
                                                     [](const SystemEditorPlanet* q) { return q->buildStatus != 0; }));
        // The count is taken before this request changes any status, so a planet without a build
        // is admitted at 15 holders and refused at 16.
        if (building >= kMaxBuilds) {
            // Refused, not queued: the UI asks again once a planet is reset.
            KY_LOG(Warn) << "system editor: planet \"" << (p->config ? p->config->name : std::string())
                            << "\" is not built: " << building << " planets already hold builds (at most "
                            << kMaxBuilds << ")";
            updatePlanetsReady();
            return;
        }
        // Gives back whether the build was installed. On failure the planet returns to its
        // placeholder, and the caller must set buildStatus to 0 so that it no longer counts
        // against the limit.
        auto install = [&] {
            std::string error;
            if (!p->installBuild(&error)) {
                KY_LOG(Error) << "system editor: planet \"" << (p->config ? p->config->name : std::string())
                              << "\" cannot be built: " << error;
                p->resetToPlaceholder();
                return false;
            }
            return true;
        };
        if (wantFull) {
            // Has to be read before buildStatus is set to 2 on the next line, after which a planet
            // without a build would look like one with a preview.
            const bool preview = p->buildStatus != 0 && !p->terrainDirty;
            p->buildStatus = 2;
            // Over a preview the terrain stays: its spots and zones are
            // made now (a full build makes them when it finishes).
            if (preview) {
                // Spots and zones are made again only if there is no nav world yet or they are out
                // of date; otherwise they are kept and only the zone lights are updated.
                if (!p->navWorld || p->spotsZonesDirty)
                    p->regenerateSpotsAndZones();
                else
                    p->updateLandingZoneLights();
            } else if (!install()) {
                p->buildStatus = 0;
            }
        } else {
            bool ok = true;
            // Going from a full build to a preview with current terrain installs nothing: the
            // terrain is kept and the status drops from 2 to 1.
            if (p->terrainDirty || p->buildStatus == 0)
                ok = install();
            p->buildStatus = ok ? 1 : 0;
        }
    }
    updatePlanetsReady();
}

void SystemEditorView::previewSelectedPlanet(int32_t index, bool full)
{
    if (!selectedPlanet) {
        KY_LOG(Info) << "previewSelectedPlanet with no selected planet " << index;
        return;
    }
    // An index of -1 stands for whichever planet is selected. Any other must match the selection,
    // so a late request for a planet no longer selected is dropped.
    if (index != -1 && index != selectedPlanetIndex) {
        KY_LOG(Info) << "previewSelectedPlanet for " << index << " for different selected planet index "
                     << selectedPlanetIndex;
        return;
    }
    // The reset comes before the build so that stale terrain is not taken over. A gas giant is
    // reset on every request, whether or not its terrain is marked dirty.
    if (selectedPlanet->terrainDirty || selectedPlanet->isGasGiant())
        resetSelectedPlanetBuild();
    // Passes the present editing mode on, so that a preview requested during brush editing still
    // leaves the brushes to their own meshes.
    buildSelectedPlanet(full, selectedPlanet->csgEditing);
    updatePlanetsReady();
}

void SystemEditorView::updateSelectedPlanet(int32_t index, bool full, const std::string& text)
{
    if (!selectedPlanet) {
        KY_LOG(Info) << "updateSelectedPlanet with no selected planet " << index;
        return;
    }
    if (index != -1 && index != selectedPlanetIndex) {
        KY_LOG(Info) << "updateSelectedPlanet for " << index << " for different selected planet index "
                     << selectedPlanetIndex;
        return;
    }
    KY_LOG(Info) << text;
    ky::Json entry;
    try {
        entry = ky::Json::parse(text);
    } catch (const std::exception& e) {
        // Refused whole: the system stays as it was.
        KY_LOG(Error) << "systemEditor.updateSelectedPlanet: the entry is not JSON: " << e.what();
        return;
    }
    updatePlanetSpec(entry);
    // The source is written into the shared parameters in place, and a running build reads those,
    // so this happens only while the builder is idle. An entry without "source" keeps the present
    // one.
    if (entry.has("source") && selectedPlanet && selectedPlanet->params && selectedPlanet->isBuildIdle())
        selectedPlanet->params->source = entry.get("source");
    // Tested again because the planet is read after updatePlanetSpec has run.
    if (!selectedPlanet)
        return;
    if (selectedPlanet->terrainDirty || selectedPlanet->isGasGiant())
        resetSelectedPlanetBuild();
    buildSelectedPlanet(full, selectedPlanet->csgEditing);
    updatePlanetsReady();
}

void SystemEditorView::previewAllPlanets()
{
    // buildSelectedPlanet works on the selection, so each planet is selected in turn and the
    // former selection is put back at the end. The build limit holds here as well: planets beyond
    // it are refused with a warning and the loop goes on.
    SystemEditorPlanet* kept = selectedPlanet;
    for (SystemEditorPlanet* p : world.planets) {
        // A preview whose source holds hand edits (convertToAdvanced,
        // setSourceJson) is built again, so that its spots and zones (and
        // brushes, once no build reads them) show; full builds are left.
        if (p->buildStatus == 0 || (p->buildStatus == 1 && p->sourceHoldsEdits())) {
            selectedPlanet = p;
            buildSelectedPlanet(true, false);
        }
    }
    selectedPlanet = kept;
    updatePlanetsReady();
    sendSelectedPlanetIndex();
}

void SystemEditorView::resetSelectedPlanetBuild()
{
    if (selectedPlanet)
        selectedPlanet->resetToPlaceholder();
    updatePlanetsReady();
}

void SystemEditorView::removeSelectedPlanet()
{
    SystemEditorPlanet* p = selectedPlanet;
    if (!p)
        return;
    CameraController* c = camera ? camera->activeController() : nullptr;
    // The camera lets go of the planet before it is deleted, or its controller would be left with
    // a dangling pointer. A planet camera is closed altogether; any other camera stays and only
    // loses its planet.
    if (c && c->getKind() == kCameraPlanet) {
        camera.reset();
        onSpaceCameraDeactivated();
    } else if (c && planetOf(c->planet()) == p) {
        c->setPlanet(nullptr);
    }
    // The selected planet must be in world.planets, because the result of the search is erased
    // without a test.
    world.planets.erase(std::find(world.planets.begin(), world.planets.end(), p));
    selectedPlanet = nullptr;
    attachedPlanet = nullptr;
    // The view owns its planets through plain pointers, so taking one from the list does not free
    // it. The list and both view pointers are cleared first, and the message that follows
    // describes the system without it.
    delete p;
    sendSystemBlueprint();
}

void SystemEditorView::removePlanetsAt(std::vector<uint64_t> indices)
{
    // Removal runs from the highest index down, so that erasing one entry does not shift those
    // still to come. Duplicates must go too: {1, 3, 1} becomes {3, 1}, while a second 1 would
    // delete the planet that had moved into that slot.
    std::sort(indices.begin(), indices.end(), std::greater<>());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    for (const uint64_t i : indices) {
        // Indices past the end are skipped one by one; the valid ones in the same request are
        // still removed.
        if (i >= world.planets.size())
            continue;
        SystemEditorPlanet* p = world.planets[size_t(i)];
        CameraController* c = camera ? camera->activeController() : nullptr;
        if (c && planetOf(c->planet()) == p) {
            if (c->getKind() == kCameraPlanet) {
                camera.reset();
                onSpaceCameraDeactivated();
            } else {
                c->setPlanet(nullptr);
            }
        }
        if (selectedPlanet == p)
            selectedPlanet = nullptr;
        if (attachedPlanet == p)
            attachedPlanet = nullptr;
        world.planets.erase(world.planets.begin() + std::ptrdiff_t(i));
        p->clearEditPreviews();
        delete p;
    }
    sendSystemBlueprint();
}

void SystemEditorView::removeAllPlanets()
{
    onSpaceCameraDeactivated();
    camera.reset();
    selectedPlanet = nullptr;
    attachedPlanet = nullptr;
    // Each planet leaves the list before it is deleted, so the list never holds a pointer to a
    // deleted planet.
    while (!world.planets.empty()) {
        SystemEditorPlanet* last = world.planets.back();
        world.planets.pop_back();
        last->clearEditPreviews();
        delete last;
    }
    sendSystemBlueprint();
}

void SystemEditorView::setStartPlanet(uint64_t index)
{
    if (index >= world.planets.size())
        return;
    // The start planet is the one in slot 0. This is a swap, not a shift: in A B C, choosing index
    // 2 gives C B A. Index 0 leaves the order as it is.
    std::swap(world.planets[size_t(index)], world.planets[0]);
    sendSystemBlueprint();
}

void SystemEditorView::toggleStellarGrid()
{
    if (stellarGridShown)
        onSpaceCameraDeactivated();
    else
        onSpaceCameraActivated();
}

// Replaces the whole system by the planets in the text. Parsing comes first because the removal
// cannot be undone.
void SystemEditorView::resetSystem(const std::string& text)
{
    ky::Json system;
    try {
        system = ky::Json::parse(text);
    } catch (const std::exception& e) {
        // Refused before anything is removed: the system stays as it was.
        KY_LOG(Error) << "systemEditor.resetSystem: the system is not JSON: " << e.what();
        return;
    }
    selectedPlanet = nullptr;
    attachedPlanet = nullptr;
    while (!world.planets.empty()) {
        SystemEditorPlanet* last = world.planets.back();
        world.planets.pop_back();
        delete last;
    }
    const ky::Json planets = system.get("planets");
    for (uint64_t i = 0; i < planets.size(); ++i)
        addPlanet(planets.at(i));
    // Cleared again after the planets are added, so the new system starts with no selection
    // whatever addPlanet has set.
    selectedPlanet = nullptr;
    attachedPlanet = nullptr;
    updatePlanetsReady();
}

void SystemEditorView::setNumLandingZoneArmies(int32_t n)
{
    if (!selectedPlanet)
        if (CameraController* c = camera ? camera->activeController() : nullptr)
            selectedPlanet = planetOf(c->planet());
    if (!selectedPlanet)
        return;
    // The comparison must come before the new number is stored, or it would never find a
    // difference.
    selectedPlanet->spotsZonesDirty = n != selectedPlanet->numArmies;
    selectedPlanet->numArmies = n;
    // Only a full build gets new spots and zones at once. For a preview the flag stays set, and
    // buildSelectedPlanet acts on it when the preview is raised to a full build.
    if (selectedPlanet->buildStatus == 2 && selectedPlanet->spotsZonesDirty)
        selectedPlanet->regenerateSpotsAndZones();
    updatePlanetsReady();
}

void SystemEditorView::setLandingZoneSize(float size)
{
    if (!selectedPlanet)
        return;
    selectedPlanet->zoneSettings.size = size;
    selectedPlanet->regenerateSpotsAndZones();
}

void SystemEditorView::setLandingZonesPerArmy(float perArmy)
{
    if (!selectedPlanet)
        return;
    // Cut toward zero; a value beyond 32 bits (or NaN) saturates (0).
    selectedPlanet->zoneSettings.perArmy =
        std::isnan(perArmy) ? 0 : int32_t(std::clamp(double(perArmy), -2147483648.0, 2147483647.0));
    selectedPlanet->regenerateSpotsAndZones();
}

void SystemEditorView::setShuffleLandingZones(bool shuffle)
{
    if (!selectedPlanet || !selectedPlanet->params)
        return;
    // A copy: a running build reads the parameters it was given.
    auto next = std::make_shared<PlanetBP>(*selectedPlanet->params);
    next->shuffleLandingZones = shuffle;
    // The new parameters replace the old ones in a single step; a build that still holds the old
    // shared pointer keeps them alive until it is done. Nothing is regenerated here.
    selectedPlanet->params = std::move(next);
}

void SystemEditorView::setPlanetOffset(const ky::Json& offsets)
{
    // Each axis is read by itself: a key that is missing, not a number or not finite leaves that
    // offset unchanged. Limiting the value before the cast keeps the conversion defined, so 12.7
    // gives 12 and 1e12 gives 2147483647.
    auto read = [&](const char* key, int32_t& out) {
        const ky::Json v = offsets.get(key);
        if (v.type() == ky::Json::TYPE_Number && std::isfinite(v.toNumber()))
            out = int32_t(std::clamp(std::trunc(v.toNumber()), -2147483648.0, 2147483647.0));
    };
    read("x_offset", planetOffsetX);
    read("y_offset", planetOffsetY);
}

}  // namespace client
