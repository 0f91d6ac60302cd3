/*
 * Compiles the codecs of the resume records here: the header declares these same instantiations
 * extern, so files that include it link against these.
 */
#include "trelproto/records/SimResumeState.h"

#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/MathCodecs.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/VectorCodec.h"

template struct trelproto::RecordCodec<NavAgentResume>;
template struct trelproto::RecordCodec<NavSearchResume>;
template struct trelproto::RecordCodec<TaskResume>;
template struct trelproto::RecordCodec<ResumeValues>;
template struct trelproto::RecordCodec<SimResumeState>;
