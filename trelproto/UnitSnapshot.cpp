/*
 * Explicitly instantiates the record codecs for FeatureHistoryStorage and UnitHistoryStorage in
 * this translation unit.
 */
#include "trelproto/UnitSnapshot.h"

#include "trelproto/RecordCodecImpl.h"
#include "trelproto/ScalarCodecs.h"
#include "trelproto/VectorCodec.h"

template struct trelproto::RecordCodec<FeatureHistoryStorage>;
template struct trelproto::RecordCodec<UnitHistoryStorage>;
