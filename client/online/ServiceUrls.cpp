/*
 * Decides whether a service address may be sent a session ticket, and encodes values for request
 * queries. The address check takes the text apart from the left, scheme, authority, then host, and
 * stops at the first reason to refuse. HTTPS passes with any host that can be read; plain HTTP
 * must also name this machine, which for dotted addresses isLoopbackV4 decides.
 */
#include "client/online/ServiceUrls.h"

namespace client {

namespace {

// 127.0.0.0/8 written as four decimal parts.
bool isLoopbackV4(const std::string& host)
{
    int parts = 0;
    size_t i = 0;
    int first = -1;
    // The bound includes host.size(), so a trailing dot yields one more, empty part and is
    // refused.
    while (i <= host.size()) {
        size_t end = host.find('.', i);
        if (end == std::string::npos)
            end = host.size();
        const std::string part = host.substr(i, end - i);
        // At most three digits reach stoi, so it can neither throw nor overflow; 999 is the
        // largest value it sees.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const int value = std::stoi(part);
        if (value > 255)
            return false;
        if (parts == 0)
            first = value;
        ++parts;
        i = end + 1;
        if (end == host.size())
            break;
    }
    // Short forms such as 127.1 have two parts and do not count as loopback.
    return parts == 4 && first == 127;
}

}  // namespace

// The reasons are string literals, so the caller may keep the pointer and must not free it.
const char* serviceUrlRefusal(ky::StringRange url)
{
    const std::string text = url.toString();
    bool secure;
    size_t rest;
    if (url.startsWithNoCase("https://")) {
        secure = true;
        rest = 8;
    } else if (url.startsWithNoCase("http://")) {
        secure = false;
        rest = 7;
    } else {
        return "the address must begin with https:// (or http:// towards this machine)";
    }
    const size_t end = text.find_first_of("/?#", rest);
    const std::string authority = text.substr(rest, end == std::string::npos ? std::string::npos : end - rest);
    // Must come before the cut at the colon: localhost:x@other would otherwise be read as
    // localhost, though its host is other.
    if (authority.find('@') != std::string::npos)
        return "the address holds a user part (\"@\")";
    // The unsigned type keeps bytes from 0x80 up out of the control range; as a signed char they
    // would be negative and refused.
    for (unsigned char c : authority)
        if (c < 0x21 || c == 0x7f || c == '\\')
            return "the address's host holds a blank, a control character or a backslash";
    std::string host = authority;
    // Brackets are handled before ports because an IPv6 host has colons of its own: [::1]:80 gives
    // ::1, while a cut at the first colon would leave a lone bracket.
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos)
            return "the address's host has no closing \"]\"";
        host = host.substr(1, close - 1);
    } else if (const size_t colon = host.find(':'); colon != std::string::npos) {
        host = host.substr(0, colon);
    }
    if (host.empty())
        return "the address names no host";
    if (secure)
        return nullptr;
    std::string lower = host;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    if (lower == "localhost" || lower == "::1" || isLoopbackV4(lower))
        return nullptr;
    return "plain http:// would send tickets in the clear; use https:// (http:// is taken only towards this "
           "machine)";
}

std::string percentEncode(ky::StringRange value)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char* p = value.begin(); p != value.end(); ++p) {
        // With a signed char, a byte such as 0xE9 would shift to a negative index into hex;
        // unsigned, it gives 14 and 9, hence %E9.
        const unsigned char c = static_cast<unsigned char>(*p);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace client
