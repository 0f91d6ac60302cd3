// The text of a decoding failure for a log line. The decoders' own
// exceptions (net::MessageShort, net::MessageMalformed) carry no text, so the
// kind names them; anything else (a refusal of ours, a value the library
// would not build) says what it is.
#pragma once

#include <exception>
#include <string>

#include "trelproto/codec/MessageError.h"
#include "trelproto/codec/ProtocolError.h"

namespace client {

inline std::string decodeErrorText(const std::exception& e)
{
    if (dynamic_cast<const net::MessageShort*>(&e))
        return "the message ends early";
    if (dynamic_cast<const net::MessageMalformed*>(&e))
        return "the message is malformed";
    if (dynamic_cast<const trelproto::ProtocolError*>(&e))
        return "the message breaks the protocol";
    return e.what();
}

}  // namespace client
