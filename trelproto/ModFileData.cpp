/*
 * Explicitly instantiates the record codecs of the mod file data, its packages and entries.
 */
#include "trelproto/ModFileData.h"

#include "trelproto/RecordCodecImpl.h"
#include "trelproto/ScalarCodecs.h"
#include "trelproto/VectorCodec.h"

template struct trelproto::RecordCodec<ModFileDataEntry>;
template struct trelproto::RecordCodec<ModFileDataPackage>;
template struct trelproto::RecordCodec<ModFileData>;
