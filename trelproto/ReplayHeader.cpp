/*
 * Explicitly instantiates the record codecs for ReplayHeader and SimModuleSaveMessage in this
 * translation unit.
 */
#include "trelproto/ReplayHeader.h"

#include "trelproto/RecordCodecImpl.h"
#include "trelproto/ScalarCodecs.h"
#include "trelproto/VectorCodec.h"

template struct trelproto::RecordCodec<ReplayHeader>;
template struct trelproto::RecordCodec<SimModuleSaveMessage>;
