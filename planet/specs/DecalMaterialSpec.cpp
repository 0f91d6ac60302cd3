/*
 * Reads the three texture paths of a decal, writes them back and builds the decal material from
 * them.
 */
#include "planet/specs/DecalMaterialSpec.h"

#include "ky/Json.h"
#include "planet/PlanetOps.h"
#include "vorl/render/Texture.h"

void DecalMaterialSpec::parse(DecalMaterialSpec& spec, const ky::Json& json)
{
    spec.diffuse = json.get("diffuse").toString("null");
    spec.normal = json.get("normal").toString("null");
    spec.material = json.get("material").toString("null");
}

void DecalMaterialSpec::toJson(ky::Json& object) const
{
    // A path missing from the source JSON is written as the text "null", not left out.
    object.set("diffuse", ky::Json(diffuse));
    object.set("normal", ky::Json(normal));
    object.set("material", ky::Json(material));
}

vorl::Material DecalMaterialSpec::makeMaterial(vorl::SpecLib& lib) const
{
    ky::Ref<vorl::Texture> d = loadSpecTexture(ky::Json(diffuse), lib);
    ky::Ref<vorl::Texture> n = loadSpecTexture(ky::Json(normal), lib);
    ky::Ref<vorl::Texture> m = loadSpecTexture(ky::Json(material), lib);
    // One failed texture is enough to give up, so no material is made with only some of its slots
    // set.
    if (!d || !n || !m)
        return {};
    vorl::Material result = vorl::MaterialData::create("decal");
    result.setTexture("DiffuseTexture", d);
    result.setTexture("NormalTexture", n);
    result.setTexture("MaterialTexture", m);
    return result;
}
