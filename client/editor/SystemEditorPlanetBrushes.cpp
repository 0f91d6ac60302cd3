// An editor planet's CSG brushes: the list it edits (loaded from its source
// or from what its builder placed), mirrored pairs under shared twin ids,
// selection and deletion, and the list written back into the source.
#include <algorithm>
#include <memory>
#include <vector>

#include "client/editor/SystemEditorBrush.h"
#include "client/editor/SystemEditorPlanet.h"
#include "ky/Json.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "planet/csg/Brush.h"
#include "planet/csg/Csg.h"

namespace client {

namespace {

ky::Json brushesOf(const ky::Json& source)
{
    return source.type() == ky::Json::TYPE_Object ? source.get("brushes") : ky::Json();
}

}  // namespace

bool SystemEditorPlanet::sourceBrushesBuilt() const
{
    if (!builder || !builder->isIdle() || !builder->config)
        return false;
    const ky::Json list = brushesOf(builder->config->source);
    return list.type() == ky::Json::TYPE_Array && list.size() > 0;
}

void SystemEditorPlanet::loadBrushesFromSource()
{
    brushes.clear();
    if (sourceBrushesBuilt()) {
        const ky::Json list = brushesOf(params ? params->source : ky::Json());
        for (uint64_t i = 0; i < list.size(); ++i)
            brushes.push_back(std::make_unique<SystemEditorBrush>(*this, list.at(i)));
    } else if (builder && builder->isIdle() && builder->csg) {
        // What the build placed by itself (its layers' brushes), the terrain
        // chunks' base brushes left out.
        for (const Brush* b : builder->csg->brushList())
            if (b->op != BO_Base && b->spec)
                brushes.push_back(std::make_unique<SystemEditorBrush>(*this, b->writeJson()));
    }
    int32_t largest = 0;
    for (const std::unique_ptr<SystemEditorBrush>& b : brushes) {
        largest = std::max(largest, b->twinId);
        b->rebuild();
    }
    nextTwinId = uint32_t(largest) + 1;
}

void SystemEditorPlanet::addBrush(const BrushDescription& description, bool makeTwin)
{
    // A brush needs its spec's solid; none is made without one.
    if (!description.spec)
        return;
    auto made = std::make_unique<SystemEditorBrush>(*this, description);
    SystemEditorBrush& brush = *made;
    if (makeTwin)
        brush.twinId = int32_t(nextTwinId);
    brush.rebuild();
    if (!description.mirrored) {
        // Picks and additions select only unmirrored brushes.
        deselectAllBrushes();
        brush.selected = true;
        brush.rebuild();
    }
    brushes.push_back(std::move(made));
    if (makeTwin) {
        BrushDescription twin = description;
        twin.mirrored = !description.mirrored;
        twin.twinId = int32_t(nextTwinId);
        addBrush(twin, false);
        ++nextTwinId;
    }
}

void SystemEditorPlanet::deselectAllBrushes()
{
    for (const std::unique_ptr<SystemEditorBrush>& b : brushes)
        if (b->selected) {
            b->selected = false;
            b->rebuild();
        }
}

void SystemEditorPlanet::deleteSelectedBrushes()
{
    std::vector<int32_t> twins;
    for (const std::unique_ptr<SystemEditorBrush>& b : brushes)
        if (b->selected && b->twinId != 0)
            twins.push_back(b->twinId);
    for (const int32_t id : twins)
        deleteBrushesWithTwinId(id);
    std::erase_if(brushes, [](const std::unique_ptr<SystemEditorBrush>& b) { return b->selected; });
}

void SystemEditorPlanet::deleteBrushesWithTwinId(int32_t id)
{
    std::erase_if(brushes, [id](const std::unique_ptr<SystemEditorBrush>& b) { return b->twinId == id; });
}

ky::Json SystemEditorPlanet::brushesToJson() const
{
    ky::Json list = ky::Json::makeArray();
    // While brushes are edited the list is what the editor holds, even
    // empty: every brush deleted stays deleted.
    if (!brushes.empty() || csgEditing) {
        for (const std::unique_ptr<SystemEditorBrush>& b : brushes)
            if (!b->held)
                list.push_back(b->toJson());
        return list;
    }
    if (sourceBrushesBuilt())
        return brushesOf(builder->config->source);
    // Brushes the source holds that no build has read yet are kept.
    const ky::Json own = brushesOf(params ? params->source : ky::Json());
    return own.type() == ky::Json::TYPE_Array ? own : list;
}

SystemEditorBrush* SystemEditorPlanet::selectedBrush() const
{
    for (const std::unique_ptr<SystemEditorBrush>& b : brushes)
        if (b->selected)
            return b.get();
    return nullptr;
}

SystemEditorBrush* SystemEditorPlanet::twinOf(const SystemEditorBrush& brush) const
{
    if (brush.twinId == 0)
        return nullptr;
    for (const std::unique_ptr<SystemEditorBrush>& b : brushes)
        if (b->mirrored && b->twinId == brush.twinId && b.get() != &brush)
            return b.get();
    return nullptr;
}

}  // namespace client
