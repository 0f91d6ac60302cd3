/*
 * Frames outgoing messages into the owner's gzip compressor. Two flags, end requested and failed,
 * are set once and never cleared, and either makes send refuse. The receiving half is a stub that
 * reports an ended stream from the start.
 */
#include "net/GzipWriteMsgPipe.h"

#include <string>

#include "ky/Log.h"
#include "ky/WhenHandle.h"
#include "trelproto/codec/Writer.h"
#include "vorl/fs/GZipCompressor.h"

namespace netutil {

GzipWriteMsgPipe::GzipWriteMsgPipe(std::unique_ptr<vorl::GZipCompressor>& compressor, uint32_t maxMessageBytes)
    : compressor(compressor), maxMessageBytes(maxMessageBytes)
{
}

GzipWriteMsgPipe::~GzipWriteMsgPipe() = default;

std::unique_ptr<ky::WhenHandle> GzipWriteMsgPipe::whenSendable(ky::Task callback, ky::TaskQueue& queue)
{
    return sendable.whenSet(std::move(callback), queue);
}

bool GzipWriteMsgPipe::send(const std::vector<uint8_t>& message)
{
    // An empty slot refuses the message without marking the pipe failed, so sends work again if
    // the owner refills it.
    if (endOfStreamRequested || failedFlag || !compressor)
        return false;
    // The cap is a 32-bit value, so passing this check also makes the cast below lossless.
    if (message.size() > maxMessageBytes) {
        fail("a message of " + std::to_string(message.size()) + " bytes is above the frame limit of " +
             std::to_string(maxMessageBytes));
        return false;
    }
    // The length prefix goes in one write rather than one per byte: the same
    // gzip data for fewer compressor calls.
    trelproto::ByteArray prefix;
    trelproto::writeVarUInt32(prefix, uint32_t(message.size()));
    // An empty message is just its prefix. A refusal can come after the prefix went in, leaving a
    // partial frame, so it has to be final.
    if (!compressor->write(prefix.data(), prefix.size()) ||
        (!message.empty() && !compressor->write(message.data(), message.size()))) {
        fail("the gzip stream refused a frame");
        return false;
    }
    return true;
}

void GzipWriteMsgPipe::fail(const std::string& why)
{
    KY_LOG(Error) << "GzipWriteMsgPipe failed: " << why << "; nothing more is written";
    // The sendable event stays set, so a waiting writer still wakes and can notice the failure.
    failedFlag = true;
}

void GzipWriteMsgPipe::sendEndOfStream()
{
    endOfStreamRequested = true;
    sendable.set(false);
}

std::unique_ptr<ky::WhenHandle> GzipWriteMsgPipe::whenRecvable(ky::Task callback, ky::TaskQueue& queue)
{
    return std::make_unique<ky::AlwaysWhenHandle>(std::move(callback), queue);
}

bool GzipWriteMsgPipe::recv(std::vector<uint8_t>&)
{
    return false;
}

bool GzipWriteMsgPipe::atEndOfStream()
{
    return true;
}

bool GzipWriteMsgPipe::failed()
{
    return failedFlag;
}

}  // namespace netutil
