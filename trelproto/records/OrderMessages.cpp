/*
 * Generates the codecs for the order message bodies, which the header declares through
 * QV_ORDER_RECORD; a message added there needs a line here as well.
 */
#include "trelproto/records/OrderMessages.h"

#include "trelproto/codec/MathCodecs.h"
#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/VectorCodec.h"

template struct trelproto::RecordCodec<UnitOrderMessage>;
template struct trelproto::RecordCodec<BuildCommandMessage>;
template struct trelproto::RecordCodec<FactoryBuildMessage>;
template struct trelproto::RecordCodec<LocationOrderMessage>;
template struct trelproto::RecordCodec<EntityListMessage>;
template struct trelproto::RecordCodec<SelfDestructMessage>;
// These four are aliases of StanceMessage with different stance types, so each is a type of its
// own and needs its own instantiation.
template struct trelproto::RecordCodec<MovementStanceMessage>;
template struct trelproto::RecordCodec<WeaponStanceMessage>;
template struct trelproto::RecordCodec<EnergyStanceMessage>;
template struct trelproto::RecordCodec<BuildStanceMessage>;
