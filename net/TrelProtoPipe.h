// netutil::TrelProtoPipe: typed trelproto values over a pipe of byte messages,
// one value per message. The first message of each type in each direction
// carries the sender's schema, so the receiver matches fields by name.
#pragma once

#include <cstdint>
#include <exception>
#include <unordered_map>
#include <vector>

#include "net/MsgPipe.h"
#include "trelproto/codec/Codec.h"
#include "trelproto/codec/CodecFor.h"
#include "trelproto/codec/MessageError.h"
#include "trelproto/codec/ProtocolError.h"
#include "trelproto/codec/SymbolTable.h"
#include "trelproto/codec/WireTypeIO.h"

namespace netutil {

// Nothing in a message names its type: both ends agree on the order of types,
// and each end decodes every message it receives, in order, or the symbol
// tables drift apart. Not locked: one sending thread and one receiving thread
// at a time (the directions share nothing).
class TrelProtoPipe : public net::MsgPipe {
public:
    explicit TrelProtoPipe(net::MsgPipe& inner) : inner(inner) {}

    std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task callback, ky::TaskQueue& queue) override
    {
        return inner.whenSendable(std::move(callback), queue);
    }
    bool send(const std::vector<uint8_t>& message) override { return inner.send(message); }
    void sendEndOfStream() override { inner.sendEndOfStream(); }
    std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task callback, ky::TaskQueue& queue) override
    {
        return inner.whenRecvable(std::move(callback), queue);
    }
    bool recv(std::vector<uint8_t>& message) override { return inner.recv(message); }
    bool atEndOfStream() override { return inner.atEndOfStream(); }
    bool failed() override { return inner.failed(); }

    // False when T has no encoder for its own schema, and when the inner pipe
    // refuses the message. A refused message that introduced names leaves the
    // peer's symbol table behind ours for good, so every later typed send on
    // this pipe is refused too; put a netutil::MsgPipeBuffer underneath when
    // the inner pipe applies flow control.
    template <class T>
    bool send(const T& value)
    {
        if (outOfStep)
            return false;
        const trelproto::WireType* local = trelproto::wireTypeOf<T>();
        trelproto::ByteArray bytes;
        auto it = encoders.find(local);
        bool wroteSchema = false;
        uint32_t symbolsBefore = outgoing.size();
        if (it == encoders.end()) {
            const trelproto::EncoderImpl* encoder = trelproto::encoderFor<T>(local);
            it = encoders.emplace(local, encoder).first;
            if (!encoder)
                return false;
            trelproto::writeWireType(local, bytes, outgoing);
            wroteSchema = true;
        }
        if (!it->second)
            return false;
        it->second->encode(&value, bytes, outgoing);
        if (inner.send(bytes))
            return true;
        if (outgoing.size() != symbolsBefore)
            outOfStep = true;
        else if (wroteSchema)
            encoders.erase(it);  // the schema goes again with the next value
        return false;
    }

    // False when the inner pipe has no message, and when T cannot be read from
    // the sender's schema (the message is consumed). Throws net::MessageShort,
    // net::MessageMalformed and trelproto::ProtocolError for a bad message;
    // any other std::exception from the decode (no memory for the value)
    // arrives as net::MessageMalformed.
    template <class T>
    bool recv(T& out)
    {
        std::vector<uint8_t> message;
        if (!inner.recv(message))
            return false;
        try {
            trelproto::Reader in(message.data(), message.size());
            const trelproto::WireType* local = trelproto::wireTypeOf<T>();
            auto it = decoders.find(local);
            if (it == decoders.end()) {
                const trelproto::WireType* remote = trelproto::readWireType(in, incoming);
                const trelproto::DecoderImpl* decoder = remote ? trelproto::decoderFor<T>(remote) : nullptr;
                it = decoders.emplace(local, decoder).first;
            }
            if (!it->second)
                return false;
            it->second->decode(&out, in, incoming);
            return true;
        } catch (const net::MessageError&) {
            throw;
        } catch (const trelproto::ProtocolError&) {
            throw;
        } catch (const std::exception&) {
            // Out of memory (std::bad_alloc) or a size the library refuses
            // (std::length_error) while building the value: the message costs
            // more than this process can give it. It reaches the caller as a
            // bad message, which the receivers already catch and answer by
            // failing this pipe, so the process goes on.
            throw net::MessageMalformed();
        }
    }

private:
    net::MsgPipe& inner;  // borrowed
    trelproto::SymbolEncodeTable outgoing;
    trelproto::SymbolDecodeTable incoming;
    // Keyed by the local type's schema node; a null codec records "none".
    std::unordered_map<const trelproto::WireType*, const trelproto::EncoderImpl*> encoders;
    std::unordered_map<const trelproto::WireType*, const trelproto::DecoderImpl*> decoders;
    bool outOfStep = false;
};

}  // namespace netutil
