/*
 * Paints decals onto a built planet at run time and takes them off again, keeping what each one
 * left in a caller-held record. Painting generates one decal definition, adds it to the page
 * mapper once per brush of the results it overlaps, merges the page rectangles touched and marks
 * them dirty in the atlas texture. The new lists are then swapped into the record, and whatever
 * came out goes through the same release step that removal uses. The record's lock is held just
 * for the swaps, never during mapper or texture work.
 */
#include "client/entities/planet/PlanetDecals.h"

#include <algorithm>
#include <utility>

#include "ky/Probe.h"
#include "ky/Random.h"
#include "planet/PageAtlas.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "planet/PlanetPageMapper.h"
#include "planet/csg/Brush.h"
#include "planet/csg/Csg.h"
#include "planet/specs/DecalSpec.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "vorl/render/VirtualTexture.h"

namespace client {

namespace {

// A missing config or archetype counts as no terrain.
bool hasTerrain(const PlanetBuilder& builder)
{
    return builder.config && builder.config->archetype && builder.config->archetype->enableTerrain;
}

// Takes the record's lists out under its lock.
void takeOut(DynamicDecalRecord& record, std::vector<int32_t>& ids, std::vector<vorl::CornerRect>& regions)
{
    // Both arguments must arrive empty, since the swap puts their contents into the record.
    // Emptying it under the lock means a second removal finds nothing, so no id is released twice.
    std::lock_guard<std::mutex> hold(record.lock);
    ids.swap(record.ids);
    regions.swap(record.regions);
}

void release(PlanetBuilder& builder, const std::vector<int32_t>& ids, const std::vector<vorl::CornerRect>& regions)
{
    if (builder.pageMapper) {
        static const uint32_t zone = probe::registerZoneName("PlanetPageMapper::removeDecal");
        // Id 0 marks a piece that met no triangle, so there is nothing to remove for it.
        for (int32_t id : ids)
            if (id > 0) {
                probe::ScopedZone scope(zone);
                builder.pageMapper->removeDecal(id);
            }
    }
    // Comes after the removals, so the pages are marked for redrawing once the decals are gone.
    if (!regions.empty())
        invalidateRegions(builder, regions);
}

}  // namespace

void reduceOverlaps(const std::vector<vorl::CornerRect>& in, std::vector<vorl::CornerRect>& out)
{
    static const uint32_t zone = probe::registerZoneName("VirtualTextureBinding::reduceOverlaps");
    probe::ScopedZone scope(zone);
    std::vector<vorl::CornerRect> pass = in;
    // Growing a rectangle can make it reach one already passed, hence the repeats. With equal y
    // ranges, x spans 0-0.2, 0.3-0.5 and 0.1-0.4 become 0-0.4 and 0.3-0.5, then 0-0.5, and a third
    // pass merges nothing. Each merging pass shortens the list, so the loop ends.
    for (;;) {
        std::vector<vorl::CornerRect> merged;
        merged.reserve(pass.size());
        bool any = false;
        for (const vorl::CornerRect& p : pass) {
            auto q = std::find_if(merged.begin(), merged.end(), [&p](const vorl::CornerRect& q) {
                // Strict comparisons keep rectangles that only share an edge apart.
                return p.maxX > q.minX && p.minX < q.maxX && q.minY < p.maxY && p.minY < q.maxY;
            });
            if (q == merged.end()) {
                merged.push_back(p);
                continue;
            }
            q->minX = std::min(q->minX, p.minX);
            q->minY = std::min(q->minY, p.minY);
            q->maxX = std::max(q->maxX, p.maxX);
            q->maxY = std::max(q->maxY, p.maxY);
            any = true;
        }
        pass.swap(merged);
        if (!any)
            break;
    }
    // Written last, from a copy of the input, so in and out may be the same vector.
    out = std::move(pass);
}

void invalidateRegions(PlanetBuilder& builder, const std::vector<vorl::CornerRect>& regions)
{
    static const uint32_t zone = probe::registerZoneName("VirtualTextureBinding::invalidate");
    probe::ScopedZone scope(zone);
    PageAtlas* atlas = builder.csg ? builder.csg->pageAtlas : nullptr;
    if (!atlas || !atlas->texture || regions.empty())
        return;
    std::vector<ky::Vec4<float>> rects;
    rects.reserve(regions.size());
    for (const vorl::CornerRect& r : regions)
        rects.push_back({r.minX, r.minY, r.maxX, r.maxY});
    atlas->texture->addDirtyRegions(rects.data(), rects.data() + rects.size());
}

void addDynamicDecal(PlanetBuilder& builder, const DecalSpec& spec, const ky::Vec3<float>& position,
                     const ky::Quat<float>& orientation, const ky::Vec3<float>& normal, DynamicDecalRecord& record)
{
    // Returning here leaves the record untouched, with its earlier decals still drawn.
    if (!hasTerrain(builder) || !builder.csg || !builder.pageMapper || !spec.material)
        return;
    static const uint32_t zone = probe::registerZoneName("PlanetBuilder::addDynamicDecal");
    probe::ScopedZone scope(zone);
    qvent::PlanetPageMapper& mapper = *builder.pageMapper;

    // One decal of the spec at the point: the quad generator over a quad
    // whose four corners are the point, seeded by the mapper's next bias so
    // a decal's turn and scale follow from the order decals were painted.
    const uint32_t sequence = uint32_t(mapper.getNextBias());
    ky::Random random(sequence);
    PlanetDecalDef::Generator generator;
    for (int k = 0; k < 4; ++k) {
        generator.corners[k] = position;
        generator.cornerDirections[k] = normal;
    }
    generator.orientation = orientation;
    generator.id = sequence;
    generator.random = &random;
    DecalSpec one = spec;  // exactly one decal, whatever the spec's count
    one.countMin = 1;
    one.countEnd = 2;
    one.pos_range = {0, 0, 0};
    std::vector<PlanetDecalDef> defs;
    generator.generate(one, [&defs](PlanetDecalDef&& d) { defs.push_back(std::move(d)); });

    std::vector<int32_t> ids;
    std::vector<vorl::CornerRect> touched;
    // The generator's box holds the decal's whole reach (its extents'
    // length about the point).
    for (const PlanetDecalDef& def : defs)
        for (const auto& result : builder.csg->resultBrushes) {
            if (!result->bounds.overlaps(def.bounds))
                continue;
            // Each brush adds its own id, zeros included: a result with three brushes adds three.
            for (const Brush* brush : result->brushes)
                ids.push_back(mapper.addDecal(def, brush->resultGeometry, def.bounds,
                                              [&touched](const vorl::CornerRect& r) { touched.push_back(r); }));
        }
    std::vector<vorl::CornerRect> regions;
    reduceOverlaps(touched, regions);
    invalidateRegions(builder, regions);

    // The record takes the new lists; whatever it held is taken off, or a
    // refilled record would leave its old decals drawn for good.
    {
        std::lock_guard<std::mutex> hold(record.lock);
        ids.swap(record.ids);
        regions.swap(record.regions);
    }
    // The swap left the record's former lists in these two names. An empty record gives empty
    // lists, and this does nothing.
    release(builder, ids, regions);
}

void removeDynamicDecal(PlanetBuilder& builder, DynamicDecalRecord& record)
{
    if (!hasTerrain(builder))
        return;
    std::vector<int32_t> ids;
    std::vector<vorl::CornerRect> regions;
    takeOut(record, ids, regions);
    release(builder, ids, regions);
}

}  // namespace client
