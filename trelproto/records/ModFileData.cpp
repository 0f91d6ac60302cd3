/*
 * Generates the codecs for the three mod file records, whose header only declares them with extern
 * template.
 */
#include "trelproto/records/ModFileData.h"

#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/VectorCodec.h"

template struct trelproto::RecordCodec<ModFileDataEntry>;
template struct trelproto::RecordCodec<ModFileDataPackage>;
template struct trelproto::RecordCodec<ModFileData>;
