// SystemConfig, PlanetConfig and PlanetBuilderEncodedConfig codecs.
#include "trelproto/SystemConfig.h"

#include "trelproto/MathCodecs.h"
#include "trelproto/RecordCodecImpl.h"
#include "trelproto/ScalarCodecs.h"
#include "trelproto/VectorCodec.h"

// Each explicit instantiation emits the record codec's member definitions here, with the codec
// headers above already in scope.
template struct trelproto::RecordCodec<PlanetBuilderEncodedConfig>;
template struct trelproto::RecordCodec<PlanetConfig>;
template struct trelproto::RecordCodec<SystemConfig>;
