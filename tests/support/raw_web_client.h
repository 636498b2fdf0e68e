#pragma once

// A client of the remote-control page made of plain bytes, for what a
// browser never sends: a chosen source address (127.0.0.x), unmasked
// frames, floods of pings from a client that never reads. The blocking
// calls are for a thread of the test's own while the server runs on the
// main thread (Linux sockets: these tests run on the build machine only).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace virelo::testing_support {

// A WebSocket frame as a client sends it (RFC 6455 5.2): FIN set, masked
// with a fixed key unless `masked` is false.
inline std::string ClientFrame(unsigned opcode, std::string_view payload, bool masked = true)
{
    std::string f;
    f += static_cast<char>(0x80 | (opcode & 0x0F));
    const unsigned char maskBit = masked ? 0x80 : 0x00;
    if (payload.size() < 126) {
        f += static_cast<char>(maskBit | payload.size());
    } else {
        f += static_cast<char>(maskBit | 126);
        f += static_cast<char>(payload.size() >> 8);
        f += static_cast<char>(payload.size() & 0xFF);
    }
    const unsigned char key[4] = {0x37, 0xFA, 0x21, 0x3D};
    if (masked) f.append(reinterpret_cast<const char*>(key), 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        f += masked ? static_cast<char>(payload[i] ^ static_cast<char>(key[i % 4])) : payload[i];
    return f;
}

inline std::string UpgradeRequestText(int port, const std::string& cookie)
{
    const std::string host = "127.0.0.1:" + std::to_string(port);
    std::string r = "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\n";
    if (!cookie.empty()) r += "Cookie: " + cookie + "\r\n";
    return r + "\r\n";
}

// A blocking TCP connection to 127.0.0.1 from `source`.
class RawClient {
public:
    RawClient(const std::string& source, int port, int receiveBuffer = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) Close();
    }
    ~RawClient() { Close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Ok() const { return fd_ >= 0; }
    void Close()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Waits up to `ms` for room; false when the connection is gone or full.
    bool Send(std::string_view bytes, int ms = 3000)
    {
        if (fd_ < 0) return false;
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, ms) <= 0 || (p.revents & (POLLERR | POLLHUP))) return false;
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads until `until` appears, the peer closes or `ms` pass.
    std::string Receive(int ms, std::string_view until = {})
    {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (until.empty() || got.find(until) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (fd_ < 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closedByPeer_ = true;
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    // What has arrived, without waiting.
    std::string Poll()
    {
        std::string got;
        if (fd_ < 0) {
            closedByPeer_ = true;
            return got;
        }
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) got.append(buffer, static_cast<std::size_t>(n));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closedByPeer_ = true;
        return got;
    }
    bool Closed() const { return closedByPeer_; }
    // Whether the peer closed (or reset) the connection within `ms`,
    // reading and dropping what it still sends.
    bool ClosedWithin(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!closedByPeer_ && std::chrono::steady_clock::now() < end) Receive(50);
        return closedByPeer_;
    }
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
    bool closedByPeer_ = false;
};

}  // namespace virelo::testing_support
