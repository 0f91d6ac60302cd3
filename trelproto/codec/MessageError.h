// net::MessageError and its two kinds: the failures a message decoder raises.
#pragma once

#include <exception>

namespace net {

// Decoders throw these by value; readers catch net::MessageError by reference
// and abandon the message (or fail the pipe). They carry no text: callers
// tell them apart by type, and a log of one reads "Unknown exception".
class MessageError : public std::exception {
public:
    const char* what() const noexcept override { return "Unknown exception"; }
};

// A read needed more bytes than the message has left.
class MessageShort : public MessageError {};

// A value that cannot be valid, such as a varint longer than its width allows.
class MessageMalformed : public MessageError {};

} // namespace net
