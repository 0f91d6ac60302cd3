/*
 * Explicitly instantiates the record codecs of the army and player history storages here.
 */
#include "trelproto/ArmySnapshot.h"

#include "trelproto/RecordCodecImpl.h"
#include "trelproto/ScalarCodecs.h"
#include "trelproto/VectorCodec.h"

template struct trelproto::RecordCodec<ArmyHistoryStorage>;
template struct trelproto::RecordCodec<PlayerHistoryStorage>;
