// Feeds raw bytes to every primitive reader in turn, the first byte choosing
// the order, until the message runs out or a reader refuses it.
#include <cstddef>
#include <cstdint>

#include "trelproto/codec/Reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    trelproto::Reader r(data + 1, size - 1);
    uint8_t order = data[0];
    uint8_t block[64];
    try {
        for (int step = 0; r.remaining() > 0; ++step) {
            switch ((order + step) % 8) {
            case 0: trelproto::readVarUInt32(r); break;
            case 1: trelproto::readVarUInt64(r); break;
            case 2: trelproto::readVarInt64(r); break;
            case 3: trelproto::readUInt16(r); break;
            case 4: trelproto::readUInt32(r); break;
            case 5: trelproto::readFloat64(r); break;
            case 6: trelproto::readBytes(r, block, trelproto::readUInt8(r) % sizeof block); break;
            default: trelproto::skipBytes(r, trelproto::readVarUInt64(r)); break;
            }
        }
    } catch (const net::MessageError&) {
    }
    return 0;
}
