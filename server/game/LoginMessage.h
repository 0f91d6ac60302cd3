// The two messages of the login handshake, which travel on the bare framed
// socket pipe before either side puts the channel multiplexer over it.
//
// Login (client to server): the login name, the online-service ticket (may be
// empty) and the client's player data as JSON text, each an unsigned 32-bit
// varint byte length and then the bytes; nothing before, and bytes after the
// third string are ignored. Acceptance (server to client): the server's
// version text and build id the same way, then the replay version as a varint
// (always 2: the byte 02).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LoginMessage {
    std::string loginName;
    std::string ticket;
    std::string clientData;
};

struct LoginAcceptance {
    std::string version;
    std::string buildId;
    uint32_t replayVersion = 0;
};

// Both parsers throw net::MessageShort for a varint or a string that runs
// past the end, net::MessageMalformed for a varint above 32 bits.
LoginMessage parseLoginMessage(const std::vector<uint8_t>& message);
std::vector<uint8_t> encodeLoginMessage(const LoginMessage& login);
LoginAcceptance parseLoginAcceptance(const std::vector<uint8_t>& message);
std::vector<uint8_t> encodeLoginAcceptance(const LoginAcceptance& acceptance);
