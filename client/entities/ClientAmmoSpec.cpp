/*
 * Extends the sim's ammunition spec with what the client draws, loading the model file during the
 * parse. The base parse runs first and supplies the JSON model entry, from which the render parts,
 * skeleton and bounds are then built. Blocking and asynchronous loads pass the same three
 * callbacks to the spec library, so both produce the same kind of object.
 */
#include "client/entities/ClientAmmoSpec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "client/units/UnitVexaMemo.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "vorl/resources/ResourceSystem.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/VexaResource.h"

namespace client {

namespace {

// The length test comes first because size() - 4 would wrap round for a shorter name.
bool endsWithNav(const std::string& name) { return name.size() >= 4 && name.compare(name.size() - 4, 4, "_nav") == 0; }

// The library's callbacks. The object starts zero-filled, so that a field the
// constructor does not name reads 0 whatever its type's own default.
void* newClientAmmoSpec()
{
    void* memory = ::operator new(sizeof(ClientAmmoSpec));
    std::memset(memory, 0, sizeof(ClientAmmoSpec));
    // The storage comes from the global operator new, to be paired with the plain delete in
    // freeClientAmmoSpec.
    return new (memory) ClientAmmoSpec();
}

void parseClientAmmoSpec(void* spec, ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
                         ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    // The cast must name the exact type that newClientAmmoSpec made, since a void pointer carries
    // no type to adjust from.
    static_cast<ClientAmmoSpec*>(spec)->parse(path, json, lib, watcher);
}

void freeClientAmmoSpec(void* spec)
{
    if (spec)
        delete static_cast<ClientAmmoSpec*>(spec);
}

}  // namespace

void ClientAmmoSpec::parse(ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
                           ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    AmmoSpec::parse(*this, path, json, lib, watcher);
    if (json.has("si_name")) {
        // Set by the presence of the member, whatever its value.
        hasIconName = true;
        iconName = json.get("si_name").toString("null");
    }
    // Two members share a name here: plain model is the render spec being filled, AmmoSpec::model
    // the JSON entry the base parse read. A spec that already has parts is not loaded again.
    if (model.parts.empty() && AmmoSpec::model.type() == ky::Json::TYPE_Object) {
        const ky::Json file = AmmoSpec::model.get("filename");
        const std::string filename = file.type() == ky::Json::TYPE_String ? file.toString() : std::string();
        if (!filename.empty() && filename != "null" && lib.resourceSystem()) {
            vorl::TexturePool* pool = lib.texturePool();
            UnitVexaMemo memo(lib.textureFactory(), lib.meshFactory(), pool, lib.resourceSystem());
            // The companion textures are set before appendModel, which asks the memo for its
            // meshes.
            memo.setDiffuseTexture(unitCompanionTexture(filename, "diffuse", pool));
            memo.setMaterialTexture(unitCompanionTexture(filename, "material", pool));
            memo.setMaskTexture(unitCompanionTexture(filename, "mask", pool));
            ky::Ref<vorl::VexaResource> resource =
                lib.resourceSystem()->fetchBlocking<vorl::VexaResource>(filename, watcher);
            // A sole model is taken whatever its name; among several, the first not ending in
            // "_nav". So "hull_nav" then "hull" gives "hull", while "hull_nav" alone is used.
            const vorl::VexaModel* chosen = nullptr;
            if (resource)
                for (const auto& m : resource->models)
                    if (resource->models.size() == 1 || !endsWithNav(m->name)) {
                        chosen = m.get();
                        break;
                    }
            if (chosen) {
                // A distance of 0 for every part makes a single level that switches at 0.
                model.appendModel(resource, *chosen, 0, memo, ky::Mat4());
                skeleton = chosen->skeleton;
                // With no vertices read, the box keeps its infinite, inverted limits, so test for
                // that before using it.
                if (!model.bounds.isEmpty()) {
                    const ky::AABB& b = model.bounds;
                    boundsMin[0] = b.min.x, boundsMin[1] = b.min.y, boundsMin[2] = b.min.z;
                    boundsMax[0] = b.max.x, boundsMax[1] = b.max.y, boundsMax[2] = b.max.z;
                }
            } else {
                // Covers both a file that did not load and one without a suitable model. It is
                // logged, not thrown, so the spec remains usable without a mesh.
                KY_LOG(Error) << "ClientAmmoSpec - no model in [" << filename << "] for ammo [" << path.toString()
                              << "]";
            }
        }
    }
    // The current value is the fallback.
    showStrategicIcon = json.get("show_strategic_icon").toBool(showStrategicIcon);
}

const ClientAmmoSpec* ClientAmmoSpec::get(vorl::SpecLib& lib, ky::StringRange path,
                                          ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    return static_cast<const ClientAmmoSpec*>(lib.get(path, typeid(ClientAmmoSpec), &newClientAmmoSpec,
                                                      &parseClientAmmoSpec, &freeClientAmmoSpec, watcher));
}

ky::Ref<vorl::SpecFetch> ClientAmmoSpec::fetchAsync(vorl::SpecLib& lib, ky::StringRange path, FetchCallback callback,
                                                    ky::TaskQueue& completions,
                                                    ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    return vorl::SpecFetchImpl<ClientAmmoSpec>::start(lib, path.toString(), &newClientAmmoSpec, &parseClientAmmoSpec,
                                                      &freeClientAmmoSpec, std::move(callback), completions, watcher);
}

}  // namespace client
