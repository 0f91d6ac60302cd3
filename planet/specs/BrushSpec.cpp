/*
 * Turns a brush's JSON into triangles, child brushes and flags. parse fetches the packed model and
 * hands it to loadBrushGeometry, which appends its models one by one and tests the result for open
 * edges; then it reads the children, which may load further brush specs through the library. A
 * model that cannot be fetched ends the parse with an exception, while an open one is only logged.
 * The two enumeration readers share one table lookup.
 */
#include "planet/specs/BrushSpec.h"

#include <memory>
#include <stdexcept>

#include "ky/Json.h"
#include "ky/JsonMath.h"
#include "ky/Log.h"
#include "ky/Mat4.h"
#include "specs/FeatureSpec.h"
#include "specs/SpecCallbacks.h"
#include "vorl/resources/ResourceSystem.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/VexaMemo.h"
#include "vorl/resources/VexaResource.h"

namespace {

template <class E>
struct EnumText {
    const char* text;
    E value;
};

constexpr EnumText<BrushProjection> kProjections[] = {
    {"BP_None", BP_None},       {"BP_Arch", BP_Arch},           {"BP_Terrain", BP_Terrain},
    {"BP_Terrain_BelowZero", BP_Terrain_BelowZero},             {"BP_Bend", BP_Bend},
    {"BP_Longitude", BP_Longitude}, {"BP_LongitudePinch", BP_LongitudePinch},
};
constexpr EnumText<BrushOp> kOps[] = {{"BO_Add", BO_Add}, {"BO_Subtract", BO_Subtract}, {"BO_Base", BO_Base}};

template <class E, size_t N>
E fromText(const ky::Json& json, const EnumText<E> (&table)[N], E def)
{
    // A missing value reads as "null", which no row holds, so it takes the default just as a
    // misspelt name does.
    std::string text = json.toString("null");
    for (const EnumText<E>& t : table)
        if (text == t.text)
            return t.value;
    return def;
}

}  // namespace

BrushProjection brushProjectionFromJson(ky::Json json)
{
    return fromText(json, kProjections, BP_Terrain);
}

BrushOp brushOpFromJson(ky::Json json)
{
    return fromText(json, kOps, BO_Add);
}

void appendVexaModel(vorl::ManifoldGeometry& geometry, const vorl::VexaModel& model, vorl::VexaMemo& memo,
                     const ky::Mat4& transform, std::string_view assetPath)
{
    addVexaModelToGeometry(geometry, model, memo, transform, assetPath);
}

bool loadBrushGeometry(vorl::ManifoldGeometry& geometry, const vorl::VexaResource& resource, vorl::VexaMemo& memo,
                       std::string_view assetPath)
{
    for (const std::unique_ptr<vorl::VexaModel>& model : resource.models)
        appendVexaModel(geometry, *model, memo, ky::Mat4(), assetPath);
    // Neighbours are computed once all models are in, so the test covers the whole geometry and
    // not each model alone.
    geometry.computeEdgeNeighbors();
    bool manifold = true;
    for (vorl::ManifoldTriangle& t : geometry.triangles)
        for (int32_t& n : t.neighbour) {
            // The loop does not stop at the first open edge, because every neighbour still has to
            // go back to -1.
            manifold = manifold && n >= 0;
            n = -1;
        }
    return manifold;
}

void BrushSpec::parse(ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
                      ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    specPath = path.toString();
    ky::Json model = json.get("vexa");
    if (model.type() == ky::Json::TYPE_String) {
        vexa = model.toString();
        vorl::ResourceSystem* resources = lib.resourceSystem();
        // With no resource system the pointer is null as well, so the spec throws just as it does
        // after a failed fetch.
        ky::Ref<vorl::VexaResource> resource =
            resources ? resources->fetchBlocking<vorl::VexaResource>(vexa, watcher) : nullptr;
        if (!resource) {
            KY_LOG(Error) << vexa << ": getResource() failed";
            throw std::runtime_error("could not load necessary resource");
        }
        vorl::VexaMemo memo(lib.textureFactory(), lib.meshFactory(), lib.texturePool(), lib.resourceSystem(), vexa);
        if (!loadBrushGeometry(geometry, *resource, memo, vexa))
            KY_LOG(Info) << "Brush not manifold fix it! TEST" << vexa;
    }

    ky::Json list = json.get("children");
    for (uint64_t i = 0; i < list.size(); ++i) {
        ky::Json c = list.at(i);
        Child child;
        child.position = ky::jsonToVec3(c.get("position"), {0, 0, 0});
        child.scale = ky::jsonToVec3(c.get("scale"), {1, 1, 1});
        child.rotation = float(c.get("rotation").toNumber(0.0));
        child.spec = specFromJson<BrushSpec>(lib, {}, c.get("brush_spec"), nullptr);
        child.op = brushOpFromJson(c.get("op"));
        // Appended even when its spec is null, so code that walks the children has to test the
        // pointer.
        children.push_back(child);
    }

    pathable = json.get("pathable").toBool(pathable);
    mergeable = json.get("mergeable").toBool(mergeable);
    no_features = json.get("no_features").toBool(false);
    // Tells a colour given as black from none given, since both leave biomeColor at {0, 0, 0, 1}.
    hasBiomeColor = json.has("biomeColor");
    biomeColor = ky::jsonToColor(json.get("biomeColor"), {0, 0, 0, 1});
}
