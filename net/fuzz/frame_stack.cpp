// Raw peer bytes through the receive side of a history channel: varint
// frames, the multiplexer, the LZ4 pipe and the packer. Refusing or failing
// a pipe is fine; crashing, hanging or allocating from an unchecked length is
// not.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/Lz4MsgPipe.h"
#include "net/MsgPackerPipe.h"
#include "net/PipeMux.h"
#include "net/tests/PipePair.h"
#include "trelproto/codec/Reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    nettest::PipePair pipes;
    nettest::ManualQueue queue;
    net::PipeMux mux(pipes.second(), queue);
    auto control = mux.acceptChannel(0);
    auto history = mux.acceptChannel(2);
    net::Lz4MsgPipe lz4(*history);
    net::MsgPackerPipe packer(lz4, queue);
    auto woke = packer.whenRecvable([] {}, queue);

    trelproto::Reader in(data, size);
    try {
        while (in.remaining() > 0) {
            uint32_t n = trelproto::readVarUInt32(in);
            if (n > net::kMaxMessageBytes || n > in.remaining())
                break;
            pipes.inject(1, std::vector<uint8_t>(data + in.pos, data + in.pos + n));
            in.pos += n;
        }
    } catch (const net::MessageError&) {
    }
    pipes.first().sendEndOfStream();
    queue.runAll();
    std::vector<uint8_t> message;
    for (int i = 0; i < 100000 && packer.recv(message); ++i) {
    }
    while (control->recv(message)) {
    }
    packer.atEndOfStream();
    packer.failed();
    return 0;
}
