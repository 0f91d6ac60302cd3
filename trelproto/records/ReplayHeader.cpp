/*
 * Instantiates the replay header's codec, which its header declares extern.
 */
#include "trelproto/records/ReplayHeader.h"

#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/VectorCodec.h"

template struct trelproto::RecordCodec<ReplayHeader>;
