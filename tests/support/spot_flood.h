#pragma once

// A DX cluster on 127.0.0.1 that floods its one user with spots from a
// thread of its own, so that a stalled GUI thread cannot slow the flood
// down: what does not get read waits in the socket, as it would from a real
// node. The login goes as DX Spider does it (a greeting, "login: " without a
// line end, the call, a prompt); then each Flood sends spot lines paced at
// the rate asked, each written when it falls due.
//
// Every spot has a DX call of its own (a real prefix, so that the prefix
// table knows its country), so a list of the newest spots is exactly the
// newest calls sent, newest first.
//
// Plain POSIX and the standard library: the benchmarks use it too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace virelo::testing_support {

class SpotFlood {
public:
    SpotFlood()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
            ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
            return;
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }

    ~SpotFlood()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (user_ >= 0) ::close(user_);
        if (listener_ >= 0) ::close(listener_);
    }

    SpotFlood(const SpotFlood&) = delete;
    SpotFlood& operator=(const SpotFlood&) = delete;

    // 0 when the server could not listen.
    std::uint16_t Port() const { return port_; }
    bool LoggedIn() const { return loggedIn_; }
    // Spots sent so far, over all floods.
    int Sent() const { return sent_; }
    // Whether the last flood asked for has been sent whole.
    bool Done() const { return sent_ == asked_; }

    // Sends `count` more spots at `perSecond`, starting once the user has
    // logged in. Returns at once.
    void Flood(int count, double perSecond)
    {
        {
            std::lock_guard lock(mutex_);
            asked_ += count;
            perSecond_ = perSecond;
        }
        wake_.notify_all();
    }

    // The DX call of spot `i` (from 0, in the order sent).
    static std::string Call(int i)
    {
        static const char* const kPrefixes[] = {"JA1", "W1", "DL1", "VK2", "PY2", "ZS6", "UA9", "G4",
                                                "F5",  "I2", "EA3", "LU1", "K6",  "VE3", "OH2", "SM5"};
        constexpr int kCount = sizeof kPrefixes / sizeof kPrefixes[0];
        std::string call = kPrefixes[i % kCount];
        int rest = i / kCount;
        for (int letter = 0; letter < 3; ++letter, rest /= 26) call += static_cast<char>('A' + rest % 26);
        return call;
    }

    // Spot `i` as a DX Spider node sends it.
    static std::string Line(int i)
    {
        char line[128];
        std::snprintf(line, sizeof line, "DX de DL8LAS-#:  %7.1f  %-12s CW 21 dB 25 WPM CQ      %02d%02dZ\a\a\r\n",
                      14000.0 + (i % 350) * 0.1, Call(i).c_str(), (i / 60) % 24, i % 60);
        return line;
    }

private:
    void Serve()
    {
        if (!Accept()) return;
        Write("Hello, this is TEST-1 in Dorset, running DXSpider\r\n\r\nlogin: ");
        std::string heard;
        while (heard.find("\r\n") == std::string::npos) {
            char buffer[256];
            if (!Readable()) return;
            const ssize_t n = ::read(user_, buffer, sizeof buffer);
            if (n <= 0) return;
            heard.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string call = heard.substr(0, heard.find("\r\n"));
        Write("Hello " + call + ", this is TEST-1\r\n" + call + " de TEST-1 12-Jan-2024 1234Z dxspider >\r\n");
        loggedIn_ = true;

        for (;;) {
            double perSecond = 0;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || sent_ < asked_; });
                if (stop_) return;
                perSecond = perSecond_;
            }
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0;; ++i) {
                {
                    std::lock_guard lock(mutex_);
                    if (stop_) return;
                    if (sent_ >= asked_) break;
                }
                std::this_thread::sleep_until(start + std::chrono::microseconds(
                                                          static_cast<long long>(i * 1e6 / perSecond)));
                if (!Write(Line(sent_))) return;
                ++sent_;
            }
        }
    }

    bool Accept()
    {
        while (!Stopping()) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                user_ = ::accept(listener_, nullptr, nullptr);
                return user_ >= 0;
            }
        }
        return false;
    }

    bool Readable()
    {
        while (!Stopping()) {
            pollfd p{user_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) return true;
        }
        return false;
    }

    // Blocks while the user does not read; a stalled user only delays the
    // flood, which then catches up.
    bool Write(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            pollfd p{user_, POLLOUT, 0};
            if (Stopping()) return false;
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::send(user_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool Stopping()
    {
        std::lock_guard lock(mutex_);
        return stop_;
    }

    int listener_ = -1;
    int user_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<bool> loggedIn_{false};
    std::atomic<int> sent_{0};
    std::atomic<int> asked_{0};
    double perSecond_ = 1;
};

}  // namespace virelo::testing_support
