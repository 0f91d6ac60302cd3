/*
 * Instantiates the record codecs of the three snapshot types, giving the header's extern template
 * declarations a definition to link against.
 */
#include "trelproto/records/PlanetSnapshot.h"

#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/VectorCodec.h"

template struct trelproto::RecordCodec<DynamicDecalHistoryStorage>;
template struct trelproto::RecordCodec<PlanetHistoryStorage>;
template struct trelproto::RecordCodec<DynamicBrushHistoryStorage>;
