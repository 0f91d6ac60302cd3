/*
 * Explicitly instantiates the record codecs of the projectile, order and beam history storages.
 */
#include "trelproto/ProjectileSnapshot.h"

#include "trelproto/RecordCodecImpl.h"
#include "trelproto/ScalarCodecs.h"
#include "trelproto/VectorCodec.h"

template struct trelproto::RecordCodec<ProjectileHistoryStorage>;
template struct trelproto::RecordCodec<OrderHistoryStorage>;
template struct trelproto::RecordCodec<BeamHistoryStorage>;
