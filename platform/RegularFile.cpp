/*
 * Reads a whole file into memory, but only a regular file no larger than maxBytes. On Windows it
 * uses QFileInfo and QFile; elsewhere a raw descriptor's fstat decides the kind and the size. Both
 * read one byte past the limit, so a file that grew beyond it is reported TooLarge. Any result but
 * Read leaves bytes empty.
 */
#include "platform/RegularFile.h"

#include <QFile>

#include <algorithm>

#ifdef Q_OS_WIN
#include <QFileInfo>
#else
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace virelo {

#ifdef Q_OS_WIN
RegularFileRead ReadRegularFile(const QString& path, qint64 maxBytes)
{
    RegularFileRead out;
    const QFileInfo info(path);
    // A missing path falls through, so open fails and the system's reason is returned as
    // CannotOpen.
    if (info.exists() && !info.isFile()) {
        out.result = RegularFileRead::Result::NotRegular;
        return out;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = file.errorString();
        return out;
    }
    // A sequential device has no size to check against the limit, so it counts as not regular.
    if (file.isSequential()) {
        out.result = RegularFileRead::Result::NotRegular;
        return out;
    }
    if (file.size() > maxBytes) {
        out.result = RegularFileRead::Result::TooLarge;
        return out;
    }
    out.bytes = file.read(maxBytes + 1);
    out.result = out.bytes.size() > maxBytes ? RegularFileRead::Result::TooLarge : RegularFileRead::Result::Read;
    if (out.result != RegularFileRead::Result::Read) out.bytes.clear();
    return out;
}
#else
RegularFileRead ReadRegularFile(const QString& path, qint64 maxBytes)
{
    RegularFileRead out;
    // O_NONBLOCK: opening a pipe with no writer returns at once instead of
    // waiting for one; fstat then refuses it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        out.error = QString::fromLocal8Bit(std::strerror(errno));
        return out;
    }
    struct stat st {};
    // A failed fstat is reported as NotRegular, not as an error.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        out.result = RegularFileRead::Result::NotRegular;
    } else if (st.st_size > maxBytes) {
        out.result = RegularFileRead::Result::TooLarge;
    } else {
        // One byte past the limit tells a file that grew while being read.
        out.bytes.resize(static_cast<qsizetype>(st.st_size) + 1);
        qint64 done = 0;
        for (;;) {
            // When the buffer is full it grows to twice its size plus 4096, but never past
            // maxBytes + 1. Example: a 10-byte file with limit 100 starts with 11 bytes; if all 11
            // fill, it grows to min(4118, 101) = 101. Once done exceeds maxBytes, reading stops.
            if (done == out.bytes.size()) {
                if (done > maxBytes) break;
                out.bytes.resize(static_cast<qsizetype>(std::min<qint64>(done * 2 + 4096, maxBytes + 1)));
            }
            const ssize_t got = ::read(fd, out.bytes.data() + done, static_cast<std::size_t>(out.bytes.size() - done));
            // A read interrupted by a signal is retried rather than failing.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                out.error = QString::fromLocal8Bit(std::strerror(errno));
                ::close(fd);
                out.bytes.clear();
                return out;
            }
            if (got == 0) break;
            done += got;
        }
        out.bytes.resize(static_cast<qsizetype>(done));
        out.result = done > maxBytes ? RegularFileRead::Result::TooLarge : RegularFileRead::Result::Read;
        if (out.result != RegularFileRead::Result::Read) out.bytes.clear();
    }
    ::close(fd);
    return out;
}
#endif

}  // namespace virelo
