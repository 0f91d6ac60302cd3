/*
 * Offers one function per sub-spec type that turns a JSON member into a spec pointer, and holds
 * two small parse functions. Most getters only pick the type for specFromJson and pass the
 * library, JSON and watcher along; the stamp getter goes through the nav library's own reader
 * instead. Getters that receive an owner path forward it, and the attachable and transporter ones
 * pass an empty path.
 */
#include "specs/SpecCallbacks.h"

#include <stdexcept>

#include "ky/ContentRanges.h"
#include "ky/Json.h"
#include "nav/AgentSpec.h"
#include "nav/CostStampSpec.h"
#include "nav/StructureSpec.h"
#include "physics/PhysicsSpec.h"
#include "specs/AttachableSpec.h"
#include "specs/OrbitalThrusterSpec.h"
#include "specs/TeleportableSpec.h"
#include "specs/TransporterSpec.h"

nav::AgentSpec* getAgentSpec(vorl::SpecLib& lib, ky::StringRange ownerPath, const ky::Json& json,
                             ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    // The template argument decides which spec type is built, so a getter copied for a new type
    // needs it changed together with the return type.
    return specFromJson<nav::AgentSpec>(lib, ownerPath, json, watcher);
}

PhysicsSpec* getPhysicsSpec(vorl::SpecLib& lib, ky::StringRange ownerPath, const ky::Json& json,
                            ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    return specFromJson<PhysicsSpec>(lib, ownerPath, json, watcher);
}

nav::StructureSpec* getStructureSpec(vorl::SpecLib& lib, ky::StringRange ownerPath, const ky::Json& json,
                                     ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    return specFromJson<nav::StructureSpec>(lib, ownerPath, json, watcher);
}

// The stamp's own callbacks, so that a stamp named by path is one cache entry
// whether a unit, a feature or a mover asked for it first.
nav::CostStampSpec* getBuildStampSpec(vorl::SpecLib& lib, ky::StringRange ownerPath, const ky::Json& json,
                                      ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    return nav::costStampSpecFromJson(lib, ownerPath, json, watcher);
}

AttachableSpec* getAttachableSpec(vorl::SpecLib& lib, const ky::Json& json, ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    return specFromJson<AttachableSpec>(lib, {}, json, watcher);
}

TransporterSpec* getTransporterSpec(vorl::SpecLib& lib, const ky::Json& json,
                                    ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    return specFromJson<TransporterSpec>(lib, {}, json, watcher);
}

void TeleportableSpec::parse(TeleportableSpec& spec, ky::StringRange name, const ky::Json& json)
{
    // No key is read, so the object's presence is all that counts: an empty object is accepted,
    // while null, an array or a number throws.
    if (json.type() != ky::Json::TYPE_Object)
        throw std::runtime_error("TeleportableSpec::parse received non-object Json");
}

void OrbitalThrusterSpec::parse(OrbitalThrusterSpec& spec, ky::StringRange name, const ky::Json& json)
{
    // Tested before the read, so a throw leaves the spec unchanged.
    if (json.type() != ky::Json::TYPE_Object)
        throw std::runtime_error("OrbitalThrusterSpec::parse received non-object Json");
    // The current power is the fallback, so an object without the key leaves it as it was, which
    // is 0 for a fresh spec.
    spec.power = ky::readContentFloat(json, "power", spec.power);
}
