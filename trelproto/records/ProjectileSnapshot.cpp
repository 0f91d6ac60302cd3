/*
 * Instantiates the record codecs for projectiles, orders and beams that the header declares as
 * extern templates.
 */
#include "trelproto/records/ProjectileSnapshot.h"

#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/VectorCodec.h"

template struct trelproto::RecordCodec<ProjectileHistoryStorage>;
template struct trelproto::RecordCodec<OrderHistoryStorage>;
template struct trelproto::RecordCodec<BeamHistoryStorage>;
