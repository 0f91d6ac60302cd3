/*
 * Provides the one codec instantiation that the header declares extern.
 */
#include "trelproto/records/SimScriptState.h"

#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/VectorCodec.h"

template struct trelproto::RecordCodec<SimScriptState>;
