/*
 * Instantiates both record codecs here, so including files need not compile them again.
 */
#include "trelproto/records/ArmySnapshot.h"

#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/VectorCodec.h"

template struct trelproto::RecordCodec<ArmyHistoryStorage>;
template struct trelproto::RecordCodec<PlayerHistoryStorage>;
