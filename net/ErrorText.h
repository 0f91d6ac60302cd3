// The text of a decoder's error for a log line. net::MessageError and
// trelproto::ProtocolError carry no text of their own ("Unknown exception"):
// each kind is told apart here and described.
#pragma once

#include <exception>
#include <string>

namespace net {

// e.what() for an exception with a message of its own, else a description
// of its kind: a message that ends early, a value that cannot be valid, a
// stream that breaks the protocol's rules.
std::string errorText(const std::exception& e);

}  // namespace net
