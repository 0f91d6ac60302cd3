/*
 * Reads a brush layer in three steps: the placement rules it shares with other layers, then the
 * brush with its projection, operation and snapping, and last the decals of its edge and base.
 * Missing keys fall back to defaults, so parse runs to its end whatever the JSON leaves out. The
 * destructor frees the brush only for a layer that owns it.
 */
#include "planet/specs/BrushBiomeSpec.h"

#include "ky/Json.h"
#include "planet/specs/DecalSpec.h"
#include "specs/SpecCallbacks.h"

namespace {

// A decal list: one reference or an array of them; those that do not load
// are left out (the library logs why).
void readDecals(std::vector<DecalSpec*>& out, const ky::Json& value, vorl::SpecLib& lib,
                ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    ky::Json list = ky::Json::asArray(value);
    for (uint64_t i = 0; i < list.size(); ++i)
        if (DecalSpec* decal = specFromJson<DecalSpec>(lib, {}, list.at(i), watcher))
            out.push_back(decal);
}

}  // namespace

BrushBiomeSpec::~BrushBiomeSpec()
{
    if (ownsBrushSpec)
        delete brush_spec;
}

void BrushBiomeSpec::parse(ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
                           ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    BiomeLayerSpec::parse(*this, json);
    brush_spec = loadSpec<BrushSpec>(lib, json.get("brush_spec").toString("null"), nullptr);
    proj = brushProjectionFromJson(json.get("proj"));
    op = brushOpFromJson(json.get("op"));
    weight_hard = json.get("weight_hard").toBool(false);
    latitude_snap = float(json.get("latitude_snap").toNumber(-1.0));
    longitude_snap = float(json.get("longitude_snap").toNumber(-1.0));
    // Set ahead of the type test, so a layer without a "decals" object ends with 10 too.
    edge_spacing = 10;
    ky::Json decals = json.get("decals");
    if (decals.type() == ky::Json::TYPE_Object) {
        readDecals(edge, decals.get("edge"), lib, watcher);
        readDecals(base, decals.get("base"), lib, watcher);
        edge_spacing = float(decals.get("edge_spacing").toNumber(10.0));
    }
}
