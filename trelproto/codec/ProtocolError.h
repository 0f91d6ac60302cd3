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

} // namespace trelproto
