/*
 * Explicitly instantiates the record codecs of the planet, dynamic decal and dynamic brush history
 * storages.
 */
#include "trelproto/PlanetSnapshot.h"

#include "trelproto/RecordCodecImpl.h"
#include "trelproto/ScalarCodecs.h"
#include "trelproto/VectorCodec.h"

template struct trelproto::RecordCodec<DynamicDecalHistoryStorage>;
template struct trelproto::RecordCodec<PlanetHistoryStorage>;
template struct trelproto::RecordCodec<DynamicBrushHistoryStorage>;
