/*
 * Forwards the server message's schema, encoder and decoder requests to the union codec, and
 * instantiates the record codecs of three payload structs. Defining the forwards here lets the
 * header manage with declarations and leave out the union codec's include.
 */
#include "trelproto/records/ServerMessage.h"

#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/UnionCodec.h"
#include "trelproto/codec/VectorCodec.h"

template struct trelproto::RecordCodec<SimCreatedMessage>;
template struct trelproto::RecordCodec<ChannelMessage>;
template struct trelproto::RecordCodec<BitsMessage>;

namespace trelproto {

const WireType* CodecTraits<ServerMessage>::schema() { return UnionCodec<ServerMessage>::schema(); }
const EncoderImpl* CodecTraits<ServerMessage>::encoder(const WireType* type)
{
    return UnionCodec<ServerMessage>::encoder(type);
}
const DecoderImpl* CodecTraits<ServerMessage>::decoder(const WireType* type)
{
    return UnionCodec<ServerMessage>::decoder(type);
}

} // namespace trelproto
