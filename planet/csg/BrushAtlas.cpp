// The page atlas's steps of a CSG computation: each brush's rectangle, the
// pack, and the mapping of the brushes' result geometries into the planet's
// virtual texture.
#include "planet/PageAtlas.h"
#include "planet/csg/Brush.h"
#include "planet/csg/Csg.h"

void Brush::allocateAtlasRect(PageAtlas& pageAtlas) { pageAtlas.allocateRect(*this, resultGeometry); }

void Brush::placeAtlasRect(PageAtlas& pageAtlas) { pageAtlas.placeRect(*this, resultGeometry, useColor ? &color : nullptr); }

void Brush::placeLateAtlasRect(PageAtlas& pageAtlas)
{
    pageAtlas.placeLate(*this, resultGeometry, useColor ? &color : nullptr);
}

void Brush::applyAtlas() { PageAtlas::apply(*this, resultGeometry, useColor ? &color : nullptr); }

void Csg::updateAtlas(bool first)
{
    if (pageAtlas)
        updateAtlas(brushList(), first);
}

void Csg::updateAtlas(const std::vector<Brush*>& list, bool first)
{
    if (!pageAtlas)
        return;
    // A preview computes again from every brush's own surface each time (a
    // dynamic brush on a planet below final detail); its brushes keep the
    // rectangles and the texture of the first pack, as a full computation's
    // do. A brush added since (a crater, an edit's brush) takes room the
    // pack left: packing again would move every placed rectangle under the
    // coordinates its brush keeps and replace the texture the planet's page
    // mapper draws.
    if (!first || atlasPacked) {
        for (Brush* b : list)
            b->applyAtlas();
        if (atlasPacked)
            for (Brush* b : list)
                if (!b->atlas)
                    b->placeLateAtlasRect(*pageAtlas);
        return;
    }
    for (Brush* b : list)
        if (!b->atlas)
            b->allocateAtlasRect(*pageAtlas);
    pageAtlas->pack();
    for (Brush* b : list)
        if (!b->atlas)
            b->placeAtlasRect(*pageAtlas);
    atlasPacked = true;
}

void Csg::releaseAtlas()
{
    if (!pageAtlas)
        return;
    std::vector<const BrushAtlasPlacement*> placed;
    placed.reserve(brushes.size());
    for (const std::unique_ptr<Brush>& b : brushes)
        placed.push_back(b.get());
    pageAtlas->forget(placed);
}
