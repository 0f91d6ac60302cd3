/*
 * Turns a caught exception into log text by testing its dynamic type, falling back to the
 * exception's own what().
 */
#include "net/ErrorText.h"

#include <cstring>

#include "trelproto/codec/MessageError.h"
#include "trelproto/codec/ProtocolError.h"

namespace net {

std::string errorText(const std::exception& e)
{
    if (dynamic_cast<const MessageShort*>(&e))
        return "a message ends before its last value";
    if (dynamic_cast<const MessageMalformed*>(&e))
        return "a message holds a value that cannot be valid";
    // Also matches anything derived from MessageError, so the specific kinds must be tested first.
    if (dynamic_cast<const MessageError*>(&e))
        return "a message cannot be decoded";
    // A ProtocolError that does carry text keeps it.
    if (dynamic_cast<const trelproto::ProtocolError*>(&e) && std::strcmp(e.what(), "Unknown exception") == 0)
        return "the stream breaks the protocol's rules (a name out of sequence, or a schema past the stream's caps)";
    return e.what();
}

}  // namespace net
