/*
 * Emits the codecs of the shared history records and supplies the vector wire types for curve
 * fields.
 */
#include "trelproto/records/HistorySnapshot.h"

#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/VectorCodec.h"

template struct trelproto::RecordCodec<EntityHistoryStorage>;
template struct trelproto::RecordCodec<HistoryHeader>;

namespace trelproto {

const WireType* curveTimesWireType()
{
    // The static keeps the interned node, so later calls skip the lookup.
    static const WireType* type = internVectorWireType(scalarWireType(ScalarKind::VarInt));
    return type;
}

const WireType* scalarListWireType(ScalarKind elementKind)
{
    return internVectorWireType(scalarWireType(elementKind));
}

} // namespace trelproto
