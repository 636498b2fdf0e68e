#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QUdpSocket>

#include <algorithm>
#include <memory>

namespace virelo {

// Datagrams handled per wake-up, so a flood cannot starve the window; the
// socket notifies again for what is left once the window has had its turn.
inline constexpr int kDatagramBatch = 256;

// Reads the datagrams waiting on `socket`, at most kDatagramBatch of them,
// and hands those of 1..maxSize bytes to `take(payload, sender)`. Each is read
// whole whatever its size: a smaller buffer would truncate a long one into a
// "valid" one. `socket` is looked at again after each `take`, which may have
// closed it (reset the pointer).
template <class Take>
void ReadDatagrams(const std::unique_ptr<QUdpSocket>& socket, QByteArray& scratch, qint64 maxSize, Take take)
{
    for (int handled = 0; socket && socket->hasPendingDatagrams() && handled < kDatagramBatch; ++handled) {
        scratch.resize(std::max<qint64>(socket->pendingDatagramSize(), 1));
        QHostAddress sender;
        const qint64 got = socket->readDatagram(scratch.data(), scratch.size(), &sender);
        if (got <= 0 || got > maxSize) continue;
        take(QByteArray(scratch.constData(), static_cast<int>(got)), sender);
    }
}

}  // namespace virelo
