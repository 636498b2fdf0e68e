#include "platform/WebPassword.h"

#include "core/web_access.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include <vector>

namespace virelo {

std::string RandomBytes(std::size_t count)
{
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

std::string HashWebPassword(std::string_view password, int iterations)
{
    PasswordHash hash;
    hash.iterations = iterations;
    hash.salt = RandomBytes(kPasswordSaltBytes);
    hash.key = DeriveWebKey(password, hash.salt, iterations, kPasswordKeyBytes);
    return FormatPasswordHash(hash);
}

bool CheckWebPassword(std::string_view password, std::string_view stored)
{
    const auto hash = ParsePasswordHash(stored);
    return hash && VerifyPassword(password, *hash, DeriveWebKey);
}

}  // namespace virelo
