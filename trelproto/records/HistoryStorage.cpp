#include "trelproto/records/HistoryStorage.h"

#include "trelproto/codec/UnionCodec.h"

using trelproto::CodecTraits;
using trelproto::DecoderImpl;
using trelproto::EncoderImpl;
using trelproto::WireType;

// "invalid" is never written under this build's own schema; against a
// sender's member of that name it consumes the payload.
const WireType* CodecTraits<HistoryStorageInvalid>::schema() { return trelproto::scalarWireType(trelproto::ScalarKind::Void); }
const EncoderImpl* CodecTraits<HistoryStorageInvalid>::encoder(const WireType* t) { return trelproto::cachedDefaultEncoder(t); }
const DecoderImpl* CodecTraits<HistoryStorageInvalid>::decoder(const WireType* t) { return trelproto::cachedSkipDecoder(t); }

const WireType* CodecTraits<HistoryStorage>::schema() { return trelproto::UnionCodec<HistoryStorage>::schema(); }
const EncoderImpl* CodecTraits<HistoryStorage>::encoder(const WireType* t)
{
    return trelproto::UnionCodec<HistoryStorage>::encoder(t);
}
const DecoderImpl* CodecTraits<HistoryStorage>::decoder(const WireType* t)
{
    return trelproto::UnionCodec<HistoryStorage>::decoder(t);
}
