// SystemConfig, PlanetConfig and PlanetBuilderEncodedConfig codecs.
#include "trelproto/records/SystemConfig.h"

#include "trelproto/codec/MathCodecs.h"
#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/VectorCodec.h"

template struct trelproto::RecordCodec<PlanetBuilderEncodedConfig>;
template struct trelproto::RecordCodec<PlanetConfig>;
// SystemConfig.h declares RecordCodec<SystemConfig> as an extern template, so its members are
// instantiated here and including files link against this one copy.
template struct trelproto::RecordCodec<SystemConfig>;
