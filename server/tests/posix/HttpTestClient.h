// For tests: one HTTP request on a fresh loopback connection, written byte
// for byte as given, and everything the server sends until it closes (the
// control server and civetweb close every connection after one answer). A
// receive time-out guards only against a hung build.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace servertest {

struct HttpAnswer {
    std::string raw;  // the whole answer; empty when the server wrote nothing
    int status = 0;   // 0 without a status line
    std::string body;
};

inline HttpAnswer parseHttpAnswer(std::string raw)
{
    HttpAnswer answer;
    answer.raw = std::move(raw);
    if (answer.raw.rfind("HTTP/1.1 ", 0) == 0)
        answer.status = std::atoi(answer.raw.c_str() + 9);
    const size_t end = answer.raw.find("\r\n\r\n");
    if (end != std::string::npos)
        answer.body = answer.raw.substr(end + 4);
    return answer;
}

// Sends `request` to address:port and reads to the end. With `halfClose`
// the sending side is shut after the request, so a body shorter than its
// Content-Length ends there.
inline HttpAnswer rawHttpExchange(uint16_t port, const std::string& request, bool halfClose = false,
                                  const char* address = "127.0.0.1")
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{60, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    std::string raw;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // A server that answers before reading the whole body may close on
        // the rest: what it answered is still read below.
        for (size_t sent = 0; sent < request.size();) {
            const ssize_t n = send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
        if (halfClose)
            shutdown(s, SHUT_WR);
        char buffer[4096];
        for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;)
            raw.append(buffer, size_t(n));
    }
    close(s);
    return parseHttpAnswer(std::move(raw));
}

// A request with the Host a browser would send, more header lines and a body
// (with its Content-Length whenever there is one, or a method that carries one).
inline HttpAnswer httpRequest(uint16_t port, const std::string& method, const std::string& path,
                              const std::vector<std::string>& headers = {}, const std::string& body = "")
{
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const std::string& h : headers)
        request += h + "\r\n";
    if (!body.empty() || method == "POST")
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    return rawHttpExchange(port, request);
}

// A connection that sent the start of a request and never finishes it.
class HeldRequest {
public:
    explicit HeldRequest(uint16_t port, const std::string& start = "GET /api/status HTTP/1.1\r\nHo")
    {
        s = socket(AF_INET, SOCK_STREAM, 0);
        timeval limit{60, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    send(s, start.data(), start.size(), MSG_NOSIGNAL) == ssize_t(start.size());
    }
    ~HeldRequest() { close(s); }
    HeldRequest(const HeldRequest&) = delete;
    HeldRequest& operator=(const HeldRequest&) = delete;

    // The server has neither answered nor closed it.
    bool stillOpen() const
    {
        char c;
        const ssize_t n = recv(s, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    // Blocks until the server ends the connection (a receive time-out of 60 s
    // keeps a hung build from hanging the suite): what it sent before.
    std::string waitForEnd()
    {
        std::string raw;
        char buffer[4096];
        for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;)
            raw.append(buffer, size_t(n));
        return raw;
    }

    bool connected = false;

private:
    int s = -1;
};

// Whether anything accepts a connection at address:port.
inline bool acceptsConnections(const char* address, uint16_t port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

}  // namespace servertest
