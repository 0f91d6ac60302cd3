// A schema and values read from raw bytes, as a receiving pipe would: the
// in-band schema first, then a decoder bound to a local record family and a
// skip decoder for that schema, each run over the rest of the message.
// Refusing the input is fine; crashing, hanging or allocating without bound is not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "trelproto/codec/ProtocolError.h"
#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/SymbolTable.h"
#include "trelproto/codec/UnionCodec.h"
#include "trelproto/codec/VectorCodec.h"
#include "trelproto/codec/WireTypeIO.h"

namespace fuzzrec {

using trelproto::ScalarKind;

enum class Mode : int32_t { Off = 0, On = 1 };

struct Point {
    float x = 0;
    float y = 0;
    unsigned int id = 0;
    friend bool operator==(const Point& a, const Point& b) { return trelproto::recordEquals(a, b); }
};
template <class V> void visitFields(Point& m, V&& v)
{
    v("x", m.x);
    v("y", m.y);
    v("id", m.id, ScalarKind::VarUInt);
}

struct Payload {
    std::variant<trelproto::Empty, unsigned int, Point, std::vector<Point>, std::string, trelproto::Empty> value;
    static constexpr const char* kMemberNames[] = {"Spot", "Entity", "Point", "MultiPos", "Text", "invalid"};
    friend bool operator==(const Payload&, const Payload&) = default;
};

struct Record {
    unsigned int planet = 0xffffffff;
    int delta = 0;
    float radius = 0;
    bool alive = false;
    unsigned char flags = 0;
    Mode mode = Mode::Off;
    std::string name;
    std::vector<unsigned int> ids;
    std::vector<std::string> tags;
    std::vector<bool> bits;
    Point where;
    std::vector<Point> path;
    Payload payload;
    trelproto::SymbolRef kind;
};
template <class V> void visitFields(Record& m, V&& v)
{
    v("planet", m.planet);
    v("delta", m.delta, ScalarKind::VarInt);
    v("radius", m.radius);
    v("alive", m.alive);
    v("flags", m.flags);
    v("mode", m.mode);
    v("name", m.name);
    v("ids", m.ids);
    v("tags", m.tags);
    v("bits", m.bits);
    v("where", m.where);
    v("path", m.path);
    v("payload", m.payload);
    v("kind", m.kind);
}

} // namespace fuzzrec

template <> struct trelproto::EnumSchema<fuzzrec::Mode> {
    static const WireType* get()
    {
        static const EnumEntry entries[] = {{"Off", 0}, {"On", 1}};
        static const WireType* t = buildEnumWireType(ScalarKind::VarInt, entries, 2);
        return t;
    }
};
template <> struct trelproto::CodecTraits<fuzzrec::Point> : RecordCodec<fuzzrec::Point> {};
template <> struct trelproto::CodecTraits<fuzzrec::Payload> : UnionCodec<fuzzrec::Payload> {};
template <> struct trelproto::CodecTraits<fuzzrec::Record> : RecordCodec<fuzzrec::Record> {};
template struct trelproto::RecordCodec<fuzzrec::Point>;
template struct trelproto::RecordCodec<fuzzrec::Record>;

namespace {

void decodeAll(const trelproto::DecoderImpl* d, void* target, trelproto::Reader in, trelproto::SymbolDecodeTable symbols)
{
    try {
        // A decoder that reads nothing must not spin: stop once a pass makes no progress.
        while (in.remaining() > 0) {
            uint64_t before = in.pos;
            d->decode(target, in, symbols);
            if (in.pos == before)
                break;
        }
    } catch (const net::MessageError&) {
    } catch (const trelproto::ProtocolError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace trelproto;
    Reader in(data, size);
    SymbolDecodeTable symbols;
    const WireType* schema = nullptr;
    try {
        schema = readWireType(in, symbols);
    } catch (const net::MessageError&) {
        return 0;
    } catch (const ProtocolError&) {
        return 0;
    }
    if (!schema)
        return 0;

    fuzzrec::Record record;
    if (const DecoderImpl* d = decoderFor<fuzzrec::Record>(schema))
        decodeAll(d, &record, in, symbols);
    if (const DecoderImpl* skip = skipDecoderFor(schema))
        decodeAll(skip, nullptr, in, symbols);

    // Whatever was decoded must encode again under our own schema and read back
    // (all but "invalid", which this build never sends).
    SymbolEncodeTable send;
    ByteArray out;
    writeWireType(wireTypeOf<fuzzrec::Record>(), out, send);
    encoderFor<fuzzrec::Record>(wireTypeOf<fuzzrec::Record>())->encode(&record, out, send);
    Reader back(out.data(), out.size());
    SymbolDecodeTable receive;
    const WireType* own = readWireType(back, receive);
    fuzzrec::Record again;
    decoderFor<fuzzrec::Record>(own)->decode(&again, back, receive);
    if (back.remaining() != 0 || again.name != record.name || again.ids != record.ids || again.bits != record.bits
        || (record.payload.value.index() != 5 && again.payload.value.index() != record.payload.value.index()))
        __builtin_trap();
    return 0;
}
