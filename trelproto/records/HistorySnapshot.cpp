#include "trelproto/records/HistorySnapshot.h"

#include <iterator>

#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/records/SnapshotEnums.h"
#include "trelproto/codec/VectorCodec.h"

template struct trelproto::RecordCodec<EntityHistoryStorage>;
template struct trelproto::RecordCodec<HistoryHeader>;

namespace trelproto {

const WireType* curveTimesWireType()
{
    static const WireType* type = internVectorWireType(scalarWireType(ScalarKind::VarInt));
    return type;
}

const WireType* scalarListWireType(ScalarKind elementKind)
{
    return internVectorWireType(scalarWireType(elementKind));
}

const WireType* diplomaticStateWireType()
{
    static const EnumEntry entries[] = {
        {"Hostile", 0}, {"Neutral", 1}, {"Allied", 2}, {"AlliedEco", 3}, {"Self", 4},
    };
    static const WireType* type = buildEnumWireType(ScalarKind::VarInt, entries, std::size(entries));
    return type;
}

const WireType* audioVisualEffectEventWireType()
{
    static const EnumEntry entries[] = {{"Spawned", 0}};
    static const WireType* type = buildEnumWireType(ScalarKind::VarInt, entries, std::size(entries));
    return type;
}

} // namespace trelproto
