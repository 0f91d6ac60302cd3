/*
 * Converts JSON to a resource amount and instantiates the record codec.
 */
#include "trelproto/records/ResourcesMessage.h"

#include "ky/Json.h"
#include "trelproto/codec/RecordCodecImpl.h"

template struct trelproto::RecordCodec<ResourcesMessage>;

ResourcesMessage resourcesFromJson(const ky::Json& json)
{
    ResourcesMessage r;
    // Narrowing to float rounds large amounts: 16777217 becomes 16777216.
    r.energy = float(json.get("energy").toNumber(0.0));
    r.metal = float(json.get("metal").toNumber(0.0));
    return r;
}
