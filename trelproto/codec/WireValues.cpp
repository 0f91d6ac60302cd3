/*
 * Binds small payload types and the VarUInt list to interned scalar nodes and to codecs made for
 * other types, so no codec is written here.
 */
#include "trelproto/codec/WireValues.h"

#include "trelproto/codec/Codec.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/WireType.h"

namespace trelproto {

const WireType* CodecTraits<NoPayload>::schema() { return scalarWireType(ScalarKind::Void); }
const EncoderImpl* CodecTraits<NoPayload>::encoder(const WireType* type) { return cachedDefaultEncoder(type); }
// The skip decoder consumes the wire bytes without storing anything, which suits a type with no
// state.
const DecoderImpl* CodecTraits<NoPayload>::decoder(const WireType* type) { return cachedSkipDecoder(type); }

const WireType* CodecTraits<VarUInt32>::schema() { return scalarWireType(ScalarKind::VarUInt); }
const EncoderImpl* CodecTraits<VarUInt32>::encoder(const WireType* type) { return encoderFor<unsigned int>(type); }
const DecoderImpl* CodecTraits<VarUInt32>::decoder(const WireType* type) { return decoderFor<unsigned int>(type); }

const WireType* varUIntListWireType()
{
    // The static is initialised once, even under concurrent first calls.
    static const WireType* type = internVectorWireType(scalarWireType(ScalarKind::VarUInt));
    return type;
}

} // namespace trelproto
