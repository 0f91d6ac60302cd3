// Fuzz entry point: what a client sends the history server. The first byte
// picks the reader: a control-channel open-viewpoint request, a viewpoint
// request (an evaluator message's payload is read as a timescope camera
// message, as the timescope evaluator reads it), or a camera message alone.
// Malformed bytes must throw the message errors, never crash; what reads
// must write back to bytes that read to the same value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/history/StreamRecords.h"
#include "trelproto/codec/MessageError.h"
#include "trelproto/codec/Reader.h"

namespace hs = historystream;

namespace {

void checkCamera(trelproto::Reader& r)
{
    hs::TimescopeCameraMessage m = hs::readTimescopeCameraMessage(r);
    if (m.slot >= hs::kMaxTimescopeCameras)
        __builtin_trap();
    for (float v : m.camera) {
        if (!std::isfinite(v))
            __builtin_trap();
    }
    hs::ByteArray again = hs::timescopeCameraMessage(m);
    trelproto::Reader r2(again.data(), again.size());
    hs::TimescopeCameraMessage back = hs::readTimescopeCameraMessage(r2);
    if (back.culling != m.culling || back.slot != m.slot || back.cameraOn != m.cameraOn ||
        back.planetId != m.planetId || back.camera != m.camera || r2.remaining() != 0)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    hs::ByteArray message(data + 1, data + size);
    try {
        switch (data[0] % 3) {
        case 0: {
            trelproto::Reader r(message.data(), message.size());
            hs::OpenViewpointRequest req = hs::readOpenViewpoint(r);
            if (req.factoryName.size() > hs::kMaxFactoryNameBytes + 3)
                __builtin_trap();
            if (req.factoryName.size() > hs::kMaxFactoryNameBytes)
                break;  // kept in part only
            hs::ByteArray again = hs::openViewpointMessage(req.channelId, req.factoryName);
            trelproto::Reader r2(again.data(), again.size());
            hs::OpenViewpointRequest back = hs::readOpenViewpoint(r2);
            if (back.channelId != req.channelId || back.factoryName != req.factoryName)
                __builtin_trap();
            break;
        }
        case 1: {
            hs::ViewpointRequest req = hs::readViewpointRequest(message);
            if (req.kind == hs::ViewpointRequest::EvaluatorMessage)
                checkCamera(req.payload);
            break;
        }
        default: {
            trelproto::Reader r(message.data(), message.size());
            checkCamera(r);
            break;
        }
        }
    } catch (const net::MessageError&) {
    }
    return 0;
}
