/*
 * Holds the single instantiation of both snapshot record codecs, which the header declares extern.
 */
#include "trelproto/records/UnitSnapshot.h"

#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/VectorCodec.h"

template struct trelproto::RecordCodec<FeatureHistoryStorage>;
template struct trelproto::RecordCodec<UnitHistoryStorage>;
