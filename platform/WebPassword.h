#pragma once

// The remote-control page's password as options.ini keeps it: Argon2id
// through the reference library (libargon2) in its standard encoded form,
// with a random salt from the system's generator (core/web_access.h has the
// text forms). Passwords stored before as PBKDF2-HMAC-SHA256 (Qt's
// QPasswordDigestor) are still checked, and hashed anew at the next right
// login.
//
// A hash takes tens of milliseconds and megabytes on purpose: it runs on a
// PasswordWorker's threads, never on the window's.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QThreadPool;

namespace virelo {

// Every new hash costs this (OWASP's first choice for Argon2id): about
// 40 ms and 19 MiB on a small machine. No weaker one is ever made; weaker
// ones stored are read and replaced at the next right login.
inline constexpr std::uint32_t kArgon2MemoryKiB = 19456;
inline constexpr std::uint32_t kArgon2Passes = 2;
inline constexpr std::uint32_t kArgon2Lanes = 1;
inline constexpr std::size_t kArgon2SaltBytes = 16;
inline constexpr std::size_t kArgon2KeyBytes = 32;
inline constexpr int kMinWebPasswordLength = 6;

// The stored form of `password` with a fresh salt, at the costs above.
// Slow: call it on a worker thread. Raises virelo::Error when the library
// fails (no memory).
std::string HashWebPassword(std::string_view password);
// Whether `password` matches `stored`, in either form (false for a stored
// text that is no hash). Slow: call it on a worker thread.
bool CheckWebPassword(std::string_view password, std::string_view stored);
// Whether `stored` is in the older form or costs less than a new hash.
bool WebPasswordOutdated(std::string_view stored);
// PBKDF2-HMAC-SHA256, for the older form.
std::string DeriveWebKey(std::string_view password, std::string_view salt, int iterations, std::size_t length);
// `count` bytes from the system's cryptographically strong generator.
std::string RandomBytes(std::size_t count);

// Runs slow jobs (hashing passwords) on threads of its own, at most
// `threads` at once, and hands each job's result back to the thread that
// owns this object. A job returns the step to run there; that step is
// dropped if this object is gone by then, and the destructor waits for the
// jobs already running (never more than `threads`).
class PasswordWorker : public QObject {
    Q_OBJECT
public:
    explicit PasswordWorker(int threads, QObject* parent = nullptr);
    ~PasswordWorker() override;

    using Job = std::function<std::function<void()>()>;
    void Run(Job job);
    // Jobs given and not yet handed back.
    int Busy() const { return busy_; }

private:
    std::unique_ptr<QThreadPool> pool_;
    int busy_ = 0;
};

}  // namespace virelo
