// A save or replay stream's snapshots read from raw bytes, as the stream
// reader would: the sender's in-band union schema first, then history
// snapshots one after another until the bytes run out. Refusing the input is
// fine; crashing, hanging or allocating without bound is not.
#include <cstddef>
#include <cstdint>

#include "trelproto/codec/MessageError.h"
#include "trelproto/codec/Codec.h"
#include "trelproto/records/HistoryStorage.h"
#include "trelproto/codec/ProtocolError.h"
#include "trelproto/codec/SymbolTable.h"
#include "trelproto/codec/WireTypeIO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace trelproto;
    Reader in(data, size);
    SymbolDecodeTable symbols;
    try {
        const WireType* schema = readWireType(in, symbols);
        const DecoderImpl* d = schema ? decoderFor<HistoryStorage>(schema) : nullptr;
        if (!d)
            return 0;
        while (in.remaining() > 0) {
            uint64_t before = in.pos;
            HistoryStorage snapshot;
            d->decode(&snapshot, in, symbols);
            // What was read must write again under this build's own schema.
            SymbolEncodeTable send;
            ByteArray out;
            encoderFor<HistoryStorage>(historyStorageWireType())->encode(&snapshot, out, send);
            if (in.pos == before)
                break;
        }
    } catch (const net::MessageError&) {
    } catch (const ProtocolError&) {
    }
    return 0;
}
