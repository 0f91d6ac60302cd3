// trelproto::RecordLayout: the type-erased field list of one record type, as
// its visitFields describes it, and the builders that bind it to a schema.
#pragma once

#include <cstdint>
#include <vector>

#include "trelproto/codec/Name.h"

namespace trelproto {

struct WireType;
class EncoderImpl;
class DecoderImpl;

struct FieldBinding {
    SymbolRef name;
    uint64_t offset;          // bytes from the record's start
    const WireType* type;     // the field's own wire type, as this build writes it
    const EncoderImpl* (*encoder)(const WireType*);
    const DecoderImpl* (*decoder)(const WireType*);
    bool (*equals)(const void*, const void*);
};

struct RecordLayout {
    std::vector<FieldBinding> fields;  // declaration order = wire order
};

// The struct node of the layout's fields in order.
const WireType* buildRecordWireType(const RecordLayout& layout);

// Binds by name: the decoder reads every field of the sender's schema in its
// order, storing those the layout has (and can convert) and skipping the rest;
// fields the sender lacks are left untouched. The encoder writes every field of
// `schema` in its order, defaults for those the layout lacks or cannot convert.
// Null for a schema that is not a struct, or whose unmatched field cannot be
// skipped or defaulted.
const DecoderImpl* buildRecordDecoder(const RecordLayout& layout, const WireType* sender);
const EncoderImpl* buildRecordEncoder(const RecordLayout& layout, const WireType* schema);

bool recordLayoutEquals(const RecordLayout& layout, const void* a, const void* b);

} // namespace trelproto
