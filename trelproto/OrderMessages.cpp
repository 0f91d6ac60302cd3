/*
 * Explicitly instantiates the record codecs of the order, build, self-destruct, entity list and
 * stance messages. The codec headers come before the instantiations, which need the templates'
 * definitions in view; this group also takes in the math codecs.
 */
#include "trelproto/OrderMessages.h"

#include "trelproto/MathCodecs.h"
#include "trelproto/RecordCodecImpl.h"
#include "trelproto/ScalarCodecs.h"
#include "trelproto/VectorCodec.h"

template struct trelproto::RecordCodec<UnitOrderMessage>;
template struct trelproto::RecordCodec<BuildCommandMessage>;
template struct trelproto::RecordCodec<FactoryBuildMessage>;
template struct trelproto::RecordCodec<LocationOrderMessage>;
template struct trelproto::RecordCodec<EntityListMessage>;
template struct trelproto::RecordCodec<SelfDestructMessage>;
template struct trelproto::RecordCodec<MovementStanceMessage>;
template struct trelproto::RecordCodec<WeaponStanceMessage>;
template struct trelproto::RecordCodec<EnergyStanceMessage>;
template struct trelproto::RecordCodec<BuildStanceMessage>;
