/*
 * Holds the out-of-line destructors of the socket interfaces and turns bind results, connect
 * results and IPv4 addresses into text.
 */
#include "net/Socket.h"

#include "net/SocketFactory.h"

namespace net {

Socket::~Socket() = default;
SocketFactory::~SocketFactory() = default;

// Returns a static string, or null for a value outside the enum, so check before building a
// std::string from it.
const char* bindResultName(BindResult result)
{
    switch (result) {
    case BindResult::Worked: return "Worked";
    case BindResult::AddressInUse: return "AddressInUse";
    case BindResult::AddressUnavailable: return "AddressUnavailable";
    case BindResult::PermissionDenied: return "PermissionDenied";
    case BindResult::Invalid: return "Invalid";
    }
    return nullptr;
}

const char* connectResultName(ConnectResult result)
{
    switch (result) {
    case ConnectResult::Worked: return "Worked";
    case ConnectResult::Refused: return "Refused";
    case ConnectResult::Failed: return "Failed";
    case ConnectResult::Invalid: return "Invalid";
    case ConnectResult::InProgress: return "InProgress";
    }
    return nullptr;
}

std::string formatAddress(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
           std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

}  // namespace net
