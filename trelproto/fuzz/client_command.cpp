// A control-channel stream read from raw bytes, as the server (ClientCommand)
// or the client (ServerMessage) would: the first byte picks the type, then
// the sender's in-band schema, then values until the bytes run out. Refusing
// the input is fine; crashing, hanging or allocating without bound is not.
// Whatever decoded must encode again under our own schema and read back. The
// bytes of a statistics message are read as the profile record they carry.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <variant>
#include <vector>

#include "trelproto/records/ClientCommand.h"
#include "trelproto/codec/Codec.h"
#include "trelproto/codec/ProtocolError.h"
#include "trelproto/records/ServerMessage.h"
#include "trelproto/codec/SymbolTable.h"
#include "trelproto/codec/WireTypeIO.h"
#include "trelproto/records/ProfileStats.h"

namespace {

template <class T> void roundTrip(const T& value)
{
    using namespace trelproto;
    // "invalid" is never sent by this build, and has no wire form of its own.
    if (value.index() == std::variant_size_v<decltype(value.value)> - 1)
        return;
    SymbolEncodeTable send;
    ByteArray out;
    encoderFor<T>(wireTypeOf<T>())->encode(&value, out, send);
    Reader back(out.data(), out.size());
    SymbolDecodeTable receive;
    T again;
    decoderFor<T>(wireTypeOf<T>())->decode(&again, back, receive);
    // Equality is no check here (NaN floats, targets of a kind the sender
    // alone knows); what we write must read back to its last byte.
    if (back.remaining() != 0 || again.index() != value.index())
        __builtin_trap();
}

// A record that reads must write back to bytes that read to the same tree
// (entries of one name are merged on the first reading).
void readStats(const std::vector<uint8_t>& bytes)
{
    using namespace trelproto;
    ProfileStats stats;
    try {
        stats = readProfileStats(bytes.data(), bytes.size());
    } catch (const net::MessageError&) {
        return;
    } catch (const ProtocolError&) {
        return;
    }
    ByteArray again;
    writeProfileStats(again, stats);
    ProfileStats back = readProfileStats(again.data(), again.size());
    if (!(back.root == stats.root) || std::memcmp(&back.scale, &stats.scale, sizeof(float)) != 0)
        __builtin_trap();
}

void checkPayload(const ClientCommand&) {}
void checkPayload(const ServerMessage& m)
{
    if (const auto* s = std::get_if<ServerMessage::ServerStats>(&m.value))
        readStats(*s);
    else if (const auto* t = std::get_if<ServerMessage::SimStats>(&m.value))
        readStats(*t);
}

template <class T> void decodeStream(trelproto::Reader in)
{
    using namespace trelproto;
    SymbolDecodeTable symbols;
    try {
        const WireType* schema = readWireType(in, symbols);
        const DecoderImpl* d = schema ? decoderFor<T>(schema) : nullptr;
        if (!d)
            return;
        T value;
        while (in.remaining() > 0) {
            uint64_t before = in.pos;
            d->decode(&value, in, symbols);
            roundTrip(value);
            checkPayload(value);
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
    if (size == 0)
        return 0;
    trelproto::Reader in(data + 1, size - 1);
    if (data[0] & 1)
        decodeStream<ServerMessage>(in);
    else
        decodeStream<ClientCommand>(in);
    return 0;
}
