/*
 * Explicitly instantiates the record codecs of the effect, ping, factory binding and blip history
 * storages, using the scalar and vector codecs included.
 */
#include "trelproto/EffectSnapshot.h"

#include "trelproto/RecordCodecImpl.h"
#include "trelproto/ScalarCodecs.h"
#include "trelproto/VectorCodec.h"

template struct trelproto::RecordCodec<AudioVisualEffectHistoryStorage>;
template struct trelproto::RecordCodec<PingHistoryStorage>;
template struct trelproto::RecordCodec<FactoryObjectBindingHistoryStorage>;
template struct trelproto::RecordCodec<BlipHistoryStorage>;
