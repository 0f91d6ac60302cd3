/*
 * Instantiates the formation record codecs where SimResumeState.h is included, since a sub-group's
 * path is a vector of NavAgentResume, only forward-declared in the header.
 */
#include "trelproto/records/FormationResumeState.h"

#include "trelproto/codec/MathCodecs.h"
#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/VectorCodec.h"
#include "trelproto/records/SimResumeState.h"

template struct trelproto::RecordCodec<FormationSubGroupResume>;
template struct trelproto::RecordCodec<FormationGroupResume>;
