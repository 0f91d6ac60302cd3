// trelproto::encoderFor<T> and trelproto::decoderFor<T>: the codec that writes
// or reads a local T as a given wire type, or null when that wire type cannot
// carry a T. Each local type answers through its CodecTraits specialisation:
// scalars and text in trelproto/ScalarCodecs.h, arrays in
// trelproto/VectorCodec.h, records in trelproto/RecordCodec.h, unions in
// trelproto/UnionCodec.h. Answers are built once per wire type and kept.
#pragma once

namespace trelproto {

struct WireType;
class EncoderImpl;
class DecoderImpl;

// Specialised per local type with:
//   static const WireType* schema();                     // the type's own schema
//   static const EncoderImpl* encoder(const WireType*);  // null: cannot carry it
//   static const DecoderImpl* decoder(const WireType*);
template <class T, class Enable = void> struct CodecTraits;

template <class T> const WireType* wireTypeOf() { return CodecTraits<T>::schema(); }
template <class T> const EncoderImpl* encoderFor(const WireType* type) { return CodecTraits<T>::encoder(type); }
template <class T> const DecoderImpl* decoderFor(const WireType* type) { return CodecTraits<T>::decoder(type); }

} // namespace trelproto
