/*
 * Hashes and checks the web page's password and runs that slow work off the window's thread. New
 * hashes are Argon2id strings in the library's encoded form, each with a fresh salt from the
 * system generator. Older PBKDF2-HMAC-SHA256 texts are still verified, using DeriveWebKey as the
 * key function. PasswordWorker runs each job on its own thread pool, then queues the step the job
 * returns back onto its own thread, where busy_ is also counted down.
 */
#include "platform/WebPassword.h"

#include "core/error.h"
#include "core/web_access.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QRunnable>
#include <QThreadPool>

#include <argon2.h>

#include <vector>

namespace virelo {

std::string RandomBytes(std::size_t count)
{
    // Rounded up to whole 32-bit words: count 5 gives 2 words (8 bytes), of which only the first 5
    // are kept.
    std::vector<quint32> words((count + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    return std::string(reinterpret_cast<const char*>(words.data()), count);
}

std::string DeriveWebKey(std::string_view password, std::string_view salt, int iterations, std::size_t length)
{
    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(
        QCryptographicHash::Sha256, QByteArray(password.data(), static_cast<qsizetype>(password.size())),
        QByteArray(salt.data(), static_cast<qsizetype>(salt.size())), iterations, static_cast<quint64>(length));
    return key.toStdString();
}

std::string HashWebPassword(std::string_view password)
{
    const std::string salt = RandomBytes(kArgon2SaltBytes);
    // Sized by the library for exactly these costs, salt and key lengths, so the encoder has room
    // for its text and terminator.
    std::string encoded(argon2_encodedlen(kArgon2Passes, kArgon2MemoryKiB, kArgon2Lanes, kArgon2SaltBytes,
                                          kArgon2KeyBytes, Argon2_id),
                        '\0');
    const int r = argon2id_hash_encoded(kArgon2Passes, kArgon2MemoryKiB, kArgon2Lanes, password.data(), password.size(),
                                        salt.data(), salt.size(), kArgon2KeyBytes, encoded.data(), encoded.size());
    if (r != ARGON2_OK)
        throw Error(ErrorKind::Settings, std::string("Пароль веб-страницы не удалось зашифровать: ") + argon2_error_message(r));
    // The encoded text is shorter than the buffer, so it is cut at the terminator the library
    // wrote.
    encoded.resize(encoded.find('\0'));
    return encoded;
}

bool CheckWebPassword(std::string_view password, std::string_view stored)
{
    // Read with our own bounds first: the library would take any cost.
    if (ParseArgon2Hash(stored)) {
        const std::string text(stored);
        // Copied into a std::string because the library reads a NUL-terminated text, which a
        // string_view need not be.
        return argon2id_verify(text.c_str(), password.data(), password.size()) == ARGON2_OK;
    }
    const auto hash = ParsePasswordHash(stored);
    // Falls back to the older PBKDF2 form; false when the text parses as neither.
    return hash && VerifyPassword(password, *hash, DeriveWebKey);
}

bool WebPasswordOutdated(std::string_view stored)
{
    return PasswordHashOutdated(stored, kArgon2MemoryKiB, kArgon2Passes);
}

PasswordWorker::PasswordWorker(int threads, QObject* parent) : QObject(parent), pool_(std::make_unique<QThreadPool>())
{
    pool_->setMaxThreadCount(threads);
}

PasswordWorker::~PasswordWorker()
{
    // clear() drops jobs not yet started; waitForDone() blocks until the running ones return, so
    // none outlives the pool.
    pool_->clear();
    pool_->waitForDone();
}

void PasswordWorker::Run(Job job)
{
    // Counted up here and down in the queued step, so busy_ is only touched on this object's
    // thread.
    ++busy_;
    pool_->start(QRunnable::create([this, job = std::move(job)] {
        std::function<void()> then = job();
        // Queued to this object: dropped with it if it is gone first.
        QMetaObject::invokeMethod(
            this,
            [this, then = std::move(then)] {
                --busy_;
                // A job may return an empty function when nothing needs to run afterwards.
                if (then) then();
            },
            Qt::QueuedConnection);
    }));
}

}  // namespace virelo
