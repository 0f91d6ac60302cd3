// Records: a record lists its fields once, in a visitFields function beside
// its declaration, and its schema, encoders, decoders and equality all walk
// that one list:
//
//   struct ResourcesMessage { float energy = 0; float metal = 0; };
//   template <class V> void visitFields(ResourcesMessage& m, V&& v)
//   {
//       v("energy", m.energy);
//       v("metal", m.metal, trelproto::ScalarKind::Float32);  // a kind other than the type's own may be named
//   }
//   template <> struct trelproto::CodecTraits<ResourcesMessage> : trelproto::RecordCodec<ResourcesMessage> {};
//
// The order of visitFields is the record's wire order. The members of
// RecordCodec<T> are defined in trelproto/RecordCodecImpl.h and instantiated
// once, in the .cpp of the record's family (`template struct trelproto::RecordCodec<ResourcesMessage>;`),
// so headers that use a record stay free of codec templates.
#pragma once

#include "trelproto/codec/CodecFor.h"

namespace trelproto {

template <class T> struct RecordCodec {
    static const WireType* schema();
    static const EncoderImpl* encoder(const WireType* type);
    static const DecoderImpl* decoder(const WireType* type);
    // Field by field; floats compare as IEEE values, so NaN is never equal.
    static bool equals(const T& a, const T& b);
};

template <class T> bool recordEquals(const T& a, const T& b) { return RecordCodec<T>::equals(a, b); }

} // namespace trelproto
