// trelproto::ProtocolError: a stream that breaks the protocol's rules (a symbol
// id out of sequence, an unusable schema).
#pragma once

#include <exception>

namespace trelproto {

// Carries no text, like net::MessageError; the pipe that catches it fails.
class ProtocolError : public std::exception {
public:
    const char* what() const noexcept override { return "Unknown exception"; }
};

// A peer's new schema refused because the process's table of schema entries
// is full (WireType.h, PeerSchemaScope): every later peer with a schema not
// seen before is refused too, so the log says why.
class SchemaTableFull : public ProtocolError {
public:
    const char* what() const noexcept override
    {
        return "the server's table of schemas is full: schemas it has not seen before are refused";
    }
};

} // namespace trelproto
