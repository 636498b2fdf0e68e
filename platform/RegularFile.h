#pragma once

// Reading a whole file the operator named, such as an element file. Only a
// regular file is read: a pipe would keep the reader waiting for a writer
// and a device (/dev/zero) never ends. No more than a limit is read, even
// of a file that grows meanwhile.

#include <QByteArray>
#include <QString>

namespace virelo {

struct RegularFileRead {
    enum class Result {
        Read,
        CannotOpen,  // missing, unreadable: `error` says why, in the system's words
        NotRegular,  // a folder, a pipe, a device
        TooLarge,    // more than the limit
    };
    Result result = Result::CannotOpen;
    QByteArray bytes;  // the whole file when Read
    QString error;
};

RegularFileRead ReadRegularFile(const QString& path, qint64 maxBytes);

}  // namespace virelo
