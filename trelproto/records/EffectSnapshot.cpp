/*
 * Emits the codecs of the four effect snapshot records, which the header declares extern so that
 * other sources do not instantiate them.
 */
#include "trelproto/records/EffectSnapshot.h"

#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/VectorCodec.h"

template struct trelproto::RecordCodec<AudioVisualEffectHistoryStorage>;
template struct trelproto::RecordCodec<PingHistoryStorage>;
template struct trelproto::RecordCodec<FactoryObjectBindingHistoryStorage>;
template struct trelproto::RecordCodec<BlipHistoryStorage>;
